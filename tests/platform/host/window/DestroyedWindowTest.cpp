// A window on a real X server (Xvfb) that another client destroys while this
// program still holds it. Its own executable: SDL's video driver is chosen once
// per process, and every other window test runs on the offscreen one.
#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/DisplayErrors.h"
#include "platform/host/window/Window.h"

extern char** environ;

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// Xvfb on a display number of its own; an empty name when there is none to start.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24",
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&readable, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Xvfb() { Stop(); }
  void Stop() {
    for (pid_t* pid : {&manager_, &pid_}) {
      if (*pid > 0) {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
      }
    }
  }
  const std::string& Name() const { return name_; }

  // Starts openbox on the display; false when it does not take over.
  bool StartWindowManager() {
    std::vector<std::string> args = {"openbox", "--sm-disable"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"DISPLAY=" + name_, "HOME=/tmp"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("PATH=", 0) == 0) variables.push_back(*e);
    }
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int error = posix_spawnp(&manager_, "openbox", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      manager_ = -1;
      return false;
    }
    Display* connection = XOpenDisplay(name_.c_str());
    if (connection == nullptr) return false;
    // A window manager owns the screen's WM_S0 selection once it runs.
    const Atom selection = XInternAtom(connection, "WM_S0", False);
    bool running = false;
    for (int i = 0; i < 1500 && !running; ++i) {
      running = XGetSelectionOwner(connection, selection) != 0;
      if (!running) std::this_thread::sleep_for(20ms);
    }
    XCloseDisplay(connection);
    return running;
  }

 private:
  pid_t pid_ = -1;
  pid_t manager_ = -1;
  std::string name_;
};

// The window is shown and drawn by nobody; the other client destroys it. The pump
// must turn the server's notice into a close request, nothing may use the window
// any more, and destroying our side of it must not wait for the server to
// confirm an unmapping that never comes (SDL's own destroy would).
TEST(DestroyedWindow, IsReportedAsClosedAndLetGoWithoutWaiting) {
  Xvfb server;
  if (server.Name().empty()) GTEST_SKIP() << "no Xvfb to run on";
  // The window manager frames the window, which changes what the program sees.
  ASSERT_TRUE(server.StartWindowManager()) << "openbox did not start";
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", server.Name().c_str(), 1);

  std::vector<std::uint32_t> received;
  host::Window window;
  ASSERT_TRUE(window.Create({"destroyed", 64, 64, true},
                            [&](host::WindowId, std::uint32_t message, host::WParam, host::LParam) -> host::LResult {
                              received.push_back(message);
                              return 0;
                            }));
  const auto pump = [&](std::chrono::milliseconds wait, std::uint32_t until) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      host::Message m;
      while (host::PeekMessage(m)) host::DispatchMessage(m);
      if (until != 0 && std::find(received.begin(), received.end(), until) != received.end()) return;
      std::this_thread::sleep_for(5ms);
    }
  };
  pump(300ms, 0);  // shown, and its events taken

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SDL_GetWindowWMInfo(window.GetSdlWindow(), &info), SDL_TRUE);
  Display* other = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, info.info.x11.window);
  XSync(other, False);
  XCloseDisplay(other);

  pump(10s, host::wm::kClose);
  EXPECT_NE(std::find(received.begin(), received.end(), host::wm::kClose), received.end());
  EXPECT_TRUE(host::display::WindowGone(window.Id()));
  bool used = false;
  EXPECT_FALSE(host::display::WhileWindowHeld(window.GetSdlWindow(), [&] { used = true; }));
  EXPECT_FALSE(used);

  // A wait here would never end: the watchdog ends the run instead.
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!doneChanged.wait_for(lock, 20s, [&] { return done; })) {
      std::fputs("destroying a window another client destroyed still waits\n", stderr);
      server.Stop();
      std::_Exit(1);
    }
  });
  window.Destroy();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  doneChanged.notify_all();
  watchdog.join();
  EXPECT_FALSE(window.IsValid());
  EXPECT_EQ(received.back(), host::wm::kDestroy);
  EXPECT_FALSE(host::DisplayFailed());
}

}  // namespace
