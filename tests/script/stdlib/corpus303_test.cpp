// Programs compiled by Squirrel 3.0.3 run here from their streams, with and without line
// instructions, and print what 3.0.3 printed for them. The functions they leave behind describe
// themselves (getinfos) and report errors (function, source, line, locals) as the same source
// compiled here does.
#include <gtest/gtest.h>

#include "tests/script/Stream303.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

const std::filesystem::path kCorpus = stream303::Corpus303Dir();

// The two streams of every program: with line instructions and without.
const char* const kStreamKinds[] = {".cnut", ".nodebug.cnut"};

TEST(Bytecode303Corpus, EveryProgramPrintsWhat303PrintedFromSourceAndBothStreams) {
  const std::vector<std::string> names = CaseNames(kCorpus);
  ASSERT_GE(names.size(), 20u) << kCorpus;
  for (const std::string& name : names) {
    const std::string expected = ReadFile(kCorpus / (name + ".expected"));
    ASSERT_FALSE(expected.empty()) << name;
    {
      SCOPED_TRACE(name + ".nut");
      Vm vm;
      EXPECT_EQ(vm.Run(ReadFile(kCorpus / (name + ".nut")), name + ".nut"), expected);
      EXPECT_EQ(Err(), "");
    }
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(name + kind);
      const std::string bytes = ReadFile(kCorpus / (name + kind));
      ASSERT_EQ(bytes.substr(0, 6), std::string("\xFA\xFARIQS", 6));
      Vm vm;
      EXPECT_EQ(vm.RunBytes(bytes), expected);
      EXPECT_EQ(Err(), "");
      EXPECT_EQ(sq_gettop(vm.get()), 0);
    }
  }
}

// What the program's top-level functions say of themselves: name, source, parameters, the
// kinds of their default values and whether they take varargs; sorted by slot name.
const char* const kDescribeFunctions = R"nut(
local out = [];
foreach (slot, f in getroottable()) {
  if (typeof f != "function") continue;
  local i = f.getinfos();
  if (i.native) continue;
  local line = slot + ": " + i.name + " " + i.src + " (" + i.parameters.reduce(@(a, b) a + "," + b) + ")";
  foreach (d in i.defparams) line += " " + typeof d;
  out.append(line + " varargs " + i.varargs);
}
out.sort();
return out.reduce(@(a, b) a + "\n" + b);
)nut";

std::string Describe(Vm& vm) {
  if (!vm.Compile(kDescribeFunctions, "describe")) return "describe does not compile";
  sq_pushroottable(vm.get());
  if (SQ_FAILED(sq_call(vm.get(), 1, SQTrue, SQFalse))) return "describe fails";
  const SQChar* s = "";
  sq_getstring(vm.get(), -1, &s);
  std::string text = s;
  sq_pop(vm.get(), 2);
  return text;
}

TEST(Bytecode303Corpus, FunctionsDescribeThemselvesAsTheirSourceDoes) {
  for (const std::string& name : CaseNames(kCorpus)) {
    Vm source;
    source.Run(ReadFile(kCorpus / (name + ".nut")), name + ".nut");
    const std::string expected = Describe(source);
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(name + kind);
      Vm vm;
      vm.RunBytes(ReadFile(kCorpus / (name + kind)));
      EXPECT_EQ(Describe(vm), expected);
    }
  }
}

// Every frame at the moment of an error: function, source, line and the locals it lists, with
// their values.
std::string& Trace() {
  static std::string trace;
  return trace;
}

SQInteger RecordFrames(HSQUIRRELVM v) {
  SQStackInfos si;
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level) {
    Trace() += std::string(si.funcname ? si.funcname : "?") + " " + (si.source ? si.source : "?") + ":" +
               std::to_string(si.line);
    for (SQUnsignedInteger idx = 0;; ++idx) {
      const SQChar* local = sq_getlocal(v, SQUnsignedInteger(level), idx);
      if (!local) break;
      // Objects print with their addresses: only scalars show their values.
      const SQObjectType type = sq_gettype(v, -1);
      const bool scalar =
          type == OT_NULL || type == OT_INTEGER || type == OT_FLOAT || type == OT_BOOL || type == OT_STRING;
      const SQChar* value = "?";
      if (scalar && SQ_SUCCEEDED(sq_tostring(v, -1))) sq_getstring(v, -1, &value);
      Trace() += std::string(" ") + local + "=" + value;
      sq_pop(v, scalar ? 2 : 1);
    }
    Trace() += "\n";
  }
  return 0;
}

// Runs the program, then call with the error handler recording the frames.
std::string FramesAtError(Vm& vm, const std::string& call) {
  sq_newclosure(vm.get(), RecordFrames, 0);
  sq_seterrorhandler(vm.get());
  Trace().clear();
  if (!vm.Compile(call, "call")) return "call does not compile";
  sq_pushroottable(vm.get());
  if (SQ_SUCCEEDED(sq_call(vm.get(), 1, SQFalse, SQTrue))) Trace() += "no error";
  sq_settop(vm.get(), 0);
  return Trace();
}

TEST(Bytecode303Corpus, ErrorsReportTheFramesTheSourceReports) {
  struct Case {
    const char* program;
    const char* call;
    const char* top;  // the erring frame's function, source and line
  } cases[] = {
      // A throw three calls deep into recursion.
      {"exceptions", "depth(2);", "depth exceptions.nut:33"},
      // A throw from a switch case.
      {"exceptions", "thrower(1);", "thrower exceptions.nut:5"},
      // A comparison error inside an expression with a tail position.
      {"functions", "fib(\"x\");", "fib functions.nut:40"},
      // An error in a generator's body, reached by resume.
      {"generators", "local g = range(0, \"z\"); resume g;", "range generators.nut:3"},
      // A method reached through two base calls.
      {"classes", "Rect(\"r\", 3, null).describe();", "area classes.nut:15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + ": " + c.call);
    Vm source;
    source.Run(ReadFile(kCorpus / (std::string(c.program) + ".nut")), std::string(c.program) + ".nut");
    const std::string expected = FramesAtError(source, c.call);
    EXPECT_EQ(expected.rfind(c.top, 0), 0u) << expected;
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(kind);
      Vm vm;
      vm.RunBytes(ReadFile(kCorpus / (std::string(c.program) + kind)));
      EXPECT_EQ(FramesAtError(vm, c.call), expected);
    }
  }
}

std::string& Events() {
  static std::string events;
  return events;
}

// Hears the calls and returns ('c', 'r') with the function's name.
SQInteger RecordCallsAndReturns(HSQUIRRELVM v) {
  SQInteger type = 0;
  const SQChar* fn = nullptr;
  sq_getinteger(v, 2, &type);
  if (type == 'l') return 0;
  if (sq_gettype(v, 5) != OT_STRING || SQ_FAILED(sq_getstring(v, 5, &fn))) fn = "?";
  Events() += (char)type;
  Events() += fn;
  Events() += ' ';
  return 0;
}

// What hook records of a run of source (compiled as vm is set up to) or of a stream.
std::string HookEvents(Vm& vm, SQFUNCTION hook, const std::string& program, const std::string& bytes) {
  sq_newclosure(vm.get(), hook, 0);
  sq_setdebughook(vm.get());
  Events().clear();
  if (bytes.empty())
    vm.Run(ReadFile(kCorpus / (program + ".nut")), program + ".nut");
  else
    vm.RunBytes(bytes);
  sq_pushnull(vm.get());
  sq_setdebughook(vm.get());
  return Events();
}

// A debug hook hears the same calls and returns from a program's streams as from its
// source: tail calls where the source makes them, generators made and resumed.
TEST(Bytecode303Corpus, DebugHookHearsTheCallsAndReturnsOfTheSource) {
  for (const std::string& name : CaseNames(kCorpus)) {
    Vm source;
    const std::string expected = HookEvents(source, RecordCallsAndReturns, name, "");
    ASSERT_FALSE(expected.empty()) << name;
    if (name == "generators") {
      // `bare` made, then resumed twice
      EXPECT_NE(expected.find("rrange cbare rbare cbare rbare cbare rbare cfibgen"), std::string::npos) << expected;
    }
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(name + kind);
      Vm vm;
      EXPECT_EQ(HookEvents(vm, RecordCallsAndReturns, name, ReadFile(kCorpus / (name + kind))), expected);
    }
  }
}

// Hears each call with the locals its caller lists there, names and scalar values.
SQInteger RecordCallersLocals(HSQUIRRELVM v) {
  SQInteger type = 0;
  sq_getinteger(v, 2, &type);
  if (type != 'c') return 0;
  AppendCallersLocals(v, Events(), true);
  return 0;
}

// At every call, the caller lists the locals 3.0.3 lists: its list from 3.0.3's streams and the
// one compiled here, through this engine's own stream too, name the same locals in one order.
TEST(Bytecode303Corpus, CallersListTheLocalsTheirSourceLists) {
  const auto listings = [](Vm& vm, const std::string& program, const std::string& bytes) {
    return HookEvents(vm, RecordCallersLocals, program, bytes);
  };
  for (const std::string& name : CaseNames(kCorpus)) {
    SCOPED_TRACE(name);
    Vm source;
    const std::string expected = listings(source, name, "");
    Vm writer;
    const std::string own = writer.CompileToBytes(ReadFile(kCorpus / (name + ".nut")), name + ".nut");
    ASSERT_FALSE(own.empty());
    Vm ownrun;
    EXPECT_EQ(listings(ownrun, name, own), expected);
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(kind);
      Vm vm;
      EXPECT_EQ(listings(vm, name, ReadFile(kCorpus / (name + kind))), expected);
    }
  }
}

// Hears every event with its line and the function's name.
SQInteger RecordLines(HSQUIRRELVM v) {
  SQInteger type = 0, line = 0;
  const SQChar* fn = nullptr;
  sq_getinteger(v, 2, &type);
  sq_getinteger(v, 4, &line);
  if (sq_gettype(v, 5) != OT_STRING || SQ_FAILED(sq_getstring(v, 5, &fn))) fn = "?";
  Events() += (char)type + std::to_string(line) + ":" + fn + " ";
  return 0;
}

// The events of a run of source (compiled as vm is set up to) or of a stream.
std::string LineEvents(Vm& vm, const std::string& program, const std::string& bytes) {
  return HookEvents(vm, RecordLines, program, bytes);
}

// Each program's events, lines included, are the same from source, from this
// engine's own stream and from 3.0.3's stream, compiled with debug information
// (line events where 3.0.3 put its line instructions) and without (none).
TEST(Bytecode303Corpus, DebugHookHearsTheLinesOf303sStreams) {
  for (const std::string& name : CaseNames(kCorpus)) {
    for (const bool debuginfo : {true, false}) {
      SCOPED_TRACE(name + (debuginfo ? " with debug information" : " without debug information"));
      Vm source;
      sq_enabledebuginfo(source.get(), debuginfo);
      const std::string expected = LineEvents(source, name, "");
      EXPECT_EQ((" " + expected).find(" l") != std::string::npos, debuginfo) << expected;
      Vm writer;
      sq_enabledebuginfo(writer.get(), debuginfo);
      const std::string own = writer.CompileToBytes(ReadFile(kCorpus / (name + ".nut")), name + ".nut");
      ASSERT_FALSE(own.empty());
      Vm ownrun, streamrun;
      EXPECT_EQ(LineEvents(ownrun, name, own), expected);
      EXPECT_EQ(LineEvents(streamrun, name, ReadFile(kCorpus / (name + (debuginfo ? ".cnut" : ".nodebug.cnut")))),
                expected);
    }
  }
}

// The lines unnamed functions (lambdas, and functions given as default values) report for their
// frames when called, as a debug hook sees them; sorted, each once.
const char* const kWatchUnnamed = R"nut(
::unnamedLines <- {};
setdebughook(function(event, src, line, name) {
  if (event == 'c' && name == null) ::unnamedLines[getstackinfos(2).line] <- true;
});
)nut";
const char* const kUnnamedLines = R"nut(
setdebughook(null);
local lines = [];
foreach (line, _ in ::unnamedLines) lines.append(line);
lines.sort();
foreach (line in lines) print(" " + line);
)nut";

TEST(Bytecode303Corpus, UnnamedFunctionsReportTheLinesTheSourceReports) {
  for (const std::string program : {"closures", "tables"}) {
    SCOPED_TRACE(program);
    Vm source;
    source.Run(kWatchUnnamed, "watch");
    source.Run(ReadFile(kCorpus / (program + ".nut")), program + ".nut");
    const std::string expected = source.Run(kUnnamedLines, "lines");
    ASSERT_NE(expected, "");
    EXPECT_EQ((expected + " ").find(" 0 "), std::string::npos) << expected;
    for (const char* kind : kStreamKinds) {
      SCOPED_TRACE(kind);
      Vm vm;
      vm.Run(kWatchUnnamed, "watch");
      vm.RunBytes(ReadFile(kCorpus / (program + kind)));
      EXPECT_EQ(vm.Run(kUnnamedLines, "lines"), expected);
    }
  }
}

// The io library's loaders take 3.0.3 streams; what they load writes back in the engine's own
// format, which loads and runs the same.
TEST(Bytecode303Corpus, LoadfileAndDofileTakeStreams) {
  Vm vm;
  const std::filesystem::path dir = Vm::TmpDir();
  const std::string stream = ReadFile(kCorpus / "dump_example.cnut");
  std::ofstream(dir / "d.cnut", std::ios::binary) << stream;
  std::ofstream(dir / "cut.cnut", std::ios::binary) << stream.substr(0, stream.size() - 9);
  const std::string expected = ReadFile(kCorpus / "dump_example.expected");
  EXPECT_EQ(vm.Run("local f = loadfile(tmpdir + \"/d.cnut\"); f(); print(f.getinfos().src + \"\\n\");"),
            expected + "dump_example.nut\n");
  EXPECT_EQ(vm.Run("print(dofile(tmpdir + \"/d.cnut\") == null);"), expected + "true");
  EXPECT_EQ(vm.Run("writeclosuretofile(tmpdir + \"/own.cnut\", loadfile(tmpdir + \"/d.cnut\"));"
                   "dofile(tmpdir + \"/own.cnut\");"),
            expected);
  EXPECT_EQ(ReadFile(dir / "own.cnut").substr(0, 6), std::string("\xFA\xFAQVBC", 6));
  const std::string refused = vm.Run(
      "foreach (load in [loadfile, dofile]) try { load(tmpdir + \"/cut.cnut\"); print(\"loaded\\n\"); }"
      " catch (e) { print(e + \"\\n\"); }");
  EXPECT_EQ(refused.find("loaded"), std::string::npos) << refused;
  EXPECT_NE(refused.find("the compiled script is invalid"), std::string::npos) << refused;
  for (const char* name : {"d.cnut", "cut.cnut", "own.cnut"}) std::filesystem::remove(dir / name);
}

}  // namespace
