#pragma once

#include "platform/host/input/RawDevices.h"

#include <cstdint>

namespace QV4 {

// One controller's record (DirectInput's layout, axes -1000..1000) and the
// mouse record (relative movement and wheel since the last poll).
using JoystickState = host::input::JoystickState;
using MouseState = host::input::MouseState;
using CursorPos = host::input::CursorPos;
using ClipRect = host::input::ClipRect;
using WindowClient = host::input::WindowClient;

// The input-code space shared by every mapping field. For the keyboard a code
// is a DirectInput key code, of which only the low 8 bits count.
namespace InputCode {
inline constexpr int32_t kButtonCount = 32;  // 0..31: button n
inline constexpr int32_t kAxisX = 256;       // 256..261: axis value x 0.001
inline constexpr int32_t kAxisY = 257;
inline constexpr int32_t kAxisZ = 258;
inline constexpr int32_t kAxisRx = 259;
inline constexpr int32_t kAxisRy = 260;
inline constexpr int32_t kAxisRz = 261;
inline constexpr int32_t kHatX = 262;  // first hat: -1, 0, +1
inline constexpr int32_t kHatY = 263;
inline constexpr int32_t kXPositive = 512;  // 512..523: axis strictly beyond +-500
inline constexpr int32_t kYPositive = 513;
inline constexpr int32_t kZPositive = 514;
inline constexpr int32_t kXNegative = 515;
inline constexpr int32_t kYNegative = 516;
inline constexpr int32_t kZNegative = 517;
inline constexpr int32_t kRxPositive = 518;
inline constexpr int32_t kRyPositive = 519;
inline constexpr int32_t kRzPositive = 520;
inline constexpr int32_t kRxNegative = 521;
inline constexpr int32_t kRyNegative = 522;
inline constexpr int32_t kRzNegative = 523;
inline constexpr int32_t kHatUp = 524;  // 524..527: hat directions
inline constexpr int32_t kHatRight = 525;
inline constexpr int32_t kHatDown = 526;
inline constexpr int32_t kHatLeft = 527;
inline constexpr int32_t kButtonAlias = 768;  // 768..799: button (code - 768)
}  // namespace InputCode

// A logical pad's mapping (script class DeviceMapping): `device` is -2 for
// none, -1 for the keyboard, n for joystick n; every other field is an input
// code, -1 for unassigned.
struct INPUTDEVICEASSIGN {
  int32_t device;
  int32_t up, down, left, right;
  int32_t analog_x, analog_y;
  int32_t rotate_x, rotate_y;
  int32_t b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11;
};
static_assert(sizeof(INPUTDEVICEASSIGN) == 21 * 4);

inline constexpr int kPadButtons = 12;
inline constexpr int32_t INPUTDEVICEASSIGN::*kAssignButtons[kPadButtons] = {
    &INPUTDEVICEASSIGN::b0, &INPUTDEVICEASSIGN::b1, &INPUTDEVICEASSIGN::b2,  &INPUTDEVICEASSIGN::b3,
    &INPUTDEVICEASSIGN::b4, &INPUTDEVICEASSIGN::b5, &INPUTDEVICEASSIGN::b6,  &INPUTDEVICEASSIGN::b7,
    &INPUTDEVICEASSIGN::b8, &INPUTDEVICEASSIGN::b9, &INPUTDEVICEASSIGN::b10, &INPUTDEVICEASSIGN::b11};

// The default mapping of a device number: no device for -2 (every code -1),
// the cursor keys and Z X C A S D for the keyboard, the left stick, the
// rotation pair and buttons 0..11 for joystick n.
INPUTDEVICEASSIGN DefaultDeviceAssign(int32_t device);

// A logical pad's state: hold counters (negative for left and up), the counter
// a control had on the update it was let go, and the analog values.
struct INPUTDEVICESTATE {
  int32_t x, y;
  int32_t b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11;
  int32_t xr, yr;
  int32_t b0r, b1r, b2r, b3r, b4r, b5r, b6r, b7r, b8r, b9r, b10r, b11r;
  float ax, ay, az;
  float rx, ry, rz;
  float direction;  // atan2(ay, ax)
  float power;      // length of (ax, ay), at most 1
};
static_assert(sizeof(INPUTDEVICESTATE) == 36 * 4);

inline void ZeroState(INPUTDEVICESTATE& state) { state = INPUTDEVICESTATE{}; }

inline constexpr int32_t INPUTDEVICESTATE::*kStateButtons[kPadButtons] = {
    &INPUTDEVICESTATE::b0, &INPUTDEVICESTATE::b1, &INPUTDEVICESTATE::b2,  &INPUTDEVICESTATE::b3,
    &INPUTDEVICESTATE::b4, &INPUTDEVICESTATE::b5, &INPUTDEVICESTATE::b6,  &INPUTDEVICESTATE::b7,
    &INPUTDEVICESTATE::b8, &INPUTDEVICESTATE::b9, &INPUTDEVICESTATE::b10, &INPUTDEVICESTATE::b11};
inline constexpr int32_t INPUTDEVICESTATE::*kStateReleases[kPadButtons] = {
    &INPUTDEVICESTATE::b0r, &INPUTDEVICESTATE::b1r, &INPUTDEVICESTATE::b2r,  &INPUTDEVICESTATE::b3r,
    &INPUTDEVICESTATE::b4r, &INPUTDEVICESTATE::b5r, &INPUTDEVICESTATE::b6r,  &INPUTDEVICESTATE::b7r,
    &INPUTDEVICESTATE::b8r, &INPUTDEVICESTATE::b9r, &INPUTDEVICESTATE::b10r, &INPUTDEVICESTATE::b11r};

// Reading a controller record through an input code; 0 for a null record or
// a code that means nothing.
float AxisValueOf(const JoystickState* state, int32_t code);
int32_t ButtonValueOf(const JoystickState* state, int32_t code);

}  // namespace QV4
