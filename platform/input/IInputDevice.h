#pragma once

#include "platform/input/IInput.h"
#include "platform/input/InputTypes.h"

#include <cstdint>
#include <memory>

namespace QV4 {

// One logical pad: a device read through a mapping, or several merged.
class IInputDevice {
 public:
  virtual ~IInputDevice() = default;
  // Shares the input system through its shared_from_this.
  virtual void AttachInput(IInput& input) = 0;
  virtual void AttachInput(std::shared_ptr<IInput> input) = 0;
  virtual void Update() = 0;
  // Zeroes the 36 state fields.
  virtual void Clear() = 0;
  virtual int32_t GetDeviceIndex() const = 0;
  virtual INPUTDEVICESTATE* GetState() = 0;
};

}  // namespace QV4
