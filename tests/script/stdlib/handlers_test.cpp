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

// Compiles src as failing.nut and calls it with the root table as `this`, with error raising on so
// the installed handler runs; the call must fail. Only the closure stays on the stack after the
// call, and the final pop removes it so each run leaves the stack as it found it.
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

// Each frame's locals come in 3.0.3's order: outer values, then the live locals as the function's
// list holds them (an inner block's before its function's, `this` last); of a foreach without a
// key, its hidden key is listed and its iterator is not.
TEST(ErrorHandlers, RuntimeHandlerListsLocalsInTheFunctionsOrder) {
  Vm vm;
  sqstd_seterrorhandlers(vm.get());
  RunRaising(vm, R"(
local up = 7;
local f = function(list) {
  local total = 0;
  foreach (v in list) { local seen = up; throw "stop"; }
};
f([4]);
)");
  const std::string& err = Err();
  const size_t at = err.find("\nLOCALS\n");
  ASSERT_NE(at, std::string::npos) << err;
  // Two frames follow in order. First the erring function: the outer `up`, then the block local
  // `seen`, the foreach value `v` and its hidden `@INDEX@`, then `total`, `list` and `this`. Then
  // the top-level frame: `f`, `up`, `vargv` and `this`.
  EXPECT_EQ(err.substr(at),
            "\nLOCALS\n[up] 7\n[seen] 7\n[v] 4\n[@INDEX@] 0\n[total] 0\n[list] ARRAY\n[this] TABLE\n"
            "[f] CLOSURE\n[up] 7\n[vargv] ARRAY\n[this] TABLE\n");
}

TEST(ErrorHandlers, CompilerHandlerPrintsSourceLineAndColumn) {
  Vm vm;
  sqstd_seterrorhandlers(vm.get());
  std::string src = "local a = 1;\nlocal = 2;\n";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(vm.get(), src.data(), (SQInteger)src.size(), "bad.nut", SQTrue)));
  EXPECT_NE(Err().find("bad.nut line = (2) column = ("), std::string::npos) << Err();
  EXPECT_NE(Err().find(") : error "), std::string::npos) << Err();
}

// With no error function set, neither the runtime handler nor the compiler handler may print
// anything to either stream.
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

namespace {

// Each library adds its names to the table on top and leaves the stack as it was.
TEST(Registration, LibrariesFillTheTableAndKeepTheStack) {
  // Pairs each registration function with names it must have put into the table.
  struct Lib {
    SQRESULT (*reg)(HSQUIRRELVM);
    std::vector<const char*> names;
  } libs[] = {
      {sqstd_register_bloblib, {"blob", "castf2i", "casti2f", "swap2", "swap4", "swapfloat"}},
      {sqstd_register_iolib, {"file", "dofile", "loadfile", "writeclosuretofile", "stdin", "stdout", "stderr"}},
      {sqstd_register_mathlib, {"abs", "fabs",  "sqrt", "sin", "cos",   "tan",  "asin", "acos",  "atan", "atan2",
                                "log", "log10", "exp",  "pow", "floor", "ceil", "rand", "srand", "PI",   "RAND_MAX"}},
      {sqstd_register_stringlib, {"format", "strip", "lstrip", "rstrip", "split", "regexp"}},
      {sqstd_register_systemlib, {"getenv", "system", "clock", "time", "date", "remove", "rename"}},
  };
  for (auto& lib : libs) {
    // Each library gets a fresh VM whose only stack entry is a new table, so the names land there.
    // The recorded top lets the test check that registration pops what it pushed.
    HSQUIRRELVM v = sq_open(64);
    sq_newtable(v);
    SQInteger top = sq_gettop(v);
    EXPECT_TRUE(SQ_SUCCEEDED(lib.reg(v)));
    EXPECT_EQ(sq_gettop(v), top);
    for (const char* name : lib.names) {
      sq_pushstring(v, name, -1);
      // A successful raw get pops the key and pushes the value. Resetting the top clears that
      // value, or the key left behind on failure.
      EXPECT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2))) << name;
      sq_settop(v, top);
    }
    sq_close(v);
  }
}

TEST(Registration, BlobHelpersWorkFromC) {
  stdlibtest::Vm vm;
  HSQUIRRELVM v = vm.get();
  SQInteger top = sq_gettop(v);
  // Creating the blob pushes it, which is why the top grows by one. The returned pointer must be
  // the same one that getblob later reports.
  auto* p = static_cast<unsigned char*>(sqstd_createblob(v, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sq_gettop(v), top + 1);
  p[0] = 7;
  EXPECT_EQ(sqstd_getblobsize(v, -1), 4);
  SQUserPointer q = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &q)));
  EXPECT_EQ(q, p);
  sq_pushinteger(v, 3);
  EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &q)));
  // For a value that is not a blob, the size query answers -1 instead of failing.
  EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
  sq_settop(v, top);
}

TEST(Registration, FormatFromCUsesTheScratchPad) {
  stdlibtest::Vm vm;
  HSQUIRRELVM v = vm.get();
  sq_pushstring(v, "%s=%04d", -1);
  sq_pushstring(v, "n", -1);
  sq_pushinteger(v, 42);
  SQInteger len = 0;
  SQChar* out = nullptr;
  // The format string is at -3, and the values it consumes follow it up the stack. With "%s=%04d",
  // "n" and 42 this gives "n=0042".
  ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, -3, &len, &out)));
  EXPECT_EQ(std::string(out, (size_t)len), "n=0042");
  sq_pop(v, 1);
  EXPECT_TRUE(SQ_FAILED(sqstd_format(v, -2, &len, &out)));  // one value short
  EXPECT_NE(vm.LastError().find("not enough paramters"), std::string::npos) << vm.LastError();
  // Pops the format string and "n", which are still on the stack after the failed call.
  sq_pop(v, 2);
}

}  // namespace
