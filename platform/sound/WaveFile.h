#pragma once
// Readers of the two wave formats: the engine's own "QVWA" and a strict RIFF WAVE.

#include "platform/host/audio/AudioDevice.h"
#include "platform/sound/SoundFiles.h"

#include <cstdint>
#include <vector>

namespace QV4 {

struct WaveData {
  host::audio::WaveFormat format;  // zeroed before loading
  std::vector<uint8_t> samples;
};

enum class WaveRead {
  Ok,
  NotThisFormat,  // the magic did not match; the caller may try another reader
  Refused,        // the magic matched but the file is bad
};

// "QVWA", 1 unused byte, the 18-byte format, a 32-bit length L, L bytes.
WaveRead ReadQvwa(SoundSource& source, WaveData& out);

// "RIFF", size, "WAVE", "fmt ", F, F bytes of format, then at once "data",
// L != 0, L bytes. Any other chunk order is refused.
WaveRead ReadRiffWave(SoundSource& source, WaveData& out);

}  // namespace QV4
