// Generated programs (fixtures/bytecode303/generated, see its README) print what Squirrel 3.0.3
// printed for them, from source and from both of 3.0.3's streams (with and without line
// instructions), and from the stream this project's own compiler writes for the source. One test
// per program, so ctest runs them side by side.
#include <gtest/gtest.h>

#include "tests/script/Stream303.h"
#include "tests/script/stdlib/ScriptRunner.h"

namespace {

using namespace stdlibtest;

const std::filesystem::path kGenerated = std::filesystem::path(stream303::Corpus303Dir()) / "generated";

// The forms of each program: the source, 3.0.3's stream and the same with line instructions.
const char* const kForms[] = {".nut", ".cnut", ".d.cnut"};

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
    EXPECT_EQ(out, expected);
    EXPECT_EQ(Err(), "");
    EXPECT_EQ(sq_gettop(vm.get()), 0);
  }
  // The stream written here for the same source loads back and runs alike.
  SCOPED_TRACE(name + ".nut written and read back");
  Vm writer;
  const std::string written = writer.CompileToBytes(ReadFile(kGenerated / (name + ".nut")), name + ".nut");
  ASSERT_FALSE(written.empty());
  Vm vm;
  EXPECT_EQ(vm.RunBytes(written), expected);
  EXPECT_EQ(Err(), "");
}

// The names of the locals each call's caller lists (values aside: where 3.0.3 leaves a dead
// register stale, its stream shows the stale value).
std::string g_callers;
SQInteger RecordCallersLocalNames(HSQUIRRELVM v) {
  SQInteger type = 0;
  sq_getinteger(v, 2, &type);
  if (type != 'c') return 0;
  AppendCallersLocals(v, g_callers, false);
  return 0;
}

TEST_P(Generated303, CallersListTheLocalsTheirSourceLists) {
  const std::string name = GetParam();
  auto listing = [&](const char* form) {
    const std::string file = name + form, bytes = ReadFile(kGenerated / file);
    Vm vm;
    sq_newclosure(vm.get(), RecordCallersLocalNames, 0);
    sq_setdebughook(vm.get());
    g_callers.clear();
    if (std::string(form) == ".nut")
      vm.Run(bytes, file);
    else
      vm.RunBytes(bytes);
    return g_callers;
  };
  const std::string expected = listing(".nut");
  for (const char* form : {".cnut", ".d.cnut"}) EXPECT_EQ(listing(form), expected) << name + form;
}

INSTANTIATE_TEST_SUITE_P(Programs, Generated303, testing::ValuesIn(CaseNames(kGenerated)),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The whole corpus is there: a missing folder must not pass as no tests.
TEST(Generated303Corpus, HoldsEveryProgram) { EXPECT_EQ(CaseNames(kGenerated).size(), 289u) << kGenerated; }

}  // namespace
