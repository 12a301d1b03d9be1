#include "platform/host/window/Process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

// The lock is the taking process's alone: a child process (each box runs in one) holds none of
// it, so a child left running after its parent ended keeps no later start out.
TEST_F(ProcessTest, AForkedChildOutlivingTheHolderKeepsNoLock) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (!host::Process::AcquireSingleInstanceLock("qv-test-lock")) _exit(1);
    const pid_t left = fork();
    if (left == 0) {
      // Also refused here while the holder lives: the child is another process.
      const char taken = host::Process::AcquireSingleInstanceLock("qv-test-lock") ? 'y' : 'n';
      if (write(pipeEnds[1], &taken, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    // The child's answer first, then its id for the test.
    char taken = 0;
    const bool refused = left > 0 && read(pipeEnds[0], &taken, 1) == 1 && taken == 'n';
    _exit(write(pipeEnds[1], &left, sizeof left) == sizeof left && refused ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  pid_t left = 0;
  ASSERT_EQ(read(pipeEnds[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the holder did not take the lock, or its child did";
  // The holder is gone; its child still runs with the lock file open.
  EXPECT_EQ(kill(left, 0), 0);
  EXPECT_TRUE(host::Process::AcquireSingleInstanceLock("qv-test-lock"));
  kill(left, SIGKILL);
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

using host::Process::ThreadPriority;

// What the first thread of a process at niceness `base` whose niceness limit
// (RLIMIT_NICE) is `limit` reaches for `priority` without the privilege to pass
// that limit. -1 when the child cannot set that up (raising the hard limit needs
// a privilege of its own). Runs in a child process, because privileges given up
// cannot be taken back.
int ReachedWithoutPrivilege(int base, rlim_t limit, ThreadPriority priority) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    if (setpriority(PRIO_PROCESS, 0, base) != 0) _exit(100);
    const rlimit niceLimit{limit, limit};
    if (setrlimit(RLIMIT_NICE, &niceLimit) != 0) _exit(101);
    if (geteuid() == 0 && setuid(65534) != 0) _exit(101);
    const int reached = host::Process::SetCurrentThreadPriority(priority);
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, 0);
    _exit(errno == 0 && now == reached ? reached + 20 : 102);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  if (WEXITSTATUS(status) == 101) return -1;
  return WEXITSTATUS(status) - 20;
}

struct PriorityCase {
  rlim_t limit;
  ThreadPriority priority;
  int reached;
};

// From niceness 10: a limit of L lets a thread go up to 20 - L, no further. The
// cases that need a limit above the hard one run only where the process may set it.
void ExpectReachedWithoutPrivilege(const std::vector<PriorityCase>& cases) {
  std::string notSetUp;
  for (const PriorityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", priority " << static_cast<int>(c.priority));
    const int reached = ReachedWithoutPrivilege(10, c.limit, c.priority);
    if (reached == -1) {
      notSetUp += ' ';
      notSetUp += std::to_string(c.limit);
      continue;
    }
    EXPECT_EQ(reached, c.reached);
  }
  if (!notSetUp.empty()) GTEST_SKIP() << "this process cannot set the niceness limits" << notSetUp;
}

TEST(ThreadPriority, WithoutPrivilegeOrLimitAThreadStaysWhereItIs) {
  ExpectReachedWithoutPrivilege({{0, ThreadPriority::Highest, 10},
                                 {0, ThreadPriority::TimeCritical, 10},
                                 {0, ThreadPriority::AboveNormal, 10},
                                 {0, ThreadPriority::Idle, 19}});
}

TEST(ThreadPriority, WithoutPrivilegeAThreadGoesAsHighAsTheNicenessLimitAllows) {
  ExpectReachedWithoutPrivilege({{11, ThreadPriority::Highest, 9},
                                 {11, ThreadPriority::TimeCritical, 9},
                                 {13, ThreadPriority::Highest, 8},
                                 {13, ThreadPriority::TimeCritical, 7},
                                 {13, ThreadPriority::AboveNormal, 9},
                                 {13, ThreadPriority::Normal, 10},
                                 {RLIM_INFINITY, ThreadPriority::TimeCritical, -20}});
}

TEST(ThreadPriority, AThreadRaisesItselfOnlyAndStaysWithinTheSteps) {
  errno = 0;
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  ASSERT_EQ(errno, 0);
  int highest = 0;
  int measured = 0;
  std::thread([&] {
    highest = host::Process::SetCurrentThreadPriority(ThreadPriority::Highest);
    measured = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  }).join();
  EXPECT_EQ(measured, highest);
  EXPECT_LE(highest, base);
  EXPECT_GE(highest, std::max(base - 2, -20));
  errno = 0;
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())), base) << "the process keeps its own";
}

}  // namespace
