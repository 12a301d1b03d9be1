/*
 * Maps SDL's eight hat directions to point-of-view angles spaced 4500 apart, clockwise from up.
 */
#include "platform/host/input/Conversions.h"

#include <SDL_joystick.h>

namespace host::input {

uint32_t HatToPov(uint8_t hat) {
  switch (hat) {
    case SDL_HAT_UP:
      return 0;
    case SDL_HAT_RIGHTUP:
      return 4500;
    case SDL_HAT_RIGHT:
      return 9000;
    case SDL_HAT_RIGHTDOWN:
      return 13500;
    case SDL_HAT_DOWN:
      return 18000;
    case SDL_HAT_LEFTDOWN:
      return 22500;
    case SDL_HAT_LEFT:
      return 27000;
    case SDL_HAT_LEFTUP:
      return 31500;
    // Centred, and any combination not listed such as up with down, falls to kHatCentred.
    default:
      return kHatCentred;
  }
}

}  // namespace host::input
