// The sq runner: print to standard output, uncaught errors with the call
// stack to standard error, and the exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result RunSq(const std::string& script, const std::string& args = "") {
  auto dir = std::filesystem::temp_directory_path() / ("sq_runner_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "s.nut") << script;
  std::string cmd = std::string(QV_SQ_BINARY) + " " + (dir / "s.nut").string() + " " + args + " >" +
                    (dir / "out").string() + " 2>" + (dir / "err").string();
  int rc = std::system(cmd.c_str());
  Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, Slurp(dir / "out"), Slurp(dir / "err")};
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

}  // namespace
