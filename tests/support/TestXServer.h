#pragma once
// An X server of a test's own (Xvfb on a display number it picks), and on request
// a window manager (openbox) on it, for what only a real display shows: the
// window manager's close request, a window another client destroys, the fonts
// the server sees. Both processes end with the object.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace testsupport {

class TestXServer {
 public:
  TestXServer() = default;
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;
  ~TestXServer() { Stop(); }

  // Starts Xvfb with one screen of `screen` (WIDTHxHEIGHTxDEPTH) and the server's
  // `options` (e.g. "-extension", "MIT-SHM") and waits until it takes connections;
  // false when there is no Xvfb or it does not come up.
  bool Start(const std::string& screen = "640x480x24", const std::vector<std::string>& options = {});
  // ":N" once started, empty before.
  const std::string& Name() const { return name_; }

  // Starts openbox on the display and waits until it manages windows; false when
  // there is none to start or it does not take over.
  bool StartWindowManager();

  // Ends the window manager and the server (also for a test about to end the process).
  void Stop();

 private:
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
  std::string name_;
};

// A Wayland compositor (weston, with its X11 backend) showing its output in a
// window on a test's X server, so that the server's root shows what Wayland
// clients draw and the server's pointer reaches them. It ends with the object,
// and its own clients with it.
class TestWeston {
 public:
  TestWeston() = default;
  TestWeston(const TestWeston&) = delete;
  TestWeston& operator=(const TestWeston&) = delete;
  ~TestWeston() { Stop(); }

  // Starts weston on the X server `display` with an output of `width` x `height`
  // at the server's top left and its socket in `folder` (which must exist), and
  // waits until it takes clients; false when there is no weston or it does not
  // come up.
  bool Start(const std::string& display, const std::string& folder, int width, int height);
  // The socket's absolute path, which WAYLAND_DISPLAY may name; empty before.
  const std::string& Socket() const { return socket_; }
  // Ends weston with `signal` (SIGKILL as if it crashed) and waits for it.
  void Stop(int signal = SIGTERM);

 private:
  pid_t weston_ = -1;
  std::string socket_;
};

// mutter as a nested Wayland compositor (no Xwayland) showing its output in a
// window on a test's X server, as TestWeston does, with a session bus of its own
// (mutter does not start without one). Both end with the object.
class TestMutter {
 public:
  TestMutter() = default;
  TestMutter(const TestMutter&) = delete;
  TestMutter& operator=(const TestMutter&) = delete;
  ~TestMutter() { Stop(); }

  // Starts mutter on the X server `display` with one output of `width` x
  // `height` and its socket and bus in `folder` (which must exist), and waits
  // until it takes clients. False, with the reason in `why`, when mutter or
  // dbus-daemon is not installed or does not come up.
  bool Start(const std::string& display, const std::string& folder, int width, int height, std::string* why);
  // The socket's absolute path, which WAYLAND_DISPLAY may name; empty before.
  const std::string& Socket() const { return socket_; }
  void Stop();

 private:
  pid_t bus_ = -1;
  pid_t mutter_ = -1;
  std::string socket_;
};

// A top-level window (or one up to two levels below the root's children, where a
// window manager's frames put it) whose title (_NET_WM_NAME, UTF-8) is `title`;
// 0 when there is none.
::Window WindowNamed(Display* display, const std::string& title);

// What a window manager sends when a window's close box is pressed.
void RequestClose(Display* display, ::Window window);

// Presses and releases Return in a window, as a user answering a box does.
void PressReturn(Display* display, ::Window window);

}  // namespace testsupport
