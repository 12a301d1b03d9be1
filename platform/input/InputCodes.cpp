/*
 * Translates input codes into values read from a controller record, and builds the default mapping
 * for each device number. Axis codes scale the -1000..1000 axes down to -1..1. Hat codes turn the
 * first hat's angle (hundredths of a degree, clockwise from up) into directions. Threshold codes
 * turn an axis into a pressed or released button. Codes outside every range read 0.
 */
#include "platform/input/InputTypes.h"

namespace QV4 {
namespace {

// The hat counts as centred on its low 16 bits, which is also how a pad read
// through the pad interface marks it.
bool HatCentred(uint32_t pov) { return (pov & 0xFFFFu) == 0xFFFFu; }

// Index 0..5 names x, y, z, rx, ry, rz in that order; any other index falls through to rz.
int32_t AxisField(const JoystickState& s, int32_t index) {
  switch (index) {
    case 0:
      return s.lX;
    case 1:
      return s.lY;
    case 2:
      return s.lZ;
    case 3:
      return s.lRx;
    case 4:
      return s.lRy;
    default:
      return s.lRz;
  }
}

}  // namespace

INPUTDEVICEASSIGN DefaultDeviceAssign(int32_t device) {
  INPUTDEVICEASSIGN a;
  a.device = device;
  a.up = a.down = a.left = a.right = -1;
  a.analog_x = a.analog_y = a.rotate_x = a.rotate_y = -1;
  for (auto field : kAssignButtons) a.*field = -1;
  // The keyboard gets DirectInput key codes for the four directions and the first six buttons; its
  // analog fields stay -1.
  if (device == -1) {
    a.up = 200;
    a.down = 208;
    a.left = 203;
    a.right = 205;
    constexpr int32_t kKeys[] = {44, 45, 46, 30, 31, 32};  // Z X C A S D
    for (int i = 0; i < 6; ++i) a.*kAssignButtons[i] = kKeys[i];
  } else if (device >= 0) {
    a.up = InputCode::kYNegative;
    a.down = InputCode::kYPositive;
    a.left = InputCode::kXNegative;
    a.right = InputCode::kXPositive;
    a.analog_x = InputCode::kAxisX;
    a.analog_y = InputCode::kAxisY;
    a.rotate_x = InputCode::kAxisRx;
    a.rotate_y = InputCode::kAxisRy;
    // Joystick buttons 0..11 go to pad buttons b0..b11 in order.
    for (int i = 0; i < kPadButtons; ++i) a.*kAssignButtons[i] = i;
  } else {
    // Any number below -1 becomes -2, with every code left at -1.
    a.device = -2;
  }
  return a;
}

float AxisValueOf(const JoystickState* state, int32_t code) {
  if (!state) return 0.0f;
  if (code >= InputCode::kAxisX && code <= InputCode::kAxisRz) {
    // Example: lX = -750 read through kAxisX gives -0.75.
    return static_cast<float>(AxisField(*state, code - InputCode::kAxisX)) * 0.001f;
  }
  const uint32_t pov = state->rgdwPOV[0];
  if (code == InputCode::kHatX) {
    // Straight up (0) and straight down (18000) have no horizontal part, and angles past 18000
    // lean left. Example: 22500 gives -1.
    if (HatCentred(pov) || pov == 0 || pov == 18000) return 0.0f;
    return pov > 18000 ? -1.0f : 1.0f;
  }
  if (code == InputCode::kHatY) {
    if (HatCentred(pov) || pov == 9000 || pov == 27000) return 0.0f;
    // Example: 13500 (down-right) gives +1, while 4500 and 31500 give -1.
    return pov > 9000 && pov < 27000 ? 1.0f : -1.0f;
  }
  return 0.0f;
}

int32_t ButtonValueOf(const JoystickState* state, int32_t code) {
  // Negative codes, including -1 for unassigned, read 0.
  if (!state || code < 0) return 0;
  if (code >= InputCode::kButtonAlias && code < InputCode::kButtonAlias + InputCode::kButtonCount) {
    return state->rgbButtons[code - InputCode::kButtonAlias];
  }
  if (code < InputCode::kButtonCount) return state->rgbButtons[code];
  if (code >= InputCode::kXPositive && code <= InputCode::kRzNegative) {
    // 512..517 are x, y, z and 518..523 the rotations; within each group of
    // six the first three test > 500 and the last three < -500.
    const int32_t offset = code - InputCode::kXPositive;
    // Example: kRyNegative (522) gives offset 10, so axis = (10/6)*3 + 10%3 = 4, which is lRy.
    // Since 10%6 = 4 is at least 3, the test is < -500.
    const int32_t axis = (offset / 6) * 3 + offset % 3;
    const float value = static_cast<float>(AxisField(*state, axis));
    return (offset % 6 < 3 ? value > 500.0f : value < -500.0f) ? 1 : 0;
  }
  if (code >= InputCode::kHatUp && code <= InputCode::kHatLeft) {
    const uint32_t pov = state->rgdwPOV[0];
    if (HatCentred(pov)) return 0;
    switch (code) {
      case InputCode::kHatUp:
        // Diagonals count for both neighbours. Example: 4500 is both up and right, and 31500 is
        // both up and left.
        return pov < 9000 || pov > 27000;
      case InputCode::kHatRight:
        return pov > 0 && pov < 18000;
      case InputCode::kHatDown:
        return pov > 9000 && pov < 27000;
      default:
        return pov > 18000;
    }
  }
  return 0;
}

}  // namespace QV4
