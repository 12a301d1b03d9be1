// The default error handlers print through the VM's error function only.
#include <gtest/gtest.h>

#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

const char* kFailing = R"(
function inner(n) {
  local label = "depth";
  local ratio = 0.5;
  local flag = true;
  throw "broken " + n;
}
function outer() { local items = [1]; inner(3); }
outer();
)";

void RunRaising(Vm& vm, const char* src) {
  ASSERT_TRUE(vm.Compile(src, "failing.nut"));
  sq_pushroottable(vm.get());
  EXPECT_TRUE(SQ_FAILED(sq_call(vm.get(), 1, SQFalse, SQTrue)));
  sq_pop(vm.get(), 1);
}

TEST(ErrorHandlers, RuntimeHandlerPrintsMessageCallStackAndLocals) {
  Vm vm;
  sqstd_seterrorhandlers(vm.get());
  RunRaising(vm, kFailing);
  const std::string& err = Err();
  EXPECT_NE(err.find("AN ERROR HAS OCCURED [broken 3]"), std::string::npos) << err;
  EXPECT_NE(err.find("CALLSTACK"), std::string::npos);
  EXPECT_NE(err.find("*FUNCTION [inner()] failing.nut line [6]"), std::string::npos) << err;
  EXPECT_NE(err.find("*FUNCTION [outer()] failing.nut line [8]"), std::string::npos) << err;
  EXPECT_NE(err.find("LOCALS"), std::string::npos);
  EXPECT_NE(err.find("[n] 3"), std::string::npos) << err;
  EXPECT_NE(err.find("[label] \"depth\""), std::string::npos) << err;
  EXPECT_NE(err.find("[ratio] 0.5"), std::string::npos) << err;
  EXPECT_NE(err.find("[flag] true"), std::string::npos) << err;
  EXPECT_NE(err.find("[items] ARRAY"), std::string::npos) << err;
  EXPECT_TRUE(Out().empty());
}

TEST(ErrorHandlers, CompilerHandlerPrintsSourceLineAndColumn) {
  Vm vm;
  sqstd_seterrorhandlers(vm.get());
  std::string src = "local a = 1;\nlocal = 2;\n";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(vm.get(), src.data(), (SQInteger)src.size(), "bad.nut", SQTrue)));
  EXPECT_NE(Err().find("bad.nut line = (2) column = ("), std::string::npos) << Err();
  EXPECT_NE(Err().find(") : error "), std::string::npos) << Err();
}

TEST(ErrorHandlers, NothingIsPrintedWithoutAnErrorFunction) {
  Vm vm(/*errorfunc=*/false);
  sqstd_seterrorhandlers(vm.get());
  RunRaising(vm, kFailing);
  std::string src = "local = 2;";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(vm.get(), src.data(), (SQInteger)src.size(), "bad.nut", SQTrue)));
  EXPECT_TRUE(Err().empty());
  EXPECT_TRUE(Out().empty());
}

}  // namespace
