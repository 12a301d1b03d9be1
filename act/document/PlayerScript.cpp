// The player's script interface: attaching to a VM and an act table, the script class of the
// player, the operations only scripts use (layers and resources by name, file search, date and
// time, keys) and the act table's leak count.

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "act/document/Player.h"
#include "act/document/ScriptInstances.h"
#include "platform/actgraphics/ActGraphics.h"
#include "platform/files/DiskPath.h"
#include "platform/host/window/Window.h"
#include "script/sqrat/FlexibleClass.h"
#include "script/sqrat/LocalScript.h"

namespace Act {

namespace {

// Names of resources made by scripts: "res" and a number no other resource of this process got.
std::atomic<uint32_t> g_resourceCounter{0};

// The table's delegate is `of`.
bool DelegatesTo(HSQUIRRELVM vm, const Sqrat::Object& table, const HSQOBJECT& of) {
  // A value that is not a table has no delegate, so it fails before the VM stack is touched; the
  // saved top lets every push below be undone in one step.
  if (table.GetType() != OT_TABLE) return false;
  const SQInteger top = sq_gettop(vm);
  table.Push();
  bool result = false;
  // On success sq_getdelegate pushes the delegate above the table. The test compares table
  // pointers, so only the very same table counts, not an equal one.
  if (SQ_SUCCEEDED(sq_getdelegate(vm, -1))) {
    HSQOBJECT d;
    sq_getstackobj(vm, -1, &d);
    result = d._type == OT_TABLE && d._unVal.pTable == of._unVal.pTable;
  }
  // A table without a delegate leaves an error on the VM; clearing it keeps it from reaching the
  // next call.
  sq_reseterror(vm);
  sq_settop(vm, top);
  return result;
}

/* ---- Windows wildcard patterns ---- */

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Matching walks both strings and backtracks to the last '*'. starP holds that star's position
  // and starN the name position it started from. Example "a*c" against "abc": 'a' matches, '*'
  // sets starP=1 and starN=1, 'c' fails on 'b', so the star takes 'b' (n=2), and 'c' then matches
  // 'c'.
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127, and the comparison
  // ignores case.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "*.*" and "name.*" also match names without an extension, as on Windows.
bool FileNameMatches(std::string_view pattern, std::string_view name) {
  // Example "*.*" against "readme": the plain match fails for lack of a dot, so ".*" is stripped
  // and "*" matches. "data.*" against "data" matches the same way.
  if (WildcardMatch(pattern, name)) return true;
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos && WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
}

/* ---- script class members ---- */

Player* Self(HSQUIRRELVM v) { return Sqrat::GetSelf<Player>(v); }

// The layer is pushed as a borrowed instance, or as null when absent. The 1 tells Squirrel that
// one value is returned.
SQInteger PushLayer(HSQUIRRELVM v, const std::shared_ptr<Layer>& layer) {
  if (layer) {
    Sqrat::PushInstanceBorrowed(v, layer.get());
  } else {
    sq_pushnull(v);
  }
  return 1;
}

// A layer just made and bound is returned as the instance its binding put into the act table,
// which carries its "layout", "resource" and "script"; a second instance would hold null there.
SQInteger PushBoundLayer(HSQUIRRELVM v, const std::shared_ptr<Layer>& layer) {
  // A layer whose binding left no instance, or a null layer, falls back to a plain borrowed
  // instance or null.
  if (!layer || layer->scriptObject.GetType() != OT_INSTANCE) return PushLayer(v, layer);
  sq_pushobject(v, layer->scriptObject.GetObject());
  return 1;
}

// String picks the layout: true makes a string layer, false a 2D one. Argument 2 is the name and
// the optional argument 3 puts the layer in front.
template <bool String>
SQInteger CreateLayerNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = Self(v);
    const std::string name = Sqrat::GetArg<std::string>(v, 2);
    // A missing third argument means false.
    const bool front = sq_gettop(v) >= 3 && Sqrat::GetArg<bool>(v, 3);
    // A failed creation yields a null layer, which PushLayer turns into a null return value.
    return PushBoundLayer(v, String ? self->CreateLayerString(name, front) : self->CreateLayer2D(name, front));
  });
}

SQInteger GetLayerOrderNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = Self(v);
    const Layer* layer = sq_gettop(v) >= 2 ? LayerFromInstance(v, 2) : nullptr;
    // Not staged gives 0. No argument or an argument that resolves to no layer gives -1. Otherwise
    // GetLayerOrder's index is returned, and that is -1 for a layer not in the working list.
    sq_pushinteger(v, !self->IsStaged() ? 0 : layer ? self->GetLayerOrder(layer) : -1);
    return 1;
  });
}

SQInteger DeleteLayerNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = Self(v);
    // A missing or unresolved argument is ignored. Returning 0 leaves the script call with no
    // value.
    if (const Layer* layer = sq_gettop(v) >= 2 ? LayerFromInstance(v, 2) : nullptr) self->DeleteLayer(layer);
    return 0;
  });
}

SQInteger DeleteResourceNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = Self(v);
    // As with layers, no resolvable resource means nothing happens.
    if (const Resource* r = sq_gettop(v) >= 2 ? ResourceFromInstance(v, 2) : nullptr) self->DeleteResource(r);
    return 0;
  });
}

SQInteger CreateResourceNative(HSQUIRRELVM v) {
  // Exactly two stack slots are accepted: the player instance and the class name.
  if (sq_gettop(v) != 2) return sq_throwerror(v, "Faild to create resource. Invalid arguments.");
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    // The instance ref is looked up directly rather than through Self, so a player whose life flag
    // is no longer alive makes the call return nothing instead of using a dead object.
    Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, 1, &Sqrat::ClassType<Player>::info);
    if (!ref || !ref->object || (ref->life && !ref->life->alive.load())) return 0;
    Player* self = static_cast<Player*>(ref->object);
    std::string name;
    // A non-string argument leaves the name empty, and the check below then returns nothing.
    if (sq_gettype(v, 2) == OT_STRING) name = Sqrat::GetArg<std::string>(v, 2);
    ActController* working = self->GetWorkingController();
    const Sqrat::Object& act = self->GetActTable();
    // A call from another VM is accepted only when both share the player's root VM.
    if (self->GetVM() != v && sq_getrootvm(self->GetVM()) != sq_getrootvm(v)) return 0;
    if (!self->IsStaged() || !working || act.GetType() != OT_TABLE || name.empty()) return 0;
    IPropertyBinder* binder = FindBinderByName(name);
    ISerializable* object = nullptr;
    // The binder is found by class name. Any creation failure returns no value.
    if (!binder || !binder->Create(&object) || !object) return 0;
    auto* made = dynamic_cast<Resource*>(object);
    // Objects of a class that is not a Resource are released at once and not kept.
    if (!made) {
      object->Release();
      return 0;
    }
    std::shared_ptr<Resource> resource = made->SelfRef();
    // If the working controller refuses the resource, DetachSelf is called on it and nothing is
    // returned.
    if (working->AddResource(resource) < 0) {
      resource->DetachSelf();
      return 0;
    }
    // The name is taken only after the add succeeded, so a failed add uses up no counter value.
    resource->stName = Player::NewResourceName();
    Sqrat::Object resources = act.GetSlot("resource");
    // Without a "resource" table in the act the resource stays unbound, but its instance is still
    // returned.
    if (resources.GetType() == OT_TABLE) resource->BindToTable(resources, nullptr);
    // Null stands in for the instance whenever PushInstance does not push exactly one value.
    if (resource->PushInstance(v) != 1) sq_pushnull(v);
    return 1;
  });
}

SQInteger GetFindFileNameNative(HSQUIRRELVM v) {
  return Sqrat::detail::Guard(v, [v]() -> SQInteger {
    Player* self = Self(v);
    std::string name;
    // Argument 2 is a search id from FindFirstFile. An unknown id yields null.
    if (self->GetFindFileName(Sqrat::GetArg<int>(v, 2), name)) {
      sq_pushstring(v, name.data(), static_cast<SQInteger>(name.size()));
    } else {
      sq_pushnull(v);
    }
    return 1;
  });
}

// The act properties: null while not staged, and writes are ignored then.
template <class T>
SQInteger ActPropertyGetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Sqrat::detail::Guard(v, [&]() -> SQInteger {
    T* Player::ActPropertyRefs::*member;
    // The payload holds the raw bytes of the pointer-to-member that AddActProperty copied in, so
    // it is copied back out before use.
    std::memcpy(&member, payload, sizeof member);
    T* target = Self(v)->actPropertyRefs.*member;
    if (!target) {
      sq_pushnull(v);
    } else {
      Sqrat::PushVar(v, *target);
    }
    return 1;
  });
}

template <class T>
SQInteger ActPropertySetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Sqrat::detail::Guard(v, [&]() -> SQInteger {
    T* Player::ActPropertyRefs::*member;
    std::memcpy(&member, payload, sizeof member);
    T* target = Self(v)->actPropertyRefs.*member;
    // The new value sits at stack index 3. With no target the write is dropped without an error.
    if (target) *target = Sqrat::GetArg<T>(v, 3);
    return 0;
  });
}

template <class T>
void AddActProperty(HSQUIRRELVM vm, Sqrat::ClassData& data, const char* name, T* Player::ActPropertyRefs::*member) {
  // Both accessors get the same payload bytes, so the getter and setter of one name always reach
  // the same field.
  Sqrat::detail::AddAccessor(vm, data.current.getTable, name, &ActPropertyGetter<T>, &member, sizeof member);
  Sqrat::detail::AddAccessor(vm, data.current.setTable, name, &ActPropertySetter<T>, &member, sizeof member);
}

// The local date and time, read anew each time.
std::tm Now() {
  // localtime_r fills a local struct. Each date property reads the clock on its own, so year,
  // month and the rest read one after another can come from different moments.
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace

// fetch_add returns the value before the increment, so the first name is "res1". Being atomic,
// calls on different threads never get the same number.
std::string Player::NewResourceName() { return "res" + std::to_string(g_resourceCounter.fetch_add(1) + 1); }

// Bad input (no VM, no name, a parent that is not a table) gives a null object. Any non-null
// existing slot is returned as it is, even one that is not a table.
Sqrat::Object GetOrCreateTable(const Sqrat::Object& parent, const char* name) {
  HSQUIRRELVM vm = parent.GetVM();
  if (!vm || !name || parent.GetType() != OT_TABLE) return Sqrat::Object();
  Sqrat::Object existing = parent.GetSlot(name);
  if (!existing.IsNull()) return existing;
  const SQInteger top = sq_gettop(vm);
  parent.Push();
  sq_pushstring(vm, name, -1);
  sq_newtable(vm);
  Sqrat::Object made;
  // The object takes its own reference here, so the new table outlives the stack reset below. If
  // sq_newslot fails, the table is returned but not stored in the parent.
  made.AttachToStackObject(vm, -1);
  if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
  sq_settop(vm, top);
  return made;
}

HRESULT Player::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Registration happens once per VM: an already initialised class returns S_OK without binding
  // again.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<Player>(vm); data && data->current.initialised) return S_OK;
  try {
    // Any Sqrat exception during binding turns into E_FAIL.
    SqratEx::FlexibleClass<Player> cls(vm, "Player");
    auto hr = [](HRESULT r) { return static_cast<int>(r); };
    (void)hr;
    // Methods returning an HRESULT are exposed to scripts as plain ints. Sleep clamps negative
    // durations to 0 before the unsigned conversion.
    cls.Func(
           "SetCurrentTime", +[](Player* p, int ms) { return static_cast<int>(p->SetCurrentTime(ms)); })
        .Func(
            "SetCurrentFrame", +[](Player* p, int f) { return static_cast<int>(p->SetCurrentFrame(f)); })
        .Func(
            "IncrementFrame", +[](Player* p) { return static_cast<int>(p->IncrementFrame()); })
        .Func(
            "GetCurrentTime", +[](Player* p) { return p->GetCurrentTime(); })
        .Func(
            "GetCurrentFrame", +[](Player* p) { return p->GetCurrentFrame(); })
        .Func(
            "BeginStage", +[](Player* p, int t) { return static_cast<int>(p->BeginStage(t)); })
        .Func(
            "EndStage", +[](Player* p) { return static_cast<int>(p->EndStage()); })
        .SquirrelFunc("CreateLayer2D", &CreateLayerNative<false>)
        .SquirrelFunc("CreateLayerString", &CreateLayerNative<true>)
        .SquirrelFunc("GetLayerOrder", &GetLayerOrderNative)
        .Func(
            "SwapLayer", +[](Player* p, int i, int j) { return p->SwapLayer(i, j); })
        .SquirrelFunc("DeleteLayer", &DeleteLayerNative)
        .SquirrelFunc("CreateResource", &CreateResourceNative)
        .SquirrelFunc("DeleteResource", &DeleteResourceNative)
        .Func(
            "FindFirstFile", +[](Player* p, const std::string& pattern) { return p->FindFirstFile(pattern); })
        .Func(
            "FindNextFile", +[](Player* p, int id) { return p->FindNextFile(id); })
        .Func(
            "FindClose", +[](Player* p, int id) { return p->FindClose(id); })
        .SquirrelFunc("GetFindFileName", &GetFindFileNameNative)
        .Func(
            "timeGetTime", +[](Player* p) { return static_cast<int>(p->timeGetTime()); })
        .Func(
            "Sleep", +[](Player* p, int ms) { p->Sleep(static_cast<uint32_t>(std::max(ms, 0))); })
        .Func(
            "SleepTo", +[](Player* p, int ms) { p->SleepTo(static_cast<uint32_t>(ms)); })
        .Func(
            "Suspend", +[](Player* p) { p->Suspend(); })
        .Func(
            "Resume", +[](Player* p) { p->Resume(); })
        .Func(
            "IsActive", +[](Player* p) { return p->IsActive(); })
        .Func(
            "GetAsyncKeyState", +[](Player* p, int key) { return static_cast<int>(p->GetAsyncKeyState(key)); });
    BindDrawingMembers(cls);
    // The date and time properties have getters only. staging reads and writes the atomic flag
    // directly.
    cls.Prop(
           "staging", +[](Player* p) { return p->staging.load(); }, +[](Player* p, bool on) { p->staging.store(on); })
        .Prop(
            "year", +[](Player*) { return Now().tm_year + 1900; })
        .Prop(
            "month", +[](Player*) { return Now().tm_mon + 1; })
        .Prop(
            "day", +[](Player*) { return Now().tm_mday; })
        .Prop(
            "hour", +[](Player*) { return Now().tm_hour; })
        .Prop(
            "min", +[](Player*) { return Now().tm_min; })
        .Prop(
            "sec", +[](Player*) { return Now().tm_sec; });
    // The act properties skip Prop and go straight into the class's get and set tables, with the
    // member pointer as the payload.
    Sqrat::ClassData& data = cls.Data();
    using R = ActPropertyRefs;
    AddActProperty(vm, data, "marginLeft", &R::marginLeft);
    AddActProperty(vm, data, "marginRight", &R::marginRight);
    AddActProperty(vm, data, "marginTop", &R::marginTop);
    AddActProperty(vm, data, "marginBottom", &R::marginBottom);
    AddActProperty(vm, data, "offsetX", &R::offsetX);
    AddActProperty(vm, data, "offsetY", &R::offsetY);
    AddActProperty(vm, data, "visible", &R::visible);
    AddActProperty(vm, data, "resolutionMs", &R::resolutionMs);
    AddActProperty(vm, data, "screenWidth", &R::screenWidth);
    AddActProperty(vm, data, "screenHeight", &R::screenHeight);
    AddActProperty(vm, data, "stName", &R::stName);
    AddActProperty(vm, data, "templateLayerID", &R::templateLayerID);
  } catch (const Sqrat::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT Player::AttachVM(HSQUIRRELVM v, const Sqrat::Object* table, bool ownTable) {
  if (!v) return E_INVALIDARG;
  // With no table the act gets a named table of its own in the root table.
  if (!table || table->IsNull()) return Attach(Sqrat::RootTable(v), true);
  // A given table must live in a VM that shares v's root VM.
  if (!table->GetVM() || sq_getrootvm(table->GetVM()) != sq_getrootvm(v)) return E_INVALIDARG;
  return Attach(*table, ownTable);
}

HRESULT Player::Attach(const Sqrat::Object& table, bool ownTable) {
  if (table.IsNull() || !table.GetVM()) return E_INVALIDARG;
  if (table.GetType() != OT_TABLE) return E_FAIL;
  HSQUIRRELVM v = table.GetVM();
  vm = v;
  // vm is stored before this check, so it stays set even when registration fails.
  if (static_cast<int32_t>(RegisterScriptClass(v)) < 0) return E_FAIL;
  ActData* loaded = controller ? controller->GetData() : nullptr;
  const std::string name = loaded ? loaded->stName : std::string();
  Sqrat::Object act;
  if (ownTable) {
    // A table of its own needs the loaded act's name, and it fails when that slot is already
    // taken, so two acts never share one slot.
    if (name.empty() || !table.GetSlot(name.c_str()).IsNull()) return E_FAIL;
    act = GetOrCreateTable(table, name.c_str());
  } else {
    // Otherwise the caller's table itself becomes the act table.
    act = table;
  }
  actTable = act;
  Sqrat::Object global = GetOrCreateTable(act, "global");
  GetOrCreateTable(act, "resource");

  try {
    SqratEx::LocalScript script(v);
    // A weak reference does not raise the table's reference count, so thisAct does not count as a
    // hold. Compile or run errors are dropped.
    script.CompileString("thisAct <- this.weakref();", "");
    script.Run(act);
  } catch (const Sqrat::Exception&) {
  }
  const SQInteger top = sq_gettop(v);
  if (global.GetType() == OT_TABLE) {
    global.Push();
    act.Push();
    // Lookups that miss in "global" fall through to the act table. This delegation is one of the
    // holds OwnActTableHolds counts.
    if (SQ_FAILED(sq_setdelegate(v, -2))) sq_reseterror(v);
    sq_settop(v, top);
  }
  // One borrowed instance of this player is stored under both "pl" and "player". sq_push copies it
  // for each slot, and sq_pop then drops the act table each pass.
  Sqrat::PushInstanceBorrowed(v, this);
  const SQInteger instance = sq_gettop(v);
  for (const char* slot : {"pl", "player"}) {
    act.Push();
    sq_pushstring(v, slot, -1);
    sq_push(v, instance);
    if (SQ_FAILED(sq_newslot(v, -3, SQFalse))) sq_reseterror(v);
    sq_pop(v, 1);
  }
  sq_settop(v, top);
  if (loaded) {
    // The call depth is raised around the global script and its OnCreate, and EndScriptCall takes
    // it back down.
    ++scriptCallDepth;
    loaded->globalScript.Run(global);
    loaded->globalScript.CallOnCreate();
    EndScriptCall();
  }
  globalTable = global;
  // The local handles are released before the baseline is taken, so they are not counted in it.
  act.Release();
  global.Release();
  // Whatever holds the table now besides this player (the caller's handle, the slot of a table
  // of its own) is the baseline; it is taken anew for each table.
  referenceBaseline = 0;
  // GetLeakedReferenceCount subtracts referenceBaseline, so with it zeroed this call gives the raw
  // count minus the player's own holds. Later calls then report only what was added after
  // attaching.
  referenceBaseline = GetLeakedReferenceCount();
  return S_OK;
}

HRESULT Player::Detach() {
  // Detaching an unattached player fails. EndStage runs before the tables are dropped.
  if (!vm) return E_FAIL;
  EndStage();
  if (ActData* loaded = controller ? controller->GetData() : nullptr) loaded->globalScript.ReleaseCallbacks();
  actTable = Sqrat::Object();
  globalTable = Sqrat::Object();
  vm = nullptr;
  return S_OK;
}

namespace {

// The layer's script table (its instance's "script" member) delegates to the table `of`. Read
// straight off the VM: the host asks this for every layer of every act each frame.
bool ScriptTableDelegatesTo(HSQUIRRELVM vm, const Layer& layer, const HSQOBJECT& of) {
  const SQInteger top = sq_gettop(vm);
  layer.scriptObject.Push();
  // sq_getquiet makes a missing "script" member fail without raising. The stack is restored and
  // any error cleared on every path.
  sq_pushstring(vm, "script", 6);
  bool result = false;
  if (SQ_SUCCEEDED(sq_getquiet(vm, -2)) && sq_gettype(vm, -1) == OT_TABLE && SQ_SUCCEEDED(sq_getdelegate(vm, -1))) {
    HSQOBJECT d;
    sq_getstackobj(vm, -1, &d);
    result = d._type == OT_TABLE && d._unVal.pTable == of._unVal.pTable;
  }
  sq_reseterror(vm);
  sq_settop(vm, top);
  return result;
}

}  // namespace

int Player::OwnActTableHolds() const {
  const HSQOBJECT& act = actTable.GetObject();
  // Example: the global table delegating plus two layers whose script tables delegate gives 1 + 1
  // + 2 = 4.
  int holds = 1;  // actTable itself
  if (DelegatesTo(vm, globalTable, act)) ++holds;
  auto countRoots = [&](const std::vector<std::shared_ptr<Layer>>& layers) {
    for (const std::shared_ptr<Layer>& layer : layers)
      if (layer && !layer->scriptObject.IsNull() && ScriptTableDelegatesTo(vm, *layer, act)) ++holds;
  };
  if (workingData) countRoots(workingData->layers);
  // Retired layers and retired copies still hold script tables, so they count too.
  countRoots(retiredLayers);  // script thread
  for (const auto& [data, unused] : retiredCopies)
    if (data) countRoots(data->layers);
  return holds;
}

int Player::MostOwnActTableHolds() const {
  // This is an upper bound: it assumes actTable and the global delegation, and counts every bound
  // layer without checking its delegate.
  int holds = 2;
  auto countBound = [&](const std::vector<std::shared_ptr<Layer>>& layers) {
    for (const std::shared_ptr<Layer>& layer : layers)
      if (layer && !layer->scriptObject.IsNull()) ++holds;
  };
  if (workingData) countBound(workingData->layers);
  countBound(retiredLayers);  // script thread
  for (const auto& [data, unused] : retiredCopies)
    if (data) countBound(data->layers);
  return holds;
}

int Player::GetLeakedReferenceCount() const {
  if (!vm || actTable.GetType() != OT_TABLE) return 0;
  HSQOBJECT obj = actTable.GetObject();
  // Example: a refcount of 7, 4 own holds and a baseline of 2 report 1 leaked reference.
  const int refs = static_cast<int>(sq_getrefcount(vm, &obj));
  return refs - OwnActTableHolds() - referenceBaseline;
}

bool Player::IsActTableHeld() const {
  if (!vm || actTable.GetType() != OT_TABLE) return false;
  HSQOBJECT obj = actTable.GetObject();
  const int others = static_cast<int>(sq_getrefcount(vm, &obj)) - referenceBaseline;
  // A count above the upper bound is held for certain. Otherwise only an exact match with the own
  // holds counts as not held. Example: baseline 2, refcount 6 and 4 own holds give others = 4 and
  // a difference of 0, so false.
  if (others > MostOwnActTableHolds()) return true;
  return others - OwnActTableHolds() != 0;
}

/* ---- layers and resources ---- */

std::shared_ptr<Layer> Player::CreateLayer2D(const std::string& name, bool front) {
  return CreateLayerWith("SpriteLayout", name, front);
}

std::shared_ptr<Layer> Player::CreateLayerString(const std::string& name, bool front) {
  return CreateLayerWith("StringLayout", name, front);
}

std::shared_ptr<Layer> Player::CreateLayerWith(const char* layoutClass, const std::string& name, bool front) {
  // The graphics lock is taken before layerLock, in the same order as in DeleteLayer.
  std::shared_ptr<void> graphics = LockGraphics();
  std::lock_guard<std::recursive_mutex> layers(layerLock);
  // Layers can be created only while staging, with a working controller.
  if (!staging.load() || !workingController) return nullptr;
  std::shared_ptr<Layer> layer = Layer::Create();
  const int index = workingController->AddLayer(layer, front);
  if (index < 0) return nullptr;
  layer->stName = name;
  // The undo searches by pointer and returns nullptr, so each failure path can just return its
  // result.
  auto removeAgain = [&]() {
    const auto& list = workingController->GetData()->layers;
    const auto at = std::find(list.begin(), list.end(), layer);
    if (at != list.end()) workingController->DeleteLayer(static_cast<int>(at - list.begin()));
    return nullptr;
  };
  LayerRef ref(layer.get());
  // A new layer gets one key frame, which will carry its layout. Any failure from here on removes
  // the layer again.
  if (ref.AddKeyFrame(new KeyFrame) < 0) return removeAgain();
  ISerializable* object = CreateObjectByName(layoutClass);
  auto* made = dynamic_cast<LayerLayout*>(object);
  if (!made) {
    if (object) object->Release();
    return removeAgain();
  }
  // The deleter calls Release rather than delete.
  std::shared_ptr<LayerLayout> layout(made, [](LayerLayout* l) { l->Release(); });
  // Key frame 0 is the one just added.
  std::unique_ptr<LayerRef> key(ref.GetKeyFrame(0));
  if (!key || key->SetLayout(layout) < 0) return removeAgain();
  layout->SetLayer(layer);
  // Without an act table the layer is removed rather than left unbound.
  if (actTable.GetType() != OT_TABLE) return removeAgain();
  layer->BindScript(actTable);
  layout->BindScript();
  return layer;
}

int Player::GetLayerOrder(const Layer* layer) const {
  // Not staged gives 0, the same as the script native.
  if (!staging.load() || !workingData) return 0;
  const auto& list = workingData->layers;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == layer) return static_cast<int>(i);
  return -1;
}

bool Player::SwapLayer(int i, int j) {
  std::lock_guard<std::recursive_mutex> layers(layerLock);
  if (!staging.load() || !workingController) return false;
  return workingController->SwapLayer(i, j);
}

void Player::DeleteLayer(const Layer* layer) {
  if (!layer || !staging.load() || !workingController) return;
  std::shared_ptr<void> graphics = LockGraphics();
  std::lock_guard<std::recursive_mutex> layers(layerLock);
  retireState = 0;
  // The layer itself, not the first with its layerID: another act's layer may share the id.
  const auto& list = workingController->GetData()->layers;
  int index = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == layer) {
      index = static_cast<int>(i);
      break;
    }
  }
  if (index < 0) return;
  // The whole subtree is retired: the draw thread's list may hold any of its layers.
  std::vector<std::shared_ptr<Layer>> tree;
  ActController::AddLayerTree(tree, list[size_t(index)]);
  for (const std::shared_ptr<Layer>& dying : tree) {
    // Retired layers stay alive here and are counted by OwnActTableHolds.
    retiredLayers.push_back(dying);
    const auto entry =
        std::find_if(renderList.begin(), renderList.end(), [&](const RenderListEntry& e) { return e.layer == dying; });
    // Only the first render entry of each layer is removed.
    if (entry != renderList.end()) renderList.erase(entry);
  }
  // The layer leaves the controller only after its subtree is retired.
  workingController->DeleteLayer(index);
}

void Player::DeleteResource(const Resource* resource) {
  // The graphics lock is taken even when the checks below return at once.
  std::shared_ptr<void> graphics = LockGraphics();
  if (!resource || !staging.load() || !workingController) return;
  // The resource is removed by its resourceID.
  workingController->DeleteResourceByID(resource->resourceID);
}

std::shared_ptr<Layer> Player::GetLayer(int index) const {
  // While staging, layers come from the working controller, otherwise from the loaded one.
  const ActController* source = staging.load() ? workingController.get() : controller;
  return source ? source->GetLayerPtr(index) : nullptr;
}

KeyFrame* Player::GetActiveKeyFrame(int index) const {
  std::shared_ptr<Layer> layer = GetLayer(index);
  if (!layer) return nullptr;
  const int frame = GetCurrentFrame();
  // The first key frame active at the current frame is returned.
  for (const KeyFramePtr& key : layer->keyFrames)
    if (key && key->IsActiveAt(frame)) return key.get();
  return nullptr;
}

LayerLayout* Player::GetActiveLayout(int index) const {
  KeyFrame* key = GetActiveKeyFrame(index);
  return key ? key->layout.get() : nullptr;
}

/* ---- file search, keys ---- */

int Player::FindFirstFile(const std::string& pattern) {
  std::string path = pattern;
  // Example: "data\\*.png" splits into the directory "data/" and the pattern "*.png". A pattern
  // with no slash searches ".".
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  const std::string filePattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // A pattern ending in a slash has no file part. 0 means no search, since ids start at 1.
  if (filePattern.empty()) return 0;
  const std::string resolved = QV4::ResolveDiskPath(dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(resolved, ec)) return 0;
  FindEntry entry;
  for (const char* special : {".", ".."})
    if (FileNameMatches(filePattern, special)) entry.names.emplace_back(special);
  std::vector<std::string> found;
  // The loop stops at the first error and keeps the names found up to then.
  for (std::filesystem::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (FileNameMatches(filePattern, name)) found.push_back(name);
  }
  // Directory order is not fixed, so the real names are sorted. The special names stay in front.
  std::sort(found.begin(), found.end());
  entry.names.insert(entry.names.end(), found.begin(), found.end());
  // A search with no matches gets no id, so a stored entry always has at least one name.
  if (entry.names.empty()) return 0;
  const int id = ++lastFindId;
  findEntries.emplace(id, std::move(entry));
  return id;
}

bool Player::FindNextFile(int id) {
  auto it = findEntries.find(id);
  // At the last name this returns false and leaves the cursor where it is.
  if (it == findEntries.end() || it->second.current + 1 >= it->second.names.size()) return false;
  ++it->second.current;
  return true;
}

bool Player::FindClose(int id) { return findEntries.erase(id) == 1; }

bool Player::GetFindFileName(int id, std::string& out) const {
  auto it = findEntries.find(id);
  if (it == findEntries.end()) return false;
  // current stays below the name count, because entries are never stored empty and FindNextFile
  // never moves past the end.
  out = it->second.names[it->second.current];
  return true;
}

int16_t Player::GetAsyncKeyState(int virtualKey) const {
  // Only the high bit, 0x8000, is reported for a pressed key, in the Windows convention. The low
  // "pressed since" bit is never set.
  return host::GetAsyncKeyState(virtualKey) ? static_cast<int16_t>(0x8000) : 0;
}

}  // namespace Act
