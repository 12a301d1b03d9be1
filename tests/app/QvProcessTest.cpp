// Starts the real program headless and closes it the way a desktop or a terminal does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  std::string errorFile;
  int status = -1;
};

class QvProcess : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qv-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }

  void TearDown() override {
    for (Child& child : children_) {
      if (child.status == -1 && child.pid > 0) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, nullptr, 0);
      }
    }
    std::system(("rm -rf " + directory_).c_str());
  }

  // Starts the game with its standard error in a file; the lock lives in this test's folder.
  Child& Start(const std::string& name, std::string program = QV_GAME_PATH) {
    Child& child = children_.emplace_back();
    child.errorFile = directory_ + "/" + name + ".err";
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("SDL_VIDEODRIVER=", 0) == 0) continue;
      if (entry.rfind("LSAN_OPTIONS=", 0) == 0) continue;
      variables.push_back(entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + directory_);
    variables.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" QV_LSAN_SUPPRESSIONS);
    variables.push_back("SDL_VIDEODRIVER=offscreen");
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, child.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char* argv[] = {program.data(), nullptr};
    const int error = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0) << program;
    return child;
  }

  // The program takes SIGTERM once its start-up checks have passed and the close
  // path is in place; before that a signal would just kill it.
  static bool WaitUntilCatchingTerm(const Child& child) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream status("/proc/" + std::to_string(child.pid) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
          const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
          if ((caught & (1ull << (SIGTERM - 1))) != 0) return true;
        }
      }
      if (waitpid(child.pid, nullptr, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static bool WaitForExit(Child& child) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
        child.status = status;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  const std::string& Directory() const { return directory_; }

  static bool StillRunning(const Child& child) { return waitpid(child.pid, nullptr, WNOHANG) == 0; }

  static std::string ErrorText(const Child& child) {
    std::ifstream file(child.errorFile);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static void ExpectCleanClose(const Child& child) {
    ASSERT_TRUE(WIFEXITED(child.status)) << ErrorText(child);
    EXPECT_EQ(WEXITSTATUS(child.status), 0) << ErrorText(child);
    const std::string errors = ErrorText(child);
    EXPECT_NE(errors.find("OnClose\nOnDestroy\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("did not stop"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  }

 private:
  std::string directory_;
  std::deque<Child> children_;  // a deque: tests hold references to its elements
};

TEST_F(QvProcess, RunsHeadlessAndClosesOnTerminationSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child& game = Start("game" + std::to_string(signal));
    ASSERT_TRUE(WaitUntilCatchingTerm(game)) << ErrorText(game);
    ASSERT_EQ(kill(game.pid, signal), 0);
    ASSERT_TRUE(WaitForExit(game));
    ExpectCleanClose(game);
  }
}

// The program on the demo package beside it: three seconds of the game headless
// (the logo into the title), then a clean close. Standard error holds the close
// path's two lines and nothing else: no box's text, no file that failed to load,
// no sanitizer report.
TEST_F(QvProcess, PlaysItsPackageForThreeSecondsAndClosesWithNothingOnStandardError) {
  Child& game = Start("play");
  ASSERT_TRUE(WaitUntilCatchingTerm(game)) << ErrorText(game);
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(StillRunning(game)) << ErrorText(game);
  ASSERT_EQ(kill(game.pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForExit(game));
  ExpectCleanClose(game);
  EXPECT_EQ(ErrorText(game), "OnClose\nOnDestroy\n");
}

TEST_F(QvProcess, SecondInstanceIsRefusedAndTheFirstKeepsRunning) {
  Child& first = Start("first");
  ASSERT_TRUE(WaitUntilCatchingTerm(first)) << ErrorText(first);

  Child& second = Start("second");
  ASSERT_TRUE(WaitForExit(second));
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 1);
  EXPECT_NE(ErrorText(second).find("[Error] 「ゲーム本体」が既に起動しています。"), std::string::npos)
      << ErrorText(second);

  EXPECT_TRUE(StillRunning(first));
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForExit(first));
  ExpectCleanClose(first);
}

TEST_F(QvProcess, RefusesToStartWithoutTheMainPackageBesideIt) {
  // The program looks for its packages in its own folder, so a copy of it in an
  // empty folder has none.
  const std::string copy = Directory() + "/qv";
  ASSERT_EQ(std::system(("cp '" + std::string(QV_GAME_PATH) + "' '" + copy + "'").c_str()), 0);
  Child& game = Start("nopackage", copy);
  ASSERT_TRUE(WaitForExit(game));
  ASSERT_TRUE(WIFEXITED(game.status));
  EXPECT_EQ(WEXITSTATUS(game.status), 1);
  EXPECT_NE(ErrorText(game).find("[エラー] ゲームスレッドの起動に失敗"), std::string::npos) << ErrorText(game);
}

}  // namespace
