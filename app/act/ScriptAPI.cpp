#include "app/act/ScriptAPI.h"

#include <string>
#include <utility>

#include "act/document/Layer.h"
#include "act/layouts/text/DefaultFont.h"
#include "app/act/ProjectFunctions.h"
#include "script/sqrat/Class.h"
#include "script/sqrat/Convert.h"
#include "tilemap/MapTMXLayout.h"

namespace Act {

namespace {

// The function's single argument (after `this`) in its string form; false when
// the call has another number of arguments.
bool SingleStringArgument(HSQUIRRELVM v, std::string& out) {
  if (sq_gettop(v) != 2) return false;
  if (SQ_FAILED(sq_tostring(v, 2))) return false;
  const SQChar* text = nullptr;
  sq_getstring(v, -1, &text);
  out = text ? text : "";
  sq_pop(v, 1);
  return true;
}

SQInteger Fail(HSQUIRRELVM v, const std::string& message) { return sq_throwerror(v, message.c_str()); }

void BindFunction(HSQUIRRELVM v, const char* name, SQFUNCTION function) {
  sq_pushstring(v, name, -1);
  sq_newclosure(v, function, 0);
  sq_setnativeclosurename(v, -1, name);
  sq_newslot(v, -3, SQFalse);
}

// The end of every act load: gives the loaded act its player in v and a new table the player
// is attached to, hands the act to the host and returns the table (on the stack); raises
// `failure` when no player can be made.
SQInteger StageNewAct(HSQUIRRELVM v, ScriptAPI& host, std::shared_ptr<ActHolder> holder, const std::string& failure) {
  holder->SetPlayer(holder->GetController()->CreatePlayer(v));
  if (!holder->GetPlayer()) return Fail(v, failure);

  sq_newtable(v);
  HSQOBJECT handle;
  sq_getstackobj(v, -1, &handle);
  Sqrat::Object table(handle, v);
  sq_pop(v, 1);
  holder->GetPlayer()->AttachVM(v, &table, false);
  holder->PrepareRenderPlayer();

  table.Push();
  holder->SetActTable(std::move(table));
  host.AddAct(std::move(holder));
  return 1;
}

}  // namespace

/* ---- ActHolder ---- */

ActHolder::ActHolder() : data_(std::make_unique<ActData>()), controller_(data_.get()) {}

ActHolder::~ActHolder() {
  player_.reset();
  actTable_.Release();
}

void ActHolder::UpdatePlayer() {
  if (player_) player_->Update();
}

int ActHolder::GetLeakedReferenceCount() const { return player_ ? player_->GetLeakedReferenceCount() : 0; }

bool ActHolder::IsHeldByScript() const { return player_ ? player_->IsActTableHeld() : GetLeakedReferenceCount() != 0; }

void ActHolder::PrepareRenderPlayer() {
  if (player_) player_->PrepareRender();
}

void ActHolder::RenderPlayer(float x, float y) {
  if (player_) player_->Render(x, y);
}

/* ---- ScriptAPI ---- */

ScriptAPI::ScriptAPI() {
  entry_.object = this;
  entry_.type = &typeid(ScriptAPI);
}

ScriptAPI::~ScriptAPI() {
  // A host that never cleared its acts goes while its VM is open: leave its registry.
  if (registered_ && vm_) Corvel::RemoveRegistryEntry(registryVm_, entry_);
  std::vector<std::shared_ptr<ScriptExtendPlugin>> plugins;
  {
    std::lock_guard<std::mutex> lock(pluginLock_);
    plugins.swap(plugins_);
  }
  plugins.clear();
  vm_ = nullptr;
  liveActs_.clear();
  pendingActs_.clear();
  // Last: nothing of the plug-ins can be reached any more.
  std::lock_guard<std::mutex> lock(retiredLock_);
  retiredModules_.clear();
}

ScriptAPI* ScriptAPI::Of(HSQUIRRELVM vm) {
  if (!vm) return nullptr;
  ScriptAPI* host = Corvel::FindRegistered<ScriptAPI>(vm);
  if (!host || host->vm_ != vm) return nullptr;
  return host;
}

bool ScriptAPI::Register(HSQUIRRELVM vm, const char* name) {
  if (!vm || !name || !*name) return false;
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  bool haveTable = false;
  if (SQ_SUCCEEDED(sq_rawget(vm, -2))) {
    haveTable = sq_gettype(vm, -1) == OT_TABLE;
    if (!haveTable) sq_pop(vm, 1);
  }
  if (!haveTable) {
    sq_pushstring(vm, name, -1);
    sq_newtable(vm);
    sq_newslot(vm, -3, SQFalse);
    sq_pushstring(vm, name, -1);
    sq_rawget(vm, -2);
  }
  HSQOBJECT handle;
  sq_getstackobj(vm, -1, &handle);
  Sqrat::Object table(handle, vm);
  sq_pop(vm, 2);
  return RegisterFunctions(table);
}

bool ScriptAPI::RegisterFunctions(Sqrat::Object& table) {
  if (vm_) ClearPlugins();
  HSQUIRRELVM vm = table.GetVM();
  vm_ = vm;
  // The entry is one list node: it may sit in one VM's registry only. On the same
  // VM the registry refuses it a second time, so it keeps its place.
  if (registered_ && registryVm_ != vm) Corvel::RemoveRegistryEntry(registryVm_, entry_);
  Corvel::AppendRegistryEntry(vm, entry_);
  registered_ = true;
  registryVm_ = vm;
  table.Push();
  BindFunction(vm, "LoadAct", &ScriptAPI::LoadAct);
  BindFunction(vm, "ClearAct", &ScriptAPI::ClearAct);
  BindFunction(vm, "LoadPlugin", &ScriptAPI::LoadPlugin);
  BindFunction(vm, "ClearPlugin", &ScriptAPI::ClearPlugin);
  BindFunction(vm, "SetDefaultFontName", &ScriptAPI::SetDefaultFontName);
  BindFunction(vm, "LoadFont", &ScriptAPI::LoadFont);
  sq_pop(vm, 1);
  return true;
}

void ScriptAPI::AddAct(std::shared_ptr<ActHolder> holder) {
  std::lock_guard<std::mutex> lock(pendingLock_);
  pendingActs_.push_back(std::move(holder));
}

void ScriptAPI::AddPlugin(std::shared_ptr<ScriptExtendPlugin> plugin) {
  std::lock_guard<std::mutex> lock(pluginLock_);
  plugins_.push_back(std::move(plugin));
}

std::shared_ptr<ScriptExtendPlugin> ScriptAPI::MakePluginRecord() {
  return std::make_shared<ScriptExtendPlugin>(&ScriptAPI::Retire, this);
}

void ScriptAPI::Retire(void* context, host::Module module) {
  auto* host = static_cast<ScriptAPI*>(context);
  std::lock_guard<std::mutex> lock(host->retiredLock_);
  host->retiredModules_.push_back(std::move(module));
}

std::size_t ScriptAPI::LiveActCount() {
  std::lock_guard<std::mutex> lock(liveLock_);
  return liveActs_.size();
}

std::size_t ScriptAPI::PendingActCount() {
  std::lock_guard<std::mutex> lock(pendingLock_);
  return pendingActs_.size();
}

std::size_t ScriptAPI::PluginCount() {
  std::lock_guard<std::mutex> lock(pluginLock_);
  return plugins_.size();
}

std::size_t ScriptAPI::RetiredModuleCount() {
  std::lock_guard<std::mutex> lock(retiredLock_);
  return retiredModules_.size();
}

void ScriptAPI::DropPlugins(std::vector<std::shared_ptr<ScriptExtendPlugin>>& dropped) {
  // The records die here, outside the plug-in lock: release_instance may call back in.
  dropped.clear();
}

int ScriptAPI::Update() {
  std::lock_guard<std::mutex> live(liveLock_);
  std::vector<std::shared_ptr<ScriptExtendPlugin>> dropped;

  // 1. Plug-in frames. The list may change under a call (update_frame reaches the VM),
  // so each step re-reads it under the lock and holds the record while it runs.
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<ScriptExtendPlugin> plugin;
    std::size_t size;
    {
      std::lock_guard<std::mutex> lock(pluginLock_);
      if (i >= plugins_.size()) break;
      plugin = plugins_[i];
      size = plugins_.size();
    }
    plugin->UpdateFrame();
    plugin.reset();
    std::lock_guard<std::mutex> lock(pluginLock_);
    if (pluginClear_) {
      dropped.swap(plugins_);
      pluginClear_ = false;
      break;
    }
    if (plugins_.size() != size || plugins_.empty()) break;
  }
  DropPlugins(dropped);

  // 2. A ClearPlugin since the last update.
  {
    std::lock_guard<std::mutex> lock(pluginLock_);
    if (pluginClear_) {
      dropped.swap(plugins_);
      pluginClear_ = false;
    }
  }
  DropPlugins(dropped);

  // 3. Act updates. Scripts may load or clear acts meanwhile; loads go to the pending
  // list, so only a clear changes what this loop sees.
  // Holders leave the live list only here, after their update returned, so the
  // loop needs no reference of its own.
  for (std::size_t i = 0; i < liveActs_.size(); ++i) {
    ActHolder* holder = liveActs_[i].get();
    const std::size_t size = liveActs_.size();
    if (holder->HasPlayer()) holder->UpdatePlayer();
    // Set only on this thread, so an unlocked look suffices to skip the lock.
    if (actClear_.load(std::memory_order_relaxed)) {
      std::vector<std::shared_ptr<ActHolder>> gone;
      gone.swap(liveActs_);
      {
        // A ClearAct also drops acts loaded earlier in this frame.
        std::lock_guard<std::mutex> lock(pendingLock_);
        actClear_ = false;
        for (auto& pending : pendingActs_) gone.push_back(std::move(pending));
        pendingActs_.clear();
      }
      gone.clear();
      break;
    }
    if (liveActs_.size() != size || liveActs_.empty()) break;
  }

  // 4. A ClearAct since the last update; 5. pending acts go live.
  std::vector<std::shared_ptr<ActHolder>> gone;
  {
    std::lock_guard<std::mutex> lock(pendingLock_);
    if (actClear_) {
      gone.swap(liveActs_);
      for (auto& pending : pendingActs_) gone.push_back(std::move(pending));
      pendingActs_.clear();
      actClear_ = false;
    }
    for (auto& pending : pendingActs_) {
      if (pending) liveActs_.push_back(std::move(pending));
    }
    pendingActs_.clear();
  }
  gone.clear();

  // 6. Plug-ins whose loader table no script holds.
  {
    std::lock_guard<std::mutex> lock(pluginLock_);
    for (auto it = plugins_.begin(); it != plugins_.end();) {
      if (!(*it)->IsTableReferenced()) {
        dropped.push_back(std::move(*it));
        it = plugins_.erase(it);
      } else {
        ++it;
      }
    }
  }
  DropPlugins(dropped);

  // 7. Acts whose table no script holds.
  for (auto it = liveActs_.begin(); it != liveActs_.end();) {
    if (!(*it)->IsHeldByScript()) {
      gone.push_back(std::move(*it));
      it = liveActs_.erase(it);
    } else {
      ++it;
    }
  }
  gone.clear();
  return 0;
}

int ScriptAPI::PrepareRender() {
  std::lock_guard<std::mutex> live(liveLock_);
  for (std::size_t i = 0; i < liveActs_.size(); ++i) {
    const std::size_t size = liveActs_.size();
    ActHolder& holder = *liveActs_[i];
    if (holder.HasPlayer()) holder.PrepareRenderPlayer();
    if (liveActs_.size() != size || liveActs_.empty()) break;
  }
  return 0;
}

int ScriptAPI::Render(float x, float y) {
  std::lock_guard<std::mutex> live(liveLock_);
  for (std::size_t i = 0; i < liveActs_.size(); ++i) {
    const std::size_t size = liveActs_.size();
    ActHolder& holder = *liveActs_[i];
    if (holder.HasPlayer()) holder.RenderPlayer(x, y);
    if (liveActs_.size() != size || liveActs_.empty()) break;
  }
  return 0;
}

void ScriptAPI::ClearActs() {
  if (!vm_) return;
  if (registered_) {
    Corvel::RemoveRegistryEntry(registryVm_, entry_);
    registered_ = false;
    registryVm_ = nullptr;
  }
  std::vector<std::shared_ptr<ActHolder>> gone;
  {
    std::lock_guard<std::mutex> live(liveLock_);
    gone.swap(liveActs_);
    std::lock_guard<std::mutex> lock(pendingLock_);
    for (auto& pending : pendingActs_) gone.push_back(std::move(pending));
    pendingActs_.clear();
    actClear_ = false;
  }
  gone.clear();
  std::vector<std::shared_ptr<ScriptExtendPlugin>> plugins;
  {
    std::lock_guard<std::mutex> lock(pluginLock_);
    plugins = plugins_;
  }
  for (auto& plugin : plugins) {
    if (plugin->IsLoaded()) plugin->ReleaseInstance();
    // The VM closes next: give back the loader tables while it is open.
    plugin->ReleaseTable();
  }
}

void ScriptAPI::ClearPlugins() {
  if (!vm_) return;
  std::vector<std::shared_ptr<ScriptExtendPlugin>> dropped;
  {
    std::lock_guard<std::mutex> lock(pluginLock_);
    dropped.swap(plugins_);
    pluginClear_ = false;
  }
  DropPlugins(dropped);
  vm_ = nullptr;
}

/* ---- script functions ---- */

SQInteger ScriptAPI::LoadAct(HSQUIRRELVM v) {
  std::string path;
  if (!SingleStringArgument(v, path)) return Fail(v, "Faild to load act. Invalid arguments.");
  const std::string failure = "Faild to load act. [" + path + "]";
  ScriptAPI* host = Of(v);
  if (!host) return Fail(v, failure);

  // No host lock is held while the act's scripts run: they may load or clear acts.
  auto holder = std::make_shared<ActHolder>();
  if (!holder->GetData()->LoadFile(path.c_str(), false)) return Fail(v, failure);
  holder->GetData()->LoadResources(nullptr);
  return StageNewAct(v, *host, std::move(holder), failure);
}

SQInteger ScriptAPI::ClearAct(HSQUIRRELVM v) {
  ScriptAPI* host = Of(v);
  if (!host) return Fail(v, "Faild to libact::ClearAct. Invalid VM.");
  std::vector<std::shared_ptr<ActHolder>> gone;
  {
    std::lock_guard<std::mutex> lock(host->pendingLock_);
    host->actClear_ = true;
    gone.swap(host->pendingActs_);
  }
  return 0;
}

SQInteger ScriptAPI::LoadPlugin(HSQUIRRELVM v) {
  std::string name;
  if (!SingleStringArgument(v, name)) return Fail(v, "Faild to load plugin. Invalid arguments.");
  const std::string failure = "Faild to load plugin. [" + name + "]";
  ScriptAPI* host = Of(v);
  if (!host) return Fail(v, failure);

  // No host lock is held while init_instance runs: it may load or clear plug-ins.
  std::shared_ptr<ScriptExtendPlugin> plugin = host->MakePluginRecord();
  if (!plugin->Load(name)) return Fail(v, failure);
  plugin->Bind(v, host);

  sq_newtable(v);
  HSQOBJECT handle;
  sq_getstackobj(v, -1, &handle);
  sq_pushstring(v, "instance", -1);
  Sqrat::Class<PluginHolder, Sqrat::NoConstructor<PluginHolder>>(v, "PluginHolder", false);
  Sqrat::PushInstanceBorrowed(v, plugin->GetHolder());
  sq_newslot(v, -3, SQFalse);
  plugin->HoldTable(v, handle);
  host->AddPlugin(std::move(plugin));
  return 1;  // the table is on top
}

SQInteger ScriptAPI::ClearPlugin(HSQUIRRELVM v) {
  ScriptAPI* host = Of(v);
  if (!host) return Fail(v, "Faild to libact::ClearPlugin. Invalid VM.");
  std::lock_guard<std::mutex> lock(host->pluginLock_);
  host->pluginClear_ = true;
  return 0;
}

SQInteger ScriptAPI::SetDefaultFontName(HSQUIRRELVM v) {
  if (sq_gettop(v) != 2) return Fail(v, "Invalid arguments.");
  const SQChar* name = nullptr;
  Act::SetDefaultFontName(SQ_SUCCEEDED(sq_getstring(v, 2, &name)) && name ? name : "");
  return 0;
}

SQInteger ScriptAPI::LoadFont(HSQUIRRELVM v) {
  std::string path;
  if (!SingleStringArgument(v, path)) return Fail(v, "Invalid arguments.");
  std::string error;
  // A read that fails after the file opened raises nothing.
  if (!Act::LoadFont(path, error) && !error.empty()) return Fail(v, error);
  return 0;
}

/* ---- ScriptAPI_Ex ---- */

bool ScriptAPI_Ex::Register(HSQUIRRELVM vm, const char* name) { return ScriptAPI::Register(vm, name); }

bool ScriptAPI_Ex::RegisterFunctions(Sqrat::Object& table) {
  if (!ScriptAPI::RegisterFunctions(table)) return false;
  HSQUIRRELVM vm = table.GetVM();
  table.Push();
  BindFunction(vm, "LoadTMX", &ScriptAPI_Ex::LoadTMX);
  BindFunction(vm, "GetFileHash", &GetFileHashNative);
  BindFunction(vm, "GetStringSlicePos", &GetStringSlicePosNative);
  sq_pop(vm, 1);
  return true;
}

SQInteger ScriptAPI_Ex::LoadTMX(HSQUIRRELVM v) {
  const SQInteger args = sq_gettop(v) - 1;
  if (args < 1 || args > 2) return Fail(v, "Faild to load act. Invalid arguments.");
  std::string path;
  if (SQ_FAILED(sq_tostring(v, 2))) return Fail(v, "Faild to load act. Invalid arguments.");
  {
    const SQChar* text = nullptr;
    sq_getstring(v, -1, &text);
    path = text ? text : "";
    sq_pop(v, 1);
  }
  // A null callback counts as none.
  HSQOBJECT callback;
  sq_resetobject(&callback);
  if (args == 2 && sq_gettype(v, 3) != OT_NULL) {
    const SQObjectType type = sq_gettype(v, 3);
    if (type != OT_CLOSURE && type != OT_NATIVECLOSURE) return Fail(v, "Faild to load act. Invalid arguments.");
    sq_getstackobj(v, 3, &callback);
  }
  const std::string failure = "Faild to load act. [" + path + "]";
  ScriptAPI* host = Of(v);
  if (!host) return Fail(v, failure);

  auto holder = std::make_shared<ActHolder>();
  // The callback sees the map before its tileset images load and before the act exists; its
  // own errors go to the VM's error handler and do not stop the act.
  auto onLoaded = [v, &callback](ActEx::TMXFileResource& map) {
    if (sq_isnull(callback)) return;
    const SQInteger top = sq_gettop(v);
    map.RegisterScriptClass(v);
    sq_pushobject(v, callback);
    sq_pushroottable(v);
    if (map.PushInstance(v) == 1) sq_call(v, 2, SQFalse, SQTrue);
    sq_settop(v, top);
  };
  std::shared_ptr<Resource> map = LoadTileMapResource(path.c_str(), onLoaded);
  if (!map) return Fail(v, "Faild to load act. Can't open file.");

  ActController& controller = *holder->GetController();
  if (controller.AddResource(map) < 0) {
    map->DetachSelf();
    return Fail(v, failure);
  }
  // The act owns the map from here; its layers follow. Final order: front, chips, back.
  if (controller.AddLayer(Layer::Create(), false) < 0) return 0;
  if (std::shared_ptr<Layer> back = controller.GetLayerPtr(controller.GetLayerCount() - 1)) back->stName = "back";
  if (std::shared_ptr<Layer> chips = ActEx::MakeTileMapLayer(map)) controller.AddLayer(chips, true);
  if (controller.AddLayer(Layer::Create(), true) < 0) return 0;
  if (std::shared_ptr<Layer> front = controller.GetLayerPtr(0)) front->stName = "front";
  ActData& data = *holder->GetData();
  data.canvasR = data.canvasG = data.canvasB = data.canvasA = 0;

  return StageNewAct(v, *host, std::move(holder), failure);
}

}  // namespace Act
