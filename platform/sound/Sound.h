#pragma once
// The process-wide sound system. When the output could not be opened every
// load and buffer request answers with an empty holder, so the game runs on
// silently.

#include "platform/sound/DSound8.h"

#include <memory>
#include <mutex>

namespace QV4 {

class ISound : public std::enable_shared_from_this<ISound> {
 public:
  virtual ~ISound() = default;
  virtual bool Initialize(host::Window* window) = 0;
  virtual void Release() = 0;
  virtual void Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) = 0;
  virtual void CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) = 0;
};

class Sound final : public ISound {
 public:
  bool Initialize(host::Window* window) override;
  // Over a given device (a manual one in tests).
  bool InitializeWithDevice(std::shared_ptr<host::audio::Device> device);
  void Release() override;
  void Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) override;
  void CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) override;

  std::shared_ptr<DSound8> GetDSound() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<DSound8> dsound_;  // guarded by lock_; empty before Initialize and after Release
};

// A sound system with no output yet; Initialize or InitializeWithDevice opens one.
std::shared_ptr<Sound> CreateSound();

}  // namespace QV4
