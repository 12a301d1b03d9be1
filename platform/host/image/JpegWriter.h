#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Byte order of the 32-bit pixels handed to the JPEG writer. The fourth
// byte (alpha or unused) is ignored: JPEG has no alpha.
enum class PixelOrder {
  Bgra,  // B, G, R, A in memory: A8R8G8B8 and X8R8G8B8 texels
  Rgba,  // R, G, B, A in memory: what a GL read-back gives
};

// 32-bit pixels, first row first. pitch is the distance in bytes from one
// row to the next; a negative pitch with pixels at the last stored row
// writes bottom-up data the right way up.
struct PixelView {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t pitch = 0;
  PixelOrder order = PixelOrder::Bgra;
};

inline constexpr int kDefaultJpegQuality = 90;

// Compresses the pixels into a baseline JPEG in memory. False (with the
// reason logged) on an empty image or any libjpeg error; out is then empty.
bool EncodeJpeg(const PixelView& view, std::vector<std::uint8_t>& out, int quality = kDefaultJpegQuality);

// Writes the pixels as a JPEG file. The image is compressed first, so a
// failure leaves no file behind; a failed write removes the partial file.
bool SaveJpegFile(const char* path, const PixelView& view, int quality = kDefaultJpegQuality);

}  // namespace host
