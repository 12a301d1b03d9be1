// Each cases/NAME.nut runs with the standard libraries and must print
// cases/NAME.out. The round trip compiles every conformance script (these and
// the language's own), writes it as a compiled script, reads it back and runs
// it: the output must equal that of the source.
#include <gtest/gtest.h>

#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

const std::filesystem::path kCases = "cases";
const std::filesystem::path kLanguageCases = "../squirrel/cases";

class StdlibConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(StdlibConformance, PrintsExpectedOutput) {
  std::string src = ReadFile(kCases / (GetParam() + ".nut"));
  std::string expected = ReadFile(kCases / (GetParam() + ".out"));
  Vm vm;
  EXPECT_EQ(vm.Run(src, GetParam() + ".nut"), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StdlibConformance, ::testing::ValuesIn(CaseNames(kCases)),
                         [](const auto& info) { return info.param; });

struct RoundTripCase {
  std::filesystem::path dir;
  std::string name;
};

std::vector<RoundTripCase> AllCases() {
  std::vector<RoundTripCase> all;
  for (auto& n : CaseNames(kCases)) all.push_back({kCases, n});
  for (auto& n : CaseNames(kLanguageCases)) all.push_back({kLanguageCases, n});
  return all;
}

class CompiledRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CompiledRoundTrip, RunsLikeTheSource) {
  std::string src = ReadFile(GetParam().dir / (GetParam().name + ".nut"));
  std::string name = GetParam().name + ".nut";
  std::string fromSource;
  {
    Vm vm;
    fromSource = vm.Run(src, name);
  }
  // Compiling declares the script's constants in the VM's constant table,
  // which a script may read at run time; the compiled form is therefore run
  // in the VM that compiled it, as a program that compiles and saves would.
  Vm vm;
  std::string bytes = vm.CompileToBytes(src, name);
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ((unsigned char)bytes[0], 0xFA);
  ASSERT_EQ((unsigned char)bytes[1], 0xFA);
  EXPECT_EQ(vm.RunBytes(bytes), fromSource);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompiledRoundTrip, ::testing::ValuesIn(AllCases()), [](const auto& info) {
  return (info.param.dir == kCases ? std::string("stdlib_") : std::string("language_")) + info.param.name;
});

}  // namespace
