/*
 * Starts and stops display servers as child processes for tests, and drives X11 windows.
 * TestXServer runs Xvfb and optionally openbox, TestWeston runs weston on its X11 backend, and
 * TestMutter runs a nested mutter with its own dbus session bus. Each Start spawns with
 * posix_spawnp and waits, under a timeout, until the server is ready: Xvfb writes its display
 * number to a pipe, a window manager owns WM_S0, and weston, mutter and dbus accept connections on
 * a Unix socket. Each Stop signals and reaps its children and sets their pids to -1. The free
 * functions find a window by its _NET_WM_NAME and send it a close request or a Return key press.
 */
#include "tests/support/TestXServer.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Spawns `args` with stdout (when quiet) on /dev/null and stderr into `errors`
// (/dev/null unless named); -1 on failure.
pid_t Spawn(std::vector<std::string> args, char** envp, bool quietStdout, const std::string& errors = "/dev/null") {
  std::vector<char*> argv;
  // args is taken by value, so these pointers into its strings stay valid through posix_spawnp.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without quietStdout the child inherits this process's standard output.
  if (quietStdout) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Standard error is created or truncated with mode 0600.
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns an error number instead of setting errno, so only zero means a child
  // exists.
  return error == 0 ? pid : -1;
}

}  // namespace

void TestXServer::Stop() {
  // The window manager is stopped before the server it connects to; each child is reaped so none
  // is left as a zombie.
  for (pid_t* pid : {&windowManager_, &server_}) {
    if (*pid > 0) {
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
  }
}

bool TestXServer::Start(const std::string& screen, const std::vector<std::string>& options) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // -noreset: the server keeps going while the test has no client connected.
  std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                   "tcp",  "-noreset"};
  args.insert(args.end(), options.begin(), options.end());
  // The child inherits the pipe's write end, whose number was passed after -displayfd.
  server_ = Spawn(args, environ, false);
  // The parent closes its copy so the read below sees end of file if Xvfb exits without writing.
  close(fds[1]);
  // Xvfb writes its display number once it takes connections.
  std::string number;
  pollfd readable{fds[0], POLLIN, 0};
  char c = 0;
  while (server_ > 0 && poll(&readable, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) return false;
  // For example "1\n" gives ":1".
  name_ = ":" + number;
  return true;
}

bool TestXServer::StartWindowManager() {
  if (name_.empty()) return false;
  // The child sees only DISPLAY, HOME and this process's PATH.
  std::vector<std::string> variables = {"DISPLAY=" + name_, "HOME=/tmp"};
  for (char** e = environ; *e != nullptr; ++e) {
    // rfind from position 0 tests that the entry starts with PATH=.
    if (std::string(*e).rfind("PATH=", 0) == 0) variables.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  windowManager_ = Spawn({"openbox", "--sm-disable"}, envp.data(), true);
  if (windowManager_ < 0) return false;

  Display* connection = XOpenDisplay(name_.c_str());
  if (connection == nullptr) return false;
  // A window manager owns the screen's WM_S0 selection once it runs.
  const Atom selection = XInternAtom(connection, "WM_S0", False);
  bool running = false;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!running && std::chrono::steady_clock::now() < end) {
    // The owner is None, which is 0, until a window manager takes the selection.
    running = XGetSelectionOwner(connection, selection) != 0;
    if (running) break;
    // A nonzero result means the child has exited and been reaped, or that waitpid failed; either
    // way waiting stops.
    if (waitpid(windowManager_, nullptr, WNOHANG) != 0) {
      windowManager_ = -1;  // already reaped
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  XCloseDisplay(connection);
  return running;
}

bool TestWeston::Start(const std::string& display, const std::string& folder, int width, int height) {
  std::vector<std::string> variables = {"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + folder, "HOME=/tmp"};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("PATH=", 0) == 0) variables.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // Pixman composites the clients' buffers without a GL renderer of its own;
  // no configuration file of the user's, and no screen blanking mid-test.
  weston_ = Spawn({"weston", "--backend=x11-backend.so", "--use-pixman", "--no-config", "--idle-time=0",
                   "--socket=wayland-test", "--width=" + std::to_string(width), "--height=" + std::to_string(height)},
                  envp.data(), true);
  if (weston_ < 0) return false;
  const std::string path = folder + "/wayland-test";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, which the zeroed address supplies.
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    // A fresh socket on every try, closed whether or not the connection succeeded.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (up) {
      socket_ = path;
      return true;
    }
    if (waitpid(weston_, nullptr, WNOHANG) != 0) {
      weston_ = -1;  // already reaped
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The caller chooses the signal, and the child is reaped before the pid is cleared.
void TestWeston::Stop(int signal) {
  if (weston_ > 0) {
    kill(weston_, signal);
    waitpid(weston_, nullptr, 0);
    weston_ = -1;
  }
  socket_.clear();
}

namespace {

// Whether the program at `name` is on PATH.
bool Installed(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  // Looping while from is at most the size also tries the last element; an empty PATH tries
  // "/name" once.
  for (std::size_t from = 0; from <= folders.size();) {
    // With no further colon, find gives npos and the end is clamped to the string's size.
    const std::size_t to = std::min(folders.find(':', from), folders.size());
    if (access((folders.substr(from, to - from) + "/" + name).c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

// Waits up to `seconds` until the socket at `path` takes connections; false when
// it does not or the process `pid` ends first (it is then reaped and set to -1).
bool WaitForSocket(pid_t& pid, const std::string& path, int seconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool up = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (up) return true;
    if (waitpid(pid, nullptr, WNOHANG) != 0) {
      pid = -1;
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

bool TestMutter::Start(const std::string& display, const std::string& folder, int width, int height, std::string* why) {
  for (const char* program : {"mutter", "dbus-daemon"}) {
    if (!Installed(program)) {
      *why = std::string(program) + " is not installed";
      return false;
    }
  }
  // The bus socket lies in folder, at the same path waited on below.
  const std::string bus = "unix:path=" + folder + "/bus";
  std::vector<std::string> variables = {
      "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + folder, "HOME=" + folder, "DBUS_SESSION_BUS_ADDRESS=" + bus,
      // No settings of the user's read or written.
      "GSETTINGS_BACKEND=memory",
      // The nested output's size.
      "MUTTER_DEBUG_DUMMY_MODE_SPECS=" + std::to_string(width) + "x" + std::to_string(height)};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("PATH=", 0) == 0) variables.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The bus is started and waited for first because mutter's environment names this bus address.
  bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, envp.data(), true);
  if (bus_ < 0 || !WaitForSocket(bus_, folder + "/bus", 30)) {
    *why = "dbus-daemon did not start a session bus";
    return false;
  }
  const std::string log = folder + "/mutter.log";
  mutter_ =
      Spawn({"mutter", "--nested", "--wayland", "--no-x11", "--wayland-display=wayland-test"}, envp.data(), true, log);
  if (mutter_ < 0 || !WaitForSocket(mutter_, folder + "/wayland-test", 30)) {
    // Its last words say why.
    std::ifstream file(log);
    std::string line, last;
    while (std::getline(file, line)) {
      // Keeps the last non-empty line of the log.
      if (!line.empty()) last = line;
    }
    *why = "a nested mutter did not come up" + (last.empty() ? std::string() : ": " + last);
    return false;
  }
  socket_ = folder + "/wayland-test";
  return true;
}

void TestMutter::Stop() {
  // Mutter is stopped before the session bus it was given.
  for (pid_t* pid : {&mutter_, &bus_}) {
    if (*pid > 0) {
      kill(*pid, SIGTERM);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
  }
  socket_.clear();
}

namespace {

::Window WindowNamedBelow(Display* display, const std::string& title, ::Window under, int depth) {
  const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  // If the tree query fails, nothing is found below this window.
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 1024 bytes are read; a longer title arrives
    // truncated and cannot match.
    if (XGetWindowProperty(display, children[i], nameAtom, 0, 256, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 8 && std::string(reinterpret_cast<char*>(data), items) == title) {
      found = children[i];
    } else if (depth < 2) {
      found = WindowNamedBelow(display, title, children[i], depth + 1);
    }
    // Property data is freed whether or not it matched.
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

::Window WindowNamed(Display* display, const std::string& title) {
  return WindowNamedBelow(display, title, DefaultRootWindow(display), 0);
}

void RequestClose(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The WM_PROTOCOLS message carries the WM_DELETE_WINDOW atom in l[0] and a timestamp in l[1].
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask and no propagation, Xlib sends the event to the client that created
  // the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // XSync waits until the server has processed the request before returning.
  XSync(display, False);
}

void PressReturn(Display* display, ::Window window) {
  for (const int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, XK_Return);
    // A press and then a release are sent with the matching mask and propagation allowed.
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XSync(display, False);
}

}  // namespace testsupport
