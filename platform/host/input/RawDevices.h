#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

// The raw input devices the platform layer reads: a keyboard indexed by
// DirectInput key code, a relative mouse, game controllers with DirectInput's
// value shapes and pads with XInput's. One backend over SDL, one fake for tests.
namespace host::input {

// A controller as DirectInput reports it once its axes are set to -1000..1000:
// hats in hundredths of a degree clockwise from up, buttons 0x80 when down.
struct JoystickState {
  int32_t lX, lY, lZ;
  int32_t lRx, lRy, lRz;
  int32_t rglSlider[2];
  uint32_t rgdwPOV[4];
  uint8_t rgbButtons[32];
};
static_assert(sizeof(JoystickState) == 80);

// Relative mouse movement and wheel since the last read; buttons 0x80 when down
// (0 left, 1 right, 2 middle, 3 and 4 the side buttons).
struct MouseState {
  int32_t lX, lY, lZ;
  uint8_t rgbButtons[8];
};
static_assert(sizeof(MouseState) == 20);

// A pad in XInput's raw shapes: thumbs -32768..32767 with up positive,
// triggers 0..255, the button word below.
struct PadState {
  uint16_t wButtons;
  uint8_t bLeftTrigger, bRightTrigger;
  int16_t sThumbLX, sThumbLY, sThumbRX, sThumbRY;
};

inline constexpr uint32_t kHatCentred = 0xFFFFFFFFu;
inline constexpr int32_t kAxisMin = -1000;
inline constexpr int32_t kAxisMax = 1000;
inline constexpr uint8_t kDown = 0x80;
inline constexpr int32_t kWheelDelta = 120;  // one wheel notch
inline constexpr uint32_t kMaxPads = 4;      // pad user indices 0..3

enum PadButton : uint16_t {
  kPadUp = 0x0001,
  kPadDown = 0x0002,
  kPadLeft = 0x0004,
  kPadRight = 0x0008,
  kPadStart = 0x0010,
  kPadBack = 0x0020,
  kPadLeftThumb = 0x0040,
  kPadRightThumb = 0x0080,
  kPadLeftShoulder = 0x0100,
  kPadRightShoulder = 0x0200,
  kPadA = 0x1000,
  kPadB = 0x2000,
  kPadX = 0x4000,
  kPadY = 0x8000,
};

struct CursorPos {
  int32_t x = 0;
  int32_t y = 0;
};

// Where the back buffer is shown inside the client area (window coordinates)
// and its size in pixels; the cursor is reported in back-buffer pixels. An
// empty rectangle means the window shows the back buffer one to one.
struct Viewport {
  int32_t x = 0, y = 0, width = 0, height = 0;
  int32_t backBufferWidth = 0, backBufferHeight = 0;
};

// A cursor confinement rectangle in back-buffer pixels (right and bottom
// exclusive), relative to the client area of the devices' window.
struct ClipRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ClipRect&) const = default;
};

// A window's client area and whether it is the foreground window.
struct WindowClient {
  int32_t width = 0, height = 0;
  bool focused = false;
};

struct JoystickInfo {
  std::string productName;
  uint32_t buttonCount = 0;
  // Served by the pad interface as well (what XInput serves on Windows).
  bool padKind = false;
};

class RawDevices {
 public:
  virtual ~RawDevices() = default;

  virtual bool CreateKeyboard() = 0;
  virtual bool CreateMouse() = 0;
  // The controllers attached now, in enumeration order. Called once: later
  // arrivals are not seen, and indices below refer to this list.
  virtual std::vector<JoystickInfo> EnumerateJoysticks() = 0;

  // All reads fail without focus, as foreground devices do. A failed read
  // leaves the output untouched.
  virtual bool ReadKeyboard(uint8_t (&keys)[256]) = 0;
  // Movement and wheel accumulated since the last successful read; nothing
  // accumulates while the window is in the background.
  virtual bool ReadMouse(MouseState& out) = 0;
  // Client coordinates mapped to back-buffer pixels; may lie outside the window.
  virtual CursorPos GetCursor() = 0;
  // Fails for a lost or unplugged controller as well.
  virtual bool ReadJoystick(size_t index, JoystickState& out) = 0;

  // The pad interface by user index 0..3. It does not depend on focus.
  virtual bool PadGetCapabilities(uint32_t user) = 0;
  virtual bool PadGetState(uint32_t user, PadState& out) = 0;

  // UI-thread entry points of a backend that is fed by window events.
  virtual void HandleEvent(const SDL_Event& event) {}
  virtual void SetFocus(bool focused) {}
  // Any thread.
  virtual void SetViewport(const Viewport& viewport) {}

  // Any thread. Whether the devices' own window is the foreground window.
  virtual bool HasFocus() { return true; }
  // Any thread. The client size of the window with this id (in back-buffer
  // pixels for the devices' own window) and its focus; false when there is
  // no such window.
  virtual bool GetWindowClient(uint32_t windowId, WindowClient& out) { return false; }
  // Any thread. Confines the cursor to rect, or frees it (null).
  virtual void ClipCursor(const ClipRect* rect) {}
};

}  // namespace host::input
