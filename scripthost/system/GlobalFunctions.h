#pragma once
// The global script functions of the script system ("corvel" table).
//
// The raw functions find the system through the VM registry of the calling
// VM's root. A call on a VM without a system, a missing argument or a key
// code that is not a number raises a script error.

#include <cstdint>
#include <string>

#include "script/sqrat/sqrat.h"

namespace Corvel {

// Binds CompileFile, NewThread, ShowCallStack, the CSV and saved-table
// functions and the functions below, in that order.
void RegisterGlobalFunctions(HSQUIRRELVM vm, Sqrat::Table& table);

SQInteger SqGetRefCount(HSQUIRRELVM v);
SQInteger SqBindClass(HSQUIRRELVM v);
SQInteger SqSetGlobalUpdateFunction(HSQUIRRELVM v);
SQInteger SqIsKeyDown(HSQUIRRELVM v);
SQInteger SqIsPushKey(HSQUIRRELVM v);
SQInteger SqGetKeyboardState(HSQUIRRELVM v);
SQInteger SqGetJoyNum(HSQUIRRELVM v);
SQInteger SqGetJoyAxisState(HSQUIRRELVM v);
SQInteger SqGetJoyButtonState(HSQUIRRELVM v);
SQInteger SqGetUserName(HSQUIRRELVM v);
SQInteger SqTimeGetTime(HSQUIRRELVM v);

// The user name of the process ("" when the platform cannot tell).
std::string ProcessUserName();
// Milliseconds since the machine started, wrapping at 2^32 like the
// Windows clock; scripts see it as a signed 32-bit integer.
std::uint32_t MillisecondClock();

}  // namespace Corvel
