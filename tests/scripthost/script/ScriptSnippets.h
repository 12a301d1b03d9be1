#pragma once
// Running script snippets in a test's VM.

#include <gtest/gtest.h>

#include <string>

#include "script/sqrat/sqrat.h"

namespace Corvel::test {

// Runs code with the root table as `this`; "" on success, else the error.
inline std::string RunSnippet(HSQUIRRELVM v, const std::string& code) {
  try {
    Sqrat::Script script(v);
    script.CompileString(code, "test");
    script.Run();
    return "";
  } catch (const Sqrat::Exception& e) {
    return e.Message().empty() ? "error" : e.Message();
  }
}

// The value of a script expression, evaluated with the root table as `this`.
template <class T>
T EvalSnippet(HSQUIRRELVM v, const std::string& expr) {
  const SQInteger top = sq_gettop(v);
  const std::string code = "return (" + expr + ");";
  EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, code.c_str(), static_cast<SQInteger>(code.size()), "eval", SQTrue)))
      << expr;
  sq_pushroottable(v);
  EXPECT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue))) << expr << ": " << Sqrat::LastErrorString(v);
  T value{};
  EXPECT_TRUE(Sqrat::TryGet(v, -1, value)) << expr;
  sq_settop(v, top);
  return value;
}

}  // namespace Corvel::test
