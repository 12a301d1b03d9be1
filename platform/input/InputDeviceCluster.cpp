/*
 * Rebuilds one merged pad state from zero on each Update. It walks the members in the order
 * AddDevice added them. For every counter it keeps the value farthest from zero, and for every
 * analog value the largest magnitude. It then derives direction and power from the merged (ax,
 * ay). The member that last won a counter becomes the cluster's device index.
 */
#include "platform/input/InputDeviceCluster.h"

#include "platform/input/InputDevice.h"

#include <cmath>
#include <cstdlib>

namespace QV4 {
namespace {

// Widened to 64 bits so that the magnitude of INT32_MIN, which a saturated left counter can reach,
// cannot overflow.
int64_t Magnitude(int32_t v) { return std::llabs(static_cast<int64_t>(v)); }

}  // namespace

InputDeviceCluster::InputDeviceCluster() : INPUTDEVICESTATE{} {}

void InputDeviceCluster::AttachInput(IInput& input) { input_ = input.shared_from_this(); }

void InputDeviceCluster::AttachInput(std::shared_ptr<IInput> input) { input_ = std::move(input); }

void InputDeviceCluster::Clear() { ZeroState(*this); }

void InputDeviceCluster::AddDevice(IInputDevice* member) {
  if (member) members_.push_back(member);
}

void InputDeviceCluster::Update() {
  // Not the virtual Clear: a pad built on the cluster may clear more than
  // its merged state there.
  ZeroState(*this);
  for (IInputDevice* member : members_) {
    const INPUTDEVICESTATE& m = *member->GetState();
    auto direction = [&](int32_t& merged, int32_t& release, int32_t value, int32_t valueRelease) {
      // Example: one member holds left at -5 and a later one right at 3. Since |-5| > |3|, x stays
      // -5 and the later member changes nothing.
      if (Magnitude(merged) < Magnitude(value)) {
        merged = value;
        release = 0;
        lastDevice_ = member->GetDeviceIndex();
      } else if (merged == 0 && valueRelease != 0) {
        release = valueRelease;
      }
    };
    direction(x, xr, m.x, m.xr);
    direction(y, yr, m.y, m.yr);
    for (int n = 0; n < kPadButtons; ++n) {
      int32_t& merged = this->*kStateButtons[n];
      int32_t& release = this->*kStateReleases[n];
      // Button counters are never negative, so a plain comparison picks the longer hold.
      if (merged < m.*kStateButtons[n]) {
        merged = m.*kStateButtons[n];
        release = 0;
        lastDevice_ = member->GetDeviceIndex();
      } else if (merged == 0 && m.*kStateReleases[n] != 0) {
        release = m.*kStateReleases[n];
      }
    }
    for (float INPUTDEVICESTATE::*analog : {&INPUTDEVICESTATE::ax, &INPUTDEVICESTATE::ay, &INPUTDEVICESTATE::az,
                                            &INPUTDEVICESTATE::rx, &INPUTDEVICESTATE::ry, &INPUTDEVICESTATE::rz}) {
      if (std::fabs(m.*analog) > std::fabs(this->*analog)) this->*analog = m.*analog;
    }
  }
  DeriveDirection(*this);
}

}  // namespace QV4
