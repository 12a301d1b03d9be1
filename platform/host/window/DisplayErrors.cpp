#include "platform/host/window/DisplayErrors.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/host/window/DisplayErrorsInternal.h"
#include "platform/host/window/Process.h"

namespace host::display {
namespace {

constexpr std::size_t kWatchedWindows = 8;

// Written by the handlers on whichever thread met the error (a draw thread
// presenting, the UI thread pumping), so everything here is a lock-free atomic.
struct Watch {
  std::atomic<unsigned long> xid{0};
  std::atomic<WindowId> id{0};
  std::atomic<bool> gone{false};  // not yet reported
  std::atomic<bool> lost{false};  // stays set
};

struct State {
  std::array<Watch, kWatchedWindows> windows;
  std::atomic<Display*> display{nullptr};  // SDL's connection, which the GL driver shares
  std::mutex holdMutex;                    // one WhileWindowHeld at a time
  std::atomic<bool> installed{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> failureTaken{false};
  std::atomic<bool> pending{false};
  std::atomic<bool> anyGone{false};
  // Errors about windows met while one is being made: the handler then runs on
  // the UI thread, inside SDL's requests.
  std::atomic<bool> creating{false};
  std::array<XErrorEvent, kWatchedWindows> creationErrors{};
  std::size_t creationErrorCount = 0;
};

State& TheState() {
  static auto* state = new State;
  return *state;
}

void MarkGone(Watch& watch) {
  TheState().anyGone = true;
  watch.lost = true;
  watch.gone = true;
  TheState().pending = true;
}

Watch* WatchOf(WindowId id) {
  if (id == 0) return nullptr;
  for (Watch& watch : TheState().windows) {
    if (watch.id.load() == id) return &watch;
  }
  return nullptr;
}

void NoteFailure(const XErrorEvent& error) {
  State& state = TheState();
  if (!state.failed.exchange(true)) {
    std::fprintf(stderr, "display error %d (request %d.%d) on resource 0x%lx\n", error.error_code, error.request_code,
                 error.minor_code, error.resourceid);
  }
  state.pending = true;
}

// Set while a thread asks the server something whose refusal is the answer, not a
// failure (shared memory, which a server elsewhere refuses).
thread_local bool t_probing = false;
thread_local bool t_probeFailed = false;

int OnError(Display*, XErrorEvent* error) {
  if (t_probing) {
    t_probeFailed = true;
    return 0;
  }
  State& state = TheState();
  for (Watch& watch : state.windows) {
    if (error->resourceid != 0 && watch.xid.load() == error->resourceid) {
      MarkGone(watch);
      return 0;
    }
  }
  const bool aboutAWindow = error->error_code == BadWindow || error->error_code == BadDrawable;
  // Once one of our windows is gone, the video layer can still act on answers
  // it never got about it (a parent it failed to query, say), and the server
  // refuses whatever id that left: an echo of the going, not a fault.
  if (aboutAWindow && state.anyGone.load()) return 0;
  if (state.creating && aboutAWindow) {
    if (state.creationErrorCount < state.creationErrors.size())
      state.creationErrors[state.creationErrorCount++] = *error;
    return 0;
  }
  NoteFailure(*error);
  return 0;
}

// Xlib forbids returning from here.
int OnIoError(Display*) { EndForLostConnection(); }

bool Exists(Display* display, unsigned long xid) {
  XWindowAttributes attributes;
  // A window that is gone answers with an error, which OnError takes.
  return XGetWindowAttributes(display, xid, &attributes) != 0;
}

}  // namespace

// The connection itself is gone: nothing can be shown or closed any more. End at
// once, without the exit handlers that would free what the game threads still use.
void EndForLostConnection() {
  std::fputs("the display connection was lost\n", stderr);
  host::Process::Terminate(1, false);
}

unsigned long XidOf(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
  TheState().display = info.info.x11.display;
  return static_cast<unsigned long>(info.info.x11.window);
}

void BeginProbe() {
  t_probing = true;
  t_probeFailed = false;
}

bool EndProbe() {
  t_probing = false;
  return !t_probeFailed;
}

Display* SharedDisplay() { return TheState().display.load(); }

unsigned long WatchedXid(WindowId id) {
  const Watch* watch = WatchOf(id);
  return watch != nullptr ? watch->xid.load() : 0;
}

void InstallErrorHandlers() {
  State& state = TheState();
  if (state.installed.load()) return;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
  // After SDL's video start, which puts handlers of its own in place first.
  XSetErrorHandler(&OnError);
  XSetIOErrorHandler(&OnIoError);
  // The server's notices about our windows come to the pump too: a window another
  // client destroys is known gone before anything draws into it again.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  state.installed = true;
}

void BeginCreation() {
  State& state = TheState();
  state.creating = true;
  state.creationErrorCount = 0;
}

void EndCreation() {
  State& state = TheState();
  state.creating = false;
  // Errors left here met a window that SDL could not finish making (WatchWindow
  // takes those of a made one): another client destroyed it that early.
  if (state.creationErrorCount != 0) state.anyGone = true;
  state.creationErrorCount = 0;
}

// A window's slot keeps its X id after the window goes: errors about it still
// arrive for a while (destroying a window another client already destroyed is
// one) and must not count as failures. Such retired slots are reused last.
void WatchWindow(SDL_Window* window, WindowId id) {
  const unsigned long xid = XidOf(window);
  if (xid == 0) return;
  State& state = TheState();
  for (bool retired : {false, true}) {
    for (Watch& watch : state.windows) {
      const bool free = retired ? watch.id.load() == 0 : watch.xid.load() == 0;
      if (!free) continue;
      watch.xid = xid;
      watch.gone = false;
      watch.lost = false;
      watch.id = id;
      const auto begin = state.creationErrors.begin();
      const auto end = begin + static_cast<std::ptrdiff_t>(state.creationErrorCount);
      if (std::any_of(begin, end, [&](const XErrorEvent& error) { return error.resourceid == xid; })) {
        // The window went while it was being made; the others echo that.
        MarkGone(watch);
      } else {
        std::for_each(begin, end, NoteFailure);
      }
      state.creationErrorCount = 0;
      return;
    }
  }
}

void ForgetWindow(WindowId id) {
  for (Watch& watch : TheState().windows) {
    if (watch.id.load() == id) {
      watch.id = 0;
      watch.gone = false;
    }
  }
}

void NoteEvent(const SDL_Event& event) {
  if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr) return;
  const SDL_SysWMmsg& message = *event.syswm.msg;
  if (message.subsystem != SDL_SYSWM_X11 || message.msg.x11.event.type != DestroyNotify) return;
  const unsigned long xid = message.msg.x11.event.xdestroywindow.window;
  for (Watch& watch : TheState().windows) {
    if (watch.id.load() != 0 && watch.xid.load() == xid) MarkGone(watch);
  }
}

bool WindowGone(WindowId id) {
  const Watch* watch = WatchOf(id);
  return watch != nullptr && watch->lost.load();
}

bool AnyWindowGone() { return TheState().anyGone.load(); }

bool MapWithoutWaiting(SDL_Window* window) {
  const unsigned long xid = XidOf(window);
  Display* display = TheState().display.load();
  if (xid == 0 || display == nullptr) return false;
  XMapRaised(display, xid);
  XFlush(display);
  return true;
}

bool WhileWindowHeld(SDL_Window* window, const std::function<void()>& use) {
  Watch* watch = window != nullptr ? WatchOf(SDL_GetWindowID(window)) : nullptr;
  Display* display = TheState().display.load();
  if (watch == nullptr || display == nullptr) {
    use();
    return true;
  }
  if (watch->lost.load()) return false;
  // A grab is the client's, not the thread's: the first ungrab would end both.
  std::lock_guard lock(TheState().holdMutex);
  XGrabServer(display);
  const bool held = Exists(display, watch->xid.load()) && !watch->lost.load();
  if (held) use();
  XUngrabServer(display);
  XFlush(display);
  return held;
}

Reports TakeReports() {
  Reports reports;
  State& state = TheState();
  if (!state.pending.exchange(false)) return reports;
  for (Watch& watch : state.windows) {
    const WindowId id = watch.id.load();
    if (id != 0 && watch.gone.exchange(false)) reports.windowsGone.push_back(id);
  }
  if (state.failed.load() && !state.failureTaken.exchange(true)) reports.failure = true;
  return reports;
}

bool Failed() { return TheState().failed.load(); }

void EndIfConnectionLost(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND)
    return;
  if (info.info.wl.display != nullptr && wl_display_get_error(info.info.wl.display) != 0) EndForLostConnection();
}

}  // namespace host::display
