#include "act/document/Script.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "script/sqrat/LocalScript.h"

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

// The counters of the tables scripts are bound to, by the table's address. Left to the end of
// the process: a counter's last owner may go during exit.
std::unordered_map<const void*, std::weak_ptr<int>>& Generations() {
  static auto* counters = new std::unordered_map<const void*, std::weak_ptr<int>>;
  return *counters;
}

// The counter of table, made at 0 when no script is bound to it. Its entry goes with it.
CompileGeneration GenerationOf(const HSQOBJECT& table) {
  const void* key = table._unVal.pTable;
  std::weak_ptr<int>& entry = Generations()[key];
  if (CompileGeneration live = entry.lock()) return live;
  CompileGeneration made(new int(0), [key](int* counter) {
    delete counter;
    auto& counters = Generations();
    const auto it = counters.find(key);
    if (it != counters.end() && it->second.expired()) counters.erase(it);
  });
  entry = made;
  return made;
}

// Tells the scripts bound to table (if any) to rebind their callbacks.
void RaiseGeneration(const HSQOBJECT& table) {
  auto& counters = Generations();
  const auto it = counters.find(table._unVal.pTable);
  if (it == counters.end()) return;
  if (CompileGeneration live = it->second.lock()) ++*live;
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

void SetEnvironmentMembers(HSQUIRRELVM vm, const HSQOBJECT& table) {
  static constexpr const char* kBlendNames[] = {"BLEND_NORMAL", "BLEND_ALPHA", "BLEND_ADD",
                                                "BLEND_SUB",    "BLEND_MULTI", "BLEND_INVERT"};
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, table);
  for (int i = 0; i < 6; ++i) {
    sq_pushstring(vm, kBlendNames[i], -1);
    sq_pushinteger(vm, i);
    sq_newslot(vm, -3, SQFalse);
  }
  sq_pushstring(vm, "CompileFile", -1);
  sq_newclosure(vm, &ScriptCompileFile, 0);
  sq_setnativeclosurename(vm, -1, "CompileFile");
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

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
    if (script.ReadCompiled(bytes.data(), bytes.size())) RunQuietly(script, table);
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
  SetEnvironmentMembers(vm, table.GetObject());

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

  environment = std::make_shared<Sqrat::Object>(table);
  // Raised for the other scripts bound to the table; this one binds at its first call.
  generation = GenerationOf(table.GetObject());
  boundGeneration = ++*generation - 1;
  return S_OK;
}

void Script::Bind(int current) {
  HSQUIRRELVM vm = environment->GetVM();
  const HSQOBJECT env = environment->GetObject();
  auto bind = [&](Sqrat::Function& slot, const char* name) {
    slot.Release();
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, env);
    sq_pushstring(vm, name, -1);
    // A plain member read (a name the table lacks is looked up through its delegates) that
    // leaves no error text behind when no script defines the function.
    if (SQ_SUCCEEDED(sq_getquiet(vm, -2))) {
      HSQOBJECT fn;
      sq_getstackobj(vm, -1, &fn);
      if (fn._type == OT_CLOSURE || fn._type == OT_NATIVECLOSURE) slot = Sqrat::Function(vm, env, fn);
    }
    sq_settop(vm, top);
  };
  bind(initFunction, "Init");
  bind(updateFunction, "Update");
  bind(onCreateFunction, "OnCreate");
  sq_reseterror(vm);
  boundGeneration = current;
}

HRESULT Script::Call(Sqrat::Function& callback) {
  if (!environment || !generation) return E_FAIL;
  if (boundGeneration < *generation) Bind(*generation);
  HSQUIRRELVM vm = callback.GetVM();
  if (vm && !callback.IsNull()) {
    // Once pushed, the function and its environment live on the VM's stack through a call that
    // rebinds this script's callbacks (a CompileFile), so the slot needs no copy.
    const SQInteger top = sq_gettop(vm);
    sq_pushobject(vm, callback.GetFunc());
    sq_pushobject(vm, callback.GetEnv());
    // A failed call has reached the VM's error handler; its error is read as a caught one was.
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQTrue))) Sqrat::LastErrorString(vm);
    sq_settop(vm, top);
  }
  return S_OK;
}

void Script::ReleaseCallbacks() {
  initFunction.Release();
  updateFunction.Release();
  onCreateFunction.Release();
  generation.reset();
  environment.reset();
}

}  // namespace Act
