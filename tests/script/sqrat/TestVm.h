// A VM for binding tests: script output and error reports are captured,
// scripts run with the root table as `this`.
#ifndef QV_TESTS_SCRIPT_SQRAT_TESTVM_H
#define QV_TESTS_SCRIPT_SQRAT_TESTVM_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "script/sqrat/sqrat.h"

namespace sqrat_test {

inline std::string& Output() {
  static std::string out;
  return out;
}

inline void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Output() += buf;
}

inline HSQUIRRELVM OpenVm() {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, Capture, Capture);
  return v;
}

// Compiles and runs src in v; returns the error text, "" on success.
inline std::string RunScript(HSQUIRRELVM v, const std::string& src) {
  Sqrat::Script script(v);
  try {
    script.CompileString(src, "test");
    script.Run();
  } catch (const Sqrat::Exception& e) {
    return e.Message().empty() ? "(error)" : e.Message();
  }
  return "";
}

// Evaluates `return <expr>` and converts the result.
template <class T>
T Eval(HSQUIRRELVM v, const std::string& expr) {
  std::string src = "return (" + expr + ");";
  EXPECT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "eval", SQTrue))) << expr;
  sq_pushroottable(v);
  SQRESULT r = sq_call(v, 1, SQTrue, SQTrue);
  EXPECT_TRUE(SQ_SUCCEEDED(r)) << expr << ": " << Sqrat::LastErrorString(v);
  if (SQ_FAILED(r)) {
    sq_pop(v, 1);
    return T();
  }
  T out = Sqrat::Var<T>(v, -1).value;
  sq_pop(v, 2);
  return out;
}

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Output().clear();
    vm = OpenVm();
  }
  void TearDown() override {
    if (vm) sq_close(vm);
  }
  std::string Run(const std::string& src) { return sqrat_test::RunScript(vm, src); }
  template <class T>
  T Eval(const std::string& expr) {
    return sqrat_test::Eval<T>(vm, expr);
  }
  HSQUIRRELVM vm = nullptr;
};

}  // namespace sqrat_test

#endif
