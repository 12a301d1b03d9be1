// The sq runner: print to standard output, uncaught errors with the call
// stack to standard error, and the exit status.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

TEST(SqRunner, MissingFileIsAnError) {
  const std::string cmd = std::string(QV_SQ_BINARY) + " /nonexistent/none.nut 2>/dev/null";
  const int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0);
}

}  // namespace
