/*
 * Software mixer behind an SDL output device: 8- or 16-bit PCM buffers, mono or stereo, are
 * resampled and summed into interleaved stereo float frames. A Device and each Buffer made on it
 * hold one shared Mixer, and playback state and the playing list change only under its lock.
 * Output is driven either by the SDL callback of the system device, which is opened once and
 * handed out through a weak pointer, or by Device::Mix on a manual device. Writers fill a staging
 * copy between Lock and Unlock. Positions are 32.32 fixed-point frame indices.
 */
#include "platform/host/audio/AudioDevice.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace host::audio {

// Shared by a device and every buffer made on it, so that buffers may outlive
// the device object that made them and the output callback never sees a
// buffer being destroyed: the playing list and all buffer state change only
// under `lock`.
class Mixer {
 public:
  Mixer(uint32_t rate, uint32_t period) : rate(rate), period(period) {}

  // Each buffer keeps self, so the mixer lives at least as long as its last buffer.
  static std::shared_ptr<Buffer> MakeBuffer(const std::shared_ptr<Mixer>& self, uint32_t bytes,
                                            const WaveFormat& format) {
    return std::shared_ptr<Buffer>(new Buffer(self, bytes, format));
  }

  void MixLocked(float* out, uint32_t frames);
  // Starting a buffer that is already in the list does nothing.
  void StartLocked(Buffer* buffer) {
    if (std::find(playing.begin(), playing.end(), buffer) == playing.end()) playing.push_back(buffer);
  }
  // Removal swaps in the last entry, so list order is not kept; an absent buffer is ignored.
  void RemoveLocked(Buffer* buffer) {
    auto it = std::find(playing.begin(), playing.end(), buffer);
    if (it != playing.end()) {
      *it = playing.back();
      playing.pop_back();
    }
  }

  mutable std::mutex lock;
  std::vector<Buffer*> playing;  // guarded by lock
  // Fixed before the first buffer is made.
  uint32_t rate;
  // Frames per output period; a buffer's write-cursor lead is derived from it.
  uint32_t period;
};

namespace {

// Scales 16-bit signed samples to [-1, 1); 8-bit samples are unsigned around 128.
constexpr float kInv16 = 1.0f / 32768.0f;
constexpr float kInv8 = 1.0f / 128.0f;

template <int Channels, int Bits>
inline void ReadFrame(const uint8_t* data, uint32_t frame, float& left, float& right) {
  if constexpr (Bits == 16) {
    int16_t s[Channels];
    // memcpy reads the samples without needing the data to be aligned for int16_t.
    std::memcpy(s, data + size_t(frame) * Channels * 2, sizeof s);
    left = float(s[0]) * kInv16;
    right = Channels == 2 ? float(s[Channels - 1]) * kInv16 : left;
  } else {
    const uint8_t* p = data + size_t(frame) * Channels;
    left = float(int(p[0]) - 128) * kInv8;
    right = Channels == 2 ? float(int(p[Channels - 1]) - 128) * kInv8 : left;
  }
}

// Adds frames of one buffer into out with linear interpolation; returns false
// when a one-shot buffer ran out (its position is then back at 0).
template <int Channels, int Bits>
bool MixBuffer(const uint8_t* data, uint32_t count, uint64_t step, bool looping, float gain, uint64_t& position,
               float* out, uint32_t frames) {
  // The high 32 bits of a position are the frame and the low 32 the fraction, so end is count
  // frames in that form.
  const uint64_t end = uint64_t(count) << 32;
  uint64_t pos = position;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint32_t f = uint32_t(pos >> 32);
    // At the last frame, the interpolation partner wraps to frame 0 when looping; otherwise the
    // last frame is repeated.
    const uint32_t g = f + 1 < count ? f + 1 : (looping ? 0 : f);
    // The low half becomes a fraction in [0, 1): 0x80000000 gives 0.5.
    const float frac = float(uint32_t(pos)) * 0x1p-32f;
    float l0, r0, l1, r1;
    ReadFrame<Channels, Bits>(data, f, l0, r0);
    ReadFrame<Channels, Bits>(data, g, l1, r1);
    out[2 * i] += gain * (l0 + (l1 - l0) * frac);
    out[2 * i + 1] += gain * (r0 + (r1 - r0) * frac);
    // step is source frames per output frame: 22050 Hz into 48000 Hz gives about 0.459.
    pos += step;
    if (pos >= end) {
      if (!looping) {
        position = 0;
        return false;
      }
      // Wrapping keeps the fractional part.
      pos %= end;
    }
  }
  position = pos;
  return true;
}

// A silent buffer still moves.
bool Advance(uint32_t count, uint64_t step, bool looping, uint64_t& position, uint32_t frames) {
  // The whole jump is taken at once, with no sample reads.
  const uint64_t end = uint64_t(count) << 32;
  const uint64_t pos = position + step * frames;
  if (pos >= end && !looping) {
    position = 0;
    return false;
  }
  // Looping wraps: 100 frames, at frame 90, moving 25 frames ends at frame 15.
  position = pos % end;
  return true;
}

}  // namespace

void Mixer::MixLocked(float* out, uint32_t frames) {
  // In bounded blocks, so that a silent buffer's position jump cannot overflow.
  constexpr uint32_t kBlock = 4096;
  // step * frames must fit in 64 bits, so long requests recurse in blocks and at most kBlock
  // frames are left for the loop below.
  while (frames > kBlock) {
    MixLocked(out, kBlock);
    out += 2 * kBlock;
    frames -= kBlock;
  }
  // i advances only for a buffer that keeps going; a finished one is replaced by the last entry,
  // which is then examined at the same i.
  for (size_t i = 0; i < playing.size();) {
    Buffer& b = *playing[i];
    bool going;
    // At zero gain the samples are skipped but the position still advances.
    if (b.gain_ == 0.0f) {
      going = Advance(b.frames_, b.step_, b.looping_, b.position_, frames);
    } else {
      const uint8_t* d = b.data_.data();
      const bool stereo = b.format_.channels == 2;
      if (b.format_.bitsPerSample == 16)
        going = stereo ? MixBuffer<2, 16>(d, b.frames_, b.step_, b.looping_, b.gain_, b.position_, out, frames)
                       : MixBuffer<1, 16>(d, b.frames_, b.step_, b.looping_, b.gain_, b.position_, out, frames);
      else
        going = stereo ? MixBuffer<2, 8>(d, b.frames_, b.step_, b.looping_, b.gain_, b.position_, out, frames)
                       : MixBuffer<1, 8>(d, b.frames_, b.step_, b.looping_, b.gain_, b.position_, out, frames);
    }
    if (going) {
      ++i;
    } else {
      // The caller holds the lock, so clearing the flag here is consistent with Play and
      // IsPlaying.
      b.playing_ = false;
      playing[i] = playing.back();
      playing.pop_back();
    }
  }
}

// Requires the size in range, a PCM tag, 1 or 2 channels, 8 or 16 bits, blockAlign equal to bytes
// per frame (stereo 16-bit: 4), and a rate in range.
Status ValidateBuffer(uint32_t bytes, const WaveFormat& f) {
  if (bytes < kMinBufferBytes || bytes > kMaxBufferBytes) return Status::InvalidParam;
  if (f.formatTag != kFormatPcm) return Status::BadFormat;
  if (f.channels != 1 && f.channels != 2) return Status::BadFormat;
  if (f.bitsPerSample != 8 && f.bitsPerSample != 16) return Status::BadFormat;
  if (f.blockAlign != f.channels * f.bitsPerSample / 8) return Status::BadFormat;
  if (f.samplesPerSec < kMinFrequency || f.samplesPerSec > kMaxFrequency) return Status::BadFormat;
  return Status::Ok;
}

// Millibels to amplitude: -2000 gives 0.1, and -600 gives about 0.5. At or below kVolumeMin the
// gain is exactly 0, so the mixer only advances the buffer.
float GainOfMillibels(int32_t mB) {
  if (mB <= kVolumeMin) return 0.0f;
  if (mB >= kVolumeMax) return 1.0f;
  return float(std::pow(10.0, double(mB) / 2000.0));
}

// ---------------------------------------------------------------- Buffer

Buffer::Buffer(std::shared_ptr<Mixer> mixer, uint32_t bytes, const WaveFormat& format)
    : mixer_(std::move(mixer)),
      bytes_(bytes),
      format_(format),
      frames_(bytes / format.blockAlign),
      step_((uint64_t(format.samplesPerSec) << 32) / mixer_->rate),
      readAheadFrames_(uint32_t((uint64_t(mixer_->period) * format.samplesPerSec + mixer_->rate - 1) / mixer_->rate) +
                       1),
      data_(bytes, format.bitsPerSample == 8 ? 0x80 : 0) {}

// Leaving the playing list under the lock means the callback never reaches a destroyed buffer.
Buffer::~Buffer() {
  std::lock_guard lock(mixer_->lock);
  mixer_->RemoveLocked(this);
}

Status Buffer::Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2, uint32_t* bytes2,
                    bool entireBuffer) {
  if (!region1 || !bytes1) return Status::InvalidParam;
  if (entireBuffer) {
    offset = 0;
    bytes = bytes_;
  }
  // The offset must be inside the buffer and the size between 1 and the buffer size.
  if (offset >= bytes_ || bytes == 0 || bytes > bytes_) return Status::InvalidParam;
  // A range past the end wraps: size 1000, offset 800 and bytes 300 give 200 bytes at the end and
  // 100 from the start.
  const uint32_t n1 = std::min(bytes, bytes_ - offset);
  const uint32_t n2 = bytes - n1;
  if (n2 != 0 && (!region2 || !bytes2)) return Status::InvalidParam;
  {
    std::lock_guard lock(mixer_->lock);
    // Only one lock may be outstanding; the flag is taken under the mixer lock.
    if (locked_) return Status::InvalidCall;
    locked_ = true;
  }
  // Only Unlock writes the data, and no other lock can be outstanding, so the
  // copy-out races with nothing but the mixer's reads.
  try {
    // The caller writes into this copy; data_ is untouched until Unlock.
    staging_.resize(bytes);
  } catch (const std::bad_alloc&) {
    std::lock_guard lock(mixer_->lock);
    locked_ = false;
    return Status::OutOfMemory;
  }
  std::memcpy(staging_.data(), data_.data() + offset, n1);
  if (n2) std::memcpy(staging_.data() + n1, data_.data(), n2);
  lockOffset_ = offset;
  *region1 = staging_.data();
  *bytes1 = n1;
  // region2 is null when the range does not wrap.
  if (region2) *region2 = n2 ? staging_.data() + n1 : nullptr;
  if (bytes2) *bytes2 = n2;
  return Status::Ok;
}

Status Buffer::Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) {
  std::lock_guard lock(mixer_->lock);
  if (!locked_) return Status::InvalidCall;
  // The split is recomputed from the staging size and lockOffset_, giving the same n1 and n2 as
  // Lock.
  const uint32_t n1 = std::min<uint32_t>(uint32_t(staging_.size()), bytes_ - lockOffset_);
  const uint32_t n2 = uint32_t(staging_.size()) - n1;
  // The regions must be the ones Lock returned; shorter sizes copy back only that many bytes.
  if (region1 != staging_.data() || bytes1 > n1) return Status::InvalidParam;
  if (bytes2 && (region2 != staging_.data() + n1 || bytes2 > n2)) return Status::InvalidParam;
  // The copy runs under the mixer lock, so the mixer never reads a half-written range.
  std::memcpy(data_.data() + lockOffset_, staging_.data(), bytes1);
  if (bytes2) std::memcpy(data_.data(), staging_.data() + n1, bytes2);
  locked_ = false;
  // A whole-buffer load need not keep its copy around.
  if (staging_.size() > (1u << 20)) std::vector<uint8_t>().swap(staging_);
  return Status::Ok;
}

Status Buffer::Play(bool looping) {
  std::lock_guard lock(mixer_->lock);
  // looping is updated even when the buffer is already playing.
  looping_ = looping;
  if (!playing_) {
    playing_ = true;
    mixer_->StartLocked(this);
  }
  return Status::Ok;
}

Status Buffer::Stop() {
  std::lock_guard lock(mixer_->lock);
  if (playing_) {
    playing_ = false;
    // position_ is kept, so a later Play resumes from where the buffer stopped.
    mixer_->RemoveLocked(this);
  }
  return Status::Ok;
}

Status Buffer::SetCurrentPosition(uint32_t bytes) {
  if (bytes >= bytes_) return Status::InvalidParam;
  std::lock_guard lock(mixer_->lock);
  // The offset is rounded down to a frame and the fraction cleared: blockAlign 4 and 10 bytes give
  // frame 2.
  position_ = uint64_t((bytes / format_.blockAlign) % frames_) << 32;
  return Status::Ok;
}

Status Buffer::GetCurrentPosition(uint32_t* play, uint32_t* write) const {
  std::lock_guard lock(mixer_->lock);
  const uint32_t frame = uint32_t(position_ >> 32);
  if (play) *play = frame * format_.blockAlign;
  if (write) {
    // The lead is one period at the buffer's rate, rounded up, plus one frame: a 1024-frame period
    // at 48000 Hz for a 22050 Hz buffer gives 471 + 1 = 472 frames. When stopped, the write cursor
    // equals the play cursor.
    const uint32_t ahead = playing_ ? uint32_t((uint64_t(frame) + readAheadFrames_) % frames_) : frame;
    *write = ahead * format_.blockAlign;
  }
  return Status::Ok;
}

Status Buffer::SetVolume(int32_t mB) {
  // Out-of-range volumes are rejected, not clamped.
  if (mB < kVolumeMin || mB > kVolumeMax) return Status::InvalidParam;
  const float gain = GainOfMillibels(mB);
  std::lock_guard lock(mixer_->lock);
  volumeMb_ = mB;
  gain_ = gain;
  return Status::Ok;
}

int32_t Buffer::GetVolume() const {
  std::lock_guard lock(mixer_->lock);
  return volumeMb_;
}

bool Buffer::IsPlaying() const {
  std::lock_guard lock(mixer_->lock);
  return playing_;
}

bool Buffer::IsLooping() const {
  std::lock_guard lock(mixer_->lock);
  return looping_;
}

// ---------------------------------------------------------------- Device

namespace {

// These are requested values; SDL may change the rate.
constexpr uint32_t kSystemRate = 48000;
constexpr uint32_t kSystemPeriod = 1024;

// Runs on SDL's audio thread; the stream is interleaved stereo float, as requested.
void SDLCALL OutputCallback(void* userdata, Uint8* stream, int len) {
  auto* mixer = static_cast<Mixer*>(userdata);
  auto* out = reinterpret_cast<float*>(stream);
  const uint32_t frames = uint32_t(len) / (2 * sizeof(float));
  // Zeroed first, because MixLocked adds into the output.
  std::fill(out, out + size_t(frames) * 2, 0.0f);
  {
    std::lock_guard lock(mixer->lock);
    mixer->MixLocked(out, frames);
  }
  // Clamping happens after the lock is released and limits the sum of all buffers.
  for (uint32_t i = 0; i < frames * 2; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

// Serializes opening and closing the system device.
std::mutex gSystemLock;
std::weak_ptr<Device> gSystemDevice;  // guarded by gSystemLock

}  // namespace

Device::Device(std::shared_ptr<Mixer> mixer, uint32_t sdlDevice) : mixer_(std::move(mixer)), sdlDevice_(sdlDevice) {}

// Manual devices have id 0 and touch no SDL state.
Device::~Device() {
  if (sdlDevice_) {
    // Not while another thread opens the system device again.
    std::lock_guard lock(gSystemLock);
    SDL_CloseAudioDevice(sdlDevice_);
    // Pairs with the SDL_InitSubSystem of the open that made this device.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
}

std::shared_ptr<Device> Device::OpenSystem() {
  std::lock_guard lock(gSystemLock);
  // A live device is shared; because the pointer is weak, the device closes when its last holder
  // drops it.
  if (auto device = gSystemDevice.lock()) return device;

  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "audio: no audio subsystem (%s)\n", SDL_GetError());
    return nullptr;
  }
  auto mixer = std::make_shared<Mixer>(kSystemRate, kSystemPeriod);
  SDL_AudioSpec want{};
  want.freq = int(kSystemRate);
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = uint16_t(kSystemPeriod);
  want.callback = &OutputCallback;
  // A raw pointer is enough: the device closes SDL in its destructor body, before its mixer_
  // member is released.
  want.userdata = mixer.get();
  SDL_AudioSpec have{};
  // The mixer resamples anyway, so take the device's own rate; the period
  // stays fixed because the write cursor's lead is derived from it.
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (id == 0) {
    std::fprintf(stderr, "audio: cannot open an output device (%s)\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // The actual rate and period are recorded before any buffer exists, since buffers derive step
  // and lead from them.
  mixer->rate = uint32_t(have.freq);
  mixer->period = have.samples;
  std::shared_ptr<Device> device(new Device(std::move(mixer), id));
  // Unpausing starts the callbacks.
  SDL_PauseAudioDevice(id, 0);
  gSystemDevice = device;
  return device;
}

std::shared_ptr<Device> Device::CreateManual(uint32_t rate, uint32_t periodFrames) {
  // Zero is refused because the rate is a divisor in every buffer's step.
  if (rate == 0 || periodFrames == 0) return nullptr;
  return std::shared_ptr<Device>(new Device(std::make_shared<Mixer>(rate, periodFrames), 0));
}

// The status is optional; on failure a null buffer is returned with the reason.
std::shared_ptr<Buffer> Device::CreateBuffer(uint32_t bytes, const WaveFormat& format, Status* status) {
  Status s = ValidateBuffer(bytes, format);
  std::shared_ptr<Buffer> buffer;
  if (s == Status::Ok) {
    try {
      // A failed allocation of the buffer's data is reported as OutOfMemory.
      buffer = Mixer::MakeBuffer(mixer_, bytes, format);
    } catch (const std::bad_alloc&) {
      s = Status::OutOfMemory;
    }
  }
  if (status) *status = s;
  return buffer;
}

void Device::Mix(float* out, uint32_t frames) {
  // The output is cleared first, because the mixer adds into it.
  std::fill(out, out + size_t(frames) * 2, 0.0f);
  std::lock_guard lock(mixer_->lock);
  mixer_->MixLocked(out, frames);
}

std::vector<float> Device::Mix(uint32_t frames) {
  // Two floats per frame, left then right.
  std::vector<float> out(size_t(frames) * 2);
  Mix(out.data(), frames);
  return out;
}

uint32_t Device::Rate() const { return mixer_->rate; }
uint32_t Device::PeriodFrames() const { return mixer_->period; }

}  // namespace host::audio
