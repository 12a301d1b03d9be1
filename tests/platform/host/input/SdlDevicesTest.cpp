/*
 * Drives SdlDevices with SDL's virtual joysticks and hand-made SDL events. SDL is started once for
 * the suite. Each test attaches its devices before calling Create, sets their controls, and moves
 * the changes over with Pump; keyboard, mouse and window events are handed directly to
 * HandleEvent. The test then reads state through the DirectInput-shaped Read calls and the pad
 * calls. Keyboard, mouse and joystick reads need focus, which SetFocus or the window's own focus
 * events switch. TearDown releases everything so each test starts with no joysticks attached.
 */
#include "platform/host/input/SdlDevices.h"
#include "tests/platform/host/input/VirtualPads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace host::input {
namespace {

// SDL's virtual controllers stand in for real ones; events are pumped on the
// test thread, which plays the UI thread.
class SdlDevicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }

  // devices_ is released before the handles are closed; detaching index 0 until none remain works
  // because the remaining joysticks move down one index after each detach.
  void TearDown() override {
    devices_.reset();
    for (SDL_GameController* g : controllers_) SDL_GameControllerClose(g);
    for (SDL_Joystick* j : handles_) SDL_JoystickClose(j);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
  }

  // A plain controller: 6 axes, 12 buttons, one hat.
  SDL_Joystick* AttachGeneric() {
    // The call returns the new device's index, or a negative value on failure, which Open reports.
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 1);
    return Open(index);
  }

  // An Xbox 360 pad.
  SDL_GameController* AttachXbox() {
    SDL_GameController* g = qvtest::AttachVirtualPad(0x028E, "Xbox Pad");
    // Kept so TearDown closes the controller.
    controllers_.push_back(g);
    return g;
  }

  SDL_Joystick* Open(int index) {
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    handles_.push_back(j);
    return j;
  }

  void Create(SDL_Window* window = nullptr) {
    devices_ = SdlDevices::Create(window);
    ASSERT_NE(devices_, nullptr);
    // The key codes the tests expect, such as 44 for Z and 200 for Up, are this layout's.
    devices_->SetKeyboardLayout(KeyboardLayout::Enhanced);
  }

  // The tests change virtual controls and then pump, so those changes reach devices_ only through
  // SDL's queued events.
  void Pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) devices_->HandleEvent(e);
  }

  void Key(SDL_Scancode sc, bool down) {
    // Zero-initialised so that every field other than the type and the scancode is 0; the event
    // skips SDL's queue.
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = sc;
    devices_->HandleEvent(e);
  }

  void Motion(int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    devices_->HandleEvent(e);
  }

  void Wheel(int notches, bool flipped = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    // A flipped event counts its notches in the opposite direction, which the wheel total in the
    // mouse test relies on.
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    devices_->HandleEvent(e);
  }

  std::unique_ptr<SdlDevices> devices_;
  std::vector<SDL_Joystick*> handles_;
  std::vector<SDL_GameController*> controllers_;
};

TEST_F(SdlDevicesTest, PlainControllerReadsInDirectInputShapes) {
  SDL_Joystick* j = AttachGeneric();
  Create();
  devices_->SetFocus(true);
  const auto infos = devices_->EnumerateJoysticks();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].buttonCount, 12u);
  EXPECT_FALSE(infos[0].padKind);
  // A plain controller is not of pad kind, so it takes no pad slot and pad 0 does not exist.
  EXPECT_FALSE(devices_->PadGetCapabilities(0));

  JoystickState s{};
  ASSERT_TRUE(devices_->ReadJoystick(0, s));
  EXPECT_EQ(s.rgdwPOV[0], kHatCentred);
  // Every point-of-view slot beyond the controller's hats reads as centred rather than as 0, which
  // would mean up.
  EXPECT_EQ(s.rgdwPOV[1], kHatCentred);  // hats the controller lacks

  SDL_JoystickSetVirtualAxis(j, 0, 32767);
  SDL_JoystickSetVirtualAxis(j, 1, -32768);
  // Axis 5 lands in lRz; 16384 scales to 500, as in the conversion test.
  SDL_JoystickSetVirtualAxis(j, 5, 16384);
  SDL_JoystickSetVirtualHat(j, 0, SDL_HAT_RIGHTUP);
  SDL_JoystickSetVirtualButton(j, 11, SDL_PRESSED);
  Pump();
  ASSERT_TRUE(devices_->ReadJoystick(0, s));
  EXPECT_EQ(s.lX, 1000);
  EXPECT_EQ(s.lY, -1000);
  EXPECT_EQ(s.lRz, 500);
  EXPECT_EQ(s.rgdwPOV[0], 4500u);
  EXPECT_EQ(s.rgbButtons[11], kDown);
  EXPECT_EQ(s.rgbButtons[0], 0);

  // Only one joystick is attached, so index 1 cannot be read.
  EXPECT_FALSE(devices_->ReadJoystick(1, s));
}

TEST_F(SdlDevicesTest, XboxControllersServeThePadInterfaceInEnumerationOrder) {
  AttachGeneric();
  SDL_GameController* first = AttachXbox();
  SDL_GameController* second = AttachXbox();
  Create();
  const auto infos = devices_->EnumerateJoysticks();
  // Pad slots count only pad-kind devices in enumeration order: joystick 1 is pad 0, joystick 2 is
  // pad 1, and pad 2 does not exist.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_FALSE(infos[0].padKind);
  EXPECT_TRUE(infos[1].padKind);
  EXPECT_TRUE(infos[2].padKind);
  EXPECT_TRUE(devices_->PadGetCapabilities(0));
  EXPECT_TRUE(devices_->PadGetCapabilities(1));
  EXPECT_FALSE(devices_->PadGetCapabilities(2));

  qvtest::SetPadAxis(first, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  qvtest::SetPadAxis(first, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
  qvtest::SetPadAxis(first, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_A);
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_DPAD_LEFT);
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_START);
  qvtest::PressPadButton(second, SDL_CONTROLLER_BUTTON_Y);
  Pump();

  // The pad interface does not depend on focus.
  PadState pad{};
  ASSERT_TRUE(devices_->PadGetState(0, pad));
  EXPECT_EQ(pad.sThumbLX, -32768);
  // SDL's left stick reads negative when pushed up; the pad's Y reads positive, so -32768 becomes
  // 32767.
  EXPECT_EQ(pad.sThumbLY, 32767);
  EXPECT_EQ(pad.bRightTrigger, 255);
  EXPECT_EQ(pad.bLeftTrigger, 0);
  EXPECT_EQ(pad.wButtons, kPadA | kPadLeft | kPadStart);
  ASSERT_TRUE(devices_->PadGetState(1, pad));
  EXPECT_EQ(pad.wButtons, kPadY);

  // Unplugged: neither interface reads it any more.
  SDL_JoystickDetachVirtual(1);
  Pump();
  // After joystick 1, the first Xbox pad, is detached, pad 0 stays empty instead of moving on to
  // the second pad, and joystick index 2 still reads it.
  EXPECT_FALSE(devices_->PadGetCapabilities(0));
  EXPECT_FALSE(devices_->PadGetState(0, pad));
  // Focus is needed here only because ReadJoystick, unlike the pad calls, reads nothing without
  // it.
  devices_->SetFocus(true);
  JoystickState s{};
  EXPECT_FALSE(devices_->ReadJoystick(1, s));
  EXPECT_TRUE(devices_->ReadJoystick(2, s));
}

TEST_F(SdlDevicesTest, ForegroundDevicesReadNothingWithoutFocus) {
  AttachGeneric();
  Create();
  uint8_t keys[256] = {};
  MouseState mouse{};
  JoystickState s{};
  // Without focus, all three foreground reads fail even with a joystick attached.
  EXPECT_FALSE(devices_->ReadKeyboard(keys));
  EXPECT_FALSE(devices_->ReadMouse(mouse));
  EXPECT_FALSE(devices_->ReadJoystick(0, s));

  devices_->SetFocus(true);
  Key(SDL_SCANCODE_Z, true);
  Key(SDL_SCANCODE_UP, true);
  Key(SDL_SCANCODE_F24, true);  // no code: ignored
  ASSERT_TRUE(devices_->ReadKeyboard(keys));
  EXPECT_EQ(keys[44], kDown);
  EXPECT_EQ(keys[200], kDown);
  EXPECT_EQ(keys[0], 0);
  Key(SDL_SCANCODE_Z, false);
  ASSERT_TRUE(devices_->ReadKeyboard(keys));
  EXPECT_EQ(keys[44], 0);

  // Losing focus lets go of every key, also after focus comes back.
  devices_->SetFocus(false);
  EXPECT_FALSE(devices_->ReadKeyboard(keys));
  devices_->SetFocus(true);
  ASSERT_TRUE(devices_->ReadKeyboard(keys));
  // Up was still held when focus went away; once focus returns it reads as released.
  EXPECT_EQ(keys[200], 0);
}

TEST_F(SdlDevicesTest, MouseMovementAndWheelAccumulateBetweenReadsOnlyInTheForeground) {
  Create();
  devices_->SetFocus(true);
  Motion(10, 10, 3, -2);
  Motion(12, 9, 4, 1);
  Wheel(1);
  Wheel(2);
  Wheel(1, /*flipped=*/true);
  SDL_Event press{};
  press.type = SDL_MOUSEBUTTONDOWN;
  press.button.button = SDL_BUTTON_RIGHT;
  devices_->HandleEvent(press);

  MouseState m{};
  ASSERT_TRUE(devices_->ReadMouse(m));
  // Relative motion sums to 3 + 4 = 7 across and -2 + 1 = -1 down; the wheel sums to 1 + 2 - 1 = 2
  // notches, because the flipped notch counts negative.
  EXPECT_EQ(m.lX, 7);
  EXPECT_EQ(m.lY, -1);
  EXPECT_EQ(m.lZ, 2 * kWheelDelta);
  EXPECT_EQ(m.rgbButtons[1], kDown);
  EXPECT_EQ(m.rgbButtons[0], 0);
  // A second read returns zero movement because each read consumes what had built up, while a held
  // button still reads as down.
  ASSERT_TRUE(devices_->ReadMouse(m));
  EXPECT_EQ(m.lX, 0);
  EXPECT_EQ(m.lZ, 0);
  EXPECT_EQ(m.rgbButtons[1], kDown);

  // Movement in the background is not saved up for later.
  devices_->SetFocus(false);
  // Movement and wheel turns arrive while focus is off and must be dropped, so they do not appear
  // in the next read.
  Motion(40, 40, 20, 20);
  Wheel(3);
  EXPECT_FALSE(devices_->ReadMouse(m));
  devices_->SetFocus(true);
  ASSERT_TRUE(devices_->ReadMouse(m));
  EXPECT_EQ(m.lX, 0);
  EXPECT_EQ(m.lY, 0);
  EXPECT_EQ(m.lZ, 0);
}

TEST_F(SdlDevicesTest, CursorIsReportedInBackBufferPixelsAndMayLieOutside) {
  Create();
  // With no viewport set and no focus, window coordinates are reported unchanged.
  Motion(100, 50, 0, 0);
  EXPECT_EQ(devices_->GetCursor().x, 100);
  EXPECT_EQ(devices_->GetCursor().y, 50);

  // A 1280 x 720 back buffer shown at half size below a 20-pixel bar.
  devices_->SetViewport({0, 20, 640, 360, 1280, 720});
  CursorPos p = devices_->GetCursor();
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 60);
  Motion(-3, 10, 0, 0);
  p = devices_->GetCursor();
  // (-3, 10) maps to (-3 * 2, (10 - 20) * 2) = (-6, -20): positions are not clamped to the back
  // buffer.
  EXPECT_EQ(p.x, -6);
  EXPECT_EQ(p.y, -20);
  Motion(700, 400, 0, 0);
  p = devices_->GetCursor();
  // (700, 400) maps to (1400, 760), beyond the 1280 x 720 buffer.
  EXPECT_EQ(p.x, 1400);
  EXPECT_EQ(p.y, 760);
}

TEST_F(SdlDevicesTest, WindowFocusEventsOfItsOwnWindowSwitchFocus) {
  SDL_Window* window = SDL_CreateWindow("input", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  Create(window);
  uint8_t keys[256];
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
  // A focus event naming another window's id must be ignored.
  e.window.windowID = SDL_GetWindowID(window) + 1;
  devices_->HandleEvent(e);
  EXPECT_FALSE(devices_->ReadKeyboard(keys));
  e.window.windowID = SDL_GetWindowID(window);
  devices_->HandleEvent(e);
  EXPECT_TRUE(devices_->ReadKeyboard(keys));
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  devices_->HandleEvent(e);
  EXPECT_FALSE(devices_->ReadKeyboard(keys));
  devices_.reset();
  SDL_DestroyWindow(window);
}

// Events on one thread and reads on another, as the UI and update threads do.
TEST_F(SdlDevicesTest, ReadsRunConcurrentlyWithEvents) {
  Create();
  devices_->SetFocus(true);
  constexpr int kMoves = 20000;
  std::atomic<bool> done{false};
  // total is written only by the reader thread and read after join, so it needs no atomic.
  int64_t total = 0;
  std::thread reader([&] {
    MouseState m{};
    uint8_t keys[256];
    while (!done.load()) {
      if (devices_->ReadMouse(m)) total += m.lX;
      devices_->ReadKeyboard(keys);
      devices_->GetCursor();
    }
    // One last read after done picks up motion sent after the reader's final read in the loop, so
    // every motion is counted.
    if (devices_->ReadMouse(m)) total += m.lX;
  });
  for (int i = 0; i < kMoves; ++i) {
    Motion(i % 100, 0, 1, 0);
    Key(SDL_SCANCODE_A, i % 2 == 0);
  }
  done = true;
  reader.join();
  // Each of the 20000 motions moves 1 across, so any lost or repeated movement changes the sum.
  EXPECT_EQ(total, kMoves);  // no movement lost or counted twice
}

}  // namespace
}  // namespace host::input
