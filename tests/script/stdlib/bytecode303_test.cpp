// Compiled scripts written by Squirrel 3.0.3: damaged copies of streams from
// the fixture corpus are refused with a message naming what is wrong, and
// never crash the reader, allocate without bound or leave the stack changed.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

std::string Fixture(const std::string& name) {
  return ReadFile(std::string(QV_SOURCE_DIR) + "/tests/script/fixtures/bytecode303/" + name);
}

std::string Put32(std::string s, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) s[at + (size_t)k] = (char)(v >> (8 * k));
  return s;
}
std::string Put8(std::string s, size_t at, uint8_t v) {
  s[at] = (char)v;
  return s;
}

// Reading must either succeed (pushing one closure) or fail with a message,
// leaving the stack as it was.
void ExpectCleanRead(Vm& vm, const std::string& bytes, const std::string& what) {
  SQInteger top = sq_gettop(vm.get());
  if (SQ_SUCCEEDED(vm.Read(bytes))) {
    ASSERT_EQ(sq_gettop(vm.get()), top + 1) << what;
    sq_pop(vm.get(), 1);
  } else {
    ASSERT_EQ(sq_gettop(vm.get()), top) << what;
    ASSERT_NE(vm.LastError().find("the compiled script"), std::string::npos) << what << ": " << vm.LastError();
  }
}

// Offsets in dump_example.nodebug.cnut: `main` (stack 5, 7 instructions at
// 0xE5) holds `f` (stack 7, 13 instructions at 0x214); the tail tag is at 0x292.
TEST(Bytecode303, DamagedStreamsAreRefusedWithTheirFault) {
  Vm vm;
  const std::string base = Fixture("dump_example.nodebug.cnut");
  ASSERT_EQ(base.size(), 662u);
  ASSERT_EQ(vm.RunBytes(base), "x0\nx2.5\n");
  const std::string closures = Fixture("closures.nodebug.cnut");
  const std::string functions = Fixture("functions.nodebug.cnut");
  ASSERT_FALSE(closures.empty());
  ASSERT_FALSE(functions.empty());

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"integer size 8", Put32(base, 0x0A, 8), "other sizes (character 1, integer 8, float 4 bytes)"},
      {"float size 8", Put32(base, 0x0E, 8), "other sizes"},
      {"first section tag", Put8(base, 0x12, 'X'), "a section tag is missing before a function's names"},
      {"end tag", Put8(base, 0x292, 'X'), "the end tag is missing"},
      {"data after the end", base + "x", "data after the end tag"},
      {"unknown value type", Put32(base, 0x16, 0x01000008), "a value of unknown type"},
      {"string of negative length", Put32(base, 0x1A, 0x80000000u), "a string of bad length"},
      {"string longer than the stream", Put32(base, 0x1A, 1u << 20), "the stream ends in a function's names"},
      {"negative literal count", Put32(base, 0x3E, 0xFFFFFFFFu), "a negative count of literals"},
      {"oversized literal count", Put32(base, 0x3E, 0x7FFFFFFF), "too many literals"},
      {"oversized instruction count", Put32(base, 0x56, 1u << 21), "too many instructions"},
      {"instruction count past the stream", Put32(base, 0x56, 1u << 19), "the stream ends in"},
      {"literal index out of range", Put32(base, 0xE5, 5),
       "literal index out of range at instruction 0 in function 'main'"},
      {"register past the stack size", Put8(base, 0xEA, 5), "out of range at instruction 0 in function 'main'"},
      {"function index out of range", Put32(base, 0xED, 1), "a function index out of range at instruction 1"},
      {"call window past the stack", Put8(base, 0x114, 200), "a call operand out of range at instruction 5"},
      {"unknown opcode", Put8(base, 0xE9, 0x3D), "an unknown opcode at instruction 0"},
      {"last instruction falls through", Put8(base, 0x119, 0x0A), "falls through the end in function 'main'"},
      {"callee register past the stack", Put8(base, 0x229, 7), "out of range at instruction 2 in function 'f'"},
      {"jump before the function", Put32(base, 0x26C, (uint32_t)-100), "a jump outside the function at instruction 11"},
      {"jump past the end", Put32(base, 0x21C, 12), "a bad compare-and-jump at instruction 1 in function 'f'"},
      {"stack below the parameters", Put32(base, 0x280, 1), "a bad stack size in function 'f'"},
      {"oversized stack", Put32(base, 0x280, 100000), "a bad stack size"},
      {"generator flag 2", Put8(base, 0x284, 2), "a function flag that is neither 0 nor 1"},
      {"local variable outside the stack", Put32(base, 0x1B7, 50),
       "a local variable outside the stack in function 'f'"},
      {"line infos out of range", Put32(base, 0x208, 99), "line infos out of order or range"},
      {"outer variable naming no slot", Put32(closures, 0x117A, 200), "an outer variable naming no slot"},
      {"outer variable of unknown kind", Put32(closures, 0x1172, 2), "an outer variable of unknown kind"},
      {"outer of an outer out of range", Put32(closures, 0x1AF7, 9), "naming no outer of the enclosing function"},
      {"default parameter outside the stack", Put32(functions, 0x1451, 200), "a default parameter outside the stack"},
  };
  for (auto& c : cases) {
    SQInteger top = sq_gettop(vm.get());
    EXPECT_TRUE(SQ_FAILED(vm.Read(c.bytes))) << c.name;
    EXPECT_EQ(sq_gettop(vm.get()), top) << c.name;
    std::string err = vm.LastError();
    EXPECT_EQ(err.rfind("the compiled script is invalid: ", 0), 0u) << c.name << ": " << err;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
  }
}

TEST(Bytecode303, TruncatedStreamsAreRefused) {
  Vm vm;
  // Every cut of a small stream, and cuts through a larger one with loops,
  // generators and exception handlers.
  struct {
    const char* name;
    size_t step;
  } files[] = {{"dump_example.nodebug.cnut", 1}, {"generators.cnut", 13}};
  for (auto& f : files) {
    const std::string bytes = Fixture(f.name);
    ASSERT_FALSE(bytes.empty()) << f.name;
    for (size_t n = 6; n < bytes.size(); n += f.step) {
      SQInteger top = sq_gettop(vm.get());
      ASSERT_TRUE(SQ_FAILED(vm.Read(bytes.substr(0, n)))) << f.name << " " << n;
      ASSERT_EQ(sq_gettop(vm.get()), top);
      ASSERT_EQ(vm.LastError().rfind("the compiled script is invalid: ", 0), 0u) << f.name << " " << n;
    }
  }
}

// Bytes altered one at a time: read or refused, never a crash (the
// sanitizers watch the reader and the checks of the translated functions).
TEST(Bytecode303, AlteredBytesNeverCrashTheReader) {
  Vm vm;
  struct {
    const char* name;
    size_t step;
  } files[] = {{"dump_example.cnut", 1}, {"foreach_kinds.nodebug.cnut", 29}};
  for (auto& f : files) {
    const std::string bytes = Fixture(f.name);
    ASSERT_FALSE(bytes.empty()) << f.name;
    for (size_t i = 6; i < bytes.size(); i += f.step)
      for (unsigned char mask : {0x01, 0xFF}) {
        std::string altered = bytes;
        altered[i] = (char)(altered[i] ^ mask);
        ExpectCleanRead(vm, altered, std::string(f.name) + " byte " + std::to_string(i));
      }
  }
}

}  // namespace
