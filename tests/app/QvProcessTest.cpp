// Starts the real program headless and closes it the way a desktop or a terminal does.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/support/TestXServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  std::string errorFile;
  mutable int status = -1;  // -1 until reaped

  // Reaps the process if it has ended; true when it has.
  bool Ended() const {
    int code = 0;
    if (status == -1 && waitpid(pid, &code, WNOHANG) == pid) status = code;
    return status != -1;
  }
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

  // Starts the game with its standard error in a file; the lock lives in this test's
  // folder. Without a display it runs on SDL's offscreen driver.
  Child& Start(const std::string& name, std::string program = QV_GAME_PATH, const std::string& display = "") {
    if (display.empty()) return StartWith(name, program, {"SDL_VIDEODRIVER=offscreen"});
    return StartWith(name, program, {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display});
  }

  // The same with `video` as the only settings of the display and video driver,
  // and the leaks in `suppressions` not reported.
  Child& StartWith(const std::string& name, std::string program, const std::vector<std::string>& video,
                   const std::string& suppressions = QV_LSAN_SUPPRESSIONS) {
    Child& child = children_.emplace_back();
    child.errorFile = directory_ + "/" + name + ".err";
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("SDL_VIDEODRIVER=", 0) == 0) continue;
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      if (entry.rfind("LSAN_OPTIONS=", 0) == 0) continue;
      // A setting of `video` takes the place of the test's own.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::any_of(video.begin(), video.end(), [&](const std::string& v) { return v.rfind(name, 0) == 0; }))
        continue;
      variables.push_back(entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + directory_);
    variables.push_back("LSAN_OPTIONS=print_suppressions=0:suppressions=" + suppressions);
    variables.insert(variables.end(), video.begin(), video.end());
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

  // The game on the Wayland compositor listening at `socket` alone, with `settings`.
  Child& StartOnCompositor(const std::string& name, const std::string& socket,
                           const std::vector<std::string>& settings = {}) {
    std::vector<std::string> video = {"WAYLAND_DISPLAY=" + socket};
    if (std::getenv("TSAN_OPTIONS") != nullptr)
      video.push_back("TSAN_OPTIONS=halt_on_error=1 suppressions=" QV_WAYLAND_TSAN_SUPPRESSIONS);
    video.insert(video.end(), settings.begin(), settings.end());
    return StartWith(name, QV_GAME_PATH, video, QV_WAYLAND_LSAN_SUPPRESSIONS);
  }

  // Polls `ready` for up to a minute while the process runs; false when it ends first.
  template <typename Ready>
  static bool WaitWhileRunning(const Child& child, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (ready()) return true;
      if (child.Ended()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Waits until the process has a thread called `name`.
  static bool WaitForThread(const Child& child, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(child.pid) + "/task";
    return WaitWhileRunning(child, [&] {
      DIR* dir = opendir(tasks.c_str());
      if (dir == nullptr) return false;
      bool found = false;
      while (const dirent* task = readdir(dir)) {
        std::string comm;
        std::getline(std::ifstream(tasks + "/" + task->d_name + "/comm"), comm);
        found = found || comm == name;
      }
      closedir(dir);
      return found;
    });
  }

  // The program takes SIGTERM once its start-up checks have passed and the close
  // path is in place; before that a signal would just kill it.
  static bool WaitUntilCatchingTerm(const Child& child) {
    return WaitWhileRunning(child, [&] {
      std::ifstream status("/proc/" + std::to_string(child.pid) + "/status");
      std::string line;
      while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
          const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
          if ((caught & (1ull << (SIGTERM - 1))) != 0) return true;
        }
      }
      return false;
    });
  }

  static bool WaitForExit(Child& child) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (child.Ended()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Ends a round of a loop: a game a failed step left running would keep the
  // single-instance lock from every round after it.
  static void EndRound(Child& child) {
    if (child.Ended()) return;
    kill(child.pid, SIGKILL);
    int code = 0;
    if (waitpid(child.pid, &code, 0) == child.pid) child.status = code;
  }

  const std::string& Directory() const { return directory_; }

  // The process that shows a box for `pid`: its child with the box's arguments (the
  // program started again), 0 while it has none. A sanitizer's symbolizer, which a
  // sanitized program starts the first time it reads a stack, is a child too.
  static pid_t BoxProcessOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    pid_t box = 0;
    while (const dirent* task = readdir(dir)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream children(tasks + "/" + task->d_name + "/children");
      for (pid_t child = 0; box == 0 && children >> child;) {
        if (CommandLine(child).find("--qv-message-box") != std::string::npos) box = child;
      }
    }
    closedir(dir);
    return box;
  }

  // True once the process `pid` is gone (or only waits to be reaped), within a minute.
  static bool WaitUntilGone(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const std::size_t close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  static bool StillRunning(const Child& child) { return !child.Ended(); }

  static std::string CommandLine(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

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

// An X server of the test's own (Xvfb), for the closes only a real display has:
// the window manager's close request and a window destroyed by another client.
class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    if (connection_ != nullptr) XCloseDisplay(connection_);
  }

  // False when there is no Xvfb to start or it does not come up. QV_CLOSE_DISPLAY
  // names a display to use instead (another server, a compositor's Xwayland),
  // which is then never bare or under openbox but as it is.
  bool Start() {
    const char* existing = std::getenv("QV_CLOSE_DISPLAY");
    if (existing != nullptr && *existing != '\0') {
      name_ = existing;
    } else {
      if (!server_.Start("1600x900x24")) return false;
      name_ = server_.Name();
    }
    connection_ = XOpenDisplay(name_.c_str());
    // A request about the game's window just as it goes is refused; no failure here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return connection_ != nullptr;
  }

  const std::string& Name() const { return name_; }
  bool External() const { return server_.Name().empty(); }
  bool StartWindowManager() { return server_.StartWindowManager(); }

  // The desktops a loop runs on: bare and under openbox on a server of its own,
  // only "given" on another one.
  std::vector<std::string> Desktops() const {
    if (External()) return {"given"};
    return {"bare", "openbox"};
  }

  // The top-level window of the process `pid` (by _NET_WM_PID), 0 while it has none.
  // Under a window manager it sits inside the manager's frame.
  ::Window WindowOf(pid_t pid) { return WindowOf(pid, DefaultRootWindow(connection_), 0); }

  ::Window WaitForWindowOf(const Child& game, std::chrono::milliseconds poll = 20ms) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      if (const ::Window window = WindowOf(game.pid)) return window;
      if (game.Ended()) return 0;
      std::this_thread::sleep_for(poll);
    }
    return 0;
  }

  // What a window manager sends when the close box is pressed.
  void RequestClose(::Window window) { testsupport::RequestClose(connection_, window); }

  // What a user answering a box does.
  void PressReturn(::Window window) { testsupport::PressReturn(connection_, window); }

  void Destroy(::Window window) {
    XDestroyWindow(connection_, window);
    XSync(connection_, False);
  }

  // A top-level window whose title (_NET_WM_NAME, UTF-8) is `title`; 0 when there is none.
  ::Window WindowNamed(const std::string& title) { return testsupport::WindowNamed(connection_, title); }

 private:
  ::Window WindowOf(pid_t pid, ::Window under, int depth) {
    const Atom pidAtom = XInternAtom(connection_, "_NET_WM_PID", False);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(connection_, under, &root, &parent, &children, &count) == 0) return 0;
    // SDL may make helper windows of its own; the game's is the one made last.
    for (unsigned i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(connection_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          data != nullptr && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
        found = children[i];
      } else if (depth < 2) {
        if (const ::Window inside = WindowOf(pid, children[i], depth + 1)) found = inside;
      }
      if (data != nullptr) XFree(data);
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  testsupport::TestXServer server_;  // outlives the connection below
  std::string name_;
  Display* connection_ = nullptr;
};

// The loops below are set from the environment (see scripts/close-loop): a list
// reads ",a,b,", empty when unset, and an empty list picks everything.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? "," + std::string(value) + "," : std::string();
}

bool Picked(const std::string& list, const std::string& name) {
  return list.empty() || list.find("," + name + ",") != std::string::npos;
}

int CloseRounds() {
  const char* text = std::getenv("QV_CLOSE_ROUNDS");
  return text != nullptr ? std::max(1, std::atoi(text)) : 1;
}

// Each way the program can be closed from outside on a real display, while both
// game threads draw and update, first on a bare display and then under a window
// manager (which frames the window and answers its requests): every run ends
// through the close path with exit code 0 and no sanitizer report. QV_CLOSE_ROUNDS
// repeats the ways, QV_CLOSE_WAYS names the ones to run (comma-separated) and
// QV_CLOSE_DESKTOPS picks "bare" or "openbox"; scripts/close-loop runs them many
// times, on busy cores too, with ExitApp (the X key on the title) among them.
TEST_F(QvProcess, OnARealDisplayEveryWayOfClosingEndsCleanly) {
  XServer x;
  if (!x.Start()) GTEST_SKIP() << "no Xvfb to run on";
  const int rounds = CloseRounds();
  const std::string waysWanted = Setting("QV_CLOSE_WAYS");
  const std::string desktopsWanted = Setting("QV_CLOSE_DESKTOPS");

  struct Way {
    const char* name;
    std::function<void(XServer&, const Child&, ::Window)> close;
  };
  const std::vector<Way> ways = {
      {"close-request", [](XServer& server, const Child&, ::Window w) { server.RequestClose(w); }},
      {"destroyed", [](XServer& server, const Child&, ::Window w) { server.Destroy(w); }},
      {"sigterm", [](XServer&, const Child& game, ::Window) { kill(game.pid, SIGTERM); }},
  };
  for (const std::string& desktop : x.Desktops()) {
    if (!Picked(desktopsWanted, desktop)) continue;
    if (desktop == "openbox") {
      ASSERT_TRUE(x.StartWindowManager()) << "openbox did not start";
    }
    for (int round = 0; round < rounds; ++round) {
      for (const Way& way : ways) {
        if (!Picked(waysWanted, way.name)) continue;
        const std::string name = desktop + "-" + way.name + std::to_string(round);
        SCOPED_TRACE(name);
        // A failed run ends only itself: the rounds after it still run.
        Child& game = Start(name, QV_GAME_PATH, x.Name());
        [&] {
          ASSERT_TRUE(WaitUntilCatchingTerm(game)) << ErrorText(game);
          const ::Window window = x.WaitForWindowOf(game);
          ASSERT_NE(window, 0u) << ErrorText(game);
          // The game threads start once the device is made; a slow start on a busy
          // machine must not turn this into a close during start-up.
          ASSERT_TRUE(WaitForThread(game, "qv-draw")) << ErrorText(game);
          // Into the frames: both game threads busy when the close comes.
          std::this_thread::sleep_for(std::chrono::milliseconds(100 + 200 * (round % 5)));
          ASSERT_TRUE(StillRunning(game)) << ErrorText(game);
          way.close(x, game, window);
          ASSERT_TRUE(WaitForExit(game)) << "still running a minute after the close";
          ExpectCleanClose(game);
          EXPECT_EQ(ErrorText(game).find("display error"), std::string::npos) << ErrorText(game);
        }();
        EndRound(game);
      }
    }
  }
}

// The window destroyed by another client while the program is still starting:
// from the moment the window appears to half a second later (window set-up, the
// device made on its thread, the packages, the first frames). Each run ends with
// 0 within a minute, as for any close, with no box, no display error and no
// sanitizer report. The way "starting" of scripts/close-loop.
TEST_F(QvProcess, OnARealDisplayAWindowDestroyedWhileStartingEndsCleanly) {
  const std::string waysWanted = Setting("QV_CLOSE_WAYS");
  if (!Picked(waysWanted, "starting")) GTEST_SKIP() << "not among QV_CLOSE_WAYS";
  XServer x;
  if (!x.Start()) GTEST_SKIP() << "no Xvfb to run on";
  const std::string desktopsWanted = Setting("QV_CLOSE_DESKTOPS");
  int run = 0;
  for (const std::string& desktop : x.Desktops()) {
    if (!Picked(desktopsWanted, desktop)) continue;
    if (desktop == "openbox") {
      ASSERT_TRUE(x.StartWindowManager()) << "openbox did not start";
    }
    for (int round = 0; round < CloseRounds(); ++round) {
      // Spread over the half second, a different moment each run.
      const auto delay = std::chrono::milliseconds(run++ * 173 % 501);
      const std::string name = desktop + "-starting" + std::to_string(round);
      SCOPED_TRACE(name + " after " + std::to_string(delay.count()) + " ms");
      Child& game = Start(name, QV_GAME_PATH, x.Name());
      [&] {
        const ::Window window = x.WaitForWindowOf(game, 1ms);
        ASSERT_NE(window, 0u) << ErrorText(game);
        std::this_thread::sleep_for(delay);
        x.Destroy(window);
        ASSERT_TRUE(WaitForExit(game)) << "still running a minute after the window was destroyed";
        const std::string errors = ErrorText(game);
        ASSERT_TRUE(WIFEXITED(game.status)) << errors;
        EXPECT_EQ(WEXITSTATUS(game.status), 0) << errors;
        // A box's text starts with its caption in brackets.
        for (const char* unwanted : {"[", "display error", "did not stop", "Sanitizer", "runtime error"}) {
          EXPECT_EQ(errors.find(unwanted), std::string::npos) << errors;
        }
      }();
      EndRound(game);
    }
  }
}

TEST_F(QvProcess, RunsHeadlessAndClosesOnTerminationSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Child& game = Start("game" + std::to_string(signal));
    ASSERT_TRUE(WaitUntilCatchingTerm(game)) << ErrorText(game);
    ASSERT_EQ(kill(game.pid, signal), 0);
    ASSERT_TRUE(WaitForExit(game)) << ErrorText(game);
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
  ASSERT_TRUE(WaitForExit(game)) << ErrorText(game);
  ExpectCleanClose(game);
  EXPECT_EQ(ErrorText(game), "OnClose\nOnDestroy\n");
}

TEST_F(QvProcess, SecondInstanceIsRefusedAndTheFirstKeepsRunning) {
  Child& first = Start("first");
  ASSERT_TRUE(WaitUntilCatchingTerm(first)) << ErrorText(first);

  Child& second = Start("second");
  ASSERT_TRUE(WaitForExit(second)) << ErrorText(second);
  ASSERT_TRUE(WIFEXITED(second.status));
  EXPECT_EQ(WEXITSTATUS(second.status), 1);
  EXPECT_NE(ErrorText(second).find("[Error] 「ゲーム本体」が既に起動しています。"), std::string::npos)
      << ErrorText(second);

  EXPECT_TRUE(StillRunning(first));
  ASSERT_EQ(kill(first.pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForExit(first)) << ErrorText(first);
  ExpectCleanClose(first);
}

// A box keeps the program waiting, but not from a termination signal: SIGTERM or SIGINT
// while one is up ends the program with code 0 and the box with it, and a killed program
// takes its box along too. Neither the box (the program started again to show it, not a
// forked copy of the running game) nor anything else keeps the single-instance lock
// afterwards.
TEST_F(QvProcess, ASignalEndsABoxWithItsProgramAndTheLockIsFreeAgain) {
  XServer x;
  if (!x.Start()) GTEST_SKIP() << "no Xvfb to run on";
  // A copy with no package beside it takes the lock, then fails to start and says so in a box.
  const std::string copy = Directory() + "/qv";
  ASSERT_EQ(std::system(("cp '" + std::string(QV_GAME_PATH) + "' '" + copy + "'").c_str()), 0);
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    Child& game = Start("box" + std::to_string(signal), copy, x.Name());
    ::Window box = 0;
    ASSERT_TRUE(WaitWhileRunning(game, [&] { return (box = x.WindowNamed("エラー")) != 0; })) << ErrorText(game);
    const pid_t boxProcess = BoxProcessOf(game.pid);
    ASSERT_GT(boxProcess, 0) << "no process with the box's arguments";
    EXPECT_NE(CommandLine(boxProcess), CommandLine(game.pid)) << "the box is a copy of the running game";
    EXPECT_NE(ErrorText(game).find("[エラー] ゲームスレッドの起動に失敗"), std::string::npos) << ErrorText(game);

    ASSERT_EQ(kill(game.pid, signal), 0);
    ASSERT_TRUE(WaitForExit(game)) << "the box held the program";
    if (signal == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(game.status));
    } else {
      ASSERT_TRUE(WIFEXITED(game.status)) << ErrorText(game);
      EXPECT_EQ(WEXITSTATUS(game.status), 0) << ErrorText(game);
    }
    EXPECT_TRUE(WaitUntilGone(boxProcess)) << "the box outlived its program";
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (x.WindowNamed("エラー") != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(x.WindowNamed("エラー"), 0u) << "the box is still on screen";

    // The next start takes the lock and runs.
    Child& next = Start("next" + std::to_string(signal));
    ASSERT_TRUE(WaitUntilCatchingTerm(next)) << ErrorText(next);
    ASSERT_EQ(kill(next.pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(next)) << ErrorText(next);
    ExpectCleanClose(next);
  }
}

// A start-up failure's box that outlives the window it was shown over: under a
// window manager (which gives the window the focus) another client destroys the
// game's window while the box is up. Return closes the box, the program ends
// with 1, and standard error holds the box's text and the program's own last
// line, no X error from the box.
TEST_F(QvProcess, ABoxThatOutlivesTheWindowClosesWithoutAnXError) {
  XServer x;
  if (!x.Start()) GTEST_SKIP() << "no Xvfb to run on";
  if (!x.External()) ASSERT_TRUE(x.StartWindowManager()) << "openbox did not start";
  // A copy with no package beside it fails to start once its window is up.
  const std::string copy = Directory() + "/qv";
  ASSERT_EQ(std::system(("cp '" + std::string(QV_GAME_PATH) + "' '" + copy + "'").c_str()), 0);
  Child& game = Start("outlived", copy, x.Name());
  ::Window box = 0;
  ASSERT_TRUE(WaitWhileRunning(game, [&] { return (box = x.WindowNamed("エラー")) != 0; })) << ErrorText(game);
  const ::Window window = x.WindowOf(game.pid);
  ASSERT_NE(window, 0u);
  x.Destroy(window);
  x.PressReturn(box);
  ASSERT_TRUE(WaitForExit(game)) << "the box did not close";
  ASSERT_TRUE(WIFEXITED(game.status)) << ErrorText(game);
  EXPECT_EQ(WEXITSTATUS(game.status), 1) << ErrorText(game);
  EXPECT_EQ(ErrorText(game), "[エラー] ゲームスレッドの起動に失敗\nOnDestroy\n");
}

// With no display SDL would fall back to a video driver with no screen and run
// unseen. Unless that driver was asked for, it is a window that could not be made:
// its box (on standard error, as no box can be shown) and 1, and the lock goes
// with the program: the next start takes it.
TEST_F(QvProcess, WithoutADisplayItRefusesToStartAndLeavesTheLockFree) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"unset", {}},
      {"nocolon", {"DISPLAY=nocolon"}},
  };
  for (const auto& [name, video] : cases) {
    SCOPED_TRACE(name);
    Child& game = StartWith(name, QV_GAME_PATH, video);
    ASSERT_TRUE(WaitForExit(game)) << ErrorText(game);
    ASSERT_TRUE(WIFEXITED(game.status)) << ErrorText(game);
    EXPECT_EQ(WEXITSTATUS(game.status), 1) << ErrorText(game);
    EXPECT_NE(ErrorText(game).find("[エラー] メインウィンドウの生成に失敗"), std::string::npos) << ErrorText(game);

    Child& next = Start("after-" + name);
    ASSERT_TRUE(WaitUntilCatchingTerm(next)) << ErrorText(next);
    ASSERT_EQ(kill(next.pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForExit(next)) << ErrorText(next);
    ExpectCleanClose(next);
  }
}

TEST_F(QvProcess, RefusesToStartWithoutTheMainPackageBesideIt) {
  // The program looks for its packages in its own folder, so a copy of it in an
  // empty folder has none.
  const std::string copy = Directory() + "/qv";
  ASSERT_EQ(std::system(("cp '" + std::string(QV_GAME_PATH) + "' '" + copy + "'").c_str()), 0);
  Child& game = Start("nopackage", copy);
  ASSERT_TRUE(WaitForExit(game)) << ErrorText(game);
  ASSERT_TRUE(WIFEXITED(game.status));
  EXPECT_EQ(WEXITSTATUS(game.status), 1);
  EXPECT_NE(ErrorText(game).find("[エラー] ゲームスレッドの起動に失敗"), std::string::npos) << ErrorText(game);
}

// The demo's title on a screen: the box around its dark green ground (the
// picture's lower third, the window's full width), from the root window's picture.
struct TitleGround {
  int left = 0, right = -1, top = 0, bottom = -1;
  long pixels = 0;
};

TitleGround FindTitleGround(Display* display) {
  const ::Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  TitleGround found{attributes.width, -1, attributes.height, -1, 0};
  XImage* image =
      XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const int r = int(pixel >> 16 & 255), g = int(pixel >> 8 & 255), b = int(pixel & 255);
      if (g < 45 || g > 70 || g - r < 18 || g - b < 10) continue;
      ++found.pixels;
      found.left = std::min(found.left, x);
      found.right = std::max(found.right, x);
      found.top = std::min(found.top, y);
      found.bottom = std::max(found.bottom, y);
    }
  }
  XDestroyImage(image);
  return found;
}

// The pixel just below the window's title bar (the frame's dark band) above the
// ground's column `x`; -1 when there is none.
int ContentTop(Display* display, int x, int groundTop) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, 0, 1, unsigned(groundTop), AllPlanes, ZPixmap);
  if (image == nullptr) return -1;
  int top = -1;
  for (int y = groundTop - 1; y >= 0 && top < 0; --y) {
    const unsigned long pixel = XGetPixel(image, 0, y);
    if ((pixel >> 16 & 255) < 20 && (pixel >> 8 & 255) < 20 && (pixel & 255) < 20) top = y + 1;
  }
  XDestroyImage(image);
  return top;
}

// An Xvfb of the test's own, a 1600 x 900 Wayland compositor showing its output
// there, and a connection to the Xvfb to read its screen and drive its pointer.
class OnCompositor : public QvProcess {
 protected:
  // Starts the compositor on the X server `display`, its socket in `folder`;
  // false, with why the test cannot run, when it does not come up.
  virtual bool StartCompositor(const std::string& display, const std::string& folder, std::string* why) = 0;
  virtual void StopCompositor() = 0;

  void SetUp() override {
    QvProcess::SetUp();
    if (!server_.Start("1600x900x24")) GTEST_SKIP() << "no Xvfb to run on";
    const std::string folder = Directory() + "/wayland";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string why;
    if (!StartCompositor(server_.Name(), folder, &why)) GTEST_SKIP() << why;
    viewer_ = XOpenDisplay(server_.Name().c_str());
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    QvProcess::TearDown();
    if (viewer_ != nullptr) XCloseDisplay(viewer_);
    StopCompositor();
    server_.Stop();
  }

  testsupport::TestXServer server_;
  Display* viewer_ = nullptr;
};

// A Wayland desktop with no X server for the game: weston, showing its output on
// an Xvfb of the test's own (whose root the test reads, and whose pointer it
// moves), and the game started with WAYLAND_DISPLAY alone, so SDL picks its
// Wayland driver. On weston the window's frame is the game's own (drawn by SDL's
// decoration library), and its close button asks the game to close as a
// compositor's close does.
class OnWayland : public OnCompositor {
 protected:
  bool StartCompositor(const std::string& display, const std::string& folder, std::string* why) override {
    *why = "no weston to run on";
    return weston_.Start(display, folder, 1600, 900);
  }
  void StopCompositor() override { weston_.Stop(); }

  Child& StartOnWayland(const std::string& name, const std::vector<std::string>& settings = {}) {
    return StartOnCompositor(name, weston_.Socket(), settings);
  }

  // Presses and lets go of the first button at (x, y) of the server's screen.
  void Click(int x, int y) {
    // Weston moves its pointer by the X pointer's steps, from wherever its own
    // is: a sweep from the far corner to the near one puts both at the origin.
    const int width = DisplayWidth(viewer_, 0), height = DisplayHeight(viewer_, 0);
    for (auto [px, py] : {std::pair{width - 1, height - 1}, std::pair{0, 0}, std::pair{x, y}}) {
      XTestFakeMotionEvent(viewer_, 0, px, py, CurrentTime);
      XSync(viewer_, False);
      std::this_thread::sleep_for(100ms);
    }
    XTestFakeButtonEvent(viewer_, 1, True, CurrentTime);
    XSync(viewer_, False);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(viewer_, 1, False, CurrentTime);
    XSync(viewer_, False);
  }

  testsupport::TestWeston weston_;
};

// The title bar's buttons, right to left: close, maximise, minimise, each 32 x 24.
enum class TitleButton { Close = 0, Minimise = 2 };

TEST_F(OnWayland, TheTitleShowsAndItsWindowClosesWithZeroShownOrMinimised) {
  struct Way {
    const char* name;
    TitleButton button;
    bool signal;  // a SIGTERM after the click
  };
  // A minimised window gets no frame callbacks from the compositor, and a swap
  // that waited for them would hold the close for as long.
  const Way ways[] = {{"close", TitleButton::Close, false}, {"minimised", TitleButton::Minimise, true}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Child& game = StartOnWayland(way.name);
    [&] {
      TitleGround ground;
      // The ground spans the window's 1280 columns below the title's hills.
      const bool shown = WaitWhileRunning(game, [&] {
        ground = FindTitleGround(viewer_);
        return ground.pixels > 150000 && ground.right - ground.left >= 1200;
      });
      ASSERT_TRUE(shown) << "no title on the screen (" << ground.pixels << " pixels of its ground)\n"
                         << ErrorText(game);
      const int right = ground.right + 1;
      const int top = ContentTop(viewer_, right - 40, ground.top);
      ASSERT_GE(top, 24) << "no title bar above the window";
      Click(right - 16 - 32 * int(way.button), top - 12);
      if (way.signal) {
        // Into the frames of a window nobody sees.
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(StillRunning(game)) << ErrorText(game);
        ASSERT_EQ(kill(game.pid, SIGTERM), 0);
      }
      ASSERT_TRUE(WaitForExit(game)) << "still running a minute after the close";
      ExpectCleanClose(game);
    }();
    EndRound(game);
  }
}

// Frames read back reach only X windows: forced on a Wayland window (as on any
// video driver that is neither X11 nor screenless) they are a graphics device
// that cannot start, with its box and 1, not a game that runs unseen.
TEST_F(OnWayland, AWindowThatCannotShowTheFramesIsTheDeviceBoxAndOne) {
  Child& game = StartOnWayland("readback", {"QV_PRESENT=readback"});
  const std::string box = "[エラー] 描画デバイスの初期化に失敗";
  ASSERT_TRUE(WaitWhileRunning(game, [&] { return ErrorText(game).find(box) != std::string::npos; }) ||
              ErrorText(game).find(box) != std::string::npos)
      << ErrorText(game);
  // A box that stays up (a desktop's dialog program shows it) goes as if closed;
  // with nothing to show it on, its process ends by itself.
  pid_t shown = 0;
  if (WaitWhileRunning(game, [&] { return (shown = BoxProcessOf(game.pid)) != 0; })) kill(shown, SIGKILL);
  ASSERT_TRUE(WaitForExit(game)) << "still running a minute after its box";
  ASSERT_TRUE(WIFEXITED(game.status)) << "signal " << WTERMSIG(game.status) << "\n" << ErrorText(game);
  EXPECT_EQ(WEXITSTATUS(game.status), 1) << ErrorText(game);
  EXPECT_NE(ErrorText(game).find("frames read back reach no window of SDL's \"wayland\" video"), std::string::npos)
      << ErrorText(game);
  EXPECT_EQ(ErrorText(game).find("Sanitizer"), std::string::npos) << ErrorText(game);
}

// The compositor going away under the game, killed (as in a crash) or
// terminated, while the title runs and while the window is minimised (its
// frames then wait for callbacks that never come): the game ends soon, as it
// does when the X server goes, with "the display connection was lost" and 1,
// not with a player's close and 0, and without waiting out a stuck thread's
// stop ("did not stop"). The time to exit is printed, not bounded: a loaded
// machine stretches it. Each round has a weston of its own.
TEST_F(OnWayland, LosingTheCompositorEndsWithOneAndSaysSo) {
  struct Loss {
    const char* name;
    int signal;
    bool minimised;
  };
  const Loss losses[] = {{"killed", SIGKILL, false},
                         {"terminated", SIGTERM, false},
                         {"killed-minimised", SIGKILL, true},
                         {"terminated-minimised", SIGTERM, true}};
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    if (weston_.Socket().empty()) {
      ASSERT_TRUE(weston_.Start(server_.Name(), Directory() + "/wayland", 1600, 900)) << "weston did not start again";
    }
    Child& game = StartOnWayland(loss.name);
    [&] {
      TitleGround ground;
      const bool shown = WaitWhileRunning(game, [&] {
        ground = FindTitleGround(viewer_);
        return ground.pixels > 150000 && ground.right - ground.left >= 1200;
      });
      ASSERT_TRUE(shown) << "no title on the screen\n" << ErrorText(game);
      if (loss.minimised) {
        const int right = ground.right + 1;
        const int top = ContentTop(viewer_, right - 40, ground.top);
        ASSERT_GE(top, 24) << "no title bar above the window";
        Click(right - 16 - 32 * int(TitleButton::Minimise), top - 12);
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(StillRunning(game)) << ErrorText(game);
      }
      const auto lost = std::chrono::steady_clock::now();
      weston_.Stop(loss.signal);
      ASSERT_TRUE(WaitForExit(game)) << "still running a minute after the compositor went";
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
      const std::string errors = ErrorText(game);
      std::printf("%s: exit after %lld ms\n", loss.name, static_cast<long long>(took.count()));
      ASSERT_TRUE(WIFEXITED(game.status)) << "signal " << WTERMSIG(game.status) << "\n" << errors;
      EXPECT_EQ(WEXITSTATUS(game.status), 1) << errors;
      EXPECT_NE(errors.find("the display connection was lost\n"), std::string::npos) << errors;
      for (const char* unwanted : {"OnClose", "did not stop", "Sanitizer", "runtime error"}) {
        EXPECT_EQ(errors.find(unwanted), std::string::npos) << errors;
      }
    }();
    EndRound(game);
  }
}

// mutter nested on an X server of the test's own, the game on it through
// Wayland alone, as OnWayland has weston. mutter has no relative-pointer
// protocol, which SDL's emulated pointer warps need.
class OnMutter : public OnCompositor {
 protected:
  bool StartCompositor(const std::string& display, const std::string& folder, std::string* why) override {
    if (mutter_.Start(display, folder, 1600, 900, why)) return true;
    *why = "no mutter to run on: " + *why;
    return false;
  }
  void StopCompositor() override { mutter_.Stop(); }

  Child& StartOnMutter(const std::string& name) { return StartOnCompositor(name, mutter_.Socket()); }

  // The server's pointer to (x, y); mutter follows it there.
  void MovePointer(int x, int y) {
    XTestFakeMotionEvent(viewer_, 0, x, y, CurrentTime);
    XSync(viewer_, False);
  }

  void PressAltEnter() {
    const KeyCode alt = XKeysymToKeycode(viewer_, XK_Alt_L), enter = XKeysymToKeycode(viewer_, XK_Return);
    for (auto [key, down] : {std::pair{alt, True}, {enter, True}, {enter, False}, {alt, False}}) {
      XTestFakeKeyEvent(viewer_, key, down, CurrentTime);
      XSync(viewer_, False);
      std::this_thread::sleep_for(50ms);
    }
  }

  testsupport::TestMutter mutter_;
};

// Full screen while the cursor is hidden (SDL restores the pointer's position
// with a warp then), then the pointer moves and the cursor shows again: the
// game goes on and closes with 0.
TEST_F(OnMutter, FullScreenThenThePointerMovesAndItClosesWithZero) {
  Child& game = StartOnMutter("fullscreen");
  TitleGround ground;
  ASSERT_TRUE(WaitWhileRunning(game,
                               [&] {
                                 ground = FindTitleGround(viewer_);
                                 return ground.pixels > 150000 && ground.right - ground.left >= 1200;
                               }))
      << "no title on the screen\n"
      << ErrorText(game);
  // A click into the window gives it the keyboard; the cursor hides a second
  // after the pointer's last move (here with room for a busy machine).
  MovePointer((ground.left + ground.right) / 2, (ground.top + ground.bottom) / 2);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(viewer_, 1, True, CurrentTime);
  XTestFakeButtonEvent(viewer_, 1, False, CurrentTime);
  XSync(viewer_, False);
  std::this_thread::sleep_for(2500ms);
  PressAltEnter();
  // Full screen: the ground spans the whole output.
  ASSERT_TRUE(WaitWhileRunning(game,
                               [&] {
                                 ground = FindTitleGround(viewer_);
                                 return ground.right - ground.left >= DisplayWidth(viewer_, 0) - 10;
                               }))
      << "not full screen\n"
      << ErrorText(game);
  for (int step = 1; step <= 5; ++step) {
    MovePointer(400 + 60 * step, 300 + 40 * step);
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(StillRunning(game)) << ErrorText(game);
  ASSERT_EQ(kill(game.pid, SIGTERM), 0);
  ASSERT_TRUE(WaitForExit(game)) << ErrorText(game);
  ExpectCleanClose(game);
}

}  // namespace
