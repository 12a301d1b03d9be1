// A window on a real X server (Xvfb) that another client destroys while this
// program still holds it. Its own executable: SDL's video driver is chosen once
// per process, and every other window test runs on the offscreen one.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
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
#include "platform/host/window/FramePresenter.h"
#include "platform/host/window/Window.h"
#include "tests/support/XServerSuite.h"

extern char** environ;

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// Runs `step`, which must not wait for the server for ever: a watchdog ends the
// test's X server and the process when it takes more than 20 seconds.
template <typename Step>
void WithinTwentySeconds(testsupport::TestXServer& server, const char* what, Step step) {
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!doneChanged.wait_for(lock, 20s, [&] { return done; })) {
      std::fprintf(stderr, "%s still waits\n", what);
      server.Stop();
      std::_Exit(1);
    }
  });
  step();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  doneChanged.notify_all();
  watchdog.join();
}

void DestroyFromAnotherClient(const std::string& display, ::Window window) {
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);
}

// The window's attributes once it is viewable, or as they were after ten seconds.
XWindowAttributes WaitUntilViewable(Display* connection, ::Window window) {
  XWindowAttributes attributes{};
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end &&
         (XGetWindowAttributes(connection, window, &attributes) == 0 || attributes.map_state != IsViewable)) {
    std::this_thread::sleep_for(5ms);
  }
  return attributes;
}

// Dispatches this thread's messages until `done` is set or `wait` has passed.
bool PumpUntil(const bool& done, std::chrono::milliseconds wait = 10s) {
  const auto end = std::chrono::steady_clock::now() + wait;
  do {
    host::Message m;
    while (host::PeekMessage(m)) host::DispatchMessage(m);
    if (done) return true;
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
  return done;
}

::Window XWindowOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return 0;
  return info.info.x11.window;
}

// The tests run in this order; the second starts a window manager.
class DestroyedWindow : public testsupport::XServerSuite {};

// Showing a window must not wait for the server to confirm that it is shown: a
// window another client destroys first never is. Here a client that takes the
// window manager's part and never maps anything stands in for that moment; the
// window is then destroyed before it was ever shown, which must read as a close.
TEST_F(DestroyedWindow, BeforeItWasEverShownIsAClose) {
  testsupport::TestXServer& server = *server_;
  Display* manager = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(manager, nullptr);
  // Map requests of top-level windows now go to this client, which ignores them.
  XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
  XSync(manager, False);

  bool closed = false;
  host::Window window;
  WithinTwentySeconds(server, "showing a window nobody maps", [&] {
    ASSERT_TRUE(window.Create({"never shown", 64, 64, true},
                              [&](host::WindowId, std::uint32_t message, host::WParam, host::LParam) -> host::LResult {
                                closed = closed || message == host::wm::kClose;
                                return 0;
                              }));
  });
  ASSERT_TRUE(window.IsValid());
  DestroyFromAnotherClient(server.Name(), XWindowOf(window.GetSdlWindow()));

  EXPECT_TRUE(PumpUntil(closed));
  EXPECT_TRUE(host::WindowDestroyedElsewhere());
  WithinTwentySeconds(server, "destroying a window that was never shown", [&] { window.Destroy(); });
  EXPECT_FALSE(host::DisplayFailed());
  // The window manager's part ends with this client.
  XCloseDisplay(manager);
}

// Frames go on the window over a connection of the presenting thread: one
// reaches the window's pixels; once another client destroys the window, a frame
// meets only X errors, which count as the window's going and not as a failure.
TEST_F(DestroyedWindow, FramesReachTheWindowAndStopQuietlyOnceItIsGone) {
  testsupport::TestXServer& server = *server_;
  host::Window window;
  ASSERT_TRUE(
      window.Create({"frames", 32, 16, true},
                    [](host::WindowId, std::uint32_t, host::WParam, host::LParam) -> host::LResult { return 0; }));
  const ::Window xid = XWindowOf(window.GetSdlWindow());
  Display* other = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(other, nullptr);
  const XWindowAttributes attributes = WaitUntilViewable(other, xid);
  ASSERT_EQ(attributes.map_state, IsViewable);

  std::vector<std::uint32_t> frame(32 * 16, 0xFF2040C0u);  // BGRA words: red 0x20, green 0x40, blue 0xC0
  frame[16 * 32 - 1] = 0xFFFFFFFFu;                        // bottom right: rows go from the top
  ASSERT_TRUE(host::display::PutFrame(window.GetSdlWindow(), frame.data(), 32, 16));
  XImage* image = XGetImage(other, xid, 0, 0, 32, 16, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 0, 0) & 0xFFFFFFu, 0x2040C0u);
  EXPECT_EQ(XGetPixel(image, 31, 15) & 0xFFFFFFu, 0xFFFFFFu);
  XDestroyImage(image);
  XCloseDisplay(other);

  DestroyFromAnotherClient(server.Name(), xid);
  EXPECT_FALSE(host::display::PutFrame(window.GetSdlWindow(), frame.data(), 32, 16));
  EXPECT_TRUE(host::display::WindowGone(window.Id()));
  EXPECT_FALSE(host::display::PutFrame(window.GetSdlWindow(), frame.data(), 32, 16));
  EXPECT_FALSE(host::DisplayFailed());
  WithinTwentySeconds(server, "destroying a window another client destroyed", [&] { window.Destroy(); });
}

// Another client moves the window and destroys it before the pump sees the
// move. Reading the move, the video layer asks for the window's parent, which
// fails, and then uses the parent it never got: that second error names no
// window of ours, yet it is only an echo of the window's going.
TEST_F(DestroyedWindow, AMoveReadAfterTheWindowWentIsAClose) {
  testsupport::TestXServer& server = *server_;
  bool closed = false;
  host::Window window;
  ASSERT_TRUE(window.Create({"moved", 64, 64, true},
                            [&](host::WindowId, std::uint32_t message, host::WParam, host::LParam) -> host::LResult {
                              closed = closed || message == host::wm::kClose;
                              return 0;
                            }));
  const ::Window xid = XWindowOf(window.GetSdlWindow());
  Display* other = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(other, nullptr);
  const XWindowAttributes attributes = WaitUntilViewable(other, xid);
  ASSERT_EQ(attributes.map_state, IsViewable);
  PumpUntil(closed, 0s);  // the window's own events so far

  for (int step = 1; step <= 3; ++step) XMoveWindow(other, xid, attributes.x + 37 * step, attributes.y + 11 * step);
  XDestroyWindow(other, xid);
  XSync(other, False);
  XCloseDisplay(other);

  EXPECT_TRUE(PumpUntil(closed));
  EXPECT_FALSE(host::DisplayFailed());
  WithinTwentySeconds(server, "destroying a window another client destroyed", [&] { window.Destroy(); });
}

// The window is shown and drawn by nobody; the other client destroys it. The pump
// must turn the server's notice into a close request, nothing may use the window
// any more, and destroying our side of it must not wait for the server to
// confirm an unmapping that never comes (SDL's own destroy would).
TEST_F(DestroyedWindow, IsReportedAsClosedAndLetGoWithoutWaiting) {
  testsupport::TestXServer& server = *server_;
  // The window manager frames the window, which changes what the program sees.
  ASSERT_TRUE(server.StartWindowManager()) << "openbox did not start";

  std::vector<std::uint32_t> received;
  bool closed = false;
  host::Window window;
  ASSERT_TRUE(window.Create({"destroyed", 64, 64, true},
                            [&](host::WindowId, std::uint32_t message, host::WParam, host::LParam) -> host::LResult {
                              received.push_back(message);
                              closed = closed || message == host::wm::kClose;
                              return 0;
                            }));
  const bool never = false;
  PumpUntil(never, 300ms);  // shown, and its events taken

  const ::Window xid = XWindowOf(window.GetSdlWindow());
  ASSERT_NE(xid, 0u);
  DestroyFromAnotherClient(server.Name(), xid);

  PumpUntil(closed);
  EXPECT_NE(std::find(received.begin(), received.end(), host::wm::kClose), received.end());
  EXPECT_TRUE(host::display::WindowGone(window.Id()));
  bool used = false;
  EXPECT_FALSE(host::display::WhileWindowHeld(window.GetSdlWindow(), [&] { used = true; }));
  EXPECT_FALSE(used);

  // A wait here would never end: the watchdog ends the run instead.
  WithinTwentySeconds(server, "destroying a window another client destroyed", [&] { window.Destroy(); });
  EXPECT_FALSE(window.IsValid());
  EXPECT_EQ(received.back(), host::wm::kDestroy);
  EXPECT_FALSE(host::DisplayFailed());
}

}  // namespace
