#include "act/document/Script.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "script/sqrat/LocalScript.h"
#include "script/squirrel/sqheldobjects.h"
#include "script/squirrel/sqtablepeek.h"

namespace Act {

namespace {

// Key of the identity table in each VM's registry.
constexpr const char* kIdentityKey = "qv.act.tableIdentities";

// Identities come from one process-wide counter, so no two tables in any VM ever share one.
std::atomic<int> g_nextIdentity{0};

// Pushes the identity table of vm's registry, making it on first use. The table maps a table's
// address to [weak reference, identity]; the weak reference tells a live table from a new one
// made at the address of a dead one. Everything lives in the VM and goes with it.
void PushIdentityTable(HSQUIRRELVM vm) {
  sq_pushregistrytable(vm);
  const SQInteger registry = sq_gettop(vm);
  sq_pushstring(vm, kIdentityKey, -1);
  if (SQ_SUCCEEDED(sq_rawget(vm, registry)) && sq_gettype(vm, -1) == OT_TABLE) {
    sq_remove(vm, registry);
    return;
  }
  sq_settop(vm, registry);
  sq_pushstring(vm, kIdentityKey, -1);
  sq_newtable(vm);
  sq_rawset(vm, registry);
  sq_pushstring(vm, kIdentityKey, -1);
  sq_rawget(vm, registry);
  sq_remove(vm, registry);
}

// Pushes element 0 of the [weak, id] entry at idx as the table it reaches, or
// null. Reads through slots already give a weak reference's target, so only a
// reference that comes back as stored needs following.
bool PushEntryTarget(HSQUIRRELVM vm, SQInteger idx) {
  sq_pushinteger(vm, 0);
  if (SQ_FAILED(sq_rawget(vm, idx))) return false;
  if (sq_gettype(vm, -1) == OT_WEAKREF) return SQ_SUCCEEDED(sq_getweakrefval(vm, -1));
  return true;
}

// True when the [weak, id] entry at idx still reaches a live table.
bool EntryAlive(HSQUIRRELVM vm, SQInteger idx) {
  const SQInteger top = sq_gettop(vm);
  bool alive = false;
  if (PushEntryTarget(vm, idx)) alive = sq_gettype(vm, -1) == OT_TABLE;
  sq_settop(vm, top);
  return alive;
}

// Drops the entries of dead tables from the identity table at idx, so that a VM that makes
// tables for hours (every stage makes new layer tables) keeps only the live ones.
void SweepIdentities(HSQUIRRELVM vm, SQInteger idx) {
  const SQInteger top = sq_gettop(vm);
  std::vector<SQUserPointer> dead;
  sq_pushnull(vm);
  while (SQ_SUCCEEDED(sq_next(vm, idx))) {
    if (sq_gettype(vm, -1) == OT_ARRAY && !EntryAlive(vm, sq_gettop(vm))) {
      SQUserPointer key = nullptr;
      sq_getuserpointer(vm, -2, &key);
      dead.push_back(key);
    }
    sq_pop(vm, 2);
  }
  sq_settop(vm, top);
  for (SQUserPointer key : dead) {
    sq_pushuserpointer(vm, key);
    sq_rawdeleteslot(vm, idx, SQFalse);
  }
  sq_settop(vm, top);
}

// New identities handed out between two sweeps.
constexpr int kSweepInterval = 1024;

}  // namespace

int TableIdentity(HSQUIRRELVM vm, const HSQOBJECT& obj) {
  if (!vm || obj._type != OT_TABLE) return -1;
  const SQInteger top = sq_gettop(vm);
  PushIdentityTable(vm);  // top+1
  const SQUserPointer address = obj._unVal.pTable;
  int id = -1;
  sq_pushuserpointer(vm, address);
  if (SQ_SUCCEEDED(sq_rawget(vm, -2)) && sq_gettype(vm, -1) == OT_ARRAY) {
    // [weak, id]: the entry is this table's while the weak reference still reaches it.
    if (PushEntryTarget(vm, sq_gettop(vm))) {
      HSQOBJECT alive;
      sq_getstackobj(vm, -1, &alive);
      if (alive._type == OT_TABLE && alive._unVal.pTable == obj._unVal.pTable) {
        sq_settop(vm, top + 2);
        sq_pushinteger(vm, 1);
        SQInteger stored = -1;
        if (SQ_SUCCEEDED(sq_rawget(vm, -2))) sq_getinteger(vm, -1, &stored);
        id = static_cast<int>(stored);
      }
    }
  }
  sq_settop(vm, top + 1);
  if (id < 0) {
    id = g_nextIdentity.fetch_add(1, std::memory_order_relaxed);
    if (id % kSweepInterval == kSweepInterval - 1) SweepIdentities(vm, top + 1);
    sq_pushuserpointer(vm, address);
    sq_newarray(vm, 0);
    sq_pushobject(vm, obj);
    sq_weakref(vm, -1);
    sq_remove(vm, -2);
    sq_arrayappend(vm, -2);
    sq_pushinteger(vm, id);
    sq_arrayappend(vm, -2);
    sq_rawset(vm, -3);
  }
  sq_settop(vm, top);
  return id;
}

namespace {

// Raised with every compile generation of any table. A script that saw it last at its current
// value knows its own table's generation has not moved since, without reading that counter
// (the per-update call then touches no memory but the script's own).
std::atomic<uint64_t> g_compileEpoch{0};

void RaiseCompileEpoch() { g_compileEpoch.fetch_add(1, std::memory_order_relaxed); }

// Tells the scripts bound to table (if any) to rebind their callbacks.
void RaiseGeneration(const HSQOBJECT& table) {
  sq_raisetablestamp(&table);
  RaiseCompileEpoch();
}

bool ReadWholeFile(const char* path, std::vector<char>& out) {
  FileIOPtr stream(OpenFileForRead(path));
  if (!stream) return false;
  const uint64_t size = stream->GetSize();
  if (size >= 0x7FFFFFFF) return false;
  out.assign(static_cast<size_t>(size) + 1, '\0');
  if (size > 0 && !stream->Read(out.data(), static_cast<unsigned>(size))) return false;
  out.resize(static_cast<size_t>(size));
  return true;
}

// CompileFile(path, table) as the scripts see it: false for anything but a string and a table.
SQInteger ScriptCompileFile(HSQUIRRELVM v) {
  bool ok = false;
  const SQChar* path = nullptr;
  if (sq_gettop(v) >= 3 && sq_gettype(v, 2) == OT_STRING && sq_gettype(v, 3) == OT_TABLE &&
      SQ_SUCCEEDED(sq_getstring(v, 2, &path))) {
    HSQOBJECT table;
    sq_getstackobj(v, 3, &table);
    ok = CompileFile(v, path, Sqrat::Object(table, v));
  }
  sq_pushbool(v, ok ? SQTrue : SQFalse);
  return 1;
}

// Registry keys of each VM's script names and of the array that keeps their values alive.
const char kNamesKey = 0;
const char kNamesKeepKey = 0;

// Slots a layer's script table gets before its script defines any: the environment members,
// "layer", the children, "layout" and "resource".
constexpr SQInteger kScriptTableRoom = 16;

const ScriptNames& MakeScriptNames(HSQUIRRELVM vm) {
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  const SQInteger registry = sq_gettop(vm);
  sq_pushuserpointer(vm, const_cast<char*>(&kNamesKeepKey));
  sq_newarray(vm, 0);
  const SQInteger keep = sq_gettop(vm);
  ScriptNames names;
  auto kept = [&](HSQOBJECT& slot) {
    sq_getstackobj(vm, -1, &slot);
    sq_arrayappend(vm, keep);
  };
  auto name = [&](HSQOBJECT& slot, const char* text) {
    sq_pushstring(vm, text, -1);
    kept(slot);
  };
  static constexpr const char* kBlendNames[ScriptNames::kBlendCount] = {"BLEND_NORMAL", "BLEND_ALPHA", "BLEND_ADD",
                                                                        "BLEND_SUB",    "BLEND_MULTI", "BLEND_INVERT"};
  for (int i = 0; i < ScriptNames::kBlendCount; ++i) name(names.blend[i], kBlendNames[i]);
  name(names.compileFile, "CompileFile");
  sq_newclosure(vm, &ScriptCompileFile, 0);
  sq_setnativeclosurename(vm, -1, "CompileFile");
  kept(names.compileFileFunction);
  name(names.init, "Init");
  name(names.update, "Update");
  name(names.onCreate, "OnCreate");
  name(names.script, "script");
  name(names.layout, "layout");
  name(names.resource, "resource");
  name(names.layer, "layer");
  sq_newtableex(vm, kScriptTableRoom);
  HSQOBJECT made;
  sq_getstackobj(vm, -1, &made);
  SetEnvironmentMembers(vm, made, names);
  kept(names.scriptTableTemplate);
  sq_rawset(vm, registry);

  sq_pushuserpointer(vm, const_cast<char*>(&kNamesKey));
  auto* stored = static_cast<ScriptNames*>(sq_newuserdata(vm, sizeof(ScriptNames)));
  std::memcpy(static_cast<void*>(stored), &names, sizeof names);
  sq_settypetag(vm, -1, const_cast<char*>(&kNamesKey));
  sq_rawset(vm, registry);
  sq_settop(vm, top);
  return *stored;
}

}  // namespace

const ScriptNames& ScriptNamesOf(HSQUIRRELVM vm) {
  const SQInteger top = sq_gettop(vm);
  sq_pushregistrytable(vm);
  sq_pushuserpointer(vm, const_cast<char*>(&kNamesKey));
  SQUserPointer data = nullptr, tag = nullptr;
  // Quiet: the first look-up in a VM misses, and must not replace the last error.
  const bool found =
      SQ_SUCCEEDED(sq_getquiet(vm, -2)) && SQ_SUCCEEDED(sq_getuserdata(vm, -1, &data, &tag)) && tag == &kNamesKey;
  sq_settop(vm, top);
  return found ? *static_cast<const ScriptNames*>(data) : MakeScriptNames(vm);
}

void SetEnvironmentMembers(HSQUIRRELVM vm, const HSQOBJECT& table, const ScriptNames& names) {
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, table);
  for (int i = 0; i < ScriptNames::kBlendCount; ++i) {
    sq_pushobject(vm, names.blend[i]);
    sq_pushinteger(vm, i);
    sq_newslot(vm, -3, SQFalse);
  }
  sq_pushobject(vm, names.compileFile);
  sq_pushobject(vm, names.compileFileFunction);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

namespace {

// Runs a held closure; run-time errors have reached the VM's error handler already.
void RunQuietly(SqratEx::LocalScript& script, const Sqrat::Object& table) {
  try {
    script.Run(table);
  } catch (const Sqrat::Exception&) {
  }
}

}  // namespace

bool CompileFile(HSQUIRRELVM vm, const char* path, const Sqrat::Object& table) {
  if (!vm || !path || table.GetType() != OT_TABLE) return false;
  std::vector<char> bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  SqratEx::LocalScript script(vm);
  if (SqratEx::IsCompiledScript(bytes.data(), bytes.size())) {
    // A stream that does not read is a failed compile: nothing runs and the table keeps its
    // generation. Its error stays with the VM; the caller only hears false.
    if (!script.ReadCompiled(bytes.data(), bytes.size())) return false;
    RunQuietly(script, table);
  } else {
    try {
      script.CompileString(std::string(bytes.data(), bytes.size()), path);
      script.Run(table);
    } catch (const Sqrat::Exception&) {
      return false;
    }
  }
  RaiseGeneration(table.GetObject());
  return true;
}

Binder<Script>& Script::StaticBinder() {
  static Binder<Script> binder("Script", ".?AVCActScript@@", [](Binder<Script>& b) {
    b.AddProperty("compiled", &Script::compiled);
    b.AddProperty("filePath", &Script::filePath);
  });
  return binder;
}

Script::Script() = default;

Script::~Script() {
  // A binding run may point at this script's callbacks.
  if (CallbackBindingRun* run = CallbackBindingRun::Current()) run->Forget();
}

Script::Script(const Script& other)
    : ISerializable(other),
      filePath(other.filePath),
      source(other.source),
      modified(other.modified),
      compiled(other.compiled) {}

Script& Script::operator=(const Script& other) {
  if (this == &other) return *this;
  filePath = other.filePath;
  source = other.source;
  modified = other.modified;
  compiled = other.compiled;
  return *this;
}

bool Script::Save(IFileIO* stream) {
  if (!stream) return false;
  // Records always say "not compiled"; bytecode is recognised by its first two bytes.
  const bool wasCompiled = compiled;
  compiled = false;
  const bool record = StaticBinder().SaveRecord(this, stream);
  compiled = wasCompiled;
  if (!record) return false;
  const uint32_t size = static_cast<uint32_t>(source.size());
  return stream->WriteInt32(&size) && stream->Write(source.data(), size);
}

bool Script::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  uint32_t size = 0;
  if (!stream->ReadInt32(&size)) return false;
  // A stored length the stream cannot hold fails before anything is allocated.
  if (size == 0 || size > stream->Remaining()) return false;
  std::vector<char> bytes(size);
  if (!stream->Read(bytes.data(), size)) return false;
  source = std::move(bytes);
  modified = false;
  return true;
}

HRESULT Script::SetSource(const char* bytes, int length) {
  if (length < 0 || (!bytes && length > 0)) length = 0;
  filePath.clear();
  source.assign(static_cast<size_t>(length) + 1, '\0');
  if (length > 0) std::memcpy(source.data(), bytes, static_cast<size_t>(length));
  modified = true;
  return S_OK;
}

std::string Script::Text() const {
  const char* begin = source.data();
  const size_t n = strnlen(begin, source.size());
  return std::string(begin, n);
}

HRESULT Script::GetSourceText(std::string& out) const {
  if (compiled) {
    out = kCompiledScriptText;
    return E_FAIL;
  }
  out = Text();
  return S_OK;
}

bool Script::HoldsText() const {
  return !compiled && filePath.empty() && !SqratEx::IsCompiledScript(source.data(), source.size());
}

HRESULT Script::Run(const Sqrat::Object& table) {
  HSQUIRRELVM vm = table.GetVM();
  if (!vm || table.GetType() != OT_TABLE) return E_FAIL;
  return RunWith(table, ScriptNamesOf(vm), true);
}

HRESULT Script::RunInPreparedTable(const Sqrat::Object& table, const ScriptNames& names) {
  if (!table.GetVM() || table.GetType() != OT_TABLE) return E_FAIL;
  return RunWith(table, names, false);
}

HRESULT Script::RunWith(const Sqrat::Object& table, const ScriptNames& names, bool setMembers) {
  HSQUIRRELVM vm = table.GetVM();
  // Running a script may change any table: a binding run is set aside meanwhile.
  struct SetAside {
    CallbackBindingRun* run = CallbackBindingRun::Suspend();
    ~SetAside() { CallbackBindingRun::Resume(run); }
  } setAside;
  if (setMembers) SetEnvironmentMembers(vm, table.GetObject(), names);

  SqratEx::LocalScript closure(vm);
  bool haveClosure = false;
  if (compiled) {
    haveClosure = closure.ReadCompiled(source.data(), source.size());
  } else if (filePath.empty()) {
    if (!source.empty() && source[0] != '\0') {
      if (SqratEx::IsCompiledScript(source.data(), source.size())) {
        haveClosure = closure.ReadCompiled(source.data(), source.size());
      } else {
        try {
          closure.CompileString(Text(), "");
          haveClosure = true;
        } catch (const Sqrat::Exception&) {
          return E_FAIL;
        }
      }
    }
  } else if (!CompileFile(vm, filePath.c_str(), table)) {
    return E_FAIL;
  }
  if (haveClosure) RunQuietly(closure, table);

  environment = table;
  names_ = &names;
  // Raised for the other scripts bound to the table; this one binds at its first call.
  boundGeneration = static_cast<int>(sq_raisetablestamp(&environment.GetObject())) - 1;
  RaiseCompileEpoch();
  return S_OK;
}

namespace {

// The run current on this thread (ended runs keep their storage in CallbackBindingRun::Spare).
thread_local CallbackBindingRun* t_currentRun = nullptr;

// Chains longer than this are walked by the VM itself: its member reads walk at most 64
// delegates.
constexpr int kLongestInheritedChain = 60;

bool Callable(const HSQOBJECT& fn) { return fn._type == OT_CLOSURE || fn._type == OT_NATIVECLOSURE; }

}  // namespace

std::vector<CallbackBindingRun::Storage>& CallbackBindingRun::Spare() {
  thread_local std::vector<Storage> spare;
  return spare;
}

CallbackBindingRun::CallbackBindingRun() : outer_(t_currentRun) {
  std::vector<Storage>& spare = Spare();
  if (!spare.empty()) {
    storage_ = std::move(spare.back());
    spare.pop_back();
    ++storage_.stamp;
  }
  t_currentRun = this;
}

CallbackBindingRun::~CallbackBindingRun() {
  t_currentRun = outer_;
  if (!storage_.slots.empty()) Spare().push_back(std::move(storage_));
}

CallbackBindingRun* CallbackBindingRun::Current() { return t_currentRun; }

CallbackBindingRun* CallbackBindingRun::Suspend() {
  CallbackBindingRun* run = t_currentRun;
  if (run) {
    run->Forget();
    t_currentRun = nullptr;
  }
  return run;
}

void CallbackBindingRun::Resume(CallbackBindingRun* run) {
  if (run) t_currentRun = run;
}

size_t CallbackBindingRun::Home(const void* table) const {
  const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(table)) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (storage_.slots.size() - 1);
}

const CallbackBindingRun::Entry* CallbackBindingRun::Find(const void* table) const {
  if (used_ == 0) return nullptr;
  const size_t mask = storage_.slots.size() - 1;
  for (size_t i = Home(table);; i = (i + 1) & mask) {
    const Entry& e = storage_.slots[i];
    if (e.stamp != storage_.stamp) return nullptr;
    if (e.table == table) return &e;
  }
}

void CallbackBindingRun::Add(const Entry& entry) {
  std::vector<Entry>& slots = storage_.slots;
  if ((used_ + 1) * 2 > slots.size()) {
    // Grows to twice the entries it holds, taking the live ones along.
    std::vector<Entry> old(slots.empty() ? 64 : slots.size() * 2);
    old.swap(slots);
    const uint64_t stamp = storage_.stamp;
    used_ = 0;
    for (const Entry& e : old)
      if (e.stamp == stamp) Add(e);
  }
  const size_t mask = slots.size() - 1;
  for (size_t i = Home(entry.table);; i = (i + 1) & mask) {
    Entry& e = slots[i];
    if (e.stamp != storage_.stamp) {
      e = entry;
      e.stamp = storage_.stamp;
      ++used_;
      return;
    }
    if (e.table == entry.table) {
      e = entry;
      e.stamp = storage_.stamp;
      return;
    }
  }
}

void CallbackBindingRun::Forget() {
  if (used_ == 0) return;
  ++storage_.stamp;
  used_ = 0;
}

void Script::BindByWalk(const ScriptNames& names) {
  HSQUIRRELVM vm = environment.GetVM();
  const HSQOBJECT env = environment.GetObject();
  auto bind = [&](Sqrat::Function& slot, const HSQOBJECT& name) {
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, env);
    sq_pushobject(vm, name);
    // A plain member read (a name the table lacks is looked up through its delegates) that
    // leaves no error text behind when no script defines the function.
    if (SQ_SUCCEEDED(sq_getquiet(vm, -2))) {
      HSQOBJECT fn;
      sq_getstackobj(vm, -1, &fn);
      if (Callable(fn)) slot = Sqrat::Function(vm, env, fn);
    }
    sq_settop(vm, top);
  };
  bind(initFunction, names.init);
  bind(updateFunction, names.update);
  bind(onCreateFunction, names.onCreate);
  sq_reseterror(vm);
}

void Script::Bind(int current) {
  HSQUIRRELVM vm = environment.GetVM();
  const HSQOBJECT env = environment.GetObject();
  const ScriptNames& names = names_ ? *names_ : ScriptNamesOf(vm);
  CallbackBindingRun* run = CallbackBindingRun::Current();
  if (!initFunction.IsNull() || !updateFunction.IsNull() || !onCreateFunction.IsNull()) {
    initFunction.Release();
    updateFunction.Release();
    onCreateFunction.Release();
    // What they held may have ended, and its hooks run code.
    if (run) run->Forget();
  }
  boundGeneration = current;

  HSQOBJECT delegate;
  SQBool ownMetamethods = SQFalse;
  sq_tablelinks(&env, &delegate, &ownMetamethods);
  const CallbackBindingRun::Entry* inherited =
      run && delegate._type == OT_TABLE ? run->Find(delegate._unVal.pTable) : nullptr;
  if (inherited && inherited->plain && inherited->chain < kLongestInheritedChain) {
    // The table's own slots, then what the same read of its delegate found: the read walks
    // the same chain after the table and finds the same (no _get can answer along it).
    const Script& from = *inherited->script;
    for (auto [slot, source, name] : {std::tuple{&Script::initFunction, &from.initFunction, &names.init},
                                      std::tuple{&Script::updateFunction, &from.updateFunction, &names.update},
                                      std::tuple{&Script::onCreateFunction, &from.onCreateFunction, &names.onCreate}}) {
      HSQOBJECT fn;
      if (sq_rawpeek(&env, name, &fn)) {
        if (Callable(fn)) this->*slot = Sqrat::Function(vm, env, fn);
      } else if (!source->IsNull()) {
        this->*slot = Sqrat::Function(vm, env, source->GetFunc());
      }
    }
    run->Add({env._unVal.pTable, this, 0, inherited->chain + 1, !ownMetamethods});
    return;
  }

  // Whether the reads can run a script: a delegate that may hold _get, or a chain longer than
  // the VM walks.
  int chain = 1;
  bool delegatesPlain = true;
  for (HSQOBJECT t = delegate; t._type == OT_TABLE; ++chain) {
    if (chain > kLongestInheritedChain) {
      delegatesPlain = false;
      break;
    }
    SQBool mm = SQFalse;
    HSQOBJECT next;
    sq_tablelinks(&t, &next, &mm);
    if (mm) delegatesPlain = false;
    t = next;
  }
  if (!run) {
    BindByWalk(names);
  } else if (!delegatesPlain) {
    CallbackBindingRun* suspended = CallbackBindingRun::Suspend();
    BindByWalk(names);
    CallbackBindingRun::Resume(suspended);
  } else {
    BindByWalk(names);
    run->Add({env._unVal.pTable, this, 0, chain, !ownMetamethods});
  }
}

HRESULT Script::Call(Sqrat::Function& callback) {
  if (environment.IsNull()) return E_FAIL;
  const uint64_t epoch = g_compileEpoch.load(std::memory_order_relaxed);
  if (epoch != seenEpoch_) {
    const int current = static_cast<int>(sq_gettablestamp(&environment.GetObject()));
    if (boundGeneration < current) Bind(current);
    seenEpoch_ = epoch;
  }
  HSQUIRRELVM vm = callback.GetVM();
  if (vm && !callback.IsNull()) {
    // The callback may change any table: a binding run forgets what it kept, and is not
    // current while the callback runs.
    CallbackBindingRun* run = CallbackBindingRun::Suspend();
    // The call holds the function and its environment through a call that rebinds this
    // script's callbacks (a CompileFile), so the slot needs no copy. A failed call has reached
    // the VM's error handler; its error is read as a caught one was.
    if (SQ_FAILED(sq_callwithenv(vm, &callback.GetFunc(), &callback.GetEnv(), SQTrue))) Sqrat::LastErrorString(vm);
    CallbackBindingRun::Resume(run);
  }
  return S_OK;
}

void Script::ReleaseCallbacks() {
  if (CallbackBindingRun* run = CallbackBindingRun::Current()) run->Forget();
  initFunction.Release();
  updateFunction.Release();
  onCreateFunction.Release();
  environment.Release();
  names_ = nullptr;
}

}  // namespace Act
