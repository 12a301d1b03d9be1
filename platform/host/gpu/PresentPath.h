#pragma once
// How a frame reaches the window. A hardware renderer swaps the window's own GL
// surface, with the swap interval the device was made with. A software renderer
// (Mesa's, which reads a vanished window's size unchecked and then rasterises
// into buffers of that garbage size) never gets the window: its frames are read
// back and put on the window over X, where a window another client destroys is
// only an X error. The environment can force either path (a driver whose surface
// misbehaves, or tests of the surface path on a software renderer).
#include <cstdint>
#include <string>
#include <string_view>

namespace host::gpu {

enum class PresentPath { ReadBack, Surface };

// "surface" or "readback"; unset or empty lets the renderer decide.
inline constexpr const char* kPresentPathVariable = "QV_PRESENT";

enum class PresentChoice { FromRenderer, Surface, ReadBack };

// What the variable's value asks for. An unknown value asks for nothing, and
// `complaint` (when given) then says why.
PresentChoice ParsePresentChoice(const char* value, std::string* complaint = nullptr);

// Mesa's software rasterisers, by the renderer string of their contexts.
bool IsSoftwareRenderer(std::string_view renderer);

PresentPath DecidePresentPath(PresentChoice choice, std::string_view renderer);

// The swap interval of a presentation interval: immediate is 0, every other one
// waits for one vertical blank.
int SwapIntervalOf(uint32_t presentationInterval);

// The swap intervals an EGL configuration allows.
struct SwapIntervalLimits {
  int32_t min = 0, max = 1;
};
// `wanted` as the driver takes it on a surface of such a configuration.
int SwapIntervalInEffect(int wanted, SwapIntervalLimits limits);

const char* NameOf(PresentPath path);

}  // namespace host::gpu
