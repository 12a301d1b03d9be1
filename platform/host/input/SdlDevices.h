#pragma once

#include "platform/host/input/KeyTable.h"
#include "platform/host/input/RawDevices.h"

#include <SDL.h>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace host::input {

// The raw devices over SDL. SDL's events arrive on the UI thread and the
// platform layer polls on the update thread, so the UI thread keeps a
// snapshot (keys, mouse, every controller's record) that reads copy under a
// lock; SDL itself is only touched on the UI thread.
class SdlDevices final : public RawDevices {
 public:
  // Starts SDL's controller subsystem and opens every controller attached
  // now; null when the subsystem cannot start. UI thread. The window may be
  // null: the devices then have focus only when told so.
  static std::unique_ptr<SdlDevices> Create(SDL_Window* window);
  ~SdlDevices() override;

  SdlDevices(const SdlDevices&) = delete;
  SdlDevices& operator=(const SdlDevices&) = delete;

  bool CreateKeyboard() override { return true; }
  bool CreateMouse() override { return true; }
  std::vector<JoystickInfo> EnumerateJoysticks() override;

  bool ReadKeyboard(uint8_t (&keys)[256]) override;
  bool ReadMouse(MouseState& out) override;
  CursorPos GetCursor() override;
  bool ReadJoystick(size_t index, JoystickState& out) override;
  bool PadGetCapabilities(uint32_t user) override;
  bool PadGetState(uint32_t user, PadState& out) override;

  void HandleEvent(const SDL_Event& event) override;
  void SetFocus(bool focused) override;
  void SetViewport(const Viewport& viewport) override;
  bool HasFocus() override;
  bool GetWindowClient(uint32_t windowId, WindowClient& out) override;
  // SDL's window calls belong to the UI thread: the rectangle is kept and
  // applied there with the next event.
  void ClipCursor(const ClipRect* rect) override;

  // UI thread. Detected from the keymap at creation and on keymap changes.
  void SetKeyboardLayout(KeyboardLayout layout);

 private:
  struct Controller {
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;  // pad-kind controllers only
    SDL_JoystickID id = -1;
    JoystickInfo info;
    // Guarded by mutex_.
    bool attached = true;
    JoystickState state{};
    PadState pad{};
  };

  explicit SdlDevices(SDL_Window* window);
  void OpenControllers();
  Controller* FindController(SDL_JoystickID id);
  void Refresh(Controller& controller);  // UI thread
  void RefreshById(SDL_JoystickID id);   // UI thread
  void SeedFromSdl();                    // UI thread, mutex_ held
  void SetCursorFromDesktop();           // UI thread
  void ApplyClip();                      // UI thread

  SDL_Window* const window_;
  const Uint32 windowId_;
  KeyboardLayout layout_ = KeyboardLayout::Enhanced;  // UI thread only
  std::vector<Controller> controllers_;               // fixed after creation
  std::vector<size_t> padUsers_;                      // user index -> controller; fixed

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  bool focused_ = false;
  uint8_t keys_[256] = {};
  int32_t moveX_ = 0, moveY_ = 0, wheel_ = 0;
  uint8_t mouseButtons_[8] = {};
  int32_t cursorX_ = 0, cursorY_ = 0;  // window coordinates
  Viewport viewport_;
  bool clipPending_ = false;
  std::optional<ClipRect> clip_;  // back-buffer pixels; none: free
};

}  // namespace host::input
