// Generated programs (fixtures/bytecode303/generated, see its README) print what Squirrel 3.0.3
// printed for them, from source and from both of 3.0.3's streams (with and without line
// instructions). One test per program, so ctest runs them side by side.
#include <gtest/gtest.h>

#include <map>

#include "tests/script/Stream303.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

const std::filesystem::path kGenerated = std::filesystem::path(stream303::Corpus303Dir()) / "generated";

// The forms of each program: the source, 3.0.3's stream and the same with line instructions.
const char* const kForms[] = {".nut", ".cnut", ".d.cnut"};

// Runs known to print something else, by program and form, with the cause. A run listed here
// must still differ, so that whoever fixes it takes it off the list.
const std::map<std::string, std::string> kKnownFailures = {
    // The compiler reads the target of `a[0] -= a[0]--` before the right side changes it.
    {"p221.nut", "compound assignment to an element changed by its own right side"},
};

class Generated303 : public testing::TestWithParam<std::string> {};

TEST_P(Generated303, PrintsWhat303PrintedFromSourceAndBothStreams) {
  const std::string name = GetParam();
  const std::string expected = ReadFile(kGenerated / (name + ".expected"));
  ASSERT_FALSE(expected.empty()) << name;
  for (const char* form : kForms) {
    const std::string file = name + form;
    SCOPED_TRACE(file);
    const std::string bytes = ReadFile(kGenerated / file);
    ASSERT_FALSE(bytes.empty());
    Vm vm;
    const bool source = std::string(form) == ".nut";
    if (!source) ASSERT_EQ(bytes.substr(0, 6), std::string("\xFA\xFARIQS", 6));
    const std::string out = source ? vm.Run(bytes, file) : vm.RunBytes(bytes);
    const auto known = kKnownFailures.find(file);
    if (known != kKnownFailures.end()) {
      EXPECT_NE(out, expected) << file << " now agrees: take it off kKnownFailures (" << known->second << ")";
      continue;
    }
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(sq_gettop(vm.get()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, Generated303, testing::ValuesIn(CaseNames(kGenerated)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The whole corpus is there: a missing folder must not pass as no tests.
TEST(Generated303Corpus, HoldsEveryProgram) { EXPECT_EQ(CaseNames(kGenerated).size(), 289u) << kGenerated; }

}  // namespace
