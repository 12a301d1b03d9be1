#pragma once
// The descriptor of a nested act: the act file a nested act resource plays, and, once loaded,
// the act's own document, controller and player.

#include <cstdint>
#include <memory>
#include <string>

#include "act/document/ResourceInfo.h"

namespace Act {

class ActData;
class ActController;
class Player;

// Owns the nested player; the document and controller are shared with nobody but copies made
// by Assign, which get their own working copy. Loaded, assigned and unloaded on the thread that
// runs act scripts (the UI thread at start-up).
class ActFileResourceInfo : public ResourceInfo {
 public:
  static Binder<ActFileResourceInfo>& StaticBinder();

  ActFileResourceInfo() = default;
  ~ActFileResourceInfo() override;
  // No plain copy: a copy of a loaded act needs a document, controller and player of its own.
  ActFileResourceInfo(const ActFileResourceInfo&) = delete;
  ActFileResourceInfo& operator=(const ActFileResourceInfo&) = delete;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // Reads stFilePath + "." + stFileExt with its resources (against baseDir) and makes a
  // controller and a player without VM. A file already being read on this thread's chain of
  // nested loads is refused, so an act that nests itself loads with that nesting failed.
  bool Load(const char* baseDir, bool reload) override;
  // Deletes the player, then drops the controller and the document. Always true.
  bool Unload() override;
  // Copies the ids and paths; a loaded source gives this a working copy of its document with
  // a new controller and player, an empty source gives nothing.
  void Assign(const ActFileResourceInfo& source);

  // The document's screen size; 0 without document.
  int GetWidth() const;
  int GetHeight() const;

  // Marks the act file at path (with or without its extension) as being read on this thread
  // until the scope ends, so a nested act naming it is refused. For the document loader,
  // which reads the outermost act of a chain.
  class LoadingScope {
   public:
    explicit LoadingScope(const std::string& path);
    ~LoadingScope();
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;
    // False when the file was already being read (nothing was marked).
    bool Accepted() const { return accepted_; }

   private:
    bool accepted_ = false;
  };

  // The work of one outermost load on this thread, shared by every nested act read through it:
  // each reference loads its own copy of an act, so a few small files naming each other more
  // than once would ask for exponentially many. Past kMaxActsPerLoad nested act files, or
  // kMaxResourcesPerLoad resources held by them, further nested acts are refused. The document
  // loader opens one around its resource loading and a descriptor around its own load; the
  // outermost scope on a thread starts a new count.
  static constexpr int kMaxActsPerLoad = 256;
  static constexpr int64_t kMaxResourcesPerLoad = 16384;
  class LoadBudget {
   public:
    LoadBudget();
    ~LoadBudget();
    LoadBudget(const LoadBudget&) = delete;
    LoadBudget& operator=(const LoadBudget&) = delete;
    bool Outermost() const { return outermost_; }

    // Of the current (or last) outermost load on this thread.
    static int ActsRead();
    static int64_t ResourcesRead();
    // Why nested acts were refused for the budget; empty when none was.
    static const std::string& Refusal();

   private:
    bool outermost_ = false;
  };

  std::shared_ptr<ActData> actData;
  std::shared_ptr<ActController> controller;
  std::unique_ptr<Player> player;
};

}  // namespace Act
