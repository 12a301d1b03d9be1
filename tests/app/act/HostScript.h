#pragma once
// Script helpers for the act host tests: a VM set up as they use it, and code run in it with
// the error's text handed back.
#include <string>

#include "script/sqrat/sqrat.h"
#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace act_host_test {

// A new VM with the standard error handlers and no print function; the caller closes it.
inline HSQUIRRELVM OpenVm() {
  HSQUIRRELVM vm = sq_open(1024);
  sq_pushroottable(vm);
  sqstd_seterrorhandlers(vm);
  sq_pop(vm, 1);
  sq_setprintfunc(vm, nullptr, nullptr);
  return vm;
}

// Compiles code and runs it with the root table as this: "" or "compile error" or the
// error's text. The stack is left as it was.
inline std::string RunScript(HSQUIRRELVM vm, const std::string& code) {
  const SQInteger top = sq_gettop(vm);
  std::string error;
  if (SQ_FAILED(sq_compilebuffer(vm, code.c_str(), static_cast<SQInteger>(code.size()), "test", SQTrue))) {
    error = "compile error";
  } else {
    sq_pushroottable(vm);
    if (SQ_FAILED(sq_call(vm, 1, SQFalse, SQFalse))) {
      sq_getlasterror(vm);
      const SQChar* text = nullptr;
      if (SQ_FAILED(sq_getstring(vm, -1, &text)) || !text) text = "(no text)";
      error = text;
    }
  }
  sq_settop(vm, top);
  return error;
}

// The expression's tostring(), or "error: " and the error.
inline std::string EvalScript(HSQUIRRELVM vm, const std::string& expression) {
  const std::string error = RunScript(vm, "::__r <- (" + expression + ").tostring();");
  if (!error.empty()) return "error: " + error;
  std::string out;
  Sqrat::RootTable(vm).GetValue("__r", out);
  return out;
}

}  // namespace act_host_test
