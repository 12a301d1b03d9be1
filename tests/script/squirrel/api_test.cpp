// Behaviour of the C API as embedders use it: handles and exact reference
// counts, release hooks, natives, classes with type tags, threads, errors.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/squirrel/sqheldobjects.h"
#include "script/squirrel/sqmemberhandle.h"
#include "script/squirrel/sqnativemember.h"
#include "script/squirrel/sqnewinstance.h"
#include "script/squirrel/sqtablepeek.h"
#include "script/squirrel/squirrel.h"

namespace {

std::string g_out;

void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_out += buf;
}

class Vm : public ::testing::Test {
 protected:
  void SetUp() override {
    g_out.clear();
    v = sq_open(1024);
    sq_setprintfunc(v, Capture, Capture);
  }
  void TearDown() override { sq_close(v); }

  // Compiles and runs src with the root table as `this`; returns the error text or "".
  std::string Run(const std::string& src) {
    if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test", SQFalse))) return LastError();
    sq_pushroottable(v);
    SQRESULT r = sq_call(v, 1, SQFalse, SQFalse);
    sq_pop(v, 1);
    return SQ_FAILED(r) ? LastError() : "";
  }
  std::string LastError() {
    sq_getlasterror(v);
    const SQChar* s = "";
    if (sq_gettype(v, -1) == OT_STRING) sq_getstring(v, -1, &s);
    std::string e = s;
    sq_pop(v, 1);
    return e;
  }
  // Pushes the root table's slot name.
  void PushGlobal(const char* name) {
    sq_pushroottable(v);
    sq_pushstring(v, name, -1);
    sq_get(v, -2);
    sq_remove(v, -2);
  }
  // The root table's slot name, held by the root table; the stack is left empty.
  HSQOBJECT Global(const char* name) {
    PushGlobal(name);
    HSQOBJECT o;
    sq_getstackobj(v, -1, &o);
    sq_settop(v, 0);
    return o;
  }
  HSQUIRRELVM v = nullptr;
};

TEST_F(Vm, ReferenceCountsAreExactAndHooksRunAtOnce) {
  static int released = 0;
  released = 0;
  SQUserPointer p = sq_newuserdata(v, 8);
  ASSERT_NE(p, nullptr);
  sq_setreleasehook(v, -1, [](SQUserPointer, SQInteger size) -> SQInteger {
    EXPECT_EQ(size, 8);
    ++released;
    return 0;
  });
  HSQOBJECT h;
  sq_getstackobj(v, -1, &h);
  EXPECT_EQ(sq_getrefcount(v, &h), 1u);
  sq_addref(v, &h);
  EXPECT_EQ(sq_getrefcount(v, &h), 2u);
  sq_pushroottable(v);
  sq_pushstring(v, "ud", -1);
  sq_push(v, -3);
  sq_newslot(v, -3, SQFalse);
  EXPECT_EQ(sq_getrefcount(v, &h), 3u);
  sq_pop(v, 2);  // root table and the userdata
  EXPECT_EQ(sq_getrefcount(v, &h), 2u);
  EXPECT_EQ(Run("::ud = null;"), "");
  EXPECT_EQ(released, 0);
  EXPECT_TRUE(sq_release(v, &h));
  EXPECT_EQ(released, 1);
}

TEST_F(Vm, InstanceReleaseHookRunsWhenScriptDropsLastReference) {
  static std::vector<int> log;
  log.clear();
  sq_pushroottable(v);
  sq_pushstring(v, "Native", -1);
  sq_newclass(v, SQFalse);
  sq_pushstring(v, "constructor", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        sq_setinstanceup(vm, 1, (SQUserPointer) new int(7));
        sq_setreleasehook(vm, 1, [](SQUserPointer up, SQInteger) -> SQInteger {
          log.push_back(*(int*)up);
          delete (int*)up;
          return 0;
        });
        return 0;
      },
      0);
  sq_newslot(v, -3, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("local a = Native(); local b = a; a = null; ::print(\"x\"); b = null; ::print(\"y\");"), "");
  EXPECT_EQ(g_out, "xy");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], 7);
}

// Values replaced inside slow-path instructions (metamethod arithmetic here)
// must be freed on the spot, not when the VM closes.
TEST_F(Vm, ReplacedValuesAreFreedImmediately) {
  static int released = 0;
  released = 0;
  sq_pushroottable(v);
  sq_pushstring(v, "Tracked", -1);
  sq_newclass(v, SQFalse);
  sq_setreleasehook(v, -1, [](SQUserPointer, SQInteger) -> SQInteger {
    ++released;
    return 0;
  });
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "released", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        sq_pushinteger(vm, released);
        return 1;
      },
      0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("Tracked._add <- function(o) { return Tracked(); };\n"
                "local x = Tracked();\n"
                "for (local i = 0; i < 10; i++) { x = x + 1; local t = typeof x; }\n"
                "::print(released());"),
            "");
  EXPECT_EQ(g_out, "10");
}

TEST_F(Vm, NativeClosuresCarryFreeVariablesAndCheckParameters) {
  sq_pushroottable(v);
  sq_pushstring(v, "scaled", -1);
  sq_pushinteger(v, 3);  // free variable
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        SQInteger x, k;
        sq_getinteger(vm, 2, &x);
        sq_getinteger(vm, -1, &k);  // free variables sit above the arguments
        sq_pushinteger(vm, x * k);
        return 1;
      },
      1);
  ASSERT_EQ(sq_setparamscheck(v, 2, ".n"), SQ_OK);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("::print(scaled(5));"), "");
  EXPECT_EQ(g_out, "15");
  EXPECT_NE(Run("scaled(\"a\");").find("invalid type"), std::string::npos);
  EXPECT_EQ(Run("scaled(1, 2);"), "wrong number of parameters");
}

TEST_F(Vm, NativeErrorsAreCatchableInScripts) {
  sq_pushroottable(v);
  sq_pushstring(v, "fail", -1);
  sq_newclosure(
      v, [](HSQUIRRELVM vm) -> SQInteger { return sq_throwerror(vm, "native failure"); }, 0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("try { fail(); } catch (e) { ::print(\"caught \" + e); }"), "");
  EXPECT_EQ(g_out, "caught native failure");
  EXPECT_EQ(Run("fail();"), "native failure");
}

TEST_F(Vm, InstanceUserPointersAreGuardedByTypeTags) {
  static int tagA, tagB;
  sq_newclass(v, SQFalse);
  sq_settypetag(v, -1, &tagA);
  sq_push(v, -1);
  sq_newclass(v, SQTrue);  // derived from the class above
  sq_settypetag(v, -1, &tagB);
  sq_createinstance(v, -1);
  int payload = 5;
  ASSERT_EQ(sq_setinstanceup(v, -1, &payload), SQ_OK);
  SQUserPointer up = nullptr;
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, &tagA), SQ_OK);  // the base tag matches through inheritance
  EXPECT_EQ(up, &payload);
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, &tagB), SQ_OK);
  static int other;
  EXPECT_EQ(sq_getinstanceup(v, -1, &up, &other), SQ_ERROR);
  sq_push(v, -3);  // base class
  EXPECT_TRUE(sq_instanceof(v));
  sq_pop(v, 4);
}

TEST_F(Vm, ThreadsSuspendAndWakeUpThroughTheApi) {
  HSQUIRRELVM t = sq_newthread(v, 256);
  EXPECT_EQ(sq_getrootvm(t), v);
  const char* src = "local x = suspend(1); return x * 2;";
  ASSERT_EQ(sq_compilebuffer(t, src, -1, "co", SQFalse), SQ_OK);
  sq_pushroottable(t);
  ASSERT_EQ(sq_call(t, 1, SQTrue, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
  SQInteger r = 0;
  sq_getinteger(t, -1, &r);
  EXPECT_EQ(r, 1);
  sq_pop(t, 1);
  sq_pushinteger(t, 21);
  ASSERT_EQ(sq_wakeupvm(t, SQTrue, SQTrue, SQFalse, SQFalse), SQ_OK);
  EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
  sq_getinteger(t, -1, &r);
  EXPECT_EQ(r, 42);
  sq_pop(v, 1);  // the thread object
}

// A generator the host resumes, ending in a tail call: the callee's result is the resume's,
// the generator is dead, and the callee goes with its last reference.
TEST_F(Vm, HostResumesAGeneratorEndingInATailCall) {
  ASSERT_EQ(Run("function f(x) { return \"f\" + x; }"
                " function gen() { yield 1; local t = @(x) f(x); ::wt <- t.weakref(); return t(2); } ::g <- gen();"),
            "");
  PushGlobal("g");
  ASSERT_EQ(sq_resume(v, SQTrue, SQTrue), SQ_OK);
  SQInteger n = 0;
  sq_getinteger(v, -1, &n);
  EXPECT_EQ(n, 1);
  sq_pop(v, 1);
  ASSERT_EQ(sq_resume(v, SQTrue, SQTrue), SQ_OK);
  const SQChar* s = "";
  sq_getstring(v, -1, &s);
  EXPECT_STREQ(s, "f2");
  sq_pop(v, 1);
  EXPECT_EQ(sq_resume(v, SQTrue, SQTrue), SQ_ERROR);
  EXPECT_EQ(LastError(), "resuming dead generator");
  sq_settop(v, 0);
  EXPECT_EQ(Run("::print(::g.getstatus() + \" \" + (::wt == null));"), "");
  EXPECT_EQ(g_out, "dead true");
}

TEST_F(Vm, StackOperations) {
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushinteger(v, 3);
  EXPECT_EQ(sq_gettop(v), 3);
  sq_remove(v, -2);
  SQInteger x;
  sq_getinteger(v, -1, &x);
  EXPECT_EQ(x, 3);
  sq_getinteger(v, 1, &x);
  EXPECT_EQ(x, 1);
  sq_settop(v, 5);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_settop(v, 0);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(sq_reservestack(v, 5000), SQ_OK);
  HSQUIRRELVM t = sq_newthread(v, 64);
  sq_pushstring(v, "moved", -1);
  sq_move(t, v, -1);
  const SQChar* s;
  ASSERT_EQ(sq_getstring(t, -1, &s), SQ_OK);
  EXPECT_STREQ(s, "moved");
  sq_settop(v, 0);
}

TEST_F(Vm, StringsKeepEmbeddedBytes) {
  const char bytes[] = {'a', 0, '\x82', '\xa0'};
  sq_pushstring(v, bytes, 4);
  EXPECT_EQ(sq_getsize(v, -1), 4);
  const SQChar* s;
  sq_getstring(v, -1, &s);
  EXPECT_EQ(std::string(s, 4), std::string(bytes, 4));
  sq_pop(v, 1);
}

TEST_F(Vm, DeepRecursionIsAStackOverflowError) {
  EXPECT_EQ(Run("function f(n) { return f(n + 1) + 1; } f(0);"), "stack overflow");
  EXPECT_EQ(Run("local r = 0; try { function g(n) { return 1 + g(n); } g(0); } catch (e) { r = e; } ::print(r);"), "");
  EXPECT_EQ(g_out, "stack overflow");
  // Re-entry through natives is bounded too.
  EXPECT_NE(Run("local t = {}; t.setdelegate({ _get = function(k) { return this[k]; } }); t.x;"), "");
  EXPECT_NE(Run("class A { constructor() { A(); } } A();"), "");
}

TEST_F(Vm, LargeInitialStack) {
  HSQUIRRELVM big = sq_open(65535);
  sq_setprintfunc(big, Capture, Capture);
  const char* src = "local s = 0; for (local i = 0; i < 100; i++) s += i; ::print(s);";
  ASSERT_EQ(sq_compilebuffer(big, src, -1, "big", SQFalse), SQ_OK);
  sq_pushroottable(big);
  EXPECT_EQ(sq_call(big, 1, SQFalse, SQFalse), SQ_OK);
  sq_close(big);
  EXPECT_EQ(g_out, "4950");
}

struct CompileErrorCase {
  const char* src;
  SQInteger line;
  SQInteger column;
};

TEST_F(Vm, CompileErrorsReportLineAndColumn) {
  static SQInteger gotline, gotcol;
  sq_setcompilererrorhandler(v, [](HSQUIRRELVM, const SQChar*, const SQChar*, SQInteger line, SQInteger col) {
    gotline = line;
    gotcol = col;
  });
  const CompileErrorCase cases[] = {
      // where the lexer stands after the token that failed; the end of input is one past the last character
      {"local x = ;", 1, 12},
      {"\n\nfunction f( {", 3, 14},
      {"x = 1 +", 1, 8},
      {"break;", 1, 6},
      {"class { }", 1, 8},
      {"a b", 1, 4},
      {"local a = (1 +\n  2;\n", 2, 5},
      {"local v = @\"a\nbc\" $", 2, 6},
      // a token that cannot be read: where the lexer gave up
      {"local s = \"unterminated", 1, 24},
      {"/* never closed", 1, 16},
      {"local n = 0189;", 1, 13},
      {"local a =\n\x01;", 2, 1},
  };
  for (const auto& c : cases) {
    gotline = gotcol = -1;
    EXPECT_EQ(sq_compilebuffer(v, c.src, -1, "err", SQTrue), SQ_ERROR) << c.src;
    EXPECT_EQ(gotline, c.line) << c.src;
    EXPECT_EQ(gotcol, c.column) << c.src;
  }
  EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(Vm, MalformedSourcesNeverCrash) {
  const char* sources[] = {
      "(((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((("
      "((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((",
      "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{"
      "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{",
      "function(",
      "class A extends",
      "local a = [1, 2",
      "local t = {a = }",
      "switch (x) { case }",
      "try {} catch",
      "foreach (a in) {}",
      "enum E { A = x }",
      "const C = foo;",
      "a.b.c = = 1",
      "local function",
      "return return",
      "@",
      "...",
      "::",
      "x <- ",
      "delete 1",
      "1++",
      "local 1 = 2",
      "for (;;",
      "while () {}",
      "if (1) else",
      "\x01\x02\xff",
      "'ab'",
      "0x",
      "1e",
      "\"\\q\"",
      "local a; a.b <- function() { yield }",
      "base.x",
      "this = 1",
      "local a = 1; local a = 2; a = ",
  };
  for (const char* s : sources) {
    SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, s, -1, "bad", SQFalse))) {
      sq_pushroottable(v);
      sq_call(v, 1, SQFalse, SQFalse);
    }
    sq_settop(v, top);
  }
  std::string many(400, '-');
  many += "1";
  EXPECT_EQ(sq_compilebuffer(v, many.c_str(), -1, "minus", SQFalse), SQ_ERROR);
}

TEST_F(Vm, IterationWithNext) {
  EXPECT_EQ(Run("::t <- { a = 1, b = 2, c = 3 };"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "t", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  sq_pushnull(v);
  SQInteger sum = 0, n = 0;
  while (SQ_SUCCEEDED(sq_next(v, -2))) {
    SQInteger val;
    sq_getinteger(v, -1, &val);
    sum += val;
    ++n;
    sq_pop(v, 2);
  }
  sq_pop(v, 3);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(Vm, StackInfosAndLocalsSeenFromANative) {
  static std::string seen;
  seen.clear();
  sq_pushroottable(v);
  sq_pushstring(v, "probe", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        SQStackInfos si;
        if (SQ_SUCCEEDED(sq_stackinfos(vm, 1, &si))) seen += std::string(si.funcname) + "@" + std::to_string(si.line);
        for (SQUnsignedInteger i = 0;; ++i) {
          const SQChar* name = sq_getlocal(vm, 1, i);
          if (!name) break;
          if (std::string(name) == "answer") {
            SQInteger x;
            sq_getinteger(vm, -1, &x);
            seen += " answer=" + std::to_string(x);
          }
          sq_pop(vm, 1);
        }
        return 0;
      },
      0);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("function outerfn() {\n local answer = 42;\n probe();\n}\nouterfn();"), "");
  EXPECT_EQ(seen, "outerfn@3 answer=42");
}

TEST_F(Vm, ErrorHandlerSeesTheFailingCallStack) {
  static std::string trace;
  trace.clear();
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        SQStackInfos si;
        for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &si)); ++level)
          trace += std::string(si.funcname) + ":" + std::to_string(si.line) + " ";
        return 0;
      },
      0);
  sq_seterrorhandler(v);
  const char* src = "function inner() {\n throw \"boom\";\n}\nfunction outer() { inner(); }\nouter();";
  ASSERT_EQ(sq_compilebuffer(v, src, -1, "trace", SQFalse), SQ_OK);
  sq_pushroottable(v);
  EXPECT_EQ(sq_call(v, 1, SQFalse, SQTrue), SQ_ERROR);
  sq_pop(v, 1);
  EXPECT_EQ(trace, "inner:2 outer:4 main:5 ");
  trace.clear();
  EXPECT_EQ(Run("try { outer(); } catch (e) {}"), "");
  EXPECT_EQ(trace, "");  // caught errors are not reported
  EXPECT_EQ(Run("local t = newthread(function() { throw 1; }); try { t.call(); } catch (e) {}"), "");
  EXPECT_EQ(trace, "");  // nor are thread errors the caller catches
}

// Errors raised at a call's limits: a stack overflow (the handler still has room to run) and a call
// refused for its number of arguments, whether the host or a script made it.
TEST_F(Vm, ErrorsRefusedAtACallReachTheHandler) {
  static std::string seen;
  static SQInteger depth = 0;
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        const SQChar* e = "?";
        sq_getstring(vm, 2, &e);
        SQStackInfos si;
        depth = 0;
        std::string top;
        while (SQ_SUCCEEDED(sq_stackinfos(vm, depth + 1, &si))) {
          if (depth == 0) top = si.funcname;
          ++depth;
        }
        seen += std::string(e) + (top.empty() ? "" : " in " + top) + ";";
        return 0;
      },
      0);
  sq_seterrorhandler(v);
  auto call = [&](const char* src, SQBool raise) {
    seen.clear();
    depth = 0;
    EXPECT_EQ(sq_compilebuffer(v, src, -1, "limits", SQFalse), SQ_OK);
    sq_pushroottable(v);
    EXPECT_EQ(sq_call(v, 1, SQFalse, raise), SQ_ERROR) << src;
    sq_pop(v, 1);
  };
  call("function f(x) { return 1 + f(x); } f(1);", SQTrue);
  EXPECT_EQ(seen, "stack overflow in f;");
  EXPECT_GT(depth, 50000);  // every frame, main at the bottom
  call("function f(x) { return 1 + f(x); } f(1);", SQFalse);
  EXPECT_EQ(seen, "");

  // The host calls a function with a count it does not take.
  EXPECT_EQ(Run("function two(a, b) { return a + b; }"), "");
  for (SQBool raise : {SQTrue, SQFalse}) {
    seen.clear();
    PushGlobal("two");
    sq_pushroottable(v);
    sq_pushinteger(v, 1);
    EXPECT_EQ(sq_call(v, 2, SQFalse, raise), SQ_ERROR);
    sq_pop(v, 2);
    EXPECT_EQ(seen, raise ? "wrong number of parameters;" : "");
    EXPECT_EQ(LastError(), "wrong number of parameters");
  }
  // A script calling through a native that passes the error on: reported once, by the script as
  // the error leaves it.
  call("function two(a, b) {} two.call(this, 1);", SQTrue);
  EXPECT_EQ(seen, "wrong number of parameters in main;");

  // A script handler gets room too, and the VM runs on afterwards.
  EXPECT_EQ(Run("reported <- []; function report(e) { reported.append(e + \" \" + getstackinfos(2).func); }"), "");
  PushGlobal("report");
  sq_seterrorhandler(v);
  call("function g() { return [g()]; } g();", SQTrue);
  EXPECT_EQ(Run("::print(reported.len() + \": \" + reported[0]);"), "");
  EXPECT_EQ(g_out, "1: stack overflow g");
}

// Where the error handler runs: at each boundary an uncaught error crosses where the code that made
// the call asked for errors to be raised, with the frames in place there. `pass` and `keep` are
// natives that call f(args...) with sq_call's raiseerror; `pass` hands a failure on to its caller,
// `keep` returns "kept". Each row runs from the host with raiseerror; the handler logs the error and
// the functions on the stack it sees.
TEST_F(Vm, ErrorHandlerRunsAtEachBoundaryThatRaises) {
  static std::string log;
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        const SQChar* e = "?";
        if (SQ_SUCCEEDED(sq_tostring(vm, 2))) sq_getstring(vm, -1, &e);
        log += std::string(e) + ":";
        SQStackInfos si;
        for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(vm, level, &si)); ++level)
          log += std::string(" ") + si.funcname;
        log += ";";
        return 0;
      },
      0);
  sq_seterrorhandler(v);
  static auto callThrough = [](HSQUIRRELVM vm, bool keep) -> SQInteger {
    SQBool raise = SQFalse;
    sq_getbool(vm, 2, &raise);
    const SQInteger top = sq_gettop(vm);
    sq_push(vm, 3);
    sq_pushroottable(vm);
    for (SQInteger i = 4; i <= top; ++i) sq_push(vm, i);
    if (SQ_SUCCEEDED(sq_call(vm, top - 2, SQTrue, raise))) return 1;
    if (!keep) return SQ_ERROR;
    sq_pushstring(vm, "kept", -1);
    return 1;
  };
  sq_pushroottable(v);
  sq_pushstring(v, "pass", -1);
  sq_newclosure(
      v, [](HSQUIRRELVM vm) { return callThrough(vm, false); }, 0);
  sq_setnativeclosurename(v, -1, "pass");
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, "keep", -1);
  sq_newclosure(
      v, [](HSQUIRRELVM vm) { return callThrough(vm, true); }, 0);
  sq_setnativeclosurename(v, -1, "keep");
  sq_newslot(v, -3, SQFalse);
  // both(f, g) calls f() and then g(), raising and keeping their errors.
  sq_pushstring(v, "both", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        for (SQInteger f : {2, 3}) {
          sq_push(vm, f);
          sq_pushroottable(vm);
          sq_call(vm, 1, SQFalse, SQTrue);
          sq_settop(vm, 3);
        }
        return 0;
      },
      0);
  sq_setnativeclosurename(v, -1, "both");
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  ASSERT_EQ(Run("function thrower() { throw \"x\"; } function two(a, b) { return a + b; }"
                "function body() { suspend(1); throw \"w\"; }"),
            "");
  const struct {
    const char* code;
    const char* log;
  } rows[] = {
      // An error in the callee: reported inside the call when it raises, again below when uncaught.
      {"pass(true, thrower);", "x: thrower pass main;x: main;"},
      {"pass(false, thrower);", "x: main;"},
      {"try { pass(true, thrower); } catch (e) {}", "x: thrower pass main;"},
      {"try { pass(false, thrower); } catch (e) {}", ""},
      {"keep(true, thrower);", "x: thrower keep main;"},
      {"keep(false, thrower);", ""},
      {"pass(true, @() pass(true, thrower));", "x: thrower pass unknown pass main;x: unknown pass main;x: main;"},
      // A call refused for its arguments is the caller's error: passed on, the script reports it
      // where it leaves uncaught; kept, it is reported as the native that kept it returns.
      {"pass(true, two, 1);", "wrong number of parameters: main;"},
      {"try { pass(true, two, 1); } catch (e) {}", ""},
      {"keep(true, two, 1);", "wrong number of parameters: keep main;"},
      {"keep(false, two, 1);", ""},
      {"function k() { keep(true, two, 1); throw \"later\"; } try { pass(true, k); } catch (e) {}",
       "wrong number of parameters: keep k pass main;later: k pass main;"},
      // A native that goes on after a refused call has kept its error: reported before what follows.
      {"both(two, two);", "wrong number of parameters: both main;wrong number of parameters: both main;"},
      {"both(two, thrower);", "wrong number of parameters: both main;x: thrower both main;"},
      // A thread's call() reports its body's error in the caller, a refused start in the thread.
      {"newthread(thrower).call();", "x: main;"},
      {"try { newthread(thrower).call(); } catch (e) {}", ""},
      {"try { newthread(two).call(1); } catch (e) {}", "wrong number of parameters:;"},
      // wakeup() in the thread, and again in the waker.
      {"local t = newthread(body); t.call(); try { t.wakeup(); } catch (e) {}", "w: body;"},
      {"local t = newthread(body); t.call(); t.wakeup();", "w: body;w: main;"},
      // An object's _call is a metamethod: the script applying it reports.
      {"class C { function _call(self) { throw \"c\"; } } try { C()(); } catch (e) {}", ""},
      {"class C { function _call(self) { throw \"c\"; } } C()();", "c: main;"},
  };
  for (const auto& row : rows) {
    log.clear();
    ASSERT_EQ(sq_compilebuffer(v, row.code, -1, "row", SQFalse), SQ_OK) << row.code;
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
    sq_settop(v, 0);
    EXPECT_EQ(log, row.log) << row.code;
  }

  // The host's own calls: a thread woken, a generator resumed and a fresh thread started, each with
  // and without raiseerror.
  for (SQBool raise : {SQTrue, SQFalse}) {
    SCOPED_TRACE(raise ? "raising" : "not raising");
    log.clear();
    HSQUIRRELVM t = sq_newthread(v, 64);
    PushGlobal("body");
    sq_pushroottable(t);
    sq_move(t, v, -1);
    sq_pop(v, 1);
    sq_pushroottable(t);
    ASSERT_EQ(sq_call(t, 1, SQFalse, raise), SQ_OK);
    EXPECT_EQ(sq_wakeupvm(t, SQFalse, SQFalse, raise, SQFalse), SQ_ERROR);
    EXPECT_EQ(log, raise ? "w: body;" : "");
    sq_settop(v, 0);

    log.clear();
    ASSERT_EQ(Run("::g <- (function() { yield 1; throw \"y\"; })(); resume ::g;"), "");
    PushGlobal("g");
    EXPECT_EQ(sq_resume(v, SQFalse, raise), SQ_ERROR);
    EXPECT_EQ(log, raise ? "y: unknown;" : "");
    sq_settop(v, 0);

    log.clear();
    t = sq_newthread(v, 64);
    PushGlobal("two");
    sq_move(t, v, -1);
    sq_pop(v, 1);
    sq_pushroottable(t);
    sq_pushinteger(t, 1);
    EXPECT_EQ(sq_call(t, 2, SQFalse, raise), SQ_ERROR);
    EXPECT_EQ(log, raise ? "wrong number of parameters:;" : "");
    sq_settop(v, 0);
  }
}

TEST_F(Vm, CycleCollectorFreesCyclesAndRunsHooks) {
  static int released = 0;
  released = 0;
  sq_pushroottable(v);
  sq_pushstring(v, "Tracked", -1);
  sq_newclass(v, SQFalse);
  sq_setreleasehook(v, -1, [](SQUserPointer, SQInteger) -> SQInteger {
    ++released;
    return 0;
  });
  sq_pushstring(v, "other", -1);
  sq_pushnull(v);
  sq_newslot(v, -3, SQFalse);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  EXPECT_EQ(Run("local a = Tracked(), b = Tracked(); a.other = b; b.other = a; a = null; b = null;"), "");
  EXPECT_EQ(released, 0);
  EXPECT_EQ(Run("::print(collectgarbage() > 0);"), "");
  EXPECT_EQ(released, 2);
  EXPECT_EQ(g_out, "true");
}

TEST_F(Vm, WeakReferencesThroughTheApi) {
  sq_newtable(v);
  sq_weakref(v, -1);
  EXPECT_EQ(sq_gettype(v, -1), OT_WEAKREF);
  sq_remove(v, -2);  // drop the table: the weak reference must not keep it
  ASSERT_EQ(sq_getweakrefval(v, -1), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_NULL);
  sq_pop(v, 2);
}

// The quiet read finds what sq_get finds (delegates, a delegate's _get) and leaves the last
// error alone when no table answers; a _get that throws still reports.
TEST_F(Vm, QuietReadsFindWhatGetFindsAndMissWithoutAnError) {
  ASSERT_EQ(Run("::parent <- { inherited = 2 };\n"
                "::t <- { own = 1 };\n"
                "::t.setdelegate(::parent);\n"
                "::asking <- {};\n"
                "::asking.setdelegate({ _get = function(k) { if (k == \"x\") return 3; throw null; } });\n"
                "::throwing <- {};\n"
                "::throwing.setdelegate({ _get = function(k) { throw \"bad \" + k; } });\n"),
            "");
  struct Case {
    const char* table;
    const char* key;
    bool found;
    SQInteger value;
    const char* error;  // the last error afterwards
  } cases[] = {
      {"t", "own", true, 1, "before"},      {"t", "inherited", true, 2, "before"},
      {"t", "missing", false, 0, "before"}, {"asking", "x", true, 3, ""},  // a _get that runs clears it
      {"throwing", "y", false, 0, "bad y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.key);
    sq_throwerror(v, "before");
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushstring(v, c.table, -1);
    ASSERT_EQ(sq_get(v, -2), SQ_OK);
    sq_pushstring(v, c.key, -1);
    ASSERT_EQ(SQ_SUCCEEDED(sq_getquiet(v, -2)), c.found);
    if (c.found) {
      SQInteger got = 0;
      sq_getinteger(v, -1, &got);
      EXPECT_EQ(got, c.value);
    }
    EXPECT_EQ(sq_gettop(v), top + 2 + (c.found ? 1 : 0));
    sq_settop(v, top);
    EXPECT_EQ(LastError(), c.error);
    sq_reseterror(v);
  }
}

// A table made with room for its slots is an ordinary table: it grows past that room, and any
// capacity (none, negative) gives an empty table.
TEST_F(Vm, TablesMadeWithRoomGrowAndBehaveAsOthers) {
  for (SQInteger capacity : {SQInteger(-3), SQInteger(0), SQInteger(5), SQInteger(16)}) {
    SCOPED_TRACE(capacity);
    const SQInteger top = sq_gettop(v);
    sq_newtableex(v, capacity);
    EXPECT_EQ(sq_getsize(v, -1), 0);
    for (SQInteger i = 0; i < 40; ++i) {
      sq_pushinteger(v, i);
      sq_pushinteger(v, i * 3);
      ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
    }
    EXPECT_EQ(sq_getsize(v, -1), 40);
    for (SQInteger i = 0; i < 40; ++i) {
      sq_pushinteger(v, i);
      ASSERT_EQ(sq_rawget(v, -2), SQ_OK);
      SQInteger got = -1;
      sq_getinteger(v, -1, &got);
      EXPECT_EQ(got, i * 3);
      sq_pop(v, 1);
    }
    sq_settop(v, top);
  }
}

// A table literal is made with room for its slots however many it has, so it walks as a table
// made with that room and filled in the same order.
TEST_F(Vm, TableLiteralsAreSizedByTheirSlotCount) {
  const auto walk = [this] {
    std::string keys;
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
      const SQChar* k = "";
      sq_getstring(v, -2, &k);
      keys += k;
      keys += ' ';
      sq_pop(v, 2);
    }
    sq_pop(v, 1);
    return keys;
  };
  for (int n : {9, 65537}) {
    SCOPED_TRACE(n);
    std::string src = "return {";
    for (int i = 0; i < n; ++i) src += "k" + std::to_string(i) + " = " + std::to_string(i) + ", ";
    src += "}";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "literal", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    const std::string literal = walk();
    sq_settop(v, 0);
    sq_newtableex(v, n);
    for (int i = 0; i < n; ++i) {
      sq_pushstring(v, ("k" + std::to_string(i)).c_str(), -1);
      sq_pushinteger(v, i);
      sq_newslot(v, -3, SQFalse);
    }
    EXPECT_TRUE(walk() == literal);
    sq_settop(v, 0);
  }
}

// A clone holds every slot of its source, whatever deletions and collisions shaped the source,
// and the two tables change apart afterwards.
TEST_F(Vm, ClonedTablesHoldEverySlotAndChangeApart) {
  ASSERT_EQ(Run("::src <- { own = \"s\" };\n"
                "for (local i = 0; i < 50; ++i) ::src[i * 16] <- i;\n"
                "for (local i = 0; i < 50; i += 3) delete ::src[i * 16];\n"
                "::src.setdelegate({ inherited = 7 });\n"
                "::copy <- clone ::src;\n"
                "::copy[1] <- \"new\"; ::copy.own = \"c\"; delete ::copy[16];\n"
                "local bad = 0;\n"
                "local at = function(t, k) { return t.rawin(k) ? t.rawget(k) : null; };\n"
                "for (local i = 0; i < 50; ++i) {\n"
                "  local want = i % 3 == 0 ? null : i;\n"
                "  if (at(::src, i * 16) != want) ++bad;\n"
                "  if (i != 1 && at(::copy, i * 16) != want) ++bad;\n"
                "}\n"
                "::result <- bad + \" \" + ::src.len() + \" \" + ::copy.len() + \" \" + ::src.own + ::copy.own +\n"
                "  \" \" + ::copy.inherited + \" \" + (1 in ::src) + (16 in ::copy);\n"),
            "");
  sq_pushroottable(v);
  sq_pushstring(v, "result", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  const SQChar* text = nullptr;
  sq_getstring(v, -1, &text);
  EXPECT_STREQ(text, "0 34 34 sc 7 falsefalse");
  sq_pop(v, 2);
}

// A member read walks the whole delegate chain, up to 64 tables beyond the first.
TEST_F(Vm, MemberReadsWalkLongDelegateChains) {
  ASSERT_EQ(Run("local top = { deep = 1 };\n"
                "local t = top;\n"
                "for (local i = 0; i < 64; ++i) { local n = {}; n.setdelegate(t); t = n; }\n"
                "::reached <- t.deep;\n"
                "local n = {}; n.setdelegate(t);\n"
                "::beyond <- \"missed\";\n"
                "try { ::beyond = n.deep; } catch (e) {}\n"),
            "");
  sq_pushroottable(v);
  sq_pushstring(v, "reached", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQInteger reached = 0;
  sq_getinteger(v, -1, &reached);
  EXPECT_EQ(reached, 1);
  sq_pop(v, 1);
  sq_pushstring(v, "beyond", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  const SQChar* beyond = nullptr;
  sq_getstring(v, -1, &beyond);
  EXPECT_STREQ(beyond, "missed");
  sq_pop(v, 2);
}

// Metamethods are not members: a raw read misses them, and the host reaches
// them (to wrap a binding's _get, say) through their own call.
TEST_F(Vm, ClassMetamethodsAreReachedApartFromMembers) {
  ASSERT_EQ(Run("::C <- class { function _get(k) { return 1; } function m() {} };"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "C", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  sq_pushstring(v, "_get", -1);
  EXPECT_TRUE(SQ_FAILED(sq_rawget(v, -2)));
  sq_pushstring(v, "_get", -1);
  ASSERT_EQ(sq_getclassmetamethod(v, -2), SQ_OK);
  EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE);
  sq_pop(v, 1);
  for (const char* name : {"m", "_add", "nothing"}) {
    SCOPED_TRACE(name);
    sq_pushstring(v, name, -1);
    EXPECT_TRUE(SQ_FAILED(sq_getclassmetamethod(v, -2)));
  }
  sq_pop(v, 2);
}

// Native member readers: a class whose _get answers -1 for every name, with
// accessors (userdata holding an amount added to the instance's base) that
// the VM reads itself when the tag fits and the reader accepts.
struct NativeThing {
  SQInteger base = 100;
};
NativeThing g_thing;
int g_accessorTag, g_otherTag;

SQBool ReadThing(SQUserPointer accessor, SQUserPointer up, HSQOBJECT* out) {
  SQInteger add = 0;
  std::memcpy(&add, accessor, sizeof add);
  if (add < 0 || !up) return SQFalse;
  out->_type = OT_INTEGER;
  out->_unVal.nInteger = static_cast<NativeThing*>(up)->base + add;
  return SQTrue;
}

void MakeNativeClass(HSQUIRRELVM v, const char* name) {
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  sq_newclass(v, SQFalse);
  const SQInteger cls = sq_gettop(v);
  sq_pushstring(v, "_get", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        sq_pushinteger(vm, -1);
        return 1;
      },
      0);
  sq_newslot(v, cls, SQFalse);
  sq_pushstring(v, "constructor", -1);
  sq_newclosure(
      v,
      [](HSQUIRRELVM vm) -> SQInteger {
        sq_setinstanceup(vm, 1, &g_thing);
        return 0;
      },
      0);
  sq_newslot(v, cls, SQFalse);
  auto add = [v](const char* key, SQInteger amount, SQUserPointer tag) {
    sq_pushstring(v, key, -1);
    void* p = sq_newuserdata(v, sizeof amount);
    std::memcpy(p, &amount, sizeof amount);
    sq_settypetag(v, -1, tag);
    sq_rawset(v, -3);
  };
  sq_newtable(v);  // the accessors
  add("a", 7, &g_accessorTag);
  add("b", 8, &g_otherTag);
  add("c", -1, &g_accessorTag);  // refused by the reader
  sq_pushstring(v, "d", -1);
  sq_pushinteger(v, 5);
  sq_rawset(v, -3);
  sq_newtable(v);  // reached as the accessor table's delegate
  add("e", 3, &g_accessorTag);
  sq_setdelegate(v, -2);
  ASSERT_EQ(sq_setnativemembers(v, cls, &g_accessorTag, &ReadThing), SQ_OK);
  ASSERT_EQ(sq_gettop(v), cls);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
}

TEST_F(Vm, NativeMemberReadersAnswerBeforeGetAndOnlyForTheirOwnClass) {
  MakeNativeClass(v, "N");
  MakeNativeClass(v, "M");
  const std::string show =
      "function show(o) { ::print(o.a + \" \" + o.b + \" \" + o.c + \" \" + o.d + \" \" + o.e +"
      " \" \" + o.zz + \" \" + o[1] + \"|\"); }";
  ASSERT_EQ(Run(show), "");
  // Its own instances: a and e (through the delegate) natively, the rest by _get.
  EXPECT_EQ(Run("show(N());"), "");
  // A class derived in a script keeps to _get; so does a class whose _get was replaced.
  EXPECT_EQ(Run("class S extends N {} show(S()); M._get <- function(k) { return -2; }; show(M());"), "");
  EXPECT_EQ(g_out, "107 -1 -1 -1 103 -1 -1|-1 -1 -1 -1 -1 -1 -1|-2 -2 -2 -2 -2 -2 -2|");
  // The reader reads the instance as it is now.
  g_thing.base = 10;
  g_out.clear();
  EXPECT_EQ(Run("show(N());"), "");
  EXPECT_EQ(g_out, "17 -1 -1 -1 13 -1 -1|");
  g_thing.base = 100;
  // Bare names and this.name in a function whose this is the instance read the same way.
  g_out.clear();
  ASSERT_EQ(Run("function bare() { ::print(a + \" \" + e + \" \" + this.a + \" \" + d + \" \" + b + \"|\"); }"), "");
  EXPECT_EQ(Run("bare.call(N()); bare.call(S()); bare.call(M());"), "");
  EXPECT_EQ(g_out, "107 103 107 -1 -1|-1 -1 -1 -1 -1|-2 -2 -2 -2 -2|");
}

TEST_F(Vm, MemberHandlesReadAndWriteFieldsAndMethodsOfClassesAndInstances) {
  ASSERT_EQ(Run("class B { f = 1; function m() { return 7; } static s = 3; } "
                "class D extends B { g = 2; } ::B <- B; ::D <- D; ::d <- D(); ::e <- D();"),
            "");
  // Handles taken from the base class serve the derived class and its instances.
  PushGlobal("B");
  HSQMEMBERHANDLE f, m, s, missing;
  sq_pushstring(v, "f", -1);
  ASSERT_EQ(sq_getmemberhandle(v, -2, &f), SQ_OK);
  EXPECT_FALSE(f._static);
  sq_pushstring(v, "m", -1);
  ASSERT_EQ(sq_getmemberhandle(v, -2, &m), SQ_OK);
  EXPECT_TRUE(m._static);
  sq_pushstring(v, "s", -1);
  ASSERT_EQ(sq_getmemberhandle(v, -2, &s), SQ_OK);
  sq_pushstring(v, "nothing", -1);
  EXPECT_TRUE(SQ_FAILED(sq_getmemberhandle(v, -2, &missing)));
  sq_pop(v, 1);
  PushGlobal("d");
  HSQMEMBERHANDLE g;
  sq_pushstring(v, "g", -1);
  ASSERT_EQ(sq_getmemberhandle(v, -2, &g), SQ_OK);  // through an instance

  struct Read {
    const HSQMEMBERHANDLE* handle;
    SQObjectType type;
    SQInteger value;
  };
  for (const Read& r :
       {Read{&f, OT_INTEGER, 1}, Read{&g, OT_INTEGER, 2}, Read{&s, OT_INTEGER, 3}, Read{&m, OT_CLOSURE, 0}}) {
    ASSERT_EQ(sq_getbyhandle(v, -1, r.handle), SQ_OK);
    EXPECT_EQ(sq_gettype(v, -1), r.type);
    SQInteger i = 0;
    if (r.type == OT_INTEGER) {
      sq_getinteger(v, -1, &i);
      EXPECT_EQ(i, r.value);
    }
    sq_pop(v, 1);
  }
  // Writes reach one instance's field only; methods stay the class's.
  sq_pushinteger(v, 40);
  ASSERT_EQ(sq_setbyhandle(v, -2, &f), SQ_OK);
  sq_pushinteger(v, 41);
  EXPECT_TRUE(SQ_FAILED(sq_setbyhandle(v, -2, &m)));
  sq_settop(v, 0);
  EXPECT_EQ(Run("if (::d.f != 40 || ::e.f != 1 || ::d.m() != 7) throw \"handles wrote wrongly\";"), "");
  // A field default of an instantiated class stays; a handle outside the class fails.
  PushGlobal("D");
  sq_pushinteger(v, 5);
  EXPECT_TRUE(SQ_FAILED(sq_setbyhandle(v, -2, &f)));
  HSQMEMBERHANDLE wild{SQFalse, 99};
  EXPECT_TRUE(SQ_FAILED(sq_getbyhandle(v, -1, &wild)));
  sq_settop(v, 0);
  EXPECT_EQ(Run("if (D().f != 1) throw \"the default changed\";"), "");
}

TEST_F(Vm, ClearingByHandlesCutsTheFirstTablesDelegateAndNullsTheMembers) {
  ASSERT_EQ(Run("class K { t = null; a = null; b = 1; } ::K <- K; ::parent <- { p = 1 }; ::k <- K(); "
                "::kept <- { x = 2 }.setdelegate(::parent); ::k.t = ::kept; ::k.a = [1]; ::n <- K(); ::n.t = 5;"),
            "");
  PushGlobal("K");
  HSQMEMBERHANDLE t, a, b;
  for (auto [handle, name] : {std::pair{&t, "t"}, {&a, "a"}, {&b, "b"}}) {
    sq_pushstring(v, name, -1);
    ASSERT_EQ(sq_getmemberhandle(v, -2, handle), SQ_OK);
  }
  sq_settop(v, 0);
  const HSQMEMBERHANDLE handles[] = {t, a, b};
  HSQOBJECT k = Global("k"), n = Global("n"), table = Global("parent");
  ASSERT_EQ(sq_clearbyhandles(v, &k, handles, 3), SQ_OK);
  // A first member that is no table is only cleared.
  ASSERT_EQ(sq_clearbyhandles(v, &n, handles, 1), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(Run("if (::k.t != null || ::k.a != null || ::k.b != null) throw \"members stayed\"; "
                "if (::kept.getdelegate() != null || ::parent.p != 1) throw \"the delegate stayed\"; "
                "if (::n.t != null || ::n.b != 1) throw \"wrong members cleared\";"),
            "");
  // A static handle, one past the fields or a non-instance fails and changes nothing.
  ASSERT_EQ(Run("::k.b = 3;"), "");
  const HSQMEMBERHANDLE wild[] = {b, {SQFalse, 99}};
  const HSQMEMBERHANDLE method[] = {b, {SQTrue, 0}};
  EXPECT_TRUE(SQ_FAILED(sq_clearbyhandles(v, &k, wild, 2)));
  EXPECT_TRUE(SQ_FAILED(sq_clearbyhandles(v, &k, method, 2)));
  EXPECT_TRUE(SQ_FAILED(sq_clearbyhandles(v, &table, handles, 1)));
  EXPECT_EQ(Run("if (::k.b != 3) throw \"a failed clear changed a member\";"), "");
}

TEST_F(Vm, CallWithEnvironmentLeavesTheStackAsItFoundIt) {
  // Each function runs with the table as `this`; one drops the only other references to itself
  // and its table, one fails.
  ASSERT_EQ(Run("::env <- { n = 0 }; ::bump <- function() { n++; }; "
                "::drop <- function() { delete ::root.drop; delete ::root.env; n += 10; ::seen <- n; }; "
                "::fail <- function() { throw \"no\"; }; ::root <- getroottable();"),
            "");
  struct Case {
    const char* fn;
    SQRESULT result;
    const char* check;
  };
  for (const Case& c :
       {Case{"bump", SQ_OK, "if (::env.n != 1) throw \"not called with env\";"}, Case{"fail", SQ_ERROR, ""},
        Case{"drop", SQ_OK, "if (::seen != 11 || \"drop\" in ::root) throw \"wrong drop\";"}}) {
    SCOPED_TRACE(c.fn);
    HSQOBJECT fn = Global(c.fn), env = Global("env");
    sq_pushinteger(v, 7);  // what the caller had on the stack stays
    EXPECT_EQ(sq_callwithenv(v, &fn, &env, SQFalse), c.result);
    EXPECT_EQ(sq_gettop(v), 1);
    SQInteger i = 0;
    sq_getinteger(v, 1, &i);
    EXPECT_EQ(i, 7);
    sq_settop(v, 0);
    if (c.result == SQ_ERROR) {
      EXPECT_EQ(LastError(), "no");
    }
    EXPECT_EQ(Run(c.check), "");
  }
}

TEST_F(Vm, HeldObjectWritesActAsTheirStackForms) {
  ASSERT_EQ(Run("::heard <- []; ::watch <- { function _newslot(k, v) { ::heard.append(k); } }; "
                "::plain <- {}; ::watched <- {}.setdelegate(::watch); "
                "::tmpl <- { a = 1 }; ::parent <- { p = 2 }; class K { f = null; } ::K <- K; ::k <- K();"),
            "");
  HSQOBJECT plain = Global("plain"), watched = Global("watched"), tmpl = Global("tmpl"), parent = Global("parent"),
            k = Global("k"), number, key, nothing;
  sq_resetobject(&nothing);
  number._type = OT_INTEGER;
  number._unVal.nInteger = 9;
  sq_pushstring(v, "x", -1);
  sq_getstackobj(v, -1, &key);  // held by the stack until the end

  // New slots: a plain table takes the key; a _newslot along the delegates hears of it instead.
  EXPECT_EQ(sq_newslotin(v, &plain, &key, &number), SQ_OK);
  EXPECT_EQ(sq_newslotin(v, &watched, &key, &number), SQ_OK);
  EXPECT_TRUE(SQ_FAILED(sq_newslotin(v, &plain, &nothing, &number)));
  EXPECT_TRUE(SQ_FAILED(sq_newslotin(v, &k, &key, &number)));

  // A clone with a delegate, and one without.
  ASSERT_EQ(sq_pushclonewithdelegate(v, &tmpl, &parent), SQ_OK);
  ASSERT_EQ(sq_pushclonewithdelegate(v, &tmpl, &nothing), SQ_OK);
  EXPECT_TRUE(SQ_FAILED(sq_pushclonewithdelegate(v, &k, &parent)));
  EXPECT_TRUE(SQ_FAILED(sq_pushclonewithdelegate(v, &tmpl, &number)));
  ASSERT_EQ(sq_gettop(v), 3);
  HSQOBJECT withParent, alone;
  sq_getstackobj(v, 2, &withParent);
  sq_getstackobj(v, 3, &alone);

  // A field by handle.
  PushGlobal("K");
  HSQMEMBERHANDLE f;
  sq_pushstring(v, "f", -1);
  ASSERT_EQ(sq_getmemberhandle(v, -2, &f), SQ_OK);
  sq_pop(v, 1);
  EXPECT_EQ(sq_setbyhandlein(v, &k, &f, &withParent), SQ_OK);
  const HSQMEMBERHANDLE wild{SQFalse, 99};
  EXPECT_TRUE(SQ_FAILED(sq_setbyhandlein(v, &k, &wild, &number)));
  EXPECT_TRUE(SQ_FAILED(sq_setbyhandlein(v, &plain, &f, &number)));
  sq_pushroottable(v);
  sq_pushstring(v, "alone", -1);
  sq_push(v, 3);
  ASSERT_EQ(sq_newslot(v, -3, SQFalse), SQ_OK);
  sq_settop(v, 0);
  EXPECT_EQ(Run("if (::plain.x != 9 || \"x\" in ::watched || ::heard.len() != 1 || ::heard[0] != \"x\") "
                "throw \"wrong new slots\"; "
                "if (::k.f.a != 1 || ::k.f.p != 2 || ::k.f.getdelegate() != ::parent) throw \"wrong clone\"; "
                "if (::alone.a != 1 || ::alone.getdelegate() != null || ::tmpl.getdelegate() != null) "
                "throw \"wrong plain clone\"; "
                "::k.f.a = 5; if (::tmpl.a != 1) throw \"the clone shares slots\";"),
            "");
}

// Peeks read a table's own slots only (through weak references), its links tell its delegate
// and whether it ever held a key that may name a metamethod, and its stamp is the host's.
TEST_F(Vm, TablePeeksReadOwnSlotsAndLinks) {
  ASSERT_EQ(Run("::held <- {}; ::p <- { a = 1, w = ::held.weakref() }; ::c <- { b = 2 }; ::c.setdelegate(::p); "
                "::m <- { _x = 0 };"),
            "");
  auto key = [&](const char* name) {
    sq_pushstring(v, name, -1);
    HSQOBJECT k;
    sq_getstackobj(v, -1, &k);
    sq_pop(v, 1);
    return k;  // interned, and held by the tables that use it
  };
  const HSQOBJECT p = Global("p"), c = Global("c"), m = Global("m"), held = Global("held");
  const HSQOBJECT a = key("a"), b = key("b"), w = key("w"), nothing = key("nothing");
  HSQOBJECT out;
  sq_resetobject(&out);
  ASSERT_TRUE(sq_rawpeek(&c, &b, &out));
  EXPECT_EQ(out._type, OT_INTEGER);
  EXPECT_FALSE(sq_rawpeek(&c, &a, &out));  // the delegate's
  ASSERT_TRUE(sq_rawpeek(&p, &w, &out));
  EXPECT_EQ(out._type, OT_TABLE);
  EXPECT_EQ(out._unVal.pTable, held._unVal.pTable);
  EXPECT_FALSE(sq_rawpeek(&out, &nothing, &out));
  HSQOBJECT number;
  sq_resetobject(&number);
  EXPECT_FALSE(sq_rawpeek(&number, &b, &out));

  struct Links {
    const HSQOBJECT* table;
    SQObjectType delegate;
    SQBool metamethods;
  };
  for (const Links& l : {Links{&c, OT_TABLE, SQFalse}, Links{&p, OT_NULL, SQFalse}, Links{&m, OT_NULL, SQTrue},
                         Links{&number, OT_NULL, SQFalse}}) {
    HSQOBJECT d;
    SQBool mm = 2;
    sq_tablelinks(l.table, &d, &mm);
    EXPECT_EQ(d._type, l.delegate);
    EXPECT_EQ(mm, l.metamethods);
    if (d._type == OT_TABLE) {
      EXPECT_EQ(d._unVal.pTable, p._unVal.pTable);
    }
  }

  // Stamps: raised by the host only, never copied into a clone.
  EXPECT_EQ(sq_gettablestamp(&p), 0);
  EXPECT_EQ(sq_raisetablestamp(&p), 1);
  EXPECT_EQ(sq_raisetablestamp(&p), 2);
  EXPECT_EQ(sq_gettablestamp(&c), 0);
  EXPECT_EQ(sq_raisetablestamp(&number), 0);
  sq_pushobject(v, p);
  ASSERT_EQ(sq_clone(v, -1), SQ_OK);
  HSQOBJECT clone;
  sq_getstackobj(v, -1, &clone);
  EXPECT_EQ(sq_gettablestamp(&clone), 0);
  EXPECT_EQ(sq_gettablestamp(&p), 2);
  sq_settop(v, 0);
}

// An instance made in one step carries its user pointer and hook, which runs when it goes;
// anything but a class without a user data size is refused and nothing is pushed.
TEST_F(Vm, NewInstanceWithPointerAndHook) {
  ASSERT_EQ(Run("class C { f = 5; } ::C <- C; class U {} ::U <- U;"), "");
  HSQOBJECT c = Global("C"), u = Global("U");
  sq_pushobject(v, u);
  ASSERT_EQ(sq_setclassudsize(v, -1, 8), SQ_OK);
  sq_settop(v, 0);
  static int released;
  static SQUserPointer releasedUp;
  released = 0;
  int host = 0;
  SQRELEASEHOOK hook = [](SQUserPointer up, SQInteger) -> SQInteger {
    ++released;
    releasedUp = up;
    return 0;
  };
  ASSERT_EQ(sq_pushnewinstance(v, &c, &host, hook), SQ_OK);
  ASSERT_EQ(sq_gettop(v), 1);
  SQUserPointer up = nullptr;
  ASSERT_EQ(sq_getinstanceup(v, -1, &up, nullptr), SQ_OK);
  EXPECT_EQ(up, &host);
  sq_pushstring(v, "f", -1);
  ASSERT_EQ(sq_get(v, -2), SQ_OK);
  SQInteger f = 0;
  sq_getinteger(v, -1, &f);
  EXPECT_EQ(f, 5);
  sq_settop(v, 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(releasedUp, &host);

  HSQOBJECT number;
  sq_resetobject(&number);
  for (const HSQOBJECT* bad : {&number, &u}) {
    EXPECT_TRUE(SQ_FAILED(sq_pushnewinstance(v, bad, &host, hook)));
    EXPECT_EQ(sq_gettop(v), 0);
  }
}

TEST_F(Vm, ForeignPointerAndRootVm) {
  int host = 0;
  sq_setforeignptr(v, &host);
  EXPECT_EQ(sq_getforeignptr(v), &host);
  HSQUIRRELVM t = sq_newthread(v, 64);
  EXPECT_EQ(sq_getrootvm(t), v);
  EXPECT_EQ(sq_getrootvm(v), v);
  sq_pop(v, 1);
}

// Every way a script can keep running ends at the step limit, and nothing
// catches its way past it: loops, catch-and-retry, recursion through catches,
// generators, threads, and script callbacks of natives.
TEST_F(Vm, StepLimitEndsEveryEndlessRun) {
  const char* endless[] = {
      "while (true) {}",
      "for (;;) try { while (1); } catch (e) {}",
      "function f() { try { while (1); } catch (e) { return f(); } } f();",
      "function g() { while (1) yield 1; } foreach (x in g()) {}",
      "local t = newthread(function() { while (1); }); t.call();",
      "local t = newthread(function() { while (1) suspend(1); }); t.call(); while (1) t.wakeup();",
      "[3, 1, 2].sort(function(a, b) { for (;;); });",
      "do { try { throw 1; } catch (e) {} } while (1);",
  };
  for (const char* src : endless) {
    sq_setsteplimit(v, 10000);
    EXPECT_EQ(Run(src).rfind("step limit exceeded", 0), 0u) << src;
    EXPECT_EQ(sq_getstepsleft(v), 0) << src;
  }
  // A new limit lets scripts run again; a short run spends part of it.
  sq_setsteplimit(v, 10000);
  EXPECT_EQ(Run("local n = 0; for (local i = 0; i < 100; ++i) n += i; x <- n;"), "");
  const SQInteger left = sq_getstepsleft(v);
  EXPECT_GT(left, 10000 - 1000);
  EXPECT_LT(left, 10000 - 300);
  sq_setsteplimit(v, -1);
  EXPECT_EQ(sq_getstepsleft(v), -1);
  EXPECT_EQ(Run("for (local i = 0; i < 200000; ++i) {}"), "");
}

// The limit and the debug hook share the per-instruction path: both work at once,
// and the hook's own instructions count.
TEST_F(Vm, StepLimitWithADebugHook) {
  sq_enabledebuginfo(v, SQTrue);  // line events come from code compiled with debug information
  EXPECT_EQ(Run("lines <- 0; setdebughook(function(ev, src, line, fn) { if (ev == 'l') ::lines++; });"), "");
  sq_setsteplimit(v, 5000);
  EXPECT_EQ(Run("local a = 1;\nwhile (a) {\n a = 2;\n}").rfind("step limit exceeded", 0), 0u);
  sq_setsteplimit(v, -1);
  EXPECT_EQ(Run("setdebughook(null);"), "");
  sq_pushroottable(v);
  sq_pushstring(v, "lines", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  SQInteger lines = 0;
  sq_getinteger(v, -1, &lines);
  sq_pop(v, 2);
  EXPECT_GT(lines, 100);
  EXPECT_LT(lines, 5000);
}

TEST_F(Vm, NullPrintFunctionPrintsNothing) {
  sq_setprintfunc(v, nullptr, nullptr);
  EXPECT_EQ(Run("print(\"quiet\"); error(\"quiet\");"), "");
  EXPECT_EQ(g_out, "");
}

}  // namespace
