/*
 * Runs the input system on SDL's own device layer, with virtual joysticks and virtual game
 * controllers in place of hardware. It checks enumeration, pad button mapping, keyboard and focus
 * handling, and cursor clipping end to end. Each test attaches its devices before Start creates
 * and initialises the input system. Frame forwards the queued SDL events and then polls.
 */
#include "platform/input/Input.h"
#include "platform/input/InputDevice.h"
#include "tests/platform/host/input/VirtualPads.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace QV4 {
namespace {

// The input system over SDL's devices, with SDL's virtual controllers in
// place of real ones; the test thread pumps events as the UI thread would.
class SdlInputTest : public ::testing::Test {
 protected:
  // SDL is initialised once for the whole suite with video and game-controller support. A failure
  // stops the suite and prints SDL's error text.
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }

  void TearDown() override {
    // The input system is released first, before the test's own device handles are closed.
    input_.reset();
    for (SDL_GameController* g : pads_) SDL_GameControllerClose(g);
    // After the handles are closed, the loop detaches virtual joysticks at index 0 until none
    // remain, so the next test enumerates only what it attaches itself.
    if (stick_) SDL_JoystickClose(stick_);
    while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
  }

  void AttachStick() {
    // A virtual joystick with 6 axes, 12 buttons and 1 hat. Its handle is kept so TearDown can
    // close it.
    stick_ = SDL_JoystickOpen(SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 1));
    ASSERT_NE(stick_, nullptr) << SDL_GetError();
  }

  SDL_GameController* AttachPad(uint16_t product) {
    SDL_GameController* g = qvtest::AttachVirtualPad(product, "Pad");
    pads_.push_back(g);
    return g;
  }

  void Start() {
    // Tests attach their devices before calling Start, so the enumeration in Initialize includes
    // them.
    input_ = CreateInput();
    ASSERT_TRUE(input_->Initialize(nullptr));
    // Focus is set explicitly so the polls that follow read the devices.
    input_->SetFocus(true);
  }

  // Pumps SDL's events into the input system, then polls.
  void Frame() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) input_->HandleEvent(e);
    input_->Update();
  }

  std::shared_ptr<Input> input_;
  SDL_Joystick* stick_ = nullptr;
  std::vector<SDL_GameController*> pads_;
};

TEST_F(SdlInputTest, PadsAreReadWithTheirDirectionPadAsFirstButtons) {
  AttachStick();
  SDL_GameController* first = AttachPad(0x028E);   // Xbox 360
  SDL_GameController* second = AttachPad(0x02EA);  // Xbox One
  Start();
  ASSERT_EQ(input_->GetJoystickCount(), 3);
  EXPECT_EQ(input_->GetDInput8()->GetPadIndex(0), -1);
  EXPECT_EQ(input_->GetDInput8()->GetPadIndex(1), 0);
  EXPECT_EQ(input_->GetDInput8()->GetPadIndex(2), 1);
  EXPECT_EQ(input_->GetButtonCount(1), 16u);

  // An InputDevice attached with DefaultDeviceAssign(1) turns the first pad's record into its
  // named fields.
  InputDevice pad;
  pad.AttachInput(input_);
  pad.SetDeviceAssign(DefaultDeviceAssign(1));
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_DPAD_UP);
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_BACK);
  qvtest::PressPadButton(first, SDL_CONTROLLER_BUTTON_A);
  qvtest::SetPadAxis(first, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  qvtest::SetPadAxis(first, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  qvtest::PressPadButton(second, SDL_CONTROLLER_BUTTON_B);
  Frame();
  pad.Update();
  EXPECT_EQ(pad.b0, 1);  // direction pad up
  EXPECT_EQ(pad.b5, 1);  // back
  // Every other default button field stays 0, so A and the second pad's B do not carry into them.
  for (int n : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(pad.*kStateButtons[n], 0) << n;
  // LEFTX at -32768 gives the digital x of -1 and the analog ax of -1.0.
  EXPECT_EQ(pad.x, -1);
  EXPECT_FLOAT_EQ(pad.ax, -1.0f);

  const JoystickState* s = input_->GetJoystickState(1);
  // TRIGGERRIGHT at a full 32767 gives lRz 1000, which in turn sets code 520.
  EXPECT_EQ(s->lRz, 1000);
  EXPECT_EQ(input_->GetButtonValue(s, 520), 1);
  EXPECT_EQ(input_->GetButtonValue(s, 12), 1);                            // A, which no default field maps
  EXPECT_EQ(input_->GetButtonValue(input_->GetJoystickState(2), 13), 1);  // B of the second pad
}

TEST_F(SdlInputTest, ControllersKeyboardAndFocusEndToEnd) {
  AttachStick();
  Start();
  // A right-up hat, axis 1 at its maximum and a pushed key-down event are all read in one Frame.
  SDL_JoystickSetVirtualHat(stick_, 0, SDL_HAT_RIGHTUP);
  SDL_JoystickSetVirtualAxis(stick_, 1, 32767);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_X;
  SDL_PushEvent(&key);
  Frame();

  const JoystickState* s = input_->GetJoystickState(0);
  EXPECT_EQ(input_->GetButtonValue(s, 524), 1);
  EXPECT_EQ(input_->GetButtonValue(s, 525), 1);
  EXPECT_EQ(input_->GetAxisValue(s, 262), 1.0f);
  EXPECT_EQ(input_->GetAxisValue(s, 263), -1.0f);
  EXPECT_EQ(input_->GetButtonValue(s, 513), 1);
  EXPECT_TRUE(input_->IsKeyDown(45));

  // With focus cleared the key reads up, and the stick record keeps lY 1000 even though axis 1 has
  // returned to 0. Restoring focus reads the stick again.
  input_->SetFocus(false);
  SDL_JoystickSetVirtualAxis(stick_, 1, 0);
  Frame();
  EXPECT_FALSE(input_->IsKeyDown(45));
  EXPECT_EQ(s->lY, 1000);  // an unfocused controller keeps its last record
  input_->SetFocus(true);
  Frame();
  EXPECT_EQ(s->lY, 0);
}

TEST_F(SdlInputTest, CursorClipIsAppliedOnTheUiThreadInWindowCoordinates) {
  SDL_Window* window = SDL_CreateWindow("clip", 0, 0, 640, 360, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  input_ = CreateInput();
  ASSERT_TRUE(input_->Initialize(window));
  input_->SetFocus(true);
  // The back buffer is 1280 x 720, shown at half size.
  input_->SetViewport({0, 0, 640, 360, 1280, 720});
  WindowClient client;
  ASSERT_TRUE(input_->GetWindowClient(SDL_GetWindowID(window), client));
  // GetWindowClient reports the back-buffer width, 1280, not the window's 640.
  EXPECT_EQ(client.width, 1280);
  EXPECT_TRUE(client.focused);

  const ClipRect rect{16, 16, 1264, 704};
  // The clip is only queued here. It is applied when Frame pumps the pushed user event.
  input_->ClipCursor(&rect);
  EXPECT_EQ(SDL_GetWindowMouseRect(window), nullptr);  // not yet: only the UI thread touches SDL
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
  Frame();
  const SDL_Rect* applied = SDL_GetWindowMouseRect(window);
  ASSERT_NE(applied, nullptr);
  // The rect is left, top, right, bottom in buffer pixels. 16,16 halves to 8,8, the width is (1264
  // - 16) / 2 = 624 and the height is (704 - 16) / 2 = 344.
  EXPECT_EQ(applied->x, 8);
  EXPECT_EQ(applied->y, 8);
  EXPECT_EQ(applied->w, 624);
  EXPECT_EQ(applied->h, 344);

  // Null clears the clip, again only after the next pumped event.
  input_->ClipCursor(nullptr);
  SDL_PushEvent(&e);
  Frame();
  EXPECT_EQ(SDL_GetWindowMouseRect(window), nullptr);
  // The input system is released before the window it was initialised with is destroyed.
  input_.reset();
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace QV4
