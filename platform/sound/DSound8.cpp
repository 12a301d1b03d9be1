/*
 * Opens an audio device and makes sound buffers on it; Load and LoadSource decode a whole file
 * into one buffer. A source is tried first as QVWA, then, after rewinding, as RIFF WAVE. If
 * neither format matches, it is decoded as Ogg Vorbis into a 16-bit PCM buffer sized from the
 * stream's total time. Every failure returns a new empty holder, so callers test the holder rather
 * than a status.
 */
#include "platform/sound/DSound8.h"

#include "platform/sound/Ogg.h"
#include "platform/sound/WaveFile.h"

#include <cmath>
#include <cstring>

namespace QV4 {

namespace {

// A holder with neither device nor buffer; each failure makes a new one, so callers never share
// it.
SoundBufferRef NewEmpty() { return std::make_shared<ComResourceRefDevice>(); }

}  // namespace

DSound8::~DSound8() { Release(); }

bool DSound8::Create(host::Window*, uint32_t) { return Create(host::audio::Device::OpenSystem()); }

bool DSound8::Create(std::shared_ptr<host::audio::Device> device) {
  device_ = std::move(device);
  // A null device makes Create fail and leaves no device, so every later buffer comes back empty.
  return device_ != nullptr;
}

void DSound8::Release() { device_.reset(); }

SoundBufferRef DSound8::MakeBuffer(uint32_t bytes, const host::audio::WaveFormat& format) {
  if (!device_) return NewEmpty();
  auto buffer = device_->CreateBuffer(bytes, format);
  if (!buffer) return NewEmpty();
  return std::make_shared<ComResourceRefDevice>(device_, std::move(buffer));
}

void DSound8::CreateBuffer(SoundBufferRef& out, uint32_t bytes, uint32_t samplesPerSec, uint32_t channels) {
  // Only mono and stereo are accepted, always as 16-bit PCM.
  out = channels > 0 && channels <= 2 ? MakeBuffer(bytes, host::audio::PcmFormat(uint16_t(channels), samplesPerSec, 16))
                                      : NewEmpty();
}

void DSound8::Load(SoundBufferRef& out, const std::string& name, const PackageFileSystem* packages) {
  out = LoadSource(OpenSoundSource(name, packages));
}

SoundBufferRef DSound8::LoadSource(std::unique_ptr<SoundSource> source) {
  if (!source || !device_) return NewEmpty();

  WaveData wave;
  WaveRead read = ReadQvwa(*source, wave);
  // NotThisFormat lets the next reader try; a failed rewind or a Refused result ends loading with
  // an empty holder.
  if (read == WaveRead::NotThisFormat) read = source->Seek(0) ? ReadRiffWave(*source, wave) : WaveRead::Refused;

  if (read == WaveRead::Ok) {
    const uint32_t length = uint32_t(wave.samples.size());
    auto holder = MakeBuffer(length, wave.format);
    if (!*holder) return holder;
    void* p1 = nullptr;
    uint32_t n1 = 0;
    if ((*holder)->Lock(0, 0, &p1, &n1, nullptr, nullptr, true) != host::audio::Status::Ok) return NewEmpty();
    // The copy takes the smaller of the decoded length and the locked size, so a shorter lock is
    // never written past.
    std::memcpy(p1, wave.samples.data(), std::min(length, n1));
    (*holder)->Unlock(p1, n1, nullptr, 0);
    return holder;
  }
  if (read == WaveRead::Refused) return NewEmpty();

  // Neither wave format: try the whole file as Ogg Vorbis.
  if (!source->Seek(0)) return NewEmpty();
  Ogg ogg;
  if (!ogg.Open(std::move(source))) return NewEmpty();
  const double seconds = ov_time_total(ogg.File(), -1);
  const uint32_t channels = uint32_t(ogg.Channels());
  const uint32_t rate = ogg.Rate();
  // An unseekable or empty stream reports a negative or zero length.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return NewEmpty();
  // Example: 2.5 s of stereo at 44100 Hz gives ceil(2.5 * 2 * 44100) = 220500 samples, or 441000
  // bytes at two bytes each.
  const double samples = std::ceil(seconds * channels * rate);
  // Written as a negated <= so that a NaN fails as well; the limit caps the buffer size before the
  // cast to 32 bits.
  if (!(samples * 2.0 <= double(host::audio::kMaxBufferBytes))) return NewEmpty();
  const uint32_t bytes = uint32_t(2 * int64_t(samples));
  if (channels == 0 || channels > 2) return NewEmpty();
  auto holder = MakeBuffer(bytes, host::audio::PcmFormat(uint16_t(channels), rate, 16));
  if (!*holder) return holder;
  void* p1 = nullptr;
  uint32_t n1 = 0;
  if ((*holder)->Lock(0, 0, &p1, &n1, nullptr, nullptr, true) != host::audio::Status::Ok) return NewEmpty();
  // Decoding starts from time 0, so the buffer holds the stream from its beginning.
  ov_time_seek(ogg.File(), 0.0);
  ReadOgg(ogg, static_cast<uint8_t*>(p1), n1);
  (*holder)->Unlock(p1, n1, nullptr, 0);
  return holder;
}

}  // namespace QV4
