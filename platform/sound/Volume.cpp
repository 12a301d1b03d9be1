/*
 * Clamps linear volumes, turns them into buffer attenuation, and lets a VolumeController pass its
 * product down to its members as their master factor. SetVolume and SetMasterVolume store the
 * clamped value and then Push the new product to every live member. A member that is itself a
 * group pushes on in turn, and Add keeps that chain finite by refusing cycles.
 */
#include "platform/sound/Volume.h"

#include <cmath>

namespace QV4 {

float ClampVolume(float v) {
  if (!(v < 1.0f)) return 1.0f;
  if (v < 0.0f) return 0.0f;
  return v;
}

int32_t VolumeToAttenuation(float v) {
  // The negated test also sends NaN to the floor. For example, v = 0.5 gives 3322 × −0.30103 ≈
  // −1000.02, which truncates to −1000.
  if (!(v > 0.002f)) return host::audio::kVolumeMin;
  const float a = std::trunc(3322.0f * std::log10(v));
  if (a < float(host::audio::kVolumeMin)) return host::audio::kVolumeMin;
  if (a > 0.0f) return 0;
  return int32_t(a);
}

void ApplyVolume(const SoundBufferRef& buffer, float v) {
  if (buffer && *buffer) (*buffer)->SetVolume(VolumeToAttenuation(v));
}

float VolumeController::GetVolume() { return master_.load() * volume_.load(); }

void VolumeController::SetVolume(float v) {
  volume_.store(ClampVolume(v));
  Push();
}

void VolumeController::SetMasterVolume(float v) {
  master_.store(ClampVolume(v));
  Push();
}

std::vector<std::shared_ptr<IVolume>> VolumeController::LiveMembers() const {
  std::vector<std::shared_ptr<IVolume>> live;
  std::lock_guard lock(lock_);
  for (const auto& w : members_)
    if (auto m = w.lock()) live.push_back(std::move(m));
  return live;
}

bool VolumeController::Reaches(const IVolume* target) const {
  // Reaches works on a snapshot of the live members, so lock_ is not held while it recurses into
  // other groups.
  if (target == this) return true;
  for (const auto& m : LiveMembers()) {
    if (m.get() == target) return true;
    if (auto* group = dynamic_cast<const VolumeController*>(m.get()); group && group->Reaches(target)) return true;
  }
  return false;
}

bool VolumeController::Add(const std::shared_ptr<IVolume>& volume) {
  if (!volume) return false;
  // A group that already reaches this controller would close a loop once it was added.
  if (auto* group = dynamic_cast<const VolumeController*>(volume.get()); group && group->Reaches(this)) return false;
  if (volume.get() == this) return false;
  volume->SetMasterVolume(GetVolume());
  std::lock_guard lock(lock_);
  members_.push_back(volume);
  return true;
}

void VolumeController::Push() {
  const float g = GetVolume();
  std::vector<std::shared_ptr<IVolume>> live;
  {
    std::lock_guard lock(lock_);
    for (auto it = members_.begin(); it != members_.end();) {
      if (auto m = it->lock()) {
        live.push_back(std::move(m));
        ++it;
      } else {
        it = members_.erase(it);
      }
    }
  }
  // Outside the lock: a member may itself be a group that pushes further.
  for (const auto& m : live) m->SetMasterVolume(g);
}

}  // namespace QV4
