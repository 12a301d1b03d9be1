#pragma once
// Compiled scripts held by native code: a source compiled under a chosen
// source name and run with a chosen table as `this`, and the holder of a
// closure read from compiled script bytes (first two bytes 0xFA 0xFA).

#include <cstddef>
#include <string>

#include "script/sqrat/sqrat.h"

namespace Sqrat {

// Holds one closure read from a compiled script (one reference, dropped when
// the holder goes). Runs like any Script.
class CVLocalScript : public Script {
 public:
  explicit CVLocalScript(HSQUIRRELVM v) : Script(v) {}
  // Takes the closure on top of the stack (left there) as the held script.
  void TakeFromStack() { AttachToStackObject(vm_, -1); }
};

}  // namespace Sqrat

namespace Act::SqratEx {

// True when bytes begin with the two-byte tag of compiled scripts.
bool IsCompiledScript(const void* bytes, std::size_t size);
// Reads the closure of compiled script bytes (the VM's verifying reader checks them first) and
// leaves it on top of the stack; false, the stack as it was, when they do not read.
bool PushCompiledClosure(HSQUIRRELVM vm, const void* bytes, std::size_t size);

// Used by the scene's exit hook and the act script environment. Compile and
// Run throw Sqrat::Exception with the VM's last error text; the callers catch
// it.
class LocalScript : public Sqrat::Script {
 public:
  explicit LocalScript(HSQUIRRELVM v) : Sqrat::Script(v) {}

  // Compiles source (all its bytes) under name; compile errors also reach the
  // VM's compiler error handler.
  void CompileString(const std::string& source, const std::string& name);
  // Reads a compiled closure from bytes (the VM's verifying reader checks
  // them first). False, holding nothing, when they do not read.
  bool ReadCompiled(const void* bytes, std::size_t size);
  // Runs the held closure with table as `this` (the root table when it is
  // null); errors also reach the VM's error handler. Nothing held: no-op.
  void Run(const Sqrat::Object& table);
};

}  // namespace Act::SqratEx
