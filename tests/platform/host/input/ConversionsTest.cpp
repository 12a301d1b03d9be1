/*
 * Checks the conversion helpers that turn SDL input values into DirectInput-shaped ones: joystick
 * axes, hat bits to point-of-view angles, triggers and thumbsticks for the pad, and mouse button
 * numbers to button slots.
 */
#include "platform/host/input/Conversions.h"

#include <SDL_joystick.h>
#include <gtest/gtest.h>

namespace host::input {
namespace {

TEST(Conversions, AxesScaleOntoDirectInputRange) {
  const struct {
    int16_t sdl;
    int32_t expected;
  } cases[] = {{-32768, -1000}, {-32767, -1000}, {-16384, -500}, {-1, 0},       {0, 0},
               {1, 0},          {16384, 500},    {16383, 500},   {32766, 1000}, {32767, 1000}};
  for (const auto& c : cases) EXPECT_EQ(ScaleAxis(c.sdl), c.expected) << c.sdl;
  // Monotonic over the whole range.
  for (int v = -32768; v < 32767; ++v) {
    ASSERT_LE(ScaleAxis(static_cast<int16_t>(v)), ScaleAxis(static_cast<int16_t>(v + 1))) << v;
  }
}

TEST(Conversions, HatBitsBecomeHundredthsOfADegreeClockwiseFromUp) {
  const struct {
    uint8_t hat;
    uint32_t pov;
  } cases[] = {{SDL_HAT_CENTERED, kHatCentred}, {SDL_HAT_UP, 0},
               {SDL_HAT_RIGHTUP, 4500},         {SDL_HAT_RIGHT, 9000},
               {SDL_HAT_RIGHTDOWN, 13500},      {SDL_HAT_DOWN, 18000},
               {SDL_HAT_LEFTDOWN, 22500},       {SDL_HAT_LEFT, 27000},
               {SDL_HAT_LEFTUP, 31500},         {SDL_HAT_UP | SDL_HAT_DOWN, kHatCentred}};
  // A hat with opposite bits set, such as up together with down, has no direction and must read as
  // centred.
  for (const auto& c : cases) EXPECT_EQ(HatToPov(c.hat), c.pov) << int(c.hat);
}

TEST(Conversions, PadShapes) {
  EXPECT_EQ(TriggerToByte(-5), 0);
  EXPECT_EQ(TriggerToByte(0), 0);
  EXPECT_EQ(TriggerToByte(32767), 255);
  EXPECT_EQ(TriggerToByte(16384), 128);

  EXPECT_EQ(ThumbUp(0), 0);
  // ThumbUp flips the sign so that up is positive; -32768 becomes 32767 rather than 32768, which
  // would not fit.
  EXPECT_EQ(ThumbUp(-32768), 32767);  // full up
  EXPECT_EQ(ThumbUp(32767), -32767);  // full down
  EXPECT_EQ(ThumbUp(-100), 100);
}

TEST(Conversions, MouseButtonsTakeDirectInputSlots) {
  // SDL numbers left, middle and right as 1, 2 and 3; middle and right trade places here, and 0
  // and 9 have no slot.
  const int expected[] = {-1, 0, 2, 1, 3, 4, 5, 6, 7, -1};  // SDL buttons 0..9
  for (uint8_t b = 0; b < 10; ++b) EXPECT_EQ(MouseButtonSlot(b), expected[b]) << int(b);
}

}  // namespace
}  // namespace host::input
