/*
 * Implements the input system as a thin forwarder over one DInput8 object. Initialize builds that
 * object from the stored factory, opens it on the window, then creates the keyboard, joysticks and
 * mouse. Update polls them in the same order. Every query first checks for a missing object and
 * answers with an empty string, zero or null. Calls made before Initialize, after Release or after
 * a failed Initialize therefore do nothing. The viewport is also kept here, so a device set opened
 * later still receives the last one set.
 */
#include "platform/input/Input.h"

#include "platform/host/input/SdlDevices.h"

namespace QV4 {

// The default backend: the factory opens SDL's devices on the window later passed to Initialize.
Input::Input()
    : Input([](SDL_Window* window) -> std::unique_ptr<host::input::RawDevices> {
        return host::input::SdlDevices::Create(window);
      }) {}

Input::Input(BackendFactory factory) : factory_(std::move(factory)) {}

Input::~Input() = default;

std::shared_ptr<Input> CreateInput() { return std::make_shared<Input>(); }

bool Input::Initialize(SDL_Window* window, void* instance) {
  dinput_.reset();  // an earlier set of devices goes before the new one opens
  dinput_ = std::make_unique<DInput8>(factory_);
  // On failure the half-built object is dropped, so every later call sees no devices at all rather
  // than a set that did not open.
  if (!dinput_->Create(window, instance)) {
    dinput_.reset();
    return false;
  }
  // The stored viewport reaches the new device set before any device is created, so a SetViewport
  // made before Initialize still takes effect.
  dinput_->Devices()->SetViewport(viewport_);
  dinput_->CreateKeyboard();
  dinput_->CreateJoysticks();
  dinput_->CreateMouse();
  return true;
}

void Input::Release() { dinput_.reset(); }

void Input::Update() {
  if (!dinput_) return;
  dinput_->PollKeyboard();
  dinput_->PollJoysticks();
  dinput_->PollMouse();
}

bool Input::IsKeyDown(int32_t code) const { return dinput_ && dinput_->IsKeyDown(code); }

void Input::GetDeviceName(std::string& out, int32_t index) const {
  if (dinput_)
    dinput_->GetDeviceName(out, index);
  else
    out.clear();
}

uint8_t Input::GetJoystickCount() const { return dinput_ ? dinput_->GetJoystickCount() : 0; }

uint32_t Input::GetButtonCount(int32_t index) const { return dinput_ ? dinput_->GetButtonCount(index) : 0; }

const JoystickState* Input::GetJoystickState(int32_t index) const {
  return dinput_ ? dinput_->GetJoystickState(index) : nullptr;
}

const MouseState* Input::GetMouseState(CursorPos* point) const {
  return dinput_ ? dinput_->GetMouseState(point) : nullptr;
}

float Input::GetAxisValue(const JoystickState* state, int32_t code) const {
  return dinput_ ? dinput_->GetAxisValue(state, code) : 0.0f;
}

int32_t Input::GetButtonValue(const JoystickState* state, int32_t code) const {
  return dinput_ ? dinput_->GetButtonValue(state, code) : 0;
}

// The window services also check Devices(); when it is null there is no focus and no client area,
// and clipping and events are skipped.
bool Input::HasFocus() const { return dinput_ && dinput_->Devices() && dinput_->Devices()->HasFocus(); }

bool Input::GetWindowClient(uint32_t windowId, WindowClient& out) const {
  return dinput_ && dinput_->Devices() && dinput_->Devices()->GetWindowClient(windowId, out);
}

void Input::ClipCursor(const ClipRect* rect) {
  if (dinput_ && dinput_->Devices()) dinput_->Devices()->ClipCursor(rect);
}

void Input::HandleEvent(const SDL_Event& event) {
  if (dinput_ && dinput_->Devices()) dinput_->Devices()->HandleEvent(event);
}

void Input::SetFocus(bool focused) {
  if (dinput_ && dinput_->Devices()) dinput_->Devices()->SetFocus(focused);
}

void Input::SetViewport(const host::input::Viewport& viewport) {
  // Stored first so that a later Initialize applies it again; an open device set, if any, receives
  // it now as well.
  viewport_ = viewport;
  if (dinput_ && dinput_->Devices()) dinput_->Devices()->SetViewport(viewport);
}

}  // namespace QV4
