#pragma once

struct SDL_Window;

namespace host::display {

// Puts a frame of `width` x `height` pixels (32-bit BGRA, rows from the top) on
// the window over a connection of the caller's thread, and waits until the server
// has taken it (which paces the frames, as a swap would). A window that is gone,
// or goes meanwhile, is reported as gone, never as a failure. False when nothing
// was put: the window is gone, not on X11, or its visual takes no such pixels.
// One thread at a time.
bool PutFrame(SDL_Window* window, const void* pixels, int width, int height);

}  // namespace host::display
