/*
 * Drives InputDevice through an Input over fake devices. Each Step polls the Input first and then
 * the device, which turns the keys or joystick codes named by its mapping into counters, releases
 * and analog values. The cases show a counter growing by one for each update a direction or button
 * is held, and its release field holding the final count for one update after it is let go. They
 * also show that a device number naming no joystick becomes no device with an all-zero state.
 */
#include "FakeInputFixture.h"
#include "platform/input/InputDevice.h"

#include <cmath>
#include <numbers>

namespace QV4 {
namespace {

constexpr int kLeft = 203, kRight = 205, kUp = 200, kDown = 208, kZ = 44, kS = 31;

class InputDeviceTest : public testing::FakeInputTest {
 protected:
  // Keyboard attaches the Input by reference and Joystick attaches it by shared pointer, so both
  // AttachInput overloads are used.
  InputDevice Keyboard() {
    InputDevice d;
    d.AttachInput(*input_);
    d.SetDeviceAssign(DefaultDeviceAssign(-1));
    return d;
  }
  InputDevice Joystick(int32_t n) {
    InputDevice d;
    d.AttachInput(input_);
    d.SetDeviceAssign(DefaultDeviceAssign(n));
    return d;
  }
  // The Input is polled before the device so the device reads this step's keys.
  void Step(InputDevice& d) {
    input_->Update();
    d.Update();
  }

  std::shared_ptr<Input> input_;
};

TEST_F(InputDeviceTest, DirectionCountersFollowTheHeldKey) {
  input_ = Initialized();
  InputDevice d = Keyboard();
  // Left for three updates, then right, then nothing.
  const struct {
    bool left, right;
    int32_t x, xr;
    float ax;
  } steps[] = {{true, false, -1, 0, -1.0f}, {true, false, -2, 0, -1.0f}, {true, false, -3, 0, -1.0f},
               {false, true, 1, 0, 1.0f},   {false, true, 2, 0, 1.0f},   {false, false, 0, 2, 0.0f},
               {false, false, 0, 0, 0.0f},  {true, true, -1, 0, -1.0f},  {true, true, -2, 0, -1.0f}};
  // Switching from left to right restarts the count at 1 with no release. Letting go leaves xr at
  // the last count, 2, for one update. With both keys held, left wins.
  for (const auto& s : steps) {
    Key(kLeft, s.left);
    Key(kRight, s.right);
    Step(d);
    EXPECT_EQ(d.x, s.x);
    EXPECT_EQ(d.xr, s.xr);
    EXPECT_EQ(d.ax, s.ax);
  }
}

TEST_F(InputDeviceTest, KeyboardDiagonalsGiveFullPowerAndTheirAngle) {
  input_ = Initialized();
  InputDevice d = Keyboard();
  const double pi = std::numbers::pi;
  const struct {
    int h, v;
    float ax, ay;
    double direction;
  } cases[] = {{kRight, kDown, 1, 1, pi / 4},
               {kRight, kUp, 1, -1, -pi / 4},
               {kLeft, kDown, -1, 1, 3 * pi / 4},
               {kLeft, kUp, -1, -1, -3 * pi / 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction);
    for (int k : {kLeft, kRight, kUp, kDown}) Key(k, k == c.h || k == c.v);
    Step(d);
    EXPECT_EQ(d.ax, c.ax);
    EXPECT_EQ(d.ay, c.ay);
    // Power is capped at 1 even though ax and ay are both 1, which would give about 1.414.
    EXPECT_FLOAT_EQ(d.power, 1.0f);
    // Direction is atan2(ay, ax) with y positive downward, so right and down gives pi/4.
    EXPECT_FLOAT_EQ(d.direction, static_cast<float>(c.direction));
  }
}

TEST_F(InputDeviceTest, ButtonsCountHoldsAndReportTheCountOnRelease) {
  input_ = Initialized();
  InputDevice d = Keyboard();
  d.b7 = 9;  // unmapped: kept as it is
  const struct {
    bool z;
    int32_t b0, b0r;
  } steps[] = {{true, 1, 0}, {true, 2, 0}, {true, 3, 0}, {false, 0, 3}, {false, 0, 0}, {true, 1, 0}};
  // S is held on every step, so b4 counts to 6 alongside Z's presses and release.
  for (const auto& s : steps) {
    Key(kZ, s.z);
    Key(kS, true);
    Step(d);
    EXPECT_EQ(d.b0, s.b0);
    EXPECT_EQ(d.b0r, s.b0r);
  }
  EXPECT_EQ(d.b4, 6);  // S is b4
  EXPECT_EQ(d.b7, 9);
}

TEST_F(InputDeviceTest, KeyboardSkipsDirectionsWithAnUnassignedKey) {
  input_ = Initialized();
  InputDevice d;
  d.AttachInput(input_);
  INPUTDEVICEASSIGN a = DefaultDeviceAssign(-1);
  a.left = -1;
  d.SetDeviceAssign(a);
  d.x = 4;
  d.xr = 2;
  d.ax = 0.5f;
  d.rx = 0.7f;
  Key(kRight, true);
  Key(kDown, true);
  Step(d);
  // With left unassigned, the whole X direction is skipped: x, xr and ax keep what the test set,
  // while the down key still drives y and ay.
  EXPECT_EQ(d.x, 4);
  EXPECT_EQ(d.xr, 2);
  EXPECT_EQ(d.ax, 0.5f);
  EXPECT_EQ(d.y, 1);
  EXPECT_EQ(d.ay, 1.0f);
  // rx, which the keyboard mapping gives no code, is reset to 0 instead of kept.
  EXPECT_EQ(d.rx, 0.0f);
  // The kept ax of 0.5 with ay 1 would give about 1.118 before the cap.
  EXPECT_FLOAT_EQ(d.power, 1.0f);  // capped
}

TEST_F(InputDeviceTest, DeviceNumbersThatNameNoJoystickBecomeNoDevice) {
  world_->AddJoystick("A", 12);
  world_->AddJoystick("B", 12);
  input_ = Initialized();
  const struct {
    int32_t device;
    int32_t expected;
  } cases[] = {{0, 0}, {1, 1}, {-1, -1}, {-2, -2}, {2, -2}, {255, -2}, {256, -2}, {-3, -2}, {-257, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    InputDevice d;
    d.AttachInput(input_);
    // Numbers below -1 take a joystick's defaults, so the mapping starts full and any clearing can
    // be seen.
    INPUTDEVICEASSIGN a = DefaultDeviceAssign(c.device >= -1 ? c.device : 0);
    a.device = c.device;
    d.SetDeviceAssign(a);
    EXPECT_EQ(d.GetDeviceIndex(), c.expected);
    const INPUTDEVICEASSIGN& kept = d.GetDeviceAssign();
    // A refused number zeroes the mapping's codes as well as its device.
    if (c.expected == -2 && c.device != -2) {
      EXPECT_EQ(kept.up, 0);
      EXPECT_EQ(kept.b11, 0);
    }
  }

  // A refused mapping reports an all-zero state from then on.
  world_->keys[kZ] = 0x80;
  InputDevice d = Keyboard();
  Step(d);
  EXPECT_EQ(d.b0, 1);
  // With only two joysticks added, 2 names none.
  INPUTDEVICEASSIGN a = DefaultDeviceAssign(2);
  d.SetDeviceAssign(a);
  Step(d);
  EXPECT_EQ(d.b0, 0);
  EXPECT_EQ(d.b0r, 0);
  EXPECT_EQ(d.power, 0.0f);

  // With no input system attached no joystick exists.
  InputDevice lone;
  lone.SetDeviceAssign(DefaultDeviceAssign(0));
  EXPECT_EQ(lone.GetDeviceIndex(), -2);
  lone.SetDeviceAssign(DefaultDeviceAssign(-1));
  lone.Update();
  EXPECT_EQ(lone.x, 0);
}

TEST_F(InputDeviceTest, JoystickPollReadsThroughTheMapping) {
  const size_t j = world_->AddJoystick("Stick", 12);
  input_ = Initialized();
  InputDevice d = Joystick(0);
  auto& raw = world_->joysticks[j].state;
  raw.lX = 600;
  raw.lY = -501;
  raw.lRx = -250;
  raw.lRy = 1000;
  raw.rgbButtons[3] = 0x80;
  raw.rgbButtons[11] = 0x80;
  Step(d);
  Step(d);
  // Two steps past the 500 threshold give counts of 2 on X and on Y; ax and ay are the raw
  // thousandths.
  EXPECT_EQ(d.x, 2);
  EXPECT_EQ(d.y, -2);
  EXPECT_FLOAT_EQ(d.ax, 0.6f);
  EXPECT_FLOAT_EQ(d.ay, -0.501f);
  EXPECT_FLOAT_EQ(d.rx, -0.25f);
  EXPECT_FLOAT_EQ(d.ry, 1.0f);
  EXPECT_EQ(d.b3, 2);
  EXPECT_EQ(d.b11, 2);
  EXPECT_EQ(d.b0, 0);
  // Power is hypot(0.6, 0.501), about 0.78, which is under the cap.
  EXPECT_FLOAT_EQ(d.power, static_cast<float>(std::hypot(0.6, 0.501)));
  EXPECT_FLOAT_EQ(d.direction, static_cast<float>(std::atan2(-0.501, 0.6)));

  raw.lX = 500;  // not beyond the threshold
  Step(d);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.xr, 2);

  // A joystick gone from the input system leaves the state alone.
  input_->Release();
  // Only the device updates here, so xr and b3 keep the third step's values, 2 and 3, without
  // dropping or counting on.
  d.Update();
  EXPECT_EQ(d.xr, 2);
  EXPECT_EQ(d.b3, 3);
}

TEST_F(InputDeviceTest, PadDefaultMappingUsesDirectionPadAsFirstButtons) {
  const size_t j = world_->AddJoystick("Pad", 11, true);
  input_ = Initialized();
  InputDevice d = Joystick(0);
  auto& pad = world_->joysticks[j].pad;
  pad.wButtons = host::input::kPadUp | host::input::kPadRight | host::input::kPadStart | host::input::kPadBack |
                 host::input::kPadA | host::input::kPadB | host::input::kPadX | host::input::kPadY;
  pad.sThumbLX = -32768;
  pad.sThumbLY = 32767;  // up
  Step(d);
  // With up, right, start, back and A, B, X, Y all held, only b0, b3, b4 and b5 read 1 under the
  // default pad mapping.
  const int32_t expected[12] = {1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0};
  for (int n = 0; n < 12; ++n) EXPECT_EQ(d.*kStateButtons[n], expected[n]) << n;
  EXPECT_EQ(d.x, -1);
  EXPECT_EQ(d.y, -1);
  EXPECT_FLOAT_EQ(d.ax, -1.0f);
  // The pad's Y grows upward, so 32767 becomes -0.999 while -32768 on X gives a full -1.
  EXPECT_FLOAT_EQ(d.ay, -0.999f);
}

TEST_F(InputDeviceTest, ACopiedDevicePollsItself) {
  input_ = Initialized();
  InputDevice original = Keyboard();
  InputDevice copy = original;
  Key(kZ, true);
  input_->Update();
  // The copy polls on its own, so its count moves while the original, never updated, stays at 0.
  copy.Update();
  EXPECT_EQ(copy.b0, 1);
  EXPECT_EQ(original.b0, 0);
}

}  // namespace
}  // namespace QV4
