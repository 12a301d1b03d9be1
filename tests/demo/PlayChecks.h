#pragma once
// What the demo's play-through test measures: pictures compared with expected
// PNGs within a small tolerance, and the level of the mixed sound (RMS, and
// one frequency's amplitude by the Goertzel recurrence).

#include <cstdint>
#include <string>
#include <vector>

namespace demo_test {

// A picture as the back buffer reads it: 0xAARRGGBB values, row 0 on top.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;
};

// Writes the picture's colour (alpha set opaque) as an RGB PNG; false on any failure.
bool WritePng(const std::string& path, const Picture& picture);
// Reads an RGB or RGBA PNG into opaque pixels; false when the file is missing or bad.
bool ReadPng(const std::string& path, Picture& picture);

// Two pixels are equal when each colour channel differs by at most kChannelTolerance;
// a picture matches when at most kMaxUnequalPixels pixels are unequal. llvmpipe on
// another CPU may round filtering or blending by 1 or 2 and flip a few edge pixels;
// a real fault (a sprite or glyph moved, a wrong blend, a missing layer) changes far more.
inline constexpr int kChannelTolerance = 2;
inline constexpr std::size_t kMaxUnequalPixels = 32;

struct Comparison {
  bool sameSize = false;
  std::size_t unequal = 0;
  Picture difference;  // unequal pixels red over a darkened copy of the actual picture
  bool Matches() const { return sameSize && unequal <= kMaxUnequalPixels; }
};
Comparison Compare(const Picture& expected, const Picture& actual);

// Root mean square of interleaved stereo samples.
double Rms(const std::vector<float>& stereo);
// The amplitude of the frequency in the mono sum of interleaved stereo samples:
// a full-scale sine at that frequency measures about 1.
double ToneAmplitude(const std::vector<float>& stereo, double frequency, double rate);

}  // namespace demo_test
