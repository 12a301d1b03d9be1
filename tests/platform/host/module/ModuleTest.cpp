// Module names as scripts give them and the shared objects they load.

#include "platform/host/module/Module.h"

#include <gtest/gtest.h>

namespace {

TEST(Module, NamesMapToSharedObjectsWithTheProgramFolderFirst) {
  const std::string here = host::Module::ProgramDirectory();
  ASSERT_FALSE(here.empty());
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
  } cases[] = {
      {"sample.dll", {here + "/sample.so", "sample.so"}},
      {"SAMPLE.DLL", {here + "/SAMPLE.so", "SAMPLE.so"}},
      {"sample", {here + "/sample.so", "sample.so"}},
      {"libm.so.6", {here + "/libm.so.6", "libm.so.6"}},  // another extension stays
      {"plugins\\x.dll", {"plugins/x.so"}},               // a folder: relative to the current one
      {"/abs/dir.v2/x", {"/abs/dir.v2/x.so"}},            // a dot in a folder is no extension
      {"dir\\", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(host::Module::Candidates(c.name), c.candidates) << c.name;
}

TEST(Module, OpensResolvesAndCloses) {
  host::Module module;
  EXPECT_FALSE(module.Open("no_such_module_anywhere.dll"));
  EXPECT_FALSE(module.IsOpen());
  EXPECT_FALSE(module.Error().empty());
  EXPECT_EQ(module.Symbol("cos"), nullptr);

  ASSERT_TRUE(module.Open("libm.so.6")) << module.Error();
  EXPECT_NE(module.Symbol("cos"), nullptr);
  EXPECT_EQ(module.Symbol("no_such_symbol"), nullptr);
  host::Module moved(std::move(module));
  EXPECT_FALSE(module.IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
}

}  // namespace
