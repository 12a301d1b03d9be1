/*
 * Checks the codes that AxisValueOf and ButtonValueOf read from a JoystickState, and the mappings
 * DefaultDeviceAssign gives. Going by the cases, 256 to 261 read the six axes in thousandths and
 * 262 and 263 read the hat, 512 to 523 read each half-axis past a threshold and 524 to 527 the hat
 * directions, and 0 to 31 and 768 to 799 read button bytes. Codes outside these ranges, and a null
 * state, read zero.
 */
#include "platform/input/InputTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace QV4 {
namespace {

// Every hat is set centred, so only the field a case writes can show a direction.
JoystickState Centred() {
  JoystickState s{};
  for (uint32_t& pov : s.rgdwPOV) pov = host::input::kHatCentred;
  return s;
}

TEST(InputCodes, AxisCodesReadThousandthsOfTheSixAxes) {
  JoystickState s = Centred();
  s.lX = 1000;
  s.lY = -1000;
  s.lZ = 250;
  s.lRx = -500;
  s.lRy = 1;
  s.lRz = 999;
  const struct {
    int32_t code;
    float value;
  } cases[] = {{256, 1.0f}, {257, -1.0f}, {258, 0.25f}, {259, -0.5f}, {260, 0.001f}, {261, 0.999f},
               {255, 0.0f}, {264, 0.0f},  {0, 0.0f},    {512, 0.0f},  {-1, 0.0f}};
  // Codes next to the range (255, 264) and codes from other ranges (0, 512, -1) read 0 as an axis.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(AxisValueOf(&s, c.code), c.value) << c.code;
  EXPECT_EQ(AxisValueOf(nullptr, 256), 0.0f);
}

TEST(InputCodes, ThresholdCodesAreStrictlyBeyondFiveHundred) {
  const struct {
    int32_t code;
    int32_t JoystickState::*axis;
  } axes[] = {{512, &JoystickState::lX},  {513, &JoystickState::lY},  {514, &JoystickState::lZ},
              {518, &JoystickState::lRx}, {519, &JoystickState::lRy}, {520, &JoystickState::lRz}};
  for (const auto& a : axes) {
    SCOPED_TRACE(a.code);
    // Each code's opposite half is three codes on: 512 reads +X and 515 reads -X.
    const int32_t positive = a.code, negative = a.code + 3;
    const struct {
      int32_t value;
      int32_t pos, neg;
    } values[] = {{500, 0, 0}, {501, 1, 0}, {1000, 1, 0}, {-500, 0, 0}, {-501, 0, 1}, {0, 0, 0}};
    for (const auto& v : values) {
      JoystickState s = Centred();
      s.*a.axis = v.value;
      EXPECT_EQ(ButtonValueOf(&s, positive), v.pos) << v.value;
      EXPECT_EQ(ButtonValueOf(&s, negative), v.neg) << v.value;
    }
  }
}

TEST(InputCodes, HatDirections) {
  const struct {
    uint32_t pov;
    int up, right, down, left;
    float hx, hy;
  } cases[] = {
      {0xFFFFFFFF, 0, 0, 0, 0, 0, 0}, {0xFFFF, 0, 0, 0, 0, 0, 0}, {0x1FFFF, 0, 0, 0, 0, 0, 0},
      {0, 1, 0, 0, 0, 0, -1},         {4500, 1, 1, 0, 0, 1, -1},  {9000, 0, 1, 0, 0, 1, 0},
      {9001, 0, 1, 1, 0, 1, 1},       {13500, 0, 1, 1, 0, 1, 1},  {18000, 0, 0, 1, 0, 0, 1},
      {22500, 0, 0, 1, 1, -1, 1},     {27000, 0, 0, 0, 1, -1, 0}, {27001, 1, 0, 0, 1, -1, -1},
      {31500, 1, 0, 0, 1, -1, -1},    {8999, 1, 1, 0, 0, 1, -1},
  };
  // The pov counts in hundredths of a degree from up: 9000 alone is right only, while 8999 adds up
  // and 9001 adds down. 0x1FFFF reads centred just like 0xFFFF and 0xFFFFFFFF.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pov);
    JoystickState s = Centred();
    s.rgdwPOV[0] = c.pov;
    EXPECT_EQ(ButtonValueOf(&s, 524), c.up);
    EXPECT_EQ(ButtonValueOf(&s, 525), c.right);
    EXPECT_EQ(ButtonValueOf(&s, 526), c.down);
    EXPECT_EQ(ButtonValueOf(&s, 527), c.left);
    // Codes 262 and 263 give the hat as -1, 0 or 1 on x and y, with y growing downward (18000
    // gives 1).
    EXPECT_EQ(AxisValueOf(&s, 262), c.hx);
    EXPECT_EQ(AxisValueOf(&s, 263), c.hy);
  }
}

TEST(InputCodes, ButtonCodesAndTheirAliasReadTheButtonByte) {
  JoystickState s = Centred();
  s.rgbButtons[0] = 0x80;
  s.rgbButtons[31] = 1;
  const struct {
    int32_t code;
    int32_t value;
  } cases[] = {{0, 0x80}, {768, 0x80}, {31, 1},   {799, 1}, {1, 0},   {32, 0},  {767, 0},
               {800, 0},  {-1, 0},     {-768, 0}, {255, 0}, {528, 0}, {511, 0}, {256, 0}};
  // Only the first 32 button bytes can be reached, through 0 to 31 or the alias 768 to 799; 32,
  // 800 and negative codes read zero.
  for (const auto& c : cases) EXPECT_EQ(ButtonValueOf(&s, c.code), c.value) << c.code;
  EXPECT_EQ(ButtonValueOf(nullptr, 0), 0);
}

TEST(InputCodes, DefaultMappings) {
  // -2 maps no device and -1 the keyboard; any other number maps a joystick and is kept as the
  // first of the 21 fields.
  const INPUTDEVICEASSIGN none = DefaultDeviceAssign(-2);
  const INPUTDEVICEASSIGN keyboard = DefaultDeviceAssign(-1);
  const INPUTDEVICEASSIGN joystick = DefaultDeviceAssign(3);
  const int32_t expectNone[21] = {-2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const int32_t expectKeyboard[21] = {-1, 200, 208, 203, 205, -1, -1, -1, -1, 44, 45,
                                      46, 30,  31,  32,  -1,  -1, -1, -1, -1, -1};
  // A joystick maps up to 516 and down to 513 (the -Y and +Y halves), left to 515 and right to
  // 512, then the X, Y, Rx and Ry axes, then buttons 0 to 11.
  const int32_t expectJoystick[21] = {3, 516, 513, 515, 512, 256, 257, 259, 260, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const auto fields = [](const INPUTDEVICEASSIGN& a) {
    std::vector<int32_t> v(21);
    // Reading the struct as 21 int32 values in a row checks the order of its fields as well as
    // their values.
    std::memcpy(v.data(), &a, sizeof a);
    return v;
  };
  EXPECT_EQ(fields(none), std::vector<int32_t>(std::begin(expectNone), std::end(expectNone)));
  EXPECT_EQ(fields(keyboard), std::vector<int32_t>(std::begin(expectKeyboard), std::end(expectKeyboard)));
  EXPECT_EQ(fields(joystick), std::vector<int32_t>(std::begin(expectJoystick), std::end(expectJoystick)));
}

}  // namespace
}  // namespace QV4
