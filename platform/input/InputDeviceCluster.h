#pragma once

#include "platform/input/IInputDevice.h"

#include <vector>

namespace QV4 {

// Several logical pads merged into one state. The members are not owned and
// not updated here: whoever owns the cluster keeps them alive and updates
// them before merging.
class InputDeviceCluster : public IInputDevice, public INPUTDEVICESTATE {
 public:
  InputDeviceCluster();

  void AttachInput(IInput& input) override;
  void AttachInput(std::shared_ptr<IInput> input) override;
  // Merges the members' current states: the larger hold counter or analog
  // magnitude wins and ties keep the earlier member; among members let go in
  // the same update the later one's release value wins.
  void Update() override;
  void Clear() override;
  // The device index of the member that last won a counter (-2 at first).
  int32_t GetDeviceIndex() const override { return lastDevice_; }
  INPUTDEVICESTATE* GetState() override { return this; }

  void AddDevice(IInputDevice* member);
  int32_t GetDeviceCount() const { return static_cast<int32_t>(members_.size()); }

 protected:
  const std::shared_ptr<IInput>& GetInput() const { return input_; }

 private:
  std::shared_ptr<IInput> input_;
  std::vector<IInputDevice*> members_;
  int32_t lastDevice_ = -2;
};

}  // namespace QV4
