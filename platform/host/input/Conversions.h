#pragma once

#include "platform/host/input/RawDevices.h"

#include <cstdint>

// SDL's raw controller and mouse values in DirectInput's and XInput's shapes.
namespace host::input {

// -32768..32767 onto -1000..1000, rounding to nearest, so that SDL's centre 0
// stays 0 and both ends reach the range's ends.
constexpr int32_t ScaleAxis(int16_t value) {
  return static_cast<int32_t>((static_cast<int64_t>(value + 32768) * 2000 + 32767) / 65535) - 1000;
}

// SDL's hat bits as a point-of-view value in hundredths of a degree,
// clockwise from up; 0xFFFFFFFF when centred (or an impossible combination).
uint32_t HatToPov(uint8_t hat);

// SDL's trigger range 0..32767 onto XInput's 0..255.
constexpr uint8_t TriggerToByte(int16_t value) {
  if (value <= 0) return 0;
  return static_cast<uint8_t>((static_cast<int32_t>(value) * 255 + 16383) / 32767);
}

// SDL's thumb y grows downwards, XInput's upwards.
constexpr int16_t ThumbUp(int16_t value) { return value == -32768 ? int16_t{32767} : static_cast<int16_t>(-value); }

// Slot of an SDL mouse button in DirectInput's eight (0 left, 1 right,
// 2 middle, then the side buttons); -1 for a button beyond them.
constexpr int MouseButtonSlot(uint8_t sdlButton) {
  switch (sdlButton) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    default:
      return sdlButton >= 4 && sdlButton <= 8 ? sdlButton - 1 : -1;
  }
}

}  // namespace host::input
