// A box on a real X server (Xvfb), shown while other threads of the program run
// and hold locks. Its own executable: the box runs as this executable started
// again, and the fork handler below would stall any plain copy of it.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Process.h"
#include "platform/host/window/Window.h"
#include "tests/support/TestXServer.h"

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// Held by a "game thread" while the box is shown. A process copied by fork at that
// moment takes it in its fork handler and waits, as it would for ever on an
// allocator, Xlib or fontconfig lock some thread held; here it gives up once the
// test has failed, so that no stalled copy stays behind.
std::timed_mutex g_heldLock;

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// This process's children that run this executable (the X server is a child too).
std::vector<pid_t> ChildrenRunningThisExecutable() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t child = 0; children >> child;) {
      if (SameFile("/proc/" + std::to_string(child) + "/exe", "/proc/self/exe")) found.push_back(child);
    }
  }
  closedir(tasks);
  return found;
}

// Whether `pid` has a descriptor open on `path`.
bool HasOpen(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool open = false;
  while (const dirent* fd = readdir(fds)) {
    if (fd->d_name[0] != '.' && SameFile(folder + "/" + fd->d_name, path)) open = true;
  }
  closedir(fds);
  return open;
}

template <typename Ready>
bool WithinAMinute(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

::Window XWindowOf(const host::Window& window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window.GetSdlWindow(), &info) != SDL_TRUE) return 0;
  return info.info.x11.window;
}

// One X server for the process: SDL's video, once started, keeps its connection
// to the first.
class MessageBox : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testsupport::TestXServer;
    if (!server_->Start()) return;
    setenv("DISPLAY", server_->Name().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_->Name().empty()) GTEST_SKIP() << "no Xvfb to run on";
    display_ = XOpenDisplay(server_->Name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  struct Shown {
    bool appeared = false;
    ::Window transientFor = 0;
    std::vector<pid_t> processes;  // the box's, while it was up
    std::string errors;            // this process's standard error meanwhile
  };

  // Shows a box on another thread, closes it with `close` (by default the way a
  // window manager's close button does), and waits for the call to return. A box
  // that never comes, or a call that never returns, ends the process: its thread
  // cannot be stopped.
  Shown ShowAndClose(host::WindowId owner, const std::string& text, const std::string& caption,
                     const std::function<void(::Window box)>& close = {}) {
    Shown shown;
    testing::internal::CaptureStderr();
    std::atomic<bool> returned{false};
    std::thread shower([&] {
      host::ShowMessageBox(owner, text, caption, host::kMessageBoxIconError);
      returned = true;
    });
    ::Window box = 0;
    shown.appeared = WithinAMinute([&] { return (box = testsupport::WindowNamed(display_, caption)) != 0; });
    if (shown.appeared) {
      shown.processes = ChildrenRunningThisExecutable();
      XGetTransientForHint(display_, box, &shown.transientFor);
      if (close) {
        close(box);
      } else {
        testsupport::RequestClose(display_, box);
      }
    }
    if (!WithinAMinute([&] { return returned.load(); })) {
      std::fprintf(stderr, "the box's call did not return\n");
      server_->Stop();
      std::_Exit(1);
    }
    shower.join();
    shown.errors = testing::internal::GetCapturedStderr();
    return shown;
  }

  static testsupport::TestXServer* server_;
  Display* display_ = nullptr;
};

testsupport::TestXServer* MessageBox::server_ = nullptr;

// The box is this executable started again, not a copy of the running process:
// other threads may hold locks a copy would wait on for ever (the fork handler
// here stands for them). It holds no descriptor of the program's (the
// single-instance lock's), stays over the window that owns it, and its text
// reaches standard error as it is, quotes and all, with no shell in between.
TEST_F(MessageBox, RunsAsThisProgramStartedAgainWhileOtherThreadsHoldLocks) {
  char pattern[] = "/tmp/qv-box-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ASSERT_TRUE(host::Process::AcquireSingleInstanceLock("qv-box-test"));
  const std::string lockFile = folder + "/qv-box-test.lock";

  host::Window owner;
  ASSERT_TRUE(
      owner.Create({"owner", 320, 200, true},
                   [](host::WindowId, std::uint32_t, host::WParam, host::LParam) -> host::LResult { return 0; }));

  pthread_atfork(nullptr, nullptr, [] {
    if (!g_heldLock.try_lock_for(150s)) _exit(1);
  });
  std::atomic<bool> stop{false};
  std::atomic<bool> holding{false};
  std::thread game([&] {
    std::lock_guard hold(g_heldLock);
    holding = true;
    // Busy with the allocator meanwhile, as the game's threads are.
    while (!stop) std::make_unique<std::vector<int>>(1000).reset();
  });
  ASSERT_TRUE(WithinAMinute([&] { return holding.load(); }));

  const std::string caption = "box test 'caption' $(echo no shell)";
  const std::string text = "first line\nsecond \"line\" `with` quotes; * ?";
  const Shown shown = ShowAndClose(owner.Id(), text, caption);
  stop = true;
  game.join();

  EXPECT_TRUE(shown.appeared) << "no box appeared" << shown.errors;
  EXPECT_FALSE(shown.processes.empty());
  for (pid_t process : shown.processes) {
    const std::string path = "/proc/" + std::to_string(process);
    EXPECT_NE(FileText(path + "/cmdline"), FileText("/proc/self/cmdline")) << "a copy of this process";
    EXPECT_FALSE(HasOpen(process, lockFile)) << "the box holds the single-instance lock";
  }
  EXPECT_EQ(shown.transientFor, XWindowOf(owner));
  EXPECT_NE(shown.errors.find("[" + caption + "] " + text), std::string::npos) << shown.errors;
  owner.Destroy();
  std::system(("rm -rf '" + folder + "'").c_str());
}

// A box whose owner another client destroyed, before the box came (a start-up
// that fails after the window went) or while it is up, shows and closes as any
// box does, with Return or the window manager's close, and nothing reaches
// standard error but its own text. The owner had the focus, which the box gives
// back when it closes.
TEST_F(MessageBox, OutlivesItsOwnerDestroyedByAnotherClient) {
  struct Case {
    const char* name;
    bool beforeTheBox;
    void (*close)(Display*, ::Window);
  };
  const Case cases[] = {
      {"before, return", true, testsupport::PressReturn},
      {"before, close request", true, testsupport::RequestClose},
      {"while up, return", false, testsupport::PressReturn},
      {"while up, close request", false, testsupport::RequestClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::Window owner;
    ASSERT_TRUE(
        owner.Create({"owner", 320, 200, true},
                     [](host::WindowId, std::uint32_t, host::WParam, host::LParam) -> host::LResult { return 0; }));
    const ::Window ownerXid = XWindowOf(owner);
    XSetInputFocus(display_, ownerXid, RevertToParent, CurrentTime);
    const auto destroy = [&] {
      XDestroyWindow(display_, ownerXid);
      XSync(display_, False);
    };
    if (c.beforeTheBox) destroy();
    const Shown shown = ShowAndClose(owner.Id(), "text", "owner gone", [&](::Window box) {
      if (!c.beforeTheBox) destroy();
      c.close(display_, box);
    });
    EXPECT_TRUE(shown.appeared) << "no box appeared" << shown.errors;
    EXPECT_EQ(shown.transientFor, c.beforeTheBox ? 0u : ownerXid);
    EXPECT_EQ(shown.errors, "[owner gone] text\n");
    owner.Destroy();
  }
}

// With no display at all (none set, or one that names no server) there is no box
// to show: the text goes to standard error alone, and no desktop program (here a
// stand-in that would complain) is tried in the box's place.
TEST(MessageBoxWithoutADisplay, WritesItsTextToStandardErrorAlone) {
  char pattern[] = "/tmp/qv-nobox-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/zenity") << "#!/bin/sh\necho \"zenity ran\" >&2\n";
  chmod((folder + "/zenity").c_str(), 0755);
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display != nullptr ? display : "";
  setenv("PATH", (folder + ":" + savedPath).c_str(), 1);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedRuntime = runtime != nullptr ? runtime : "";
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  // Without it looking for a Wayland display complains too.
  unsetenv("XDG_RUNTIME_DIR");

  for (const char* setting : {static_cast<const char*>(nullptr), "nocolon"}) {
    SCOPED_TRACE(setting != nullptr ? setting : "unset");
    if (setting != nullptr) {
      setenv("DISPLAY", setting, 1);
    } else {
      unsetenv("DISPLAY");
    }
    testing::internal::CaptureStderr();
    host::ShowMessageBox(0, "text", "no display", host::kMessageBoxIconError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[no display] text\n");
  }
  setenv("PATH", savedPath.c_str(), 1);
  if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  if (display != nullptr) {
    setenv("DISPLAY", savedDisplay.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
