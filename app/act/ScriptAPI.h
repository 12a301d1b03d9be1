#pragma once
// The act host of one script VM: binds the script table "libact" (LoadAct,
// ClearAct, LoadPlugin, ClearPlugin, SetDefaultFontName, LoadFont), keeps the loaded acts and plug-ins and
// drives them every frame for the scene, which owns the host. Native functions
// find their host through the VM registry.
//
// Threads and locks: Update and the script functions run on the script thread;
// PrepareRender and Render on the draw thread. liveLock_ is held by Update,
// PrepareRender and Render for their whole run and guards liveActs_ against the
// draw thread. pendingLock_ guards pendingActs_ and actClear_; pluginLock_ guards
// plugins_ and pluginClear_; retiredLock_ guards retiredModules_. The pending and
// plug-in locks are taken around list changes only, never while a script or a
// plug-in runs, so scripts run by LoadAct or init_instance may call back in.
// Lock order: loop lock -> liveLock_ -> pendingLock_ or pluginLock_ -> player locks.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "act/document/ActController.h"
#include "act/document/ActData.h"
#include "act/document/Player.h"
#include "app/act/ScriptExtendPlugin.h"
#include "scripthost/system/VMRegistry.h"

namespace Act {

// One loaded act: its document, the controller over it and its player. The
// player goes first, then the controller, then the document. Shared by the act
// lists and the loading functions; its last holder must drop it while the VM
// is open. The per-frame calls are virtual so the list
// logic can be driven by stand-in acts.
class ActHolder {
 public:
  ActHolder();
  virtual ~ActHolder();
  ActHolder(const ActHolder&) = delete;
  ActHolder& operator=(const ActHolder&) = delete;

  ActData* GetData() const { return data_.get(); }
  ActController* GetController() { return &controller_; }
  Player* GetPlayer() const { return player_.get(); }
  void SetPlayer(std::unique_ptr<Player> player) { player_ = std::move(player); }
  // The act's table as the host holds it for the act's life (the player counts this
  // hold in its baseline, so only script holds keep the act).
  void SetActTable(Sqrat::Object table) { actTable_ = std::move(table); }

  virtual bool HasPlayer() const { return player_ != nullptr; }
  virtual void UpdatePlayer();
  // 0 when no script holds the act's table any more.
  virtual int GetLeakedReferenceCount() const;
  // GetLeakedReferenceCount() != 0, which the host asks every frame: a real player answers
  // from its table's reference count when it can.
  virtual bool IsHeldByScript() const;
  virtual void PrepareRenderPlayer();
  virtual void RenderPlayer(float x, float y);

 private:
  std::unique_ptr<ActData> data_;
  ActController controller_;
  std::unique_ptr<Player> player_;
  Sqrat::Object actTable_;
};

// The host's operations in the order the scene knows them. Hosts are destroyed
// through their own type, never through this interface.
class IScriptAPI {
 public:
  virtual int Update() = 0;
  virtual int PrepareRender() = 0;
  virtual int Render(float x, float y) = 0;
  virtual void AddAct(std::shared_ptr<ActHolder> holder) = 0;
  virtual bool Register(HSQUIRRELVM vm, const char* name) = 0;
  virtual bool RegisterFunctions(Sqrat::Object& table) = 0;
  virtual void ClearActs() = 0;
  virtual void ClearPlugins() = 0;

 protected:
  ~IScriptAPI() = default;
};

// Shut-down order (the scene's): ClearActs while the VM is open, close the VM,
// destroy the host (which unloads the plug-in modules). A host destroyed
// without ClearActs must go before its VM closes.
class ScriptAPI : public IScriptAPI {
 public:
  using PluginHolder = ScriptExtendPlugin::Holder;

  ScriptAPI();
  virtual ~ScriptAPI();
  ScriptAPI(const ScriptAPI&) = delete;
  ScriptAPI& operator=(const ScriptAPI&) = delete;

  int Update() override;
  int PrepareRender() override;
  int Render(float x, float y) override;
  void AddAct(std::shared_ptr<ActHolder> holder) override;
  // False for a null VM or a null or empty name. root[name] is used when it is a
  // table and replaced by a new table otherwise.
  bool Register(HSQUIRRELVM vm, const char* name) override;
  bool RegisterFunctions(Sqrat::Object& table) override;
  // Before the VM closes: leaves the registry, drops every act and gives every
  // plug-in its release_instance (the modules stay loaded).
  void ClearActs() override;
  // Drops every plug-in and forgets the VM.
  void ClearPlugins() override;

  HSQUIRRELVM GetVM() const { return vm_; }
  // The host serving vm: null when there is none or it serves another VM (a thread VM).
  static ScriptAPI* Of(HSQUIRRELVM vm);

  // Counts for tests and tools; not for scripts run by Update (the live lock is held).
  std::size_t LiveActCount();
  std::size_t PendingActCount();
  std::size_t PluginCount();
  std::size_t RetiredModuleCount();

  // Adds a plug-in record (LoadPlugin's last step).
  void AddPlugin(std::shared_ptr<ScriptExtendPlugin> plugin);
  std::shared_ptr<ScriptExtendPlugin> MakePluginRecord();

 private:
  static SQInteger LoadAct(HSQUIRRELVM v);
  static SQInteger ClearAct(HSQUIRRELVM v);
  static SQInteger LoadPlugin(HSQUIRRELVM v);
  static SQInteger ClearPlugin(HSQUIRRELVM v);
  static SQInteger SetDefaultFontName(HSQUIRRELVM v);
  static SQInteger LoadFont(HSQUIRRELVM v);
  static void Retire(void* context, host::Module module);
  void DropPlugins(std::vector<std::shared_ptr<ScriptExtendPlugin>>& dropped);

  std::mutex liveLock_;
  HSQUIRRELVM vm_ = nullptr;
  Corvel::VMRegistryEntry entry_;
  bool registered_ = false;
  HSQUIRRELVM registryVm_ = nullptr;                     // the VM whose registry holds entry_
  std::vector<std::shared_ptr<ActHolder>> liveActs_;     // liveLock_
  std::vector<std::shared_ptr<ActHolder>> pendingActs_;  // pendingLock_
  std::mutex pendingLock_;
  // Written under pendingLock_; the act pass peeks without it (same thread).
  std::atomic<bool> actClear_{false};
  std::vector<std::shared_ptr<ScriptExtendPlugin>> plugins_;  // pluginLock_
  std::mutex pluginLock_;
  bool pluginClear_ = false;  // pluginLock_
  std::mutex retiredLock_;
  std::vector<host::Module> retiredModules_;  // retiredLock_; unloaded by the destructor
};

// The project's host: the base functions plus the project script functions
// LoadTMX, GetFileHash and GetStringSlicePos, bound in that order after them.
class ScriptAPI_Ex : public ScriptAPI {
 public:
  bool Register(HSQUIRRELVM vm, const char* name) override;
  bool RegisterFunctions(Sqrat::Object& table) override;

 private:
  // LoadTMX(path [, callback]): an act around a tile map, with the layers "front", "chips" (the
  // map's layout at 566, 190) and "back"; the callback gets the map before its images load.
  static SQInteger LoadTMX(HSQUIRRELVM v);
};

}  // namespace Act
