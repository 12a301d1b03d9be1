// Compiler behaviour as Squirrel 3.0.3 has it: expressions whose value is
// dropped still run, the limits generated scripts reach, and the texts of the
// errors around loading and nesting.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "script/stdlib/sqstdlib.h"
#include "tests/script/SnippetTable.h"

namespace {

using scripttest::CheckTable;

HSQUIRRELVM Open() { return sq_open(1024); }

// `a OP b` where _cmp counts its calls.
#define COUNTING_CMP "::n <- 0; class C { function _cmp(o) { ::n++; return 0 } } local a = C(), b = C();"

TEST(Compat, DiscardedComparisonsStillRun) {
  CheckTable(
      {
          {COUNTING_CMP "a < b; a > b; a <= b; a >= b; return n", "4"},
          {COUNTING_CMP "local x = (a < b, 5); return n + \",\" + x", "1,5"},
          {COUNTING_CMP "a < b, a > b; return n", "2"},
          {COUNTING_CMP "for (local i = 0; i < 2; i++, a <= b) {} return n", "2"},
          {COUNTING_CMP "a == b; a != b; return n", "0"},
          // the same comparisons used keep their value
          {COUNTING_CMP "return (a <= b) + \",\" + (1 < 2, 3 > 4) + \",\" + n", "true,false,1"},
          {"1 < \"a\";", "ERROR: comparison between '1' and 'a'"},
          {"1 > \"a\";", "ERROR: comparison between '1' and 'a'"},
          {"1 <= \"a\";", "ERROR: comparison between '1' and 'a'"},
          {"1 >= \"a\";", "ERROR: comparison between '1' and 'a'"},
          {"local s = \"a\"; s < 1;", "ERROR: comparison between 'a' and '1'"},
          {"local s = \"a\"; (s >= 1, 2);", "ERROR: comparison between 'a' and '1'"},
          {"class D { function _cmp(o) { throw \"cmp\" } } D() > D();", "ERROR: cmp"},
          {"local x = 1; x < 2; x > 0; return x", "1"},
          // a comparison with a constant that starts a new local, used or not
          {"local x = {} < 1;", "ERROR: comparison between 'table' and '1'"},
          {"local x = [] >= 1;", "ERROR: comparison between 'array' and '1'"},
          {"try { local x = {} < 1; return \"none\" } catch (e) { return e }", "comparison between 'table' and '1'"},
          {"local x = {} != 1, y = [] == 1; return x + \",\" + y", "true,false"},
          {"local t = {}; local x = t <= 1;", "ERROR: comparison between 'table' and '1'"},
      },
      Open);
}

// `target op= value` where the right side changes the target: the target is
// read after the right side has run, whatever kind of target it is.
TEST(Compat, CompoundAssignmentReadsTheTargetAfterTheRightSide) {
  CheckTable(
      {
          {"local v = 16; v -= v--; return v", "-1"},
          {"local a = [16, 5]; a[0] -= a[0]--; return a[0] + \",\" + a[1]", "-1,5"},
          {"local a = [16, 5], i = 0; a[i] -= a[i]--; return a[0]", "-1"},
          {"local t = {q = 16}; t.q -= t.q--; return t.q", "-1"},
          {"local t = {q = 16}; t[\"q\"] -= t[\"q\"]--; return t.q", "-1"},
          {"class C { f = 10; function m() { this.f += (--this.f); return f } } return C().m()", "18"},
          {"class C { f = 10; function m() { f += (--f); return f } } return C().m()", "18"},
          {"local ta = 3; local c = function() { ta *= (ta--); return ta }; return c()", "6"},
          {"::g <- 16; g -= g--; return g", "-1"},
          {"local t = {q = 7}; t.q %= (t.q = 5, 3); return t.q", "2"},
          // the value of the assignment is the stored value
          {"local t = {q = 4}; local r = (t.q /= (t.q = 8, 2)); return r + \",\" + t.q", "4,4"},
          {"local a = [1], one = 1; local r = (a[0] += one); return r + \",\" + a[0]", "2,2"},
          // the right side runs before the target's _get
          {"local log = \"\"; local t = {}.setdelegate({_get = function(k) { log += \"g\"; return 1 },"
           " _set = function(k, v) { log += \"s\" }}); t.x += (log += \"r\", 2); return log",
           "rgs"},
      },
      Open);
}

// Integer literals beyond 32 bits keep their low 32 bits, whatever their base or length.
TEST(Compat, IntegerLiteralsWrapTo32Bits) {
  CheckTable(
      {
          {"return 4294967297", "1"},
          {"return 4294967296 + \",\" + 4294967295 + \",\" + 2147483648", "0,-1,-2147483648"},
          {"return -4294967297", "-1"},
          {"return 040000000001", "1"},
          {"return 01000000000000000000000000001", "1"},
          // decimal digits of any number: each step keeps the low 32 bits
          {"return 99999999999999999999999", "-159383553"},
          {"return 12884901895 + \",\" + -12884901895", "7,-7"},
          {"return 0xFFFFFFFF", "-1"},
          {"return 0x100000000", "COMPILE ERROR"},
      },
      Open);
}

// The compile error text of src, or what running it returns.
std::string CompileAndRun(const std::string& src) {
  HSQUIRRELVM v = sq_open(1024);
  std::string out;
  const SQChar* msg = "?";
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "generated", SQFalse))) {
    sq_getlasterror(v);
    sq_getstring(v, -1, &msg);
    out = std::string("COMPILE ERROR: ") + msg;
  } else {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
      sq_getlasterror(v);
      sq_tostring(v, -1);
      sq_getstring(v, -1, &msg);
      out = std::string("ERROR: ") + msg;
    } else if (SQ_SUCCEEDED(sq_tostring(v, -1))) {
      sq_getstring(v, -1, &msg);
      out = msg;
    }
  }
  sq_close(v);
  return out;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * (size_t)n);
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

std::string ElseIfChain(int n) {
  std::string s = "local v = " + std::to_string(n - 1) + ", r = -1;\nif (v == 0) r = 0;\n";
  for (int i = 1; i < n; ++i) s += "else if (v == " + std::to_string(i) + ") r = " + std::to_string(i) + ";\n";
  return s + "else r = -2;\nreturn r;\n";
}

std::string Locals(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "local v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  return s + "return v" + std::to_string(n - 1) + ";\n";
}

std::string Parens(int n) { return "return " + Repeat("(", n) + "7" + Repeat(")", n); }
std::string Tables(int n) {
  return "local x = " + Repeat("{a = ", n) + "7" + Repeat("}", n) + "; return x" + Repeat(".a", n);
}
std::string Arrays(int n) {
  return "local x = " + Repeat("[", n) + "7" + Repeat("]", n) + "; return x" + Repeat("[0]", n);
}
std::string Functions(int n) {
  return "local f = " + Repeat("function() { return ", n) + "7" + Repeat(" }", n) + "; return f" + Repeat("()", n);
}

struct LimitCase {
  const char* what;
  std::function<std::string(int)> source;
  int n;
  const char* expected;
};

constexpr const char* kTooDeep = "COMPILE ERROR: script too deeply nested";
constexpr const char* kTooManyRegs = "COMPILE ERROR: too many locals or temporaries in one function";

// Generated sources at and past each limit. Registers are 8 bits (0-254):
// the main function has `this` and `vargv` before its locals, a nested array
// holds one register per level and a nested table one per level once deep.
TEST(Compat, CompileLimits) {
  const LimitCase rows[] = {
      {"else-if chain", ElseIfChain, 2000, "1999"},
      {"else-if chain", ElseIfChain, 20000, "19999"},
      {"locals", Locals, 253, "252"},
      {"locals", Locals, 254, kTooManyRegs},
      {"parentheses", Parens, 200, "7"},
      {"tables", Tables, 200, "7"},
      {"tables", Tables, 243, "7"},
      {"tables", Tables, 244, kTooManyRegs},
      {"arrays", Arrays, 200, "7"},
      {"arrays", Arrays, 252, "7"},
      {"arrays", Arrays, 253, kTooManyRegs},
      {"functions", Functions, 200, "7"},
      {"functions", Functions, 201, kTooDeep},
      {"lambdas", [](int n) { return "local f = " + Repeat("@() ", n) + "7; return f" + Repeat("()", n); }, 200, "7"},
      // far past the native-stack guard: a clean error, not a crash
      {"parentheses", Parens, 200000, kTooDeep},
      {"blocks", [](int n) { return Repeat("{", n) + Repeat("}", n); }, 200000, kTooDeep},
      {"nested ifs", [](int n) { return Repeat("if (1) ", n) + ";"; }, 200000, kTooDeep},
      {"unary operators", [](int n) { return "return " + Repeat("!", n) + "1"; }, 200000, kTooDeep},
      {"ternaries", [](int n) { return "return " + Repeat("1 ? ", n) + "1" + Repeat(" : 2", n); }, 200000, kTooDeep},
  };
  for (const LimitCase& row : rows)
    EXPECT_EQ(CompileAndRun(row.source(row.n)), row.expected) << row.what << " x " << row.n;
}

// A script that a native call runs, over and over, until the guard stops it.
TEST(Compat, NativeStackOverflowText) {
  CheckTable({{"function g(n) { return g.call(this, n + 1) } g(0)", "ERROR: Native stack overflow"}}, Open);
}

// The guard goes by the stack the thread has left, not by a count sized for
// one build: on a thread with a small stack, deep re-entry and deep nesting
// stop with their errors in every build instead of overflowing it.
TEST(Compat, NativeStackGuardHoldsOnASmallThreadStack) {
  const struct {
    std::string code;
    const char* expected;
  } rows[] = {
      {"function g(n) { return g.call(this, n + 1) } g(0)", "ERROR: Native stack overflow"},
      {"local t = {}; t.setdelegate({_get = function(k) { return this[k + \"x\"] }}); return t.a",
       "ERROR: Native stack overflow"},
      {"return compilestring(\"return " + std::string(100000, '(') + "1" + std::string(100000, ')') + "\")()",
       "ERROR: script too deeply nested"},
  };
  for (const auto& row : rows) {
    struct Job {
      const std::string* code;
      std::string result;
    } job{&row.code, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, size_t{4} << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                    auto* j = static_cast<Job*>(p);
                    HSQUIRRELVM v = Open();
                    j->result = scripttest::EvalSnippet(v, *j->code);
                    sq_close(v);
                    return nullptr;
                  },
                  &job),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(job.result.substr(0, std::string(row.expected).size()), row.expected) << row.code.substr(0, 80);
  }
}

// Loading a source file by its byte-order mark: UTF-8 skipped, UTF-16 of either order read as
// its text, a mark cut short or repeated refused.
TEST(Compat, SourceEncodingMark) {
  auto dir = std::filesystem::temp_directory_path() / ("sq_encoding_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::string bytes;
    const char* expected;
  } rows[] = {
      {"\xEF\xBB\xBFreturn 1", "1"},
      {"\xEF\xBBreturn 1", "ERROR: Unrecognozed ecoding"},
      {"\xEF\xBB", "ERROR: io error"},
      {"return 2", "2"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFreturn 1", "ERROR: expression expected"},
      {"\xEFreturn 1", "ERROR: expression expected"},
      {std::string("\xFE\xFF\0r\0e\0t\0u\0r\0n\0 \0\"\x30\x42\xD8\x3D\xDE\0\0\"\0.\0l\0e\0n\0(\0)", 38), "7"},
      {std::string("\xFF\xFEr\0e\0t\0u\0r\0n\0 \0\"\0\x42\x30\"\0", 22), "\xE3\x81\x82"},
      {std::string("\xFF\xFEr\0e\0t\0u\0r\0n\0 \0\x34\0;", 19), "ERROR: io error"},
  };
  for (const auto& row : rows) {
    auto path = (dir / "s.nut").string();
    std::ofstream(path, std::ios::binary) << row.bytes;
    HSQUIRRELVM v = Open();
    sq_pushroottable(v);
    sqstd_register_iolib(v);
    sq_pop(v, 1);
    EXPECT_EQ(scripttest::EvalSnippet(v, "return dofile(\"" + path + "\", true)"), row.expected) << row.bytes;
    sq_close(v);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
