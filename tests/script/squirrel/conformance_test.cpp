// Runs every cases/NAME.nut through the C API with a capturing print
// function and compares what it printed with cases/NAME.out.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/squirrel/squirrel.h"

namespace {

// Shared with Capture, which has no user pointer of its own; RunScript clears it before each run,
// so output from one case never leaks into the next.
std::string g_out;

// Both the print and the error print go here, so script errors land in the compared output.
void Capture(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the full length even when it did not fit, so a 5000-character message keeps
  // only its first 4095 characters.
  if (n > 0) g_out.append(buf, (size_t)std::min(n, (int)sizeof buf - 1));
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string RunScript(const std::string& src, const std::string& name) {
  g_out.clear();
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, Capture, Capture);
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), name.c_str(), SQFalse))) {
    // A case expecting a compile failure has exactly this text in its .out file, with no trailing
    // newline.
    g_out += "COMPILE ERROR";
  } else {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse))) {
      sq_getlasterror(v);
      const SQChar* msg = "?";
      // "?" stands in when the error value cannot be turned into a string.
      if (SQ_SUCCEEDED(sq_tostring(v, -1))) sq_getstring(v, -1, &msg);
      g_out += std::string("ERROR: ") + msg + "\n";
    }
  }
  sq_close(v);
  return g_out;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator("cases"))
    if (e.path().extension() == ".nut") names.push_back(e.path().stem().string());
  // Directory order is unspecified, so sorting keeps the list of cases stable.
  std::sort(names.begin(), names.end());
  return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, PrintsExpectedOutput) {
  std::filesystem::path dir = "cases";
  std::string src = ReadFile(dir / (GetParam() + ".nut"));
  std::string expected = ReadFile(dir / (GetParam() + ".out"));
  EXPECT_EQ(RunScript(src, GetParam() + ".nut"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Conformance, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
