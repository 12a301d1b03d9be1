#pragma once
// Corvel::Actor2DManager: the factory of actors and the owner of the
// animation data they show (a 2-D set that also reads version 7 takes, a 3-D
// set, a BM set). A script makes one, points it at a group with Init, loads
// data and creates actors with one call each; actors forward their own
// Create* calls here.
//
// Ownership: held by scripts and (weakly) by the actors it made. The sets
// are shared with the controllers made over them, so controllers outlive
// the manager safely. The group is held strongly, as scripts expect a
// manager to keep its group.
//
// Also the process-wide slot of corvel.CreateTestRenderCommand: one command
// that draws a controller at (400, 400); the slot is emptied when the system
// that registered it shuts down. Script thread only, except that the slot
// is guarded by its own mutex.
#include "game/actors/Actor2D.h"
#include "game/animation/Animation3D.h"
#include "game/animation/AnimationSet2D.h"
#include "game/render/Command.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

#include <cstdint>
#include <memory>

namespace Corvel {

class Actor2DGroup;

class Actor2DManager : public Object {
 public:
  // Controller kinds of the factories; anything else gets a Null controller.
  enum Kind : std::int32_t { k2D = 0, k3D = 1, kTrail = 2, kBM = 3 };

  explicit Actor2DManager(HSQUIRRELVM vm);
  explicit Actor2DManager(const std::shared_ptr<ISystem>& system);
  ~Actor2DManager() override;
  Actor2DManager(const Actor2DManager&) = delete;
  Actor2DManager& operator=(const Actor2DManager&) = delete;

  void Init(std::shared_ptr<Actor2DGroup> group) { group_ = std::move(group); }
  bool LoadAnimationData(const char* path, const char* palette) { return set2D_->Load(path, palette); }
  bool CreateAnimationData(const Animation2DProperty* property) { return set2D_->Create(property); }
  bool LoadMotionData() { return true; }
  bool LoadMesh(std::int32_t id, const char* path) { return set3D_->LoadMesh(id, path); }
  bool LoadBMBinary(std::int32_t id, const char* path) { return setBM_->Load(id, path); }

  // Makes an actor of a kind as a new Actor2D instance of v, left on v's
  // stack: joined to the group (when there is one), controller made,
  // Initialize run. Pushes null (and answers empty) when v has no Actor2D
  // class.
  std::shared_ptr<Actor2D> CreateActor(HSQUIRRELVM v, std::int32_t kind, float x, float y, float direction,
                                       const Sqrat::Object& initialiser, const Sqrat::Object& arg);
  // A 2-D controller over the 2-D set with no owner.
  std::shared_ptr<AnimationController2D> CreateAnimationController2D();

  const std::shared_ptr<Actor2DGroup>& GetGroup() const { return group_; }
  const std::shared_ptr<AnimationSet2DEx>& GetSet2D() const { return set2D_; }

  // Registers Actor2DManager and corvel.CreateTestRenderCommand into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);
  // Empties the test command's slot when it belongs to system (or to none).
  static void DropTestRenderCommand(ISystem* system);
  // The game side of a system's shutdown: the test command's slot, the
  // actors' references to their instances.
  static void OnSystemShutdown(ISystem* system);
  // The command in the slot (tests).
  static std::shared_ptr<Renderer::Command> GetTestRenderCommand();

 private:
  void MakeSets();

  std::shared_ptr<Actor2DGroup> group_;
  std::shared_ptr<AnimationSetBM> setBM_;
  std::shared_ptr<AnimationSet2DEx> set2D_;
  std::shared_ptr<AnimationSet3D> set3D_;
};

// The factory natives' body: arguments x, y, direction, initialiser and
// argument at 2 to 6 of v; pushes the new instance (null without a manager).
SQInteger CreateActorNative(HSQUIRRELVM v, Actor2DManager* manager, std::int32_t kind);

}  // namespace Corvel
