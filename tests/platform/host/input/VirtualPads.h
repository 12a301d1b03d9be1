#pragma once
// SDL's virtual game controllers in place of real pads. SDL lays out an Xbox
// pad's raw controls by its own mapping for the product, so tests drive the
// pads through that mapping.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace qvtest {

inline void SetPadAxis(SDL_GameController* g, SDL_GameControllerAxis axis, int16_t raw) {
  const SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForAxis(g, axis);
  ASSERT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_AXIS);
  SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(g), bind.value.axis, raw);
}

inline void PressPadButton(SDL_GameController* g, SDL_GameControllerButton button) {
  const SDL_GameControllerButtonBind bind = SDL_GameControllerGetBindForButton(g, button);
  SDL_Joystick* j = SDL_GameControllerGetJoystick(g);
  if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT) {
    SDL_JoystickSetVirtualHat(j, bind.value.hat.hat, static_cast<Uint8>(bind.value.hat.hat_mask));
  } else {
    ASSERT_EQ(bind.bindType, SDL_CONTROLLER_BINDTYPE_BUTTON);
    SDL_JoystickSetVirtualButton(j, bind.value.button, SDL_PRESSED);
  }
}

// A Microsoft pad (6 axes, 15 buttons, one hat) of the given product id, opened
// as a game controller with its triggers at rest (the bottom of the raw range).
inline SDL_GameController* AttachVirtualPad(uint16_t product, const char* name) {
  SDL_VirtualJoystickDesc d;
  SDL_zero(d);
  d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  d.naxes = 6;
  d.nbuttons = 15;
  d.nhats = 1;
  d.vendor_id = 0x045E;
  d.product_id = product;
  d.name = name;
  SDL_GameController* g = SDL_GameControllerOpen(SDL_JoystickAttachVirtualEx(&d));
  EXPECT_NE(g, nullptr) << SDL_GetError();
  if (g != nullptr) {
    SetPadAxis(g, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SetPadAxis(g, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
  }
  return g;
}

}  // namespace qvtest
