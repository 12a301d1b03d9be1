#pragma once

#include <vector>

#include "platform/host/window/MessageBox.h"

struct SDL_Window;

namespace host {

// The window system's error reports, kept away from its default handlers (which
// end the process from whatever thread met the error, under running threads).
// An error on a window that another client destroyed counts as that window going
// away; any other error counts as a display failure. The pump turns both into
// close requests on the UI thread.
namespace display {

// Installs the handlers when SDL's video runs on X11; later calls do nothing.
void InstallErrorHandlers();
void WatchWindow(SDL_Window* window, WindowId id);
void ForgetWindow(WindowId id);

struct Reports {
  std::vector<WindowId> windowsGone;  // each reported once
  bool failure = false;               // reported once
};
// What the handlers recorded since the last call. UI thread.
Reports TakeReports();

bool Failed();

}  // namespace display
}  // namespace host
