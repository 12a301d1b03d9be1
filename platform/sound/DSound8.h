#pragma once
// The sound device object: opens the output, makes buffers, and decodes whole
// sound files ("QVWA", RIFF WAVE, Ogg Vorbis) into one buffer each.

#include "platform/sound/SoundBuffer.h"
#include "platform/sound/SoundFiles.h"

#include <memory>
#include <string>

namespace host {
class Window;
}

namespace QV4 {

class IDSound8 {
 public:
  virtual ~IDSound8() = default;
  virtual bool Create(host::Window* window, uint32_t flags) = 0;
  virtual void Release() = 0;
  virtual void Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) = 0;
  virtual void CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) = 0;
};

class DSound8 final : public IDSound8 {
 public:
  ~DSound8() override;

  // Opens the system's audio output. The window is not needed here: output
  // does not follow the focus. Flag bit 0 (a primary buffer) has nothing to
  // stand for and is accepted as is.
  bool Create(host::Window* window, uint32_t flags) override;
  // Uses the given device (a manual one in tests).
  bool Create(std::shared_ptr<host::audio::Device> device);
  void Release() override;

  // Every failure gives a new empty holder.
  void Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) override;
  // A zeroed 16-bit PCM buffer, or a new empty holder.
  void CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) override;

  // The same for bytes already opened (tests, fuzzing).
  SoundBufferRef LoadSource(std::unique_ptr<SoundSource> source);

  const std::shared_ptr<host::audio::Device>& GetDevice() const { return device_; }

 private:
  SoundBufferRef MakeBuffer(uint32_t bytes, const host::audio::WaveFormat& format);

  std::shared_ptr<host::audio::Device> device_;
};

}  // namespace QV4
