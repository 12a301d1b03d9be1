// Script pads on the fake input devices.
#include "game/input/InputPads.h"
#include "tests/game/GameTestSupport.h"

namespace Corvel::test {
namespace {

// Key codes handed to Key() for the fake keyboard; the tests show kRight and kLeft driving x and
// kZ and kS driving b0 and b4 of the keyboard's default mapping.
constexpr int kRight = 205, kLeft = 203, kZ = 44, kS = 31;

// Fixture over GameVM in which every test makes pads in script, changes the fake world through
// Key(), world_ and system_, and then reads the pad's words back through Int or Eval.
class InputPads : public GameVM {
 protected:
  // One system frame, then pad.Update() in script.
  void Step(const char* pad) {
    // Frame() advances the fake devices first, so the Update that follows sees the keys and world_
    // values set just before the call.
    Frame();
    ASSERT_EQ(Run(std::string(pad) + ".Update();"), "");
  }
  int Int(const std::string& expr) { return Eval<int>(expr); }
};

// Held counters grow by one on each Update while the input stays down; x counts up for right and,
// in the single pad test below, down for left.
TEST_F(InputPads, GlobalPadCountsKeyboardHolds) {
  ASSERT_EQ(Run("g <- corvel.InputGlobal();"), "");
  EXPECT_EQ(Native<InputGlobal>("g")->JoystickDeviceCount(), 0);
  // -2 is reported before any Update; after the keyboard has been read it becomes -1.
  EXPECT_EQ(Int("g.lastDevice"), -2);
  Key(kRight, true);
  Key(kZ, true);
  for (int i = 1; i <= 3; ++i) {
    Step("g");
    EXPECT_EQ(Int("g.x"), i);
    EXPECT_EQ(Int("g.b0"), i);
  }
  EXPECT_EQ(Int("g.lastDevice"), -1);
  Key(kRight, false);
  Key(kS, true);
  Step("g");
  EXPECT_EQ(Int("g.x"), 0);
  // On release the word drops to 0 and its r twin keeps the last count, here the 3 Updates that
  // right was held.
  EXPECT_EQ(Int("g.xr"), 3);
  EXPECT_EQ(Int("g.b4"), 1);
  // Z never left, so b0 keeps counting from 3 to 4 while the newly pressed S starts b4 at 1.
  EXPECT_EQ(Int("g.b0"), 4);
}

// Left is counted as negative values: two held Updates give x = -2.
TEST_F(InputPads, SinglePadReportsTheReleaseForOneUpdate) {
  ASSERT_EQ(Run("p <- corvel.InputSingle();"), "");
  Key(kLeft, true);
  Step("p");
  Step("p");
  EXPECT_EQ(Int("p.x"), -2);
  Key(kLeft, false);
  Step("p");
  EXPECT_EQ(Int("p.x"), 0);
  EXPECT_EQ(Int("p.xr"), -2);
  Step("p");
  // The release value lasts a single Update and then reads 0.
  EXPECT_EQ(Int("p.xr"), 0);
}

// Restart(2) gives two joysticks, and the keyboard then sits at Device(2), just past them.
TEST_F(InputPads, GlobalMappingGoesToTheKeyboardOrEveryJoystick) {
  Restart(2);
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); m <- corvel.DeviceMapping(); m.b0 = 7;"), "");
  auto pad = Native<InputGlobal>("g");
  ASSERT_EQ(pad->JoystickDeviceCount(), 2);
  ASSERT_EQ(Run("m.device = 5; g.SetDeviceAssign(m);"), "");
  // A device index with no joystick behind it, here 5, changes no mapping.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(pad->Device(i).GetDeviceAssign().b0, 0);

  ASSERT_EQ(Run("m.device = 0; g.SetDeviceAssign(m);"), "");
  for (int i = 0; i < 2; ++i) {
    // Device 0 in the mapping reaches every joystick, and each one keeps its own device index
    // rather than taking 0.
    EXPECT_EQ(pad->Device(i).GetDeviceAssign().device, i);
    EXPECT_EQ(pad->Device(i).GetDeviceAssign().b0, 7);
  }
  EXPECT_EQ(pad->Device(2).GetDeviceAssign().b0, kZ);

  // Only a DeviceMapping is read; the keyboard keeps its keys.
  ASSERT_EQ(
      Run("g.SetDeviceAssign({device = -1, b0 = 3}); g.SetDeviceAssign(corvel.InputSingle()); g.SetDeviceAssign(1);"),
      "");
  // A plain table, a pad and a number are all ignored, so the keyboard keeps its default b0 of kZ.
  EXPECT_EQ(pad->Device(2).GetDeviceAssign().b0, kZ);
  ASSERT_EQ(Run("m.device = -1; g.SetDeviceAssign(m);"), "");
  // Only device -1 reaches the keyboard entry.
  EXPECT_EQ(pad->Device(2).GetDeviceAssign().b0, 7);
}

TEST_F(InputPads, GlobalKeyboardDefaultsDifferFromTheSinglePads) {
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); p <- corvel.InputSingle();"), "");
  const QV4::INPUTDEVICEASSIGN& global = Native<InputGlobal>("g")->Device(0).GetDeviceAssign();
  const QV4::INPUTDEVICEASSIGN& single = Native<InputSingle>("p")->GetDeviceAssign();
  EXPECT_EQ(global.analog_x, 0);
  EXPECT_EQ(global.rotate_y, 0);
  EXPECT_EQ(global.b6, 255);
  EXPECT_EQ(global.b11, 255);
  EXPECT_EQ(single.analog_x, -1);
  EXPECT_EQ(single.b6, -1);
  EXPECT_EQ(single.b5, 32);
}

// Window 7 is 1280 by 720 and not focused, so the held Z must not show in b0.
TEST_F(InputPads, MouseInABackgroundKeptWindowClearsThePad) {
  system_->SetWindow(7);
  world_->windows[7] = {1280, 720, false};
  world_->cursor = {100, 100};
  world_->mouse.lZ = 120;
  Key(kZ, true);
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); g.EnableMouse(true);"), "");
  Step("g");
  EXPECT_EQ(Int("g.b0"), 0);
  EXPECT_EQ(Int("g.my"), 0);
  // In the background mz still carries the cursor x of 100, while my, which takes the wheel value,
  // is cleared.
  EXPECT_EQ(Int("g.mz"), 100);
  EXPECT_FALSE(world_->clip.has_value());

  // In the foreground with the cursor inside, the pad reads and confines.
  world_->windows[7].focused = true;
  Step("g");
  EXPECT_EQ(Int("g.b0"), 1);
  ASSERT_TRUE(world_->clip.has_value());
  // The clip rect is the client area inset by 16 on each side: 1280 - 16 = 1264 and 720 - 16 =
  // 704.
  EXPECT_EQ(*world_->clip, (QV4::ClipRect{16, 16, 1264, 704}));

  // Outside the client area: freed and cleared.
  world_->cursor = {1280, 10};
  Step("g");
  EXPECT_FALSE(world_->clip.has_value());
  EXPECT_EQ(Int("g.b0"), 0);
}

TEST_F(InputPads, MouseWithoutAKeptWindowConfinesToTheGameWindow) {
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); g.EnableMouse(true);"), "");
  world_->cursor = {640, 360};
  world_->mouse.lZ = -120;
  Step("g");
  ASSERT_TRUE(world_->clip.has_value());
  EXPECT_EQ(*world_->clip, (QV4::ClipRect{16, 16, 1264, 704}));
  // The words are laid out as mz = cursor x, mx = cursor y and my = wheel (lZ).
  EXPECT_EQ(Int("g.mz"), 640);
  EXPECT_EQ(Int("g.mx"), 360);
  EXPECT_EQ(Int("g.my"), -120);

  // A single pixel to the left of the window is enough to release the clip.
  world_->cursor = {-1, 360};
  Step("g");
  EXPECT_FALSE(world_->clip.has_value());

  // A game window in the background never holds the cursor.
  world_->cursor = {640, 360};
  Step("g");
  EXPECT_TRUE(world_->clip.has_value());
  world_->focused = false;
  Step("g");
  EXPECT_FALSE(world_->clip.has_value());
  world_->focused = true;

  // Switching the mouse off frees the cursor and zeroes the words.
  Step("g");
  // The clip is freed at once by EnableMouse(false), before any Update; the words only read 0
  // after the next Update.
  ASSERT_EQ(Run("g.EnableMouse(false);"), "");
  EXPECT_FALSE(world_->clip.has_value());
  Step("g");
  EXPECT_EQ(Int("g.mz"), 0);
  EXPECT_EQ(Int("g.my"), 0);
}

TEST_F(InputPads, MouseButtonsCountLikeHeldKeys) {
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); g.EnableMouse(true);"), "");
  world_->cursor = {10, 10};
  world_->mouse.rgbButtons[0] = 0x80;
  Step("g");
  Step("g");
  // Mouse button 0 feeds b0 in the same way as Z, so two Updates give 2.
  EXPECT_EQ(Int("g.b0"), 2);
  // Z held too: the larger counter wins, and it keeps counting.
  Key(kZ, true);
  Step("g");
  // The mouse count of 2 and the new Z count of 1 are merged by taking the larger one, and then it
  // goes up by one to 3.
  EXPECT_EQ(Int("g.b0"), 3);
  Key(kZ, false);
  world_->mouse.rgbButtons[0] = 0;
  world_->mouse.rgbButtons[1] = 0x80;
  Step("g");
  EXPECT_EQ(Int("g.b0"), 0);
  EXPECT_EQ(Int("g.b0r"), 3);
  EXPECT_EQ(Int("g.b1"), 1);
  Step("g");
  EXPECT_EQ(Int("g.b0r"), 0);
  // Mouse movement turns the rotation pair.
  world_->mouse.lX = 20;
  Step("g");
  // A mouse lX of 20 comes out as rx = 2.0.
  EXPECT_FLOAT_EQ(Native<InputGlobal>("g")->rx, 2.0f);
}

TEST_F(InputPads, StickDeadZones) {
  Restart(1);
  ASSERT_EQ(Run("g <- corvel.InputGlobal();"), "");
  struct Case {
    int lx, ly;
    float ax, ay;
  } cases[] = {
      {250, 0, 0.0f, 0.0f},     // power 0.25: both zero
      {100, 490, 0.0f, 0.49f},  // power 0.5: the small one goes
      {-600, 300, -0.6f, 0.3f},
  };
  for (const Case& c : cases) {
    world_->joysticks[0].state.lX = c.lx;
    world_->joysticks[0].state.lY = c.ly;
    Step("g");
    EXPECT_NEAR(Eval<float>("g.ax"), c.ax, 1e-5) << c.lx << "," << c.ly;
    EXPECT_NEAR(Eval<float>("g.ay"), c.ay, 1e-5) << c.lx << "," << c.ly;
  }
}

TEST_F(InputPads, ScratchWordsAreClearedByUpdate) {
  ASSERT_EQ(Run("g <- corvel.InputGlobal(); g.s3 = 7; g.rotatePowerMax = 2.5;"), "");
  EXPECT_EQ(Int("g.s3"), 7);
  Step("g");
  EXPECT_EQ(Int("g.s3"), 0);
  // Only the scratch words are zeroed by Update; tuning values such as rotatePowerMax keep what
  // was set.
  EXPECT_FLOAT_EQ(Eval<float>("g.rotatePowerMax"), 2.5f);
}

TEST_F(InputPads, DeviceMappingValues) {
  // rotate, b11, axis_digital and axis_analog share one value, so setting one of them shows in all
  // of them.
  ASSERT_EQ(Run("m <- corvel.DeviceMapping(); m.rotate = 9; n <- m;"), "");
  EXPECT_EQ(Int("m.b11"), 9);
  EXPECT_EQ(Int("m.axis_digital"), 9);
  EXPECT_EQ(Int("m.axis_analog"), 9);
  EXPECT_EQ(Int("corvel.DeviceMapping().device"), -2);
  EXPECT_EQ(Int("corvel.DeviceMapping().up"), -1);
  EXPECT_EQ(Int("corvel.DeviceMapping().b11"), -1);
}

TEST_F(InputPads, DefaultMappingOfNoDeviceKeepsThePadSilent) {
  ASSERT_EQ(Run("p <- corvel.InputSingle(); q <- corvel.InputSingle();"
                "p.SetDeviceAssignDefault(-2); q.SetDeviceAssignDefault(-7);"),
            "");
  // An out of range default, -7, is stored as -2, the no-device value.
  EXPECT_EQ(Native<InputSingle>("q")->GetDeviceAssign().device, -2);
  Key(kLeft, true);
  Key(kZ, true);
  Step("p");
  Step("q");
  EXPECT_EQ(Int("p.x"), 0);
  EXPECT_EQ(Int("p.b0"), 0);
  EXPECT_EQ(Int("q.x"), 0);
  ASSERT_EQ(Run("p.SetDeviceAssignDefault(-1);"), "");
  Step("p");
  // Left has been held all along, yet x starts at -1, because the pad counted nothing while it had
  // no device.
  EXPECT_EQ(Int("p.x"), -1);
}

TEST_F(InputPads, MultiPadMergesItsPadsAndRefusesCycles) {
  Restart(1);
  // b listens to joystick 0 and a to the keyboard; a number, null, an InputGlobal and m itself are
  // all refused by Append, so two pads remain.
  ASSERT_EQ(Run("a <- corvel.InputSingle(); b <- corvel.InputSingle(); b.SetDeviceAssignDefault(0);"
                "m <- corvel.InputMulti(); m.Append(a); m.Append(b); m.Append(42); m.Append(null);"
                "m.Append(corvel.InputGlobal()); m.Append(m);"),
            "");
  auto multi = Native<InputMulti>("m");
  EXPECT_EQ(multi->GetDeviceCount(), 2);
  EXPECT_EQ(Int("m.GetLastDevice()"), -2);
  Key(kZ, true);
  world_->joysticks[0].state.rgbButtons[0] = 0x80;
  Step("m");
  Step("m");
  Key(kZ, false);
  Step("m");
  // The pads were updated once per m.Update: a counted 2 before release.
  EXPECT_EQ(Int("a.b0r"), 2);
  EXPECT_EQ(Int("b.b0"), 3);
  // The merged word takes the larger count: b's 3 rather than a's 2.
  EXPECT_EQ(Int("m.b0"), 3);
  EXPECT_EQ(Int("m.GetLastDevice()"), 0);

  // Nesting works; a cycle through a nested pad does not.
  ASSERT_EQ(Run("outer <- corvel.InputMulti(); outer.Append(m); m.Append(outer);"), "");
  // Appending outer to m would make a cycle, so m still holds two pads.
  EXPECT_EQ(multi->GetDeviceCount(), 2);
  EXPECT_TRUE(Native<InputMulti>("outer")->Contains(multi.get()));
  Step("outer");
  EXPECT_EQ(Int("outer.b0"), 4);
  ASSERT_EQ(Run("outer.Clear();"), "");
  // Clear() resets the words of the nested pads too, not only its own.
  EXPECT_EQ(Int("b.b0"), 0);
  EXPECT_EQ(Int("outer.b0"), 0);

  // The multi pad keeps its pads alive.
  std::weak_ptr<InputSingle> watch = Native<InputSingle>("a");
  ASSERT_EQ(Run("a = null;"), "");
  // m still holds a, so dropping the script variable does not free it.
  EXPECT_FALSE(watch.expired());
  // The test's own shared_ptr has to be let go as well, and outer has to be dropped because it
  // holds m, before a can expire.
  multi.reset();
  ASSERT_EQ(Run("m = null; outer = null;"), "");
  EXPECT_TRUE(watch.expired());
}

TEST_F(InputPads, KeyTableCountsAnyAssignedInput) {
  Restart(1);
  // Arguments are index, device and code: slot 3 gets keyboard code 44 and joystick 0 button 1.
  // Indices 200 and -1 are given the same code but stay at 0 in the reads at the end.
  ASSERT_EQ(Run("s <- corvel.InputState(); s.SetAssign(3, -1, 44); s.SetAssign(3, 0, 1);"
                "s.SetAssign(200, -1, 44); s.SetAssign(-1, -1, 44);"),
            "");
  Key(kZ, true);
  Step("s");
  Step("s");
  EXPECT_EQ(Int("s.Get(3)"), 2);
  Key(kZ, false);
  world_->joysticks[0].state.rgbButtons[1] = 0x80;
  Step("s");
  // Moving from Z to the joystick button with no gap keeps the run going, so the count reaches 3.
  EXPECT_EQ(Int("s.Get(3)"), 3);
  world_->joysticks[0].state.rgbButtons[1] = 0;
  Step("s");
  EXPECT_EQ(Int("s.Get(3)"), 0);
  Key(kZ, true);
  Step("s");
  ASSERT_EQ(Run("s.ClearAssign();"), "");
  Step("s");
  // After ClearAssign and one more Update with Z still down, slot 3 reads 1 and not 2.
  EXPECT_EQ(Int("s.Get(3)"), 1);
  EXPECT_EQ(Int("s.Get(200)"), 0);
  EXPECT_EQ(Int("s.Get(-1)"), 0);
  EXPECT_EQ(Int("s.Get(127)"), 0);
}

}  // namespace
}  // namespace Corvel::test
