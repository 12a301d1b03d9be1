#pragma once
// Volumes are linear factors 0..1: an own volume times a master factor set by
// the group that controls the object. The buffer hears one fixed attenuation
// curve of their product.

#include "platform/sound/SoundBuffer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace QV4 {

// Not below 1.0 (NaN included) gives 1.0; below 0.0 gives 0.0.
float ClampVolume(float v);

// Hundredths of a decibel for a linear volume: -10000 up to 0.002, else
// trunc(3322 * log10(v)) in single precision, limited to -10000..0.
int32_t VolumeToAttenuation(float v);

// Sets the buffer's attenuation for volume v; nothing without a buffer.
void ApplyVolume(const SoundBufferRef& buffer, float v);

class IVolume {
 public:
  virtual ~IVolume() = default;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float v) = 0;
  virtual void SetMasterVolume(float v) = 0;
};

// A group volume: its product is every member's master factor. Members are
// held weakly, in the order they were added. Used from the script thread.
class VolumeController : public IVolume {
 public:
  float GetVolume() override;
  void SetVolume(float v) override;
  void SetMasterVolume(float v) override;

  // Refuses null, the controller itself and anything that would make the
  // groups a cycle (a push around it would never end).
  bool Add(const std::shared_ptr<IVolume>& volume);

  // Whether target is this controller or one of its members, at any depth.
  bool Reaches(const IVolume* target) const;

 private:
  void Push();
  std::vector<std::shared_ptr<IVolume>> LiveMembers() const;

  std::atomic<float> volume_{1.0f};
  std::atomic<float> master_{1.0f};
  mutable std::mutex lock_;
  std::vector<std::weak_ptr<IVolume>> members_;  // guarded by lock_
};

}  // namespace QV4
