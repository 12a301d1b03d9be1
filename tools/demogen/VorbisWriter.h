#pragma once
// Ogg Vorbis encoding of a generated signal: what the demo's music and the sound tests'
// fixtures are written with.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace QvDemo {

// sample(frame, channel) in -1..1.
using VorbisSignal = std::function<float(std::size_t frame, int channel)>;

// `frames` frames of the signal as Ogg Vorbis at variable bit rate, quality 0.4. The stream
// serial is the caller's, so the same signal gives the same bytes every run; `title`, when
// not null, is written as the "TITLE" comment. Throws std::runtime_error when the encoder
// refuses the channel count or rate.
std::vector<std::uint8_t> EncodeVorbis(int channels, int rate, std::size_t frames, const VorbisSignal& sample,
                                       int serial, const char* title = nullptr);

}  // namespace QvDemo
