#pragma once

#include "platform/input/IInputDevice.h"

namespace QV4 {

// One keyboard or joystick turned into a logical pad through its mapping.
// The state counts, per update, how long each control has been held.
class InputDevice : public IInputDevice, public INPUTDEVICESTATE {
 public:
  // Zeroed state, no input system, no device (every code -1) until a
  // mapping is set.
  InputDevice();

  void AttachInput(IInput& input) override;
  void AttachInput(std::shared_ptr<IInput> input) override;
  // Runs the poll step, then derives direction and power.
  void Update() override;
  void Clear() override;
  int32_t GetDeviceIndex() const override { return assign_.device; }
  INPUTDEVICESTATE* GetState() override { return this; }

  // A device number that names no joystick of the attached input system
  // (or none at all) turns the mapping into no device with every field 0.
  void SetDeviceAssign(const INPUTDEVICEASSIGN& assign);
  const INPUTDEVICEASSIGN& GetDeviceAssign() const { return assign_; }

 protected:
  const std::shared_ptr<IInput>& GetInput() const { return input_; }

 private:
  void PollClear();
  void PollJoystick();
  void PollKeyboard();

  std::shared_ptr<IInput> input_;
  // A member pointer rather than a bound function object, so that a copied
  // device polls itself and not the device it was copied from.
  void (InputDevice::*poll_)() = &InputDevice::PollClear;
  INPUTDEVICEASSIGN assign_;
};

// Shared by devices and clusters: the direction and power of (ax, ay).
void DeriveDirection(INPUTDEVICESTATE& state);

}  // namespace QV4
