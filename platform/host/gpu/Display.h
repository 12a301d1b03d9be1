#pragma once
// The monitor and the window as the device's screen-mode switch sees them.
#include <cstdint>
#include <vector>

struct SDL_Window;

namespace host::gpu {

struct DisplayMode {
  uint32_t width = 0, height = 0;
  bool operator==(const DisplayMode&) const = default;
};

struct DisplayInfo {
  uint32_t monitorWidth = 0, monitorHeight = 0;  // the primary monitor's desktop size
  std::vector<DisplayMode> modes;                // in the order the system lists them
};

// The primary display (SDL display 0); false when there is none.
bool QueryDisplay(DisplayInfo* out);

// Windowed: a window of exactly width x height, centred. Fullscreen: the window covers
// the desktop and the device letterboxes its back buffer into it.
bool PlaceWindow(SDL_Window* window, bool fullscreen, uint32_t width, uint32_t height);

// The window's drawable size in pixels.
void WindowSize(SDL_Window* window, uint32_t* width, uint32_t* height);

// The id by which window messages and message boxes name the window; 0 for none.
uint32_t WindowIdOf(SDL_Window* window);

}  // namespace host::gpu
