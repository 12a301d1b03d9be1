#pragma once

#include <functional>
#include <vector>

#include "platform/host/window/MessageBox.h"

struct SDL_Window;
union SDL_Event;

namespace host {

// The window system's error reports, kept away from its default handlers (which
// end the process from whatever thread met the error, under running threads).
// An error on a window that another client destroyed counts as that window going
// away, and so does the server's notice that it was destroyed; any other error
// counts as a display failure. The pump turns both into close requests on the UI
// thread.
namespace display {

// Installs the handlers when SDL's video runs on X11; later calls do nothing.
void InstallErrorHandlers();
// Between these two the window being made has no id the handlers know yet: an
// error about a window met meanwhile is kept, and counts as that window's going
// if WatchWindow then names it (another client may destroy a window as soon as
// it exists). UI thread.
void BeginCreation();
void EndCreation();
void WatchWindow(SDL_Window* window, WindowId id);
void ForgetWindow(WindowId id);
// Every event the pump takes; a destroy notice of a watched window marks it gone. UI thread.
void NoteEvent(const SDL_Event& event);

// Whether the window's X window is known to be gone (always false off X11). Stays
// true once set. Any thread.
bool WindowGone(WindowId id);
// Whether any window of ours (or one being made) was found gone. Any thread.
bool AnyWindowGone();

// Asks the server to show the window and returns at once; the pump's notice of
// the mapping then marks it shown. SDL's own show waits for that notice, which
// never comes for a window another client destroys first. False off X11.
bool MapWithoutWaiting(SDL_Window* window);

// Runs `use` while no other client can destroy the window: the server is grabbed,
// the window is checked to exist, `use` runs, the grab ends. False, without running
// `use`, when the window is gone. Off X11 it just runs `use`. Only for SDL's hiding
// of a window being destroyed, which waits for the server to confirm the
// unmapping. `use` must need no other client. UI thread; one hold at a time.
bool WhileWindowHeld(SDL_Window* window, const std::function<void()>& use);

struct Reports {
  std::vector<WindowId> windowsGone;  // each reported once
  bool failure = false;               // reported once
};
// What the handlers recorded since the last call. UI thread.
Reports TakeReports();

bool Failed();

// Ends the process at once as a lost X connection does: "the display connection
// was lost" and 1. Any thread.
[[noreturn]] void EndForLostConnection();
// The same when the Wayland connection of `window` has failed; nothing off
// Wayland. SDL's Wayland video turns a broken connection into a quit request,
// which would end the program as a player's quit does, so the pump asks this when
// a quit comes, and before each time it asks SDL for events: SDL runs the
// decoration library's dispatch first, which never returns once the connection
// has failed with events still queued. UI thread.
void EndIfConnectionLost(SDL_Window* window);

}  // namespace display
}  // namespace host
