// Any bytes as a stream: the plain fill, then the looping fill with loop
// points taken from the first bytes.
#include "platform/sound/Ogg.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t start, length;
  std::memcpy(&start, data, 4);
  std::memcpy(&length, data + 4, 4);
  auto bytes = std::make_shared<std::vector<uint8_t>>(data + 8, data + size);
  std::vector<uint8_t> pcm(0x8000);
  QV4::Ogg ogg;
  if (!ogg.Open(QV4::MakeMemorySoundSource(bytes))) return 0;
  QV4::ReadOgg(ogg, pcm.data(), uint32_t(pcm.size()));
  const double rate = ogg.Rate() ? ogg.Rate() : 1;
  ov_time_seek(ogg.File(), 0.0);
  for (int i = 0; i < 4; ++i)
    QV4::ReadOggLooped(ogg, pcm.data(), uint32_t(pcm.size()), start / rate, (double(start) + length) / rate);
  return 0;
}
