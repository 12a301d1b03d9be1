#pragma once

struct SDL_Window;

namespace host::display {

// Puts a frame of `width` x `height` pixels (32-bit words 0xAARRGGBB, rows from
// the top) on the window over a connection of the caller's thread, converted to
// the window's visual, and waits until the server has taken it (which paces the
// frames, as a swap would). A window that is gone, or goes meanwhile, is reported
// as gone, never as a failure. False when nothing was put: the window is gone,
// not on X11, or CanPresent is false for it. Any thread; frames from two threads
// take turns.
bool PutFrame(SDL_Window* window, const void* pixels, int width, int height);

// Whether PutFrame can draw on the window's visual (any TrueColor or DirectColor
// one of 8 to 32 bits per pixel): a window it cannot draw on would stay black, so
// its device fails to start instead. Off X11 only a screenless video driver's
// windows (shown nowhere by choice) pass. True for a window already gone, which
// is a close. Any thread.
bool CanPresent(SDL_Window* window);

}  // namespace host::display
