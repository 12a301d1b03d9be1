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
#include "tests/support/TestXServer.h"

extern char** environ;

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// The window is shown and drawn by nobody; the other client destroys it. The pump
// must turn the server's notice into a close request, nothing may use the window
// any more, and destroying our side of it must not wait for the server to
// confirm an unmapping that never comes (SDL's own destroy would).
TEST(DestroyedWindow, IsReportedAsClosedAndLetGoWithoutWaiting) {
  testsupport::TestXServer server;
  if (!server.Start()) GTEST_SKIP() << "no Xvfb to run on";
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
