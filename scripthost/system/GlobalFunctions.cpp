/*
 * Holds the raw Squirrel functions of the "corvel" table and two platform helpers. Each function
 * that needs the system looks it up for the calling VM, raises a script error when none is
 * registered, forwards to the matching ISystem call and pushes at most one result. Key-code
 * arguments go through one checker before the system is asked. RegisterGlobalFunctions binds the
 * script-file, CSV and saved-table functions first, then these.
 */
#include "scripthost/system/GlobalFunctions.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/input/IInput.h"
#include "scripthost/script/CsvFunctions.h"
#include "scripthost/script/SavedTable.h"
#include "scripthost/script/ScriptFiles.h"
#include "scripthost/system/System.h"

namespace Corvel {
namespace {

// Null when no system is registered for v; every caller checks it before touching the system.
ISystem* SystemOf(HSQUIRRELVM v) { return FindRegistered<ISystem>(v); }

SQInteger NoSystem(HSQUIRRELVM v) { return sq_throwerror(v, "no script system is attached to this VM"); }

// The key code argument, or false after raising a script error.
bool KeyCodeArg(HSQUIRRELVM v, SQInteger& code) {
  // Stack slot 1 is the call's environment, so the first script argument is slot 2.
  if (sq_gettop(v) < 2) {
    sq_throwerror(v, "a key code is needed");
    return false;
  }
  SQObjectType t = sq_gettype(v, 2);
  if (t != OT_INTEGER && t != OT_FLOAT) {
    sq_throwerror(v, ("the key code must be a number, not " + Sqrat::TypeNameAt(v, 2)).c_str());
    return false;
  }
  // A float is accepted and truncated by sq_getinteger, so 65.7 is read as key code 65.
  sq_getinteger(v, 2, &code);
  return true;
}

void Add(Sqrat::Table& table, const SQChar* name, SQFUNCTION fn) { table.SquirrelFunc(name, fn); }

}  // namespace

SQInteger SqGetRefCount(HSQUIRRELVM v) {
  if (sq_gettop(v) < 2) return sq_throwerror(v, "GetRefCount needs a value");
  SQInteger count = 0;
  // Only these reference-counted kinds are counted; any other value, such as an integer or a
  // string, reports 0.
  switch (sq_gettype(v, 2)) {
    case OT_ARRAY:
    case OT_CLOSURE:
    case OT_TABLE:
    case OT_INSTANCE: {
      HSQOBJECT object;
      sq_getstackobj(v, 2, &object);
      // The argument slot's own reference is not counted.
      count = static_cast<SQInteger>(sq_getrefcount(v, &object)) - 1;
      break;
    }
    default:
      break;
  }
  sq_pushinteger(v, count);
  return 1;
}

SQInteger SqBindClass(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  Sqrat::Table table = system->GetTable();
  // With no table, nothing is registered and the script gets null instead of an error.
  if (table.IsNull()) return 0;
  try {
    // A registration failure becomes a script error instead of letting a C++ exception unwind
    // through the VM.
    system->RegisterClasses(table);
  } catch (const std::exception& e) {
    return sq_throwerror(v, e.what());
  }
  return 0;
}

SQInteger SqSetGlobalUpdateFunction(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  if (sq_gettop(v) < 2) return sq_throwerror(v, "SetGlobalUpdateFunction needs a function or null");
  Sqrat::Object function;
  // Any value is passed on; SetGlobalUpdateFunction keeps only closures, so null or a non-function
  // clears the update function.
  function.AttachToStackObject(v, 2);
  system->SetGlobalUpdateFunction(function);
  // Returns the argument itself, whatever was kept.
  sq_push(v, 2);
  return 1;
}

SQInteger SqIsKeyDown(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  SQInteger code;
  // KeyCodeArg has already raised the error; SQ_ERROR hands it to the caller.
  if (!KeyCodeArg(v, code)) return SQ_ERROR;
  sq_pushbool(v, system->IsKeyDown(static_cast<int>(code)) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqIsPushKey(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  SQInteger code;
  if (!KeyCodeArg(v, code)) return SQ_ERROR;
  sq_pushbool(v, system->IsPushKey(static_cast<int>(code)) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqGetKeyboardState(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  sq_pushinteger(v, system->GetKeyboardState());
  return 1;
}

SQInteger SqGetJoyNum(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  const auto& input = system->GetInput();
  // Without input the count is 0, not an error.
  sq_pushinteger(v, input ? input->GetJoystickCount() : 0);
  return 1;
}

SQInteger SqGetJoyAxisState(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  sq_pushinteger(v, system->GetJoyAxisState());
  return 1;
}

SQInteger SqGetJoyButtonState(HSQUIRRELVM v) {
  ISystem* system = SystemOf(v);
  if (!system) return NoSystem(v);
  sq_pushinteger(v, system->GetJoyButtonState());
  return 1;
}

SQInteger SqGetUserName(HSQUIRRELVM v) {
  std::string name = ProcessUserName();
  sq_pushstring(v, name.data(), static_cast<SQInteger>(name.size()));
  return 1;
}

SQInteger SqTimeGetTime(HSQUIRRELVM v) {
  // The int32 cast shows wrapped values above 2^31 as negative: 3,000,000,000 ms reads as
  // -1,294,967,296.
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<std::int32_t>(MillisecondClock())));
  return 1;
}

std::string ProcessUserName() {
  // The Windows call fills a 256-byte buffer; longer names are cut the same.
  constexpr std::size_t kMaxName = 255;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  std::string name;
  // Falls back to USER when the password lookup fails or gives no name; with neither, the name is
  // empty.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name) {
    name = result->pw_name;
  } else if (const char* user = std::getenv("USER")) {
    name = user;
  }
  if (name.size() > kMaxName) name.resize(kMaxName);
  return name;
}

std::uint32_t MillisecondClock() {
  timespec now{};
  // CLOCK_BOOTTIME keeps counting while the machine is suspended.
  clock_gettime(CLOCK_BOOTTIME, &now);
  std::uint64_t ms =
      static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  // Keeping the low 32 bits wraps the count about every 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

void RegisterGlobalFunctions(HSQUIRRELVM vm, Sqrat::Table& table) {
  RegisterScriptFileFunctions(vm, table);
  RegisterCsvFunctions(vm, table);
  RegisterSavedTableFunctions(vm, table);
  Add(table, "GetRefCount", &SqGetRefCount);
  Add(table, "BindClass", &SqBindClass);
  Add(table, "SetGlobalUpdateFunction", &SqSetGlobalUpdateFunction);
  Add(table, "IsKeyDown", &SqIsKeyDown);
  Add(table, "IsPushKey", &SqIsPushKey);
  Add(table, "GetKeyboardState", &SqGetKeyboardState);
  Add(table, "GetJoyNum", &SqGetJoyNum);
  Add(table, "GetJoyAxisState", &SqGetJoyAxisState);
  Add(table, "GetJoyButtonState", &SqGetJoyButtonState);
  Add(table, "GetUserName", &SqGetUserName);
  Add(table, "timeGetTime", &SqTimeGetTime);
}

}  // namespace Corvel
