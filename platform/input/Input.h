#pragma once

#include "platform/input/DInput8.h"
#include "platform/input/IInput.h"

#include <memory>

union SDL_Event;

namespace QV4 {

// The input system the scene creates and the script system polls once a frame.
// Initialize and Release run on the UI thread while no other thread polls.
class Input final : public IInput {
 public:
  using BackendFactory = DInput8::BackendFactory;

  // Over SDL's devices.
  Input();
  // Over the devices the factory makes at Initialize (tests pass a fake).
  explicit Input(BackendFactory factory);
  ~Input() override;

  bool Initialize(SDL_Window* window, void* instance = nullptr) override;
  void Release() override;
  void Update() override;
  bool IsKeyDown(int32_t code) const override;
  void GetDeviceName(std::string& out, int32_t index) const override;
  uint8_t GetJoystickCount() const override;
  uint32_t GetButtonCount(int32_t index) const override;
  const JoystickState* GetJoystickState(int32_t index) const override;
  const MouseState* GetMouseState(CursorPos* point) const override;
  float GetAxisValue(const JoystickState* state, int32_t code) const override;
  int32_t GetButtonValue(const JoystickState* state, int32_t code) const override;
  bool HasFocus() const override;
  bool GetWindowClient(uint32_t windowId, WindowClient& out) const override;
  void ClipCursor(const ClipRect* rect) override;

  // UI thread: every SDL event of the main window, and its focus changes.
  void HandleEvent(const SDL_Event& event);
  void SetFocus(bool focused);
  // Where the back buffer is shown in the window, so that the cursor is
  // reported in back-buffer pixels. Any thread.
  void SetViewport(const host::input::Viewport& viewport);

  const DInput8* GetDInput8() const { return dinput_.get(); }

 private:
  BackendFactory factory_;
  std::unique_ptr<DInput8> dinput_;  // null before Initialize and after Release
  host::input::Viewport viewport_;   // applied again to devices opened later
};

std::shared_ptr<Input> CreateInput();

}  // namespace QV4
