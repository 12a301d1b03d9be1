#pragma once
// Sound buffers mixed in software, standing in for a DirectSound 8 device and
// its secondary buffers. The output side is either the system's audio device
// (SDL2) or a manual device that a test drives one block of frames at a time.
//
// Cursor rules, which the streaming code depends on:
//  - the play cursor is the byte offset of the next frame the mixer consumes;
//  - while playing, the write cursor lies one mix period (plus one frame for
//    interpolation) ahead of it, modulo the buffer size: the bytes between the
//    two may already be in the mixer's hands and must not be rewritten;
//  - a stopped buffer reports write == play;
//  - a one-shot buffer that reaches its end stops and its position returns to 0.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace host::audio {

enum class Status {
  Ok,
  InvalidParam,  // bad size, offset, position or volume
  BadFormat,     // a wave format the mixer cannot play
  InvalidCall,   // locking twice, unlocking what was not locked
  OutOfMemory,
};

// Field for field the 18-byte wave format record that files carry.
struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t cbSize = 0;
};

constexpr uint16_t kFormatPcm = 1;

// Plain PCM of the given shape, with its block size and byte rate filled in.
inline WaveFormat PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
  WaveFormat f;
  f.formatTag = kFormatPcm;
  f.channels = channels;
  f.samplesPerSec = rate;
  f.bitsPerSample = bits;
  f.blockAlign = uint16_t(channels * bits / 8);
  f.avgBytesPerSec = rate * f.blockAlign;
  return f;
}
constexpr uint32_t kMinBufferBytes = 4;
constexpr uint32_t kMaxBufferBytes = 0x0FFFFFFF;
constexpr uint32_t kMinFrequency = 100;
constexpr uint32_t kMaxFrequency = 200000;
constexpr int32_t kVolumeMin = -10000;  // hundredths of a decibel; exact silence
constexpr int32_t kVolumeMax = 0;

// Whether a secondary buffer of this size and format may be made.
Status ValidateBuffer(uint32_t bytes, const WaveFormat& format);

// Linear gain of an attenuation in hundredths of a decibel.
float GainOfMillibels(int32_t mB);

class Mixer;

// One secondary buffer. Any thread may call any operation.
class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Locks bytes at offset; the range wraps at the end of the buffer, giving
  // a second region at offset 0. entireBuffer ignores offset and bytes.
  // Only one lock may be outstanding; the regions hold the current contents
  // and are published to the mixer by Unlock.
  Status Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2, uint32_t* bytes2,
              bool entireBuffer = false);
  Status Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2);

  // On a playing buffer only the loop flag changes.
  Status Play(bool looping);
  // Keeps the position.
  Status Stop();
  Status SetCurrentPosition(uint32_t bytes);
  Status GetCurrentPosition(uint32_t* play, uint32_t* write) const;
  Status SetVolume(int32_t mB);
  int32_t GetVolume() const;
  bool IsPlaying() const;
  bool IsLooping() const;

  uint32_t Size() const { return bytes_; }
  const WaveFormat& Format() const { return format_; }

 private:
  friend class Mixer;
  Buffer(std::shared_ptr<Mixer> mixer, uint32_t bytes, const WaveFormat& format);

  std::shared_ptr<Mixer> mixer_;
  const uint32_t bytes_;
  const WaveFormat format_;
  const uint32_t frames_;
  const uint64_t step_;             // source frames per output frame, 32.32 fixed point
  const uint32_t readAheadFrames_;  // how far the write cursor runs ahead while playing

  // Guarded by the mixer's lock.
  std::vector<uint8_t> data_;
  uint64_t position_ = 0;  // frame index in the high word, fraction in the low word
  bool playing_ = false;
  bool looping_ = false;
  int32_t volumeMb_ = 0;
  float gain_ = 1.0f;

  // The single outstanding lock; the staging area is touched only by the
  // locking thread between Lock and Unlock. locked_ is guarded by the mixer's lock.
  bool locked_ = false;
  std::vector<uint8_t> staging_;
  uint32_t lockOffset_ = 0;
};

// A device: where buffers are made and where their sum goes.
class Device {
 public:
  // The system's audio output, opened once per process and shared while any
  // holder keeps it; null when there is no audio device.
  static std::shared_ptr<Device> OpenSystem();
  // A device with no output of its own: Mix produces periodFrames-sized
  // blocks (or any count) on request, for tests and tools.
  static std::shared_ptr<Device> CreateManual(uint32_t rate, uint32_t periodFrames);

  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // A zeroed secondary buffer, or null with the reason in status.
  std::shared_ptr<Buffer> CreateBuffer(uint32_t bytes, const WaveFormat& format, Status* status = nullptr);

  // Mixes frames of interleaved stereo float into out (overwriting it).
  void Mix(float* out, uint32_t frames);
  std::vector<float> Mix(uint32_t frames);

  uint32_t Rate() const;
  uint32_t PeriodFrames() const;
  bool IsManual() const { return sdlDevice_ == 0; }

 private:
  Device(std::shared_ptr<Mixer> mixer, uint32_t sdlDevice);

  std::shared_ptr<Mixer> mixer_;
  uint32_t sdlDevice_ = 0;
};

}  // namespace host::audio
