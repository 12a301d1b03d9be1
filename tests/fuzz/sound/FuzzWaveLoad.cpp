// Any bytes through the whole-file loader ("QVWA", RIFF WAVE, then Ogg Vorbis);
// whatever loads is played for a moment.
#include "platform/sound/DSound8.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto device = host::audio::Device::CreateManual(48000, 256);
  QV4::DSound8 dsound;
  dsound.Create(device);
  auto bytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
  const QV4::SoundBufferRef holder = dsound.LoadSource(QV4::MakeMemorySoundSource(bytes));
  if (holder && *holder) {
    (*holder)->Play(false);
    device->Mix(64);
    (*holder)->Stop();
  }
  return 0;
}
