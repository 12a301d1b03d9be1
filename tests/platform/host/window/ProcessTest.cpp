#include "platform/host/window/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Each test gets a runtime folder of its own, so no real game or parallel test shares its locks.
struct ProcessTest : testing::Test {
  void SetUp() override {
    char pattern[] = "/tmp/qv-lock-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
  }
  void TearDown() override { std::system(("rm -rf " + directory).c_str()); }
  std::string directory;
};

TEST_F(ProcessTest, TheLockIsHeldForTheLifeOfTheProcess) {
  ASSERT_TRUE(host::Process::AcquireSingleInstanceLock("qv-test-lock"));
  // Another process is refused while this one lives.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(host::Process::AcquireSingleInstanceLock("qv-test-lock") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // A second take in the same process is refused too; another name is free.
  EXPECT_FALSE(host::Process::AcquireSingleInstanceLock("qv-test-lock"));
  EXPECT_TRUE(host::Process::AcquireSingleInstanceLock("qv-test-other"));
}

TEST_F(ProcessTest, AnUnusableLockFolderRefusesRatherThanCrashes) {
  setenv("XDG_RUNTIME_DIR", (directory + "/missing").c_str(), 1);
  EXPECT_FALSE(host::Process::AcquireSingleInstanceLock("qv-test-lock"));
}

TEST(Process, ModulePathAndFolders) {
  const std::string path = host::Process::ModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("host_window"), std::string::npos);
  EXPECT_FALSE(host::Process::IsOnOpticalMedia("/tmp"));
  EXPECT_FALSE(host::Process::IsOnOpticalMedia("/no/such/folder"));
  const std::string before = host::Process::GetCurrentDirectory();
  ASSERT_TRUE(host::Process::SetCurrentDirectory("/tmp"));
  EXPECT_EQ(host::Process::GetCurrentDirectory(), "/tmp");
  host::Process::SetCurrentDirectory(before);
  EXPECT_GE(host::Process::ProcessorCount(), 1u);
}

}  // namespace
