// The sq runner: print to standard output, uncaught errors with the call
// stack to standard error, and the exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/script/SqTool.h"
#include "tests/script/Stream303.h"

namespace {

using Result = sqtool::Run;
using sqtool::Slurp;

// Words split at spaces, as a shell would for these arguments.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Runs sq on a file holding these bytes (source or compiled).
Result RunSq(const std::string& script, const std::string& args = "") {
  auto dir = std::filesystem::temp_directory_path() / ("sq_runner_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "s.nut", std::ios::binary) << script;
  std::vector<std::string> argv = Words(args);
  argv.insert(argv.begin(), "s.nut");
  Result r = sqtool::RunIn(dir, argv);
  std::filesystem::remove_all(dir);
  return r;
}

TEST(SqRunner, PrintsAndPassesArguments) {
  Result r = RunSq("print(\"hi \" + vargv[0] + \" \" + vargv.len());", "one two");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hi one 2");
}

TEST(SqRunner, UncaughtErrorReportsCallStackAndFails) {
  Result r = RunSq("function inner() {\n  throw \"bad thing\";\n}\ninner();\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bad thing"), std::string::npos);
  EXPECT_NE(r.err.find("inner"), std::string::npos);
  EXPECT_NE(r.err.find("line [2]"), std::string::npos);
}

TEST(SqRunner, CompileErrorReportsPositionAndFails) {
  Result r = RunSq("local x = 1;\nlocal = 2;\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("line = (2)"), std::string::npos);
}

TEST(SqRunner, CompiledFileRunsLikeItsSource) {
  auto dir = std::filesystem::temp_directory_path() / ("sq_compile_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "s.nut") << "local t = [1, 2, 3];\nprint(t.len() + \" \" + vargv[0]);";
  const std::string sq = QV_SQ_BINARY;
  const std::string compile = sq + " -c " + (dir / "s.nut").string() + " -o " + (dir / "s.cnut").string();
  ASSERT_EQ(std::system(compile.c_str()), 0);
  std::ifstream compiled(dir / "s.cnut", std::ios::binary);
  char magic[2] = {};
  compiled.read(magic, 2);
  EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFA);
  EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xFA);
  const std::string run = sq + " " + (dir / "s.cnut").string() + " x >" + (dir / "out").string();
  EXPECT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(Slurp(dir / "out"), "3 x");
  std::filesystem::remove_all(dir);
}

// Options come before the file, in any order: -d compiles with debug information (the line
// events of a run and of a written stream), -c writes a stream (-o names it, out.cnut by
// default), -v and -h print and exit.
TEST(SqRunner, TakesItsOptionsInAnyOrderBeforeTheFile) {
  auto dir = std::filesystem::temp_directory_path() / ("sq_options_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "s.nut") << "local n = 0;\nsetdebughook(function(t, s, l, f) { if (t == 'l') n++; });\n"
                                  "function f() {\n  return 1;\n}\nf();\nsetdebughook(null);\n"
                                  "print(n > 0 ? \"lines\" : \"none\");\n";
  std::string err;
  auto run = [&](const std::string& args) {
    const Result r = sqtool::RunIn(dir, Words(args));
    err = r.err;
    return std::to_string(r.status) + " " + r.out;
  };
  EXPECT_EQ(run("s.nut"), "0 none");
  EXPECT_EQ(run("-d s.nut"), "0 lines");
  EXPECT_EQ(run("-c -o d.cnut -d s.nut"), "0 ");
  EXPECT_EQ(run("d.cnut"), "0 lines");
  EXPECT_EQ(run("-d -c s.nut"), "0 ");
  EXPECT_EQ(run("out.cnut"), "0 lines");
  EXPECT_EQ(run("-c s.nut -o plain.cnut"), "0 ");
  EXPECT_EQ(run("plain.cnut"), "0 none");
  EXPECT_EQ(run("-v").rfind("0 Squirrel", 0), 0u);
  EXPECT_EQ(run("-h").rfind("0 usage: sq", 0), 0u);
  EXPECT_EQ(run("-x s.nut"), "2 ");
  EXPECT_NE(err.find("usage: sq"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(SqRunner, RunsAStreamCompiledBy303) {
  const std::string dir = stream303::Corpus303Dir();
  for (const char* kind : {".cnut", ".nodebug.cnut"}) {
    Result r = RunSq(Slurp(dir + "/dump_example" + kind));
    EXPECT_EQ(r.status, 0) << kind << r.err;
    EXPECT_EQ(r.out, Slurp(dir + "/dump_example.expected")) << kind;
    EXPECT_EQ(r.err, "") << kind;
  }
}

// Errors raised where a call is refused are reported like any other uncaught error.
TEST(SqRunner, ErrorsRefusedAtACallAreReported) {
  // The handler still has room to run at the depth limit.
  Result r = RunSq("function f(x) { return 1 + f(x); }\nprint(\"start\\n\");\nf(1);\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "start\n");
  EXPECT_EQ(r.err.rfind("\nAN ERROR HAS OCCURED [stack overflow]\n\nCALLSTACK\n*FUNCTION [f] ", 0), 0u)
      << r.err.substr(0, 200);
  const std::string bottom = "s.nut line [3]\n";  // main's frame, below every f
  EXPECT_NE(r.err.find("*FUNCTION [main] "), std::string::npos);
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), bottom.size())), bottom);
  // A 3.0.3 stream whose main takes `vargv` without the varargs flag (the last field before the
  // end tag): sq's one argument is refused before the main runs.
  std::string stream = Slurp(stream303::Corpus303Dir() + "/dump_example.cnut");
  ASSERT_EQ(stream.substr(stream.size() - 8, 4), std::string("\1\0\0\0", 4));
  stream.replace(stream.size() - 8, 4, std::string(4, '\0'));
  r = RunSq(stream);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\nAN ERROR HAS OCCURED [wrong number of parameters]\n\nCALLSTACK\n");
}

// A file that does not load says why once, on standard error, and the status is 1.
TEST(SqRunner, AFileThatDoesNotLoadSaysWhy) {
  const std::string stream303 = Slurp(stream303::Corpus303Dir() + "/dump_example.cnut");
  struct Case {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"3.0.3 stream cut short", stream303.substr(0, stream303.size() / 2), "the compiled script is invalid"},
      {"3.0.3 stream with another integer size",
       stream303.substr(0, 10) + std::string("\x08\0\0\0", 4) + stream303.substr(14), "the compiled script is invalid"},
      {"source that starts FA FA", "\xFA\xFAprint(1);", "the compiled script"},
      {"the two marker bytes alone", "\xFA\xFA", "the compiled script"},
      {"syntax error", "local x = 1;\nlocal = 2;\n", "line = (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunSq(c.bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // One line: the reason, not the compiler's report again.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The compiler mode refuses them the same way and writes nothing.
  auto dir = std::filesystem::temp_directory_path() / ("sq_refuse_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "cut.cnut", std::ios::binary) << cases[0].bytes;
  const std::string compile = std::string(QV_SQ_BINARY) + " -c " + (dir / "cut.cnut").string() + " -o " +
                              (dir / "out.cnut").string() + " 2>" + (dir / "err").string();
  const int rc = std::system(compile.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
  EXPECT_NE(Slurp(dir / "err").find("sq: cannot load"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "out.cnut"));
  std::filesystem::remove_all(dir);
}

TEST(SqRunner, MissingFileIsAnError) {
  const std::string cmd = std::string(QV_SQ_BINARY) + " /nonexistent/none.nut 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0);
}

}  // namespace
