/*
 * Turns a raw-device backend into the IDInput8 interface. Create gets the backend from the
 * factory, the Create methods register the keyboard, the mouse and the joysticks, and each Poll
 * method refreshes the cached records that the getters return. Each joystick of a pad kind claims
 * a pad user index and is read as a pad, with its values scaled. Any joystick without a pad index,
 * or whose pad read fails, is read as a joystick. Release drops the backend and the joystick
 * records, so Create can run again.
 */
#include "platform/input/DInput8.h"

#include <algorithm>
#include <cstring>

namespace QV4 {
namespace {

using host::input::PadState;

constexpr uint32_t kPadButtonCount = 16;
constexpr size_t kMaxJoysticks = 255;  // the count is 8 bits wide

JoystickState EmptyJoystickState() {
  JoystickState s{};
  // Centred, not "up", until the first poll.
  for (uint32_t& pov : s.rgdwPOV) pov = host::input::kHatCentred;
  return s;
}

// Stick values are scaled to about ±1000 with Y inverted; for example, sThumbLY 32767 gives lY
// -999. A trigger at 255 gives 1000. Each of the 16 wButtons bits becomes one button byte holding
// 0 or 1.
void FillFromPad(const PadState& pad, JoystickState& s) {
  s.lX = pad.sThumbLX * 1000 / 32768;
  s.lY = pad.sThumbLY * -1000 / 32768;
  s.lRx = pad.sThumbRX * 1000 / 32768;
  s.lRy = pad.sThumbRY * -1000 / 32768;
  s.lZ = pad.bLeftTrigger * 1000 / 255;
  s.lRz = pad.bRightTrigger * 1000 / 255;
  s.rgdwPOV[0] = 0xFFFF;
  for (uint32_t k = 0; k < 16; ++k) s.rgbButtons[k] = (pad.wButtons >> k) & 1;
}

}  // namespace

DInput8::DInput8(BackendFactory factory) : factory_(std::move(factory)) {}

DInput8::~DInput8() { Release(); }

// If a backend already exists, it is kept and the factory is not called again. With no factory, or
// a null backend, Create fails.
bool DInput8::Create(SDL_Window* window, void* /*instance*/) {
  if (devices_) return true;
  window_ = window;
  if (factory_) devices_ = factory_(window);
  return devices_ != nullptr;
}

void DInput8::Release() {
  keyboard_ = false;
  mouse_ = false;
  names_.clear();
  states_.clear();
  buttonCounts_.clear();
  padIndices_.clear();
  joystickCount_ = 0;
  devices_.reset();
}

bool DInput8::CreateKeyboard() {
  if (keyboard_) return true;
  keyboard_ = devices_ && devices_->CreateKeyboard();
  return keyboard_;
}

bool DInput8::CreateMouse() {
  if (mouse_) return true;
  mouse_ = devices_ && devices_->CreateMouse();
  return mouse_;
}

bool DInput8::CreateJoysticks() {
  if (!devices_) return true;
  for (const host::input::JoystickInfo& info : devices_->EnumerateJoysticks()) {
    if (names_.size() == kMaxJoysticks) break;
    buttonCounts_.push_back(info.buttonCount);
    names_.push_back(info.productName);
    padIndices_.push_back(-1);
    if (!info.padKind) continue;
    // Pad user indices are handed out in enumeration order, each once.
    const int first = *std::max_element(padIndices_.begin(), padIndices_.end()) + 1;
    for (int user = first; user < static_cast<int>(host::input::kMaxPads); ++user) {
      if (devices_->PadGetCapabilities(static_cast<uint32_t>(user))) {
        padIndices_.back() = static_cast<int8_t>(user);
        buttonCounts_.back() = kPadButtonCount;
        break;
      }
    }
  }
  joystickCount_ = static_cast<uint8_t>(names_.size());
  // Every record starts neutral, so a joystick that has not been polled yet reads as centred.
  states_.assign(joystickCount_, EmptyJoystickState());
  return true;
}

void DInput8::PollKeyboard() {
  if (!keyboard_) return;
  // Without focus the keyboard cannot be read and reads as all keys up.
  if (!devices_->ReadKeyboard(keyState_)) std::memset(keyState_, 0, sizeof keyState_);
}

void DInput8::PollMouse() {
  if (!mouse_) return;
  if (!devices_->ReadMouse(mouseState_)) {
    // Movement and wheel are relative: kept, they would repeat on every poll
    // while the window is in the background. The buttons keep their state.
    mouseState_.lX = mouseState_.lY = mouseState_.lZ = 0;
  }
}

void DInput8::PollJoysticks() {
  if (!devices_ || joystickCount_ == 0) return;
  for (size_t i = 0; i < joystickCount_; ++i) {
    PadState pad;
    if (padIndices_[i] >= 0 && devices_->PadGetState(static_cast<uint32_t>(padIndices_[i]), pad)) {
      FillFromPad(pad, states_[i]);
      continue;
    }
    // A lost controller keeps its last record until it can be read again.
    devices_->ReadJoystick(i, states_[i]);
  }
}

// Masking keeps any code inside the 256 entries. Only bit 0x80 of an entry means the key is down.
bool DInput8::IsKeyDown(int32_t code) const { return (keyState_[code & 0xFF] & 0x80) != 0; }

uint32_t DInput8::GetButtonCount(int32_t index) const {
  return HasJoystick(index) ? buttonCounts_[static_cast<size_t>(index)] : 0;
}

// Index -1 names the keyboard. Any other index outside the joysticks yields an empty string.
void DInput8::GetDeviceName(std::string& out, int32_t index) const {
  if (HasJoystick(index))
    out = names_[static_cast<size_t>(index)];
  else if (index == -1)
    out = "keyboard";
  else
    out.clear();
}

const JoystickState* DInput8::GetJoystickState(int32_t index) const {
  return HasJoystick(index) ? &states_[static_cast<size_t>(index)] : nullptr;
}

// The cursor is written only when a point is given and a backend exists. The returned record is
// the one the last PollMouse filled.
const MouseState* DInput8::GetMouseState(CursorPos* point) const {
  if (point && devices_) *point = devices_->GetCursor();
  return &mouseState_;
}

float DInput8::GetAxisValue(const JoystickState* state, int32_t code) const { return AxisValueOf(state, code); }

int32_t DInput8::GetButtonValue(const JoystickState* state, int32_t code) const { return ButtonValueOf(state, code); }

int32_t DInput8::GetPadIndex(int32_t index) const {
  return HasJoystick(index) ? padIndices_[static_cast<size_t>(index)] : -1;
}

}  // namespace QV4
