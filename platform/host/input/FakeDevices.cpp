/*
 * Implements RawDevices for tests by reading and writing a FakeInput shared through shared_ptr, so
 * a test's changes show up at the next call. Joysticks and pads are visible only up to the count
 * taken at the last EnumerateJoysticks.
 */
#include "platform/host/input/FakeDevices.h"

#include <cstring>

namespace host::input {

size_t FakeInput::AddJoystick(std::string name, uint32_t buttons, bool padKind) {
  Joystick j;
  j.info.productName = std::move(name);
  j.info.buttonCount = buttons;
  j.info.padKind = padKind;
  // POVs start centred, so a new stick reports no hat direction until a test sets one.
  for (uint32_t& pov : j.state.rgdwPOV) pov = kHatCentred;
  joysticks.push_back(std::move(j));
  return joysticks.size() - 1;
}

FakeDevices::FakeDevices(std::shared_ptr<FakeInput> input) : input_(std::move(input)) {}

std::vector<JoystickInfo> FakeDevices::EnumerateJoysticks() {
  // Only joysticks present at this call become readable; ones added later stay invisible until the
  // next enumeration.
  enumerated_ = input_->joysticks.size();
  std::vector<JoystickInfo> infos;
  for (const auto& j : input_->joysticks) infos.push_back(j.info);
  return infos;
}

bool FakeDevices::ReadKeyboard(uint8_t (&keys)[256]) {
  if (!input_->focused) return false;
  std::memcpy(keys, input_->keys, sizeof keys);
  return true;
}

bool FakeDevices::ReadMouse(MouseState& out) {
  if (!input_->focused) return false;
  out = input_->mouse;
  // Movement is cleared after each read, so the next read reports only newer movement.
  input_->mouse.lX = input_->mouse.lY = input_->mouse.lZ = 0;
  return true;
}

bool FakeDevices::GetWindowClient(uint32_t windowId, WindowClient& out) {
  auto it = input_->windows.find(windowId);
  if (it == input_->windows.end()) return false;
  out = it->second;
  return true;
}

void FakeDevices::ClipCursor(const ClipRect* rect) {
  ++input_->clipCalls;
  if (rect) {
    input_->clip = *rect;
  } else {
    input_->clip.reset();
  }
}

bool FakeDevices::ReadJoystick(size_t index, JoystickState& out) {
  if (index >= enumerated_ || !input_->focused || !input_->joysticks[index].attached) return false;
  out = input_->joysticks[index].state;
  return true;
}

const FakeInput::Joystick* FakeDevices::PadJoystick(uint32_t user) const {
  if (user >= input_->padSlots) return nullptr;
  uint32_t seen = 0;
  // User N is the Nth pad-kind joystick among those enumerated. A detached pad keeps its slot and
  // yields null, so later pads don't shift: for [pad, stick, pad], user 1 gets index 2.
  for (size_t i = 0; i < enumerated_; ++i) {
    const auto& j = input_->joysticks[i];
    if (!j.info.padKind) continue;
    if (seen++ == user) return j.attached ? &j : nullptr;
  }
  return nullptr;
}

bool FakeDevices::PadGetCapabilities(uint32_t user) { return PadJoystick(user) != nullptr; }

bool FakeDevices::PadGetState(uint32_t user, PadState& out) {
  const auto* j = PadJoystick(user);
  if (!j) return false;
  out = j->pad;
  return true;
}

}  // namespace host::input
