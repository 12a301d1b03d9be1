#pragma once

#include "platform/host/input/RawDevices.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace host::input {

// What the fake devices report; tests change it between polls.
struct FakeInput {
  struct Joystick {
    JoystickInfo info;
    JoystickState state{};
    bool attached = true;
    PadState pad{};  // read through the pad interface when info.padKind
  };

  bool keyboardAvailable = true;
  bool mouseAvailable = true;
  bool focused = true;
  uint8_t keys[256] = {};
  MouseState mouse{};  // movement accumulates until the next read
  CursorPos cursor;
  std::vector<Joystick> joysticks;
  // How many pad user slots exist; pad-kind joysticks take them in order.
  uint32_t padSlots = kMaxPads;
  // Windows by id, as GetWindowClient reports them.
  std::map<uint32_t, WindowClient> windows;
  // The cursor confinement last asked for (none: free), and how many times
  // it was set or freed.
  std::optional<ClipRect> clip;
  int clipCalls = 0;

  // Index of the new joystick.
  size_t AddJoystick(std::string name, uint32_t buttons, bool padKind = false);
};

class FakeDevices final : public RawDevices {
 public:
  explicit FakeDevices(std::shared_ptr<FakeInput> input);

  bool CreateKeyboard() override { return input_->keyboardAvailable; }
  bool CreateMouse() override { return input_->mouseAvailable; }
  std::vector<JoystickInfo> EnumerateJoysticks() override;
  bool ReadKeyboard(uint8_t (&keys)[256]) override;
  bool ReadMouse(MouseState& out) override;
  CursorPos GetCursor() override { return input_->cursor; }
  bool ReadJoystick(size_t index, JoystickState& out) override;
  bool PadGetCapabilities(uint32_t user) override;
  bool PadGetState(uint32_t user, PadState& out) override;
  void SetFocus(bool focused) override { input_->focused = focused; }
  bool HasFocus() override { return input_->focused; }
  bool GetWindowClient(uint32_t windowId, WindowClient& out) override;
  void ClipCursor(const ClipRect* rect) override;

 private:
  const FakeInput::Joystick* PadJoystick(uint32_t user) const;

  std::shared_ptr<FakeInput> input_;
  size_t enumerated_ = 0;  // joysticks seen at enumeration; later ones stay unseen
};

}  // namespace host::input
