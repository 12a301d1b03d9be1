// Hand-written programs (fixtures/bytecode303/cases303, see its README), each showing one thing a
// script written for Squirrel 3.0.3 relies on, print what 3.0.3 printed for them when the `sq` tool
// runs them: from source, from 3.0.3's streams with and without line instructions, and from the
// streams `sq` itself writes with and without debug information. A program that does not compile
// reports 3.0.3's error on standard error. Each run is a child process working in a scratch copy of
// the program's files, since one program writes a file in its current folder. One test per program,
// so ctest runs them side by side.
#include <unistd.h>

#include "tests/script/SqTool.h"
#include "tests/script/Stream303.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;
namespace fs = std::filesystem;

const fs::path kCases = fs::path(stream303::Corpus303Dir()) / "cases303";

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Where two outputs part: the line number and a few lines of each from there.
std::string DiffHead(const std::string& got, const std::string& expected) {
  const auto g = Lines(got), e = Lines(expected);
  size_t at = 0;
  while (at < g.size() && at < e.size() && g[at] == e[at]) ++at;
  std::string s = "first difference at line " + std::to_string(at + 1) + "\n";
  for (size_t k = at; k < e.size() && k < at + 3; ++k) s += "  expected: " + e[k].substr(0, 160) + "\n";
  for (size_t k = at; k < g.size() && k < at + 3; ++k) s += "  got:      " + g[k].substr(0, 160) + "\n";
  if (at == g.size() && at == e.size()) s += "  (only the last line's end differs)\n";
  return s;
}

// The expected output of a stream: its own file where 3.0.3's output of it differs from the source's.
std::string Expected(const std::string& name, const char* own) {
  const fs::path special = kCases / (name + own);
  return ReadFile(fs::exists(special) ? special : kCases / (name + ".expected"));
}

class Cases303 : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_cases303_" + std::to_string(::getpid()) + "_" + GetParam());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* form : {".nut", ".cnut", ".d.cnut"})
      if (fs::exists(kCases / (GetParam() + form)))
        fs::copy_file(kCases / (GetParam() + form), dir_ / (GetParam() + form));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one form and compares the stream the file's expectation names.
  void Check(const std::string& form, const std::vector<std::string>& args, const std::string& expected,
             bool onStderr = false) {
    const sqtool::Run c = sqtool::RunIn(dir_, args);
    const std::string command = sqtool::CommandLine(args);
    EXPECT_EQ(c.fault, "") << form << ": `" << command << "`\n" << c.err.substr(0, 400);
    const std::string& got = onStderr ? c.err : c.out;
    if (got != expected)
      ADD_FAILURE() << form << ": `" << command << "` " << (onStderr ? "standard error" : "output")
                    << " differs from 3.0.3's; " << DiffHead(got, expected);
  }

  // Compiles the source with `sq` itself, then runs the stream it wrote.
  void CheckOwnStream(const std::string& form, bool debug, const std::string& expected) {
    const std::string name = GetParam(), stream = name + (debug ? ".own.d.cnut" : ".own.cnut");
    std::vector<std::string> args = {"-c", "-o", stream, name + ".nut"};
    if (debug) args.insert(args.begin(), "-d");
    const sqtool::Run compile = sqtool::RunIn(dir_, args);
    const std::string command = sqtool::CommandLine(args);
    if (!fs::exists(dir_ / stream) || compile.fault != "" || compile.err != "") {
      ADD_FAILURE() << form << ": `" << command << "` wrote no stream: " << compile.fault << "\n"
                    << compile.err.substr(0, 400);
      return;
    }
    Check(form, {stream}, expected);
  }

  fs::path dir_;
};

TEST_P(Cases303, PrintWhat303PrintedInEveryForm) {
  const std::string name = GetParam();
  const fs::path compileError = kCases / (name + ".stderr.expected");
  if (fs::exists(compileError)) {
    Check("source", {name + ".nut"}, ReadFile(compileError), true);
    return;
  }
  const std::string plain = Expected(name, ".cnut.expected"), debug = Expected(name, ".d.expected");
  ASSERT_FALSE(plain.empty() || debug.empty()) << name;
  Check("source", {name + ".nut"}, ReadFile(kCases / (name + ".expected")));
  Check("3.0.3 stream", {name + ".cnut"}, plain);
  Check("3.0.3 debug stream", {name + ".d.cnut"}, debug);
  CheckOwnStream("own stream", false, plain);
  CheckOwnStream("own debug stream", true, debug);
}

INSTANTIATE_TEST_SUITE_P(Programs, Cases303, testing::ValuesIn(CaseNames(kCases)),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string id = info.param;
                           for (char& ch : id)
                             if (ch == '-') ch = '_';
                           return id;
                         });

// The whole folder is there: a missing one must not pass as no tests.
TEST(Cases303Folder, HoldsEveryFile) {
  EXPECT_EQ(CaseNames(kCases).size(), 62u) << kCases;
  size_t files = 0;
  if (fs::exists(kCases))
    for ([[maybe_unused]] auto& e : fs::directory_iterator(kCases)) ++files;
  EXPECT_EQ(files, 246u) << kCases;
}

}  // namespace
