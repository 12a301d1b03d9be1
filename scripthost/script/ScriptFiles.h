#pragma once
// Script files, extra script VMs, script threads and the call-stack dump.
//
// Script files come through the package set and are either source text or a
// compiled script (first two bytes 0xFA 0xFA), which the engine's verifying
// reader checks before anything runs. Everything here runs on the thread
// that runs the VM's scripts.

#include <string>

#include "script/sqrat/sqrat.h"

namespace Act {
class IGraphicsShape;
}

namespace Corvel {

// Runs the script file at path with table as `this` (the root table of vm
// when table is null). False when the file is missing, does not compile or
// read, or raises an error while running; never raises a script error.
bool CompileFile(HSQUIRRELVM vm, const char* path, const Sqrat::Object& table);

// A VM with the io, blob, math, string and system libraries, the standard
// error handlers and no print or error function (script output is dropped).
HSQUIRRELVM OpenScriptVM();

// Raw natives. NewThread(function, stackSize) -> a thread that sees the same
// VM registry, with the function on its stack for `call`. ShowCallStack()
// prints the root arrays debug_call_stack_name/_line/_file to standard output.
SQInteger NewThread(HSQUIRRELVM v);
SQInteger ShowCallStack(HSQUIRRELVM v);

// What ShowCallStack prints for the root table of v.
std::string FormatCallStack(HSQUIRRELVM v);

// Initial stack sizes a script may ask of NewThread are clamped to this range
// (the stack grows on demand; the number only decides the first allocation).
inline constexpr SQInteger kMinThreadStack = 16;
inline constexpr SQInteger kMaxThreadStack = 0x10000;

// The shape part of the act drawing interface (the scene's letterbox bars);
// null when there is no drawing interface or it has no shape part.
Act::IGraphicsShape* GetGraphicsShape();

// Binds CompileFile into table, NewThread and ShowCallStack into the root
// table of vm. The script system calls this while it fills "corvel".
void RegisterScriptFileFunctions(HSQUIRRELVM vm, Sqrat::Table& table);
// Binds CompileFile alone (the render VM puts it into its own root table).
void RegisterCompileFile(Sqrat::Table& table);

}  // namespace Corvel
