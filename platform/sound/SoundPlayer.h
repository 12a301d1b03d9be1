#pragma once
// Plays one whole sound held in one buffer. Playing itself is left to the
// owner (it decides about rewinding); see PlayBuffer.

#include "platform/sound/Sound.h"
#include "platform/sound/Volume.h"

#include <atomic>
#include <memory>
#include <string>

namespace QV4 {

class SoundPlayer : public IVolume, public DSoundBuffer8 {
 public:
  // Loads name through the package set (null: plain disk files) and keeps
  // the sound system; true when a buffer came of it.
  bool Open(const std::shared_ptr<ISound>& sound, const std::string& name, const PackageFileSystem* packages);

  void Stop();
  // Bytes; a position outside the buffer is refused by the buffer.
  void SetPos(uint32_t position);
  // Plays once or looping; on a playing buffer only the loop flag changes.
  void PlayBuffer(bool looping);

  float GetVolume() override;
  void SetVolume(float v) override;
  void SetMasterVolume(float v) override;

 private:
  std::shared_ptr<ISound> sound_;
  std::atomic<float> volume_{1.0f};
  std::atomic<float> master_{1.0f};
};

}  // namespace QV4
