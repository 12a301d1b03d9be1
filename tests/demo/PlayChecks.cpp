/*
 * Converts between the back buffer's 0xAARRGGBB pictures and RGB PNG files through libpng's
 * simplified API, compares two pictures channel by channel to count unequal pixels and build a
 * marked difference picture, and measures interleaved stereo sound by RMS and by a windowed
 * Goertzel pass at one frequency. WritePng drops alpha and ReadPng sets it opaque, so a written
 * picture reads back with alpha 0xFF.
 */
#include "tests/demo/PlayChecks.h"

#include <png.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace demo_test {

bool WritePng(const std::string& path, const Picture& picture) {
  // Refuses an empty picture and one whose pixel count is not width times height (a 4x3 picture
  // needs 12), so libpng never reads past the RGB buffer.
  if (picture.pixels.size() != std::size_t(picture.width) * picture.height || picture.pixels.empty()) return false;
  std::vector<png_byte> rgb;
  rgb.reserve(picture.pixels.size() * 3);
  for (std::uint32_t pixel : picture.pixels) {
    // Red comes from bits 16..23, green from 8..15 and blue from 0..7, and alpha is dropped:
    // 0xFF112233 gives the bytes 0x11, 0x22, 0x33.
    rgb.push_back(static_cast<png_byte>(pixel >> 16));
    rgb.push_back(static_cast<png_byte>(pixel >> 8));
    rgb.push_back(static_cast<png_byte>(pixel));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng the rows are packed at width times 3 bytes.
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool ReadPng(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Setting RGB before sizing makes PNG_IMAGE_SIZE give width*height*3, and libpng converts RGBA
  // or grey files to it.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(std::size_t(image.width) * image.height);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
    const png_byte* p = &rgb[i * 3];
    picture.pixels[i] = 0xFF000000u | (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
  }
  return true;
}

Comparison Compare(const Picture& expected, const Picture& actual) {
  Comparison result;
  result.sameSize = expected.width == actual.width && expected.height == actual.height &&
                    expected.pixels.size() == actual.pixels.size();
  if (!result.sameSize) return result;
  // The copy gives the difference the actual picture's size; every pixel is overwritten below.
  result.difference = actual;
  for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
    const std::uint32_t a = expected.pixels[i];
    const std::uint32_t b = actual.pixels[i];
    bool equal = true;
    // Shifts 0, 8 and 16 pick blue, green and red, and alpha is never compared: 0x102030 against
    // 0x102033 differs by 3 in blue, which is over 2, so the pixel is unequal.
    for (int shift : {0, 8, 16}) {
      const int ca = static_cast<int>((a >> shift) & 0xFF);
      const int cb = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(ca - cb) > kChannelTolerance) equal = false;
    }
    if (equal) {
      // A quarter of the brightness, so the red marks stand out.
      result.difference.pixels[i] = 0xFF000000u | ((b >> 2) & 0x3F3F3Fu);
    } else {
      ++result.unequal;
      result.difference.pixels[i] = 0xFFFF0000u;
    }
  }
  return result;
}

double Rms(const std::vector<float>& stereo) {
  if (stereo.empty()) return 0.0;
  double sum = 0.0;
  for (float sample : stereo) sum += double(sample) * sample;
  return std::sqrt(sum / static_cast<double>(stereo.size()));
}

double ToneAmplitude(const std::vector<float>& stereo, double frequency, double rate) {
  // n counts stereo frames, and an odd trailing sample is ignored; below 2 frames the window's n-1
  // divisor would be zero.
  const std::size_t n = stereo.size() / 2;
  if (n < 2) return 0.0;
  // A Hann window keeps the other tones' leakage out of the measured bin.
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0, weights = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    const double x = w * 0.5 * (double(stereo[2 * i]) + stereo[2 * i + 1]);
    const double s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
    weights += w;
  }
  // Doubling the bin's magnitude and dividing by the window's total weight scale a full-scale sine
  // to about 1; the max keeps a rounding-negative power out of sqrt.
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / weights;
}

}  // namespace demo_test
