#pragma once
// What the frame presenter takes from the error handling: the windows it knows,
// SDL's connection, and a way to ask the server something it may refuse.
// Internal to platform/host/window.

#include <X11/Xlib.h>

#include "platform/host/window/DisplayErrors.h"

namespace host::display {

// SDL's connection, once a window of ours was seen on X11; null before and off X11.
Display* SharedDisplay();
// The X window of a watched window; 0 when the id is not watched.
unsigned long WatchedXid(WindowId id);
// The X window of an SDL window, noting SDL's connection; 0 off X11.
unsigned long XidOf(SDL_Window* window);

// Between these, an error met on this thread is the answer, not a failure:
// EndProbe is false when one was met.
void BeginProbe();
bool EndProbe();

}  // namespace host::display
