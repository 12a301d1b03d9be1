#pragma once
// The sound buffer holder: one buffer plus the device that made it. Holders
// are shared; the device lives as long as any holder of one of its buffers.
// A holder with neither stands for "no sound".

#include "platform/host/audio/AudioDevice.h"

#include <memory>

namespace QV4 {

class ComResourceRefDevice {
 public:
  ComResourceRefDevice() = default;
  ComResourceRefDevice(std::shared_ptr<host::audio::Device> device, std::shared_ptr<host::audio::Buffer> buffer)
      : device_(std::move(device)), buffer_(std::move(buffer)) {}

  host::audio::Buffer* Get() const { return buffer_.get(); }
  host::audio::Buffer* operator->() const { return buffer_.get(); }
  explicit operator bool() const { return buffer_ != nullptr; }
  const std::shared_ptr<host::audio::Device>& GetDevice() const { return device_; }

 private:
  // Declared in this order so that the buffer goes before the device.
  std::shared_ptr<host::audio::Device> device_;
  std::shared_ptr<host::audio::Buffer> buffer_;
};

using SoundBufferRef = std::shared_ptr<ComResourceRefDevice>;

// A copy of the one process-wide empty holder.
SoundBufferRef GetEmptySoundBuffer();

// Owner of one buffer holder (the empty one until something is loaded).
class DSoundBuffer8 {
 public:
  DSoundBuffer8() : buffer_(GetEmptySoundBuffer()) {}

  // Back to the empty holder; the old buffer goes with its last holder.
  void Reset() { buffer_ = GetEmptySoundBuffer(); }
  const SoundBufferRef& GetBuffer() const { return buffer_; }
  bool HasBuffer() const { return buffer_ && *buffer_; }

 protected:
  SoundBufferRef buffer_;
};

}  // namespace QV4
