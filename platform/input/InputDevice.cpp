/*
 * Turns a keyboard or joystick into a logical pad's hold counters and analog values.
 * SetDeviceAssign checks the mapping against the attached input system and picks one of three poll
 * steps through a member pointer. Update runs that step, then derives direction and power from
 * (ax, ay). Each held control counts up once per update. On the update it is let go, its count
 * moves into the release field. A script can thus tell a fresh press (1) from a hold and see how
 * long a released control was held. AttachInput must come first, since the joystick count is read
 * when the mapping is set.
 */
#include "platform/input/InputDevice.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QV4 {
namespace {

// Counters saturate rather than wrap after years of holding a key.
void Increment(int32_t& counter) {
  if (counter < std::numeric_limits<int32_t>::max()) ++counter;
}
void Decrement(int32_t& counter) {
  if (counter > std::numeric_limits<int32_t>::min()) --counter;
}

// A direction pair: the counter runs negative while the negative control is
// held (it wins when both are), positive for the other one.
void StepDirection(int32_t& counter, int32_t& release, bool negative, bool positive) {
  if (negative) {
    // Switching straight from the positive side restarts the counter at -1 instead of counting
    // down from the positive hold.
    if (counter > 0) counter = 0;
    Decrement(counter);
    release = 0;
  } else if (positive) {
    if (counter < 0) counter = 0;
    Increment(counter);
    release = 0;
  } else {
    // Example: right held for 3 updates leaves counter 3. The first update with neither held sets
    // release 3 and counter 0, and the next sets release back to 0.
    release = counter;
    counter = 0;
  }
}

void StepButton(int32_t& counter, int32_t& release, bool down) {
  if (down) {
    Increment(counter);
    release = 0;
  } else {
    release = counter;
    counter = 0;
  }
}

}  // namespace

void DeriveDirection(INPUTDEVICESTATE& s) {
  const double ax = s.ax, ay = s.ay;
  s.direction = static_cast<float>(std::atan2(ay, ax));
  const double power = std::sqrt(ax * ax + ay * ay);
  // Power is clipped to 1, so a full diagonal (1, 1) gives power 1 rather than about 1.414, with
  // direction pi/4.
  s.power = static_cast<float>(power > 1.0 ? 1.0 : power);
}

InputDevice::InputDevice() : INPUTDEVICESTATE{}, assign_(DefaultDeviceAssign(-2)) {}

void InputDevice::AttachInput(IInput& input) { input_ = input.shared_from_this(); }

void InputDevice::AttachInput(std::shared_ptr<IInput> input) { input_ = std::move(input); }

void InputDevice::Clear() { ZeroState(*this); }

void InputDevice::Update() {
  (this->*poll_)();
  DeriveDirection(*this);
}

void InputDevice::SetDeviceAssign(const INPUTDEVICEASSIGN& assign) {
  assign_ = assign;
  // Without an attached input system there are no joysticks, so only -1 and -2 survive the check
  // below.
  const int32_t joysticks = input_ ? input_->GetJoystickCount() : 0;
  if (assign_.device >= joysticks || assign_.device < -2) {
    // A rejected mapping reads 0 in every code, not -1; with device -2 the clearing poll step
    // ignores them anyway.
    std::memset(&assign_, 0, sizeof assign_);
    assign_.device = -2;
  }
  if (assign_.device >= 0)
    poll_ = &InputDevice::PollJoystick;
  else if (assign_.device == -1)
    poll_ = &InputDevice::PollKeyboard;
  else
    poll_ = &InputDevice::PollClear;
}

void InputDevice::PollClear() { ZeroState(*this); }

void InputDevice::PollJoystick() {
  // A missing input system or joystick record leaves the previous state as it was rather than
  // clearing it.
  if (!input_) return;
  const JoystickState* s = input_->GetJoystickState(assign_.device);
  if (!s) return;
  const IInput& in = *input_;
  auto pressed = [&](int32_t code) { return in.GetButtonValue(s, code) != 0; };
  StepDirection(x, xr, pressed(assign_.left), pressed(assign_.right));
  StepDirection(y, yr, pressed(assign_.up), pressed(assign_.down));
  ax = in.GetAxisValue(s, assign_.analog_x);
  ay = in.GetAxisValue(s, assign_.analog_y);
  // z and rz have no mapping field, so they always read 0 for a joystick.
  az = 0.0f;
  rx = in.GetAxisValue(s, assign_.rotate_x);
  ry = in.GetAxisValue(s, assign_.rotate_y);
  rz = 0.0f;
  for (int n = 0; n < kPadButtons; ++n) {
    const int32_t code = assign_.*kAssignButtons[n];
    // Unassigned buttons (-1) keep their counters and releases unchanged.
    if (code >= 0) StepButton(this->*kStateButtons[n], this->*kStateReleases[n], pressed(code));
  }
}

void InputDevice::PollKeyboard() {
  if (!input_) return;
  const IInput& in = *input_;
  // Masking means a code above 255 aliases a key: 512, for example, reads key 0.
  auto down = [&](int32_t code) { return in.IsKeyDown(code & 0xFF); };
  // A pair with either side unassigned is skipped entirely, keeping its counter and analog value
  // from before.
  if (assign_.left >= 0 && assign_.right >= 0) {
    const bool left = down(assign_.left), right = down(assign_.right);
    StepDirection(x, xr, left, right);
    // The digital pair doubles as the analog value: -1, 0 or +1, with left and up winning like the
    // counters.
    ax = left ? -1.0f : right ? 1.0f : 0.0f;
  }
  if (assign_.up >= 0 && assign_.down >= 0) {
    const bool up = down(assign_.up), dn = down(assign_.down);
    StepDirection(y, yr, up, dn);
    ay = up ? -1.0f : dn ? 1.0f : 0.0f;
  }
  for (int n = 0; n < kPadButtons; ++n) {
    const int32_t code = assign_.*kAssignButtons[n];
    if (code >= 0) StepButton(this->*kStateButtons[n], this->*kStateReleases[n], down(code));
  }
  az = rx = ry = rz = 0.0f;
}

}  // namespace QV4
