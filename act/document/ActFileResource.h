#pragma once
// Nested act resources: another act file used as a picture. The nested act is loaded with its
// own document, controller and player, staged, updated and ended with the act that holds the
// resource, and rendered into the resource's own render target every frame. Layers show that
// target like any image; an act layout draws the nested player directly instead.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "act/document/ActFileResourceInfo.h"
#include "act/document/RenderTarget.h"

namespace Act {

class Player;

// Counts the nested act renders running on this thread (the resource's and the act layout's).
// An act shown inside itself would recurse without end; renders deeper than kMaxDepth are
// refused.
class NestedRenderScope {
 public:
  static constexpr int kMaxDepth = 16;
  NestedRenderScope();
  ~NestedRenderScope();
  NestedRenderScope(const NestedRenderScope&) = delete;
  NestedRenderScope& operator=(const NestedRenderScope&) = delete;
  bool Allowed() const { return allowed_; }

 private:
  bool allowed_;
};

// Threads: loading, staging, OnUpdate and script binding run on the script thread;
// OnPrepareRender on the draw thread inside the game loop's lock (never beside a script or
// an update); OnPreRender on the draw thread outside it, where the nested player's own locks
// guard what it draws. The nested player is replaced only by LoadAct, which runs while the
// document is being loaded, before anything draws it.
class ActFileResource : public RenderTarget {
 public:
  static Binder<ActFileResource>& StaticBinder();

  ActFileResource();
  ~ActFileResource() override;
  ActFileResource(const ActFileResource&) = delete;
  ActFileResource& operator=(const ActFileResource&) = delete;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  // Both also attach the nested player to the table's VM (E_FAIL when that fails; the slot
  // stays set).
  HRESULT SetInTable(const Sqrat::Object& table, const char* name) override;
  HRESULT BindToTable(const Sqrat::Object& table, const char* name) override;
  int PushInstance(HSQUIRRELVM vm) override { return PushInstanceOf(this, vm); }
  // A copy sharing the texture, with its own working copy of the nested act and player.
  std::shared_ptr<Resource> Clone() override;
  std::string GetTextureName() override { return stTextureName; }
  void OnPrepareRender() override;
  // Renders the nested act into this target; no back-buffer capture.
  void OnPreRender() override;
  void OnUpdate(int timeMs) override;
  void OnBeginStage(int time) override;
  void OnEndStage() override;
  bool CreateBuffer(int width, int height, int format) override;

  // Reads the nested act again and sizes the buffer to its screen (32 x 32 when it cannot be
  // read). ownerPath, when given, is the act file holding this resource, so that an act naming
  // itself is refused already at the first level.
  bool LoadAct(const char* baseDir, const std::string& ownerPath = std::string());

  // The nested player (null while no act is loaded).
  Player* GetPlayer() const { return actInfo.player.get(); }
  // The target the nested player draws into: it shares this resource's texture but is a
  // separate object, because the player keeps its target alive while it draws, and keeping
  // this resource alive would keep its own owner alive.
  std::shared_ptr<RenderTarget> DrawTarget() const { return drawTarget_; }

  ActFileResourceInfo actInfo;

  // The resource and its copies, so that a copy may take over the script table an earlier
  // copy's nested player was attached to.
  struct Family {
    std::mutex lock;
    std::vector<const ActFileResource*> members;  // lock
  };

 private:
  HRESULT AttachNestedPlayer(HSQUIRRELVM vm);
  bool ServedByFamily(const Player* player) const;
  void RenewDrawTarget();

  std::shared_ptr<RenderTarget> drawTarget_;
  std::shared_ptr<Family> family_;
};

}  // namespace Act
