/*
 * Exercises the Input facade against a scripted fake device world. Tests add joysticks, keys,
 * mouse deltas, pad slots and focus to world_, create the input through the fixture helpers, then
 * call Update and read the records back. Devices are enumerated once at Initialize, so each test
 * arranges world_ before that call and changes only device state afterwards. A pointer from
 * GetJoystickState is the same record across Update calls, so tests hold one and watch it change.
 * Focus, pad slots and attachment are switched between polls to check what each Update keeps,
 * zeroes or reads again.
 */
#include "FakeInputFixture.h"

namespace QV4 {
namespace {

using host::input::PadState;
using InputTest = testing::FakeInputTest;

TEST_F(InputTest, WithoutDevicesEveryQueryAnswersAsAbsent) {
  // A device factory that returns no raw devices makes Initialize fail, and every query below then
  // answers as for an empty device list.
  auto input = std::make_shared<Input>([](SDL_Window*) { return std::unique_ptr<host::input::RawDevices>(); });
  EXPECT_FALSE(input->Initialize(nullptr));
  EXPECT_EQ(input->GetDInput8(), nullptr);
  input->Update();
  std::string name = "x";
  // Index -1 names the keyboard when devices exist. With none, even it gets the empty name, which
  // overwrites "x".
  input->GetDeviceName(name, -1);
  EXPECT_EQ(name, "");
  EXPECT_EQ(input->GetJoystickCount(), 0);
  EXPECT_EQ(input->GetButtonCount(0), 0u);
  EXPECT_EQ(input->GetJoystickState(0), nullptr);
  EXPECT_EQ(input->GetMouseState(nullptr), nullptr);
  EXPECT_FALSE(input->IsKeyDown(44));
}

TEST_F(InputTest, DevicesAreEnumeratedOnceAtInitialize) {
  world_->AddJoystick("Stick", 8);
  world_->AddJoystick("Wheel", 20);
  auto input = Initialized();
  // This joystick is attached after Initialize, so neither Update nor the count sees it until the
  // next Initialize.
  world_->AddJoystick("Late", 4);
  input->Update();
  EXPECT_EQ(input->GetJoystickCount(), 2);

  // Each row gives an index, its expected name, its button count and whether a state record
  // exists. -1 is the keyboard, which has a name but no buttons or record. Every index outside
  // 0..1 gets empty answers, including 256 and -256, so device indices are not masked to their low
  // bits the way key codes are.
  const struct {
    int32_t index;
    const char* name;
    uint32_t buttons;
    bool state;
  } cases[] = {{0, "Stick", 8, true}, {1, "Wheel", 20, true}, {-1, "keyboard", 0, false}, {2, "", 0, false},
               {-2, "", 0, false},    {256, "", 0, false},    {257, "", 0, false},        {-256, "", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The name starts as "stale" to show that GetDeviceName overwrites it even for an invalid
    // index.
    std::string name = "stale";
    input->GetDeviceName(name, c.index);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(input->GetButtonCount(c.index), c.buttons);
    EXPECT_EQ(input->GetJoystickState(c.index) != nullptr, c.state);
  }

  // Release drops the enumerated list, so the count and the records read as absent until
  // Initialize runs again.
  input->Release();
  EXPECT_EQ(input->GetJoystickCount(), 0);
  EXPECT_EQ(input->GetJoystickState(0), nullptr);
  // Initialize again sees what is attached now.
  ASSERT_TRUE(input->Initialize(nullptr));
  EXPECT_EQ(input->GetJoystickCount(), 3);
}

TEST_F(InputTest, KeyboardReadsAllKeysUpWithoutFocus) {
  auto input = Initialized();
  Key(200, true);
  Key(44, true);
  input->Update();
  EXPECT_TRUE(input->IsKeyDown(200));
  // 300 and -212 both have 44 in their low byte, so both read the same key as 44.
  EXPECT_TRUE(input->IsKeyDown(44 + 256));  // only the low 8 bits count
  EXPECT_TRUE(input->IsKeyDown(44 - 256));
  EXPECT_FALSE(input->IsKeyDown(45));
  // Without focus, Update reports every key up even though the fake still holds them. Regaining
  // focus reads them down again with no new key events.
  world_->focused = false;
  input->Update();
  EXPECT_FALSE(input->IsKeyDown(200));
  world_->focused = true;
  input->Update();
  EXPECT_TRUE(input->IsKeyDown(200));
}

TEST_F(InputTest, MissingKeyboardOrMouseStaysZero) {
  // With both devices unavailable their records are never filled, yet GetMouseState still returns
  // a zeroed record rather than null.
  world_->keyboardAvailable = false;
  world_->mouseAvailable = false;
  auto input = Initialized();
  Key(200, true);
  world_->mouse.lX = 5;
  world_->mouse.rgbButtons[0] = 0x80;
  input->Update();
  EXPECT_FALSE(input->IsKeyDown(200));
  const MouseState* m = input->GetMouseState(nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->lX, 0);
  EXPECT_EQ(m->rgbButtons[0], 0);
}

TEST_F(InputTest, MouseMovementDoesNotRepeatInTheBackground) {
  auto input = Initialized();
  world_->mouse.lX = 4;
  world_->mouse.lY = -3;
  world_->mouse.lZ = 120;
  world_->mouse.rgbButtons[0] = 0x80;
  // The cursor position is passed through as given, even the out-of-window (-10, 800).
  world_->cursor = {-10, 800};
  input->Update();
  CursorPos cursor;
  const MouseState* m = input->GetMouseState(&cursor);
  EXPECT_EQ(m->lX, 4);
  EXPECT_EQ(m->lY, -3);
  EXPECT_EQ(m->lZ, 120);
  EXPECT_EQ(cursor.x, -10);
  EXPECT_EQ(cursor.y, 800);

  world_->mouse.lX = 9;  // would be read if the window had focus
  // Losing focus zeroes the movement and wheel deltas, so the last delta is not applied again each
  // poll. The button bytes keep their last reading.
  world_->focused = false;
  input->Update();
  m = input->GetMouseState(nullptr);
  EXPECT_EQ(m->lX, 0);
  EXPECT_EQ(m->lY, 0);
  EXPECT_EQ(m->lZ, 0);
  EXPECT_EQ(m->rgbButtons[0], 0x80);  // buttons keep their last state
}

TEST_F(InputTest, ControllersKeepTheirLastRecordWhileUnreadable) {
  const size_t j = world_->AddJoystick("Stick", 4);
  auto input = Initialized();
  // This pointer is held across polls, and each Update refills the same record.
  const JoystickState* s = input->GetJoystickState(0);
  // Centred before the first poll, so no hat direction reads as held.
  EXPECT_EQ(input->GetButtonValue(s, 524), 0);

  world_->joysticks[j].state.lX = 700;
  world_->joysticks[j].state.rgbButtons[2] = 0x80;
  input->Update();
  EXPECT_EQ(s->lX, 700);
  // Code 512 reads 1 with lX at 700. The plain button index 2 returns the stored byte 0x80
  // unchanged, not a 1.
  EXPECT_EQ(input->GetButtonValue(s, 512), 1);
  EXPECT_EQ(input->GetButtonValue(s, 2), 0x80);

  world_->joysticks[j].state.lX = 0;
  // Neither an unfocused poll nor a poll with the device detached overwrites the record. lX stays
  // 700 until a poll with focus and the device attached reads 0.
  world_->focused = false;
  input->Update();
  EXPECT_EQ(s->lX, 700);
  world_->focused = true;
  world_->joysticks[j].attached = false;
  input->Update();
  EXPECT_EQ(s->lX, 700);
  world_->joysticks[j].attached = true;
  input->Update();
  EXPECT_EQ(s->lX, 0);
}

TEST_F(InputTest, PadsTakeUserIndicesInEnumerationOrder) {
  world_->AddJoystick("Stick", 6);
  world_->AddJoystick("Pad A", 11, true);
  world_->AddJoystick("Pad B", 11, true);
  auto input = Initialized();
  const DInput8* d = input->GetDInput8();
  // Only pads get user indices, 0 then 1 in enumeration order, and the plain stick gets -1. Pads
  // report 16 buttons whatever the device reports (11 here), while the stick reports its own 6.
  EXPECT_EQ(d->GetPadIndex(0), -1);
  EXPECT_EQ(d->GetPadIndex(1), 0);
  EXPECT_EQ(d->GetPadIndex(2), 1);
  EXPECT_EQ(input->GetButtonCount(0), 6u);
  EXPECT_EQ(input->GetButtonCount(1), 16u);
  EXPECT_EQ(input->GetButtonCount(2), 16u);
}

TEST_F(InputTest, PadsBeyondTheFreeUserSlotsAreReadLikeOtherControllers) {
  // With one free slot only the first pad becomes a pad. The second keeps index -1 and its own 11
  // buttons.
  world_->padSlots = 1;
  world_->AddJoystick("Pad A", 11, true);
  world_->AddJoystick("Pad B", 11, true);
  auto input = Initialized();
  EXPECT_EQ(input->GetDInput8()->GetPadIndex(0), 0);
  EXPECT_EQ(input->GetDInput8()->GetPadIndex(1), -1);
  EXPECT_EQ(input->GetButtonCount(1), 11u);

  world_->joysticks[1].state.lX = -800;
  // For this device the thumb value is ignored, because its record comes from the controller
  // state, so lX is -800.
  world_->joysticks[1].pad.sThumbLX = 32767;
  input->Update();
  EXPECT_EQ(input->GetJoystickState(1)->lX, -800);
}

TEST_F(InputTest, PadValuesConvertToTheControllerRecord) {
  const size_t j = world_->AddJoystick("Pad", 11, true);
  auto input = Initialized();
  const JoystickState* s = input->GetJoystickState(0);
  struct Case {
    int16_t lx, ly, rx, ry;
    uint8_t lt, rt;
    int32_t lX, lY, lRx, lRy, lZ, lRz;
  };
  // The rows expect thumbs scaled by 1000/32768 and triggers by 1000/255, truncated toward zero,
  // with both Y axes negated and the left and right triggers feeding lZ and lRz. For example,
  // 32767 gives 999, -32768 gives -1000, trigger 128 gives 501, trigger 1 gives 3, and -32 gives
  // 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {32767, 32767, -32768, -32768, 255, 255, 999, -999, -1000, 1000, 1000, 1000},
      {-32768, -32768, 32767, 32767, 128, 1, -1000, 1000, 999, -999, 501, 3},
      {16384, -16384, 33, -33, 254, 127, 500, 500, 1, 1, 996, 498},
      {-32, 32, 32, -32, 0, 0, 0, 0, 0, 0, 0, 0},  // truncated towards zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lx);
    PadState& pad = world_->joysticks[j].pad;
    // The pad state is reset each round so values from the previous row cannot carry into this
    // one.
    pad = {};
    pad.sThumbLX = c.lx;
    pad.sThumbLY = c.ly;
    pad.sThumbRX = c.rx;
    pad.sThumbRY = c.ry;
    pad.bLeftTrigger = c.lt;
    pad.bRightTrigger = c.rt;
    input->Update();
    EXPECT_EQ(s->lX, c.lX);
    EXPECT_EQ(s->lY, c.lY);
    EXPECT_EQ(s->lRx, c.lRx);
    EXPECT_EQ(s->lRy, c.lRy);
    EXPECT_EQ(s->lZ, c.lZ);
    EXPECT_EQ(s->lRz, c.lRz);
    // Every row expects the first POV entry to read 0xFFFF.
    EXPECT_EQ(s->rgdwPOV[0], 0xFFFFu);
  }
  // Right trigger fully pressed reaches the z-rotation threshold.
  EXPECT_EQ(input->GetButtonValue(s, 520), 0);
  world_->joysticks[j].pad.bRightTrigger = 255;
  input->Update();
  EXPECT_EQ(input->GetButtonValue(s, 520), 1);

  // One read like a controller fills buttons beyond the pad's sixteen...
  world_->joysticks[j].state.rgbButtons[20] = 0x80;
  // With no slots the pad read fails, and this poll takes the controller state, including its
  // button 20.
  world_->padSlots = 0;
  input->Update();
  EXPECT_EQ(s->rgbButtons[20], 0x80);
  // ...which pad reads leave as they are.
  world_->padSlots = 4;
  // Up, Start and Y land on buttons 0, 4 and 15 with value 1, and every other one of the first
  // sixteen is cleared.
  world_->joysticks[j].pad.wButtons = host::input::kPadUp | host::input::kPadStart | host::input::kPadY;
  input->Update();
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(s->rgbButtons[k], (k == 0 || k == 4 || k == 15) ? 1 : 0) << k;
  }
  EXPECT_EQ(s->rgbButtons[20], 0x80);
}

TEST_F(InputTest, APadWhoseReadFailsIsReadLikeAControllerInThatPoll) {
  const size_t j = world_->AddJoystick("Pad", 11, true);
  world_->padSlots = 1;
  auto input = Initialized();
  world_->joysticks[j].pad.sThumbLX = 32767;
  input->Update();
  // A full 32767 thumb converts to 999 while the pad read succeeds.
  EXPECT_EQ(input->GetJoystickState(0)->lX, 999);
  // No slot any more: the pad read fails and the controller read is used.
  world_->padSlots = 0;
  world_->joysticks[j].state.lX = -42;
  input->Update();
  EXPECT_EQ(input->GetJoystickState(0)->lX, -42);
}

TEST_F(InputTest, WindowFocusAndCursorConfinementReachTheDevices) {
  auto input = MakeInput();
  ClipRect rect{16, 16, 1264, 704};
  WindowClient client;
  // Before Initialize there are no devices. Focus reads false, no window is found, and ClipCursor
  // does not reach the device layer.
  EXPECT_FALSE(input->HasFocus());  // no devices before Initialize
  EXPECT_FALSE(input->GetWindowClient(3, client));
  input->ClipCursor(&rect);
  EXPECT_EQ(world_->clipCalls, 0);

  ASSERT_TRUE(input->Initialize(nullptr));
  // Focus starts true after Initialize and then follows SetFocus.
  EXPECT_TRUE(input->HasFocus());
  input->SetFocus(false);
  EXPECT_FALSE(input->HasFocus());
  // Only window id 3 is registered, so id 4 is reported missing.
  world_->windows[3] = {800, 600, true};
  ASSERT_TRUE(input->GetWindowClient(3, client));
  EXPECT_EQ(client.width, 800);
  EXPECT_TRUE(client.focused);
  EXPECT_FALSE(input->GetWindowClient(4, client));
  input->ClipCursor(&rect);
  ASSERT_TRUE(world_->clip.has_value());
  EXPECT_EQ(*world_->clip, rect);
  // Null removes the clip. Both the set and the removal reach the devices, which makes two calls.
  input->ClipCursor(nullptr);
  EXPECT_FALSE(world_->clip.has_value());
  EXPECT_EQ(world_->clipCalls, 2);
}

}  // namespace
}  // namespace QV4
