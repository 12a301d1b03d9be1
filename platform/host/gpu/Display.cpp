/*
 * Reads the primary monitor's desktop size and its list of modes through SDL, and switches a
 * window between desktop-covering fullscreen and a centred window of a fixed size. The window
 * functions accept a null window: PlaceWindow then returns true, WindowSize reports 0 x 0 and
 * WindowIdOf returns 0.
 */
#include "platform/host/gpu/Display.h"

#include <SDL2/SDL.h>

namespace host::gpu {

bool QueryDisplay(DisplayInfo* out) {
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return false;
  out->monitorWidth = uint32_t(desktop.w);
  out->monitorHeight = uint32_t(desktop.h);
  out->modes.clear();
  int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    // A mode SDL fails to report is skipped, so modes can be shorter than the count; a negative
    // count leaves modes empty.
    if (SDL_GetDisplayMode(0, i, &m) == 0) out->modes.push_back({uint32_t(m.w), uint32_t(m.h)});
  }
  return true;
}

bool PlaceWindow(SDL_Window* window, bool fullscreen, uint32_t width, uint32_t height) {
  if (!window) return true;
  if (fullscreen) return SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
  // Fullscreen is cleared before the resize, so the size and the centring apply to a windowed
  // window.
  if (SDL_SetWindowFullscreen(window, 0) != 0) return false;
  SDL_SetWindowSize(window, int(width), int(height));
  SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  return true;
}

void WindowSize(SDL_Window* window, uint32_t* width, uint32_t* height) {
  int w = 0, h = 0;
  // The drawable size is in pixels and can exceed the window's size on high-DPI displays.
  if (window) SDL_GL_GetDrawableSize(window, &w, &h);
  *width = uint32_t(w);
  *height = uint32_t(h);
}

uint32_t WindowIdOf(SDL_Window* window) { return window != nullptr ? SDL_GetWindowID(window) : 0; }

}  // namespace host::gpu
