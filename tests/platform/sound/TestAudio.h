#pragma once
// Sound fixtures made in the test: wave files byte by byte, Ogg Vorbis
// encoded from a generated signal, and an independent reference decode.

#include "platform/host/audio/AudioDevice.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

using host::audio::PcmFormat;

void PutU16(std::vector<uint8_t>& out, uint16_t v);
void PutU32(std::vector<uint8_t>& out, uint32_t v);
void PutTag(std::vector<uint8_t>& out, const char* tag);
void PutFormat(std::vector<uint8_t>& out, const host::audio::WaveFormat& f, uint32_t bytes);

std::vector<uint8_t> MakeQvwa(const host::audio::WaveFormat& f, const std::vector<uint8_t>& samples);

struct RiffOptions {
  uint32_t formatBytes = 16;    // 16, 18 or longer; extra bytes are zero
  bool listBeforeData = false;  // a "LIST" chunk between "fmt " and "data"
  int64_t dataLength = -1;      // the data chunk's length field; -1: the real length
};
std::vector<uint8_t> MakeRiff(const host::audio::WaveFormat& f, const std::vector<uint8_t>& samples,
                              const RiffOptions& options = {});

// signal(frame, channel) in -1..1.
using Signal = std::function<float(uint32_t frame, int channel)>;
std::vector<uint8_t> EncodeOgg(int channels, uint32_t rate, uint32_t frames, const Signal& signal);

// Every positive ov_read result of the whole stream, in order, 16-bit little-endian.
// errors (when given) receives the number of negative results met on the way.
std::vector<int16_t> DecodeOgg(const std::vector<uint8_t>& file, int* errors = nullptr);

// A sine of the given frequency and amplitude.
Signal Tone(double frequency, double amplitude, uint32_t rate);

}  // namespace qvtest
