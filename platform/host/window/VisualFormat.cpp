/*
 * Turns a visual's description into three per-channel lookup tables, a fill value and a row writer
 * chosen by pixel size and byte order; Convert then either copies each row (setting the fill bits)
 * or hands the frame to that writer. Build must succeed before Convert writes anything, and each
 * Build starts from an empty format, so a failed Build leaves Convert doing nothing.
 */
#include "platform/host/window/VisualFormat.h"

#include <bit>
#include <cstring>

namespace host::display {
namespace {

// The channel's table: each 8-bit value scaled, with rounding, to the mask's
// width (a 10-bit channel takes 255 to 1023) and shifted into place.
bool FillChannel(std::uint32_t mask, std::array<std::uint32_t, 256>& table) {
  if (mask == 0) return false;
  const int shift = std::countr_zero(mask);
  const int width = std::popcount(mask);
  const std::uint64_t top = (std::uint64_t{1} << width) - 1;
  // The mask shifted down must be a single run of ones: 0xF800 gives shift 11, width 5 and 0x1F,
  // which passes; 0x5 gives width 2 and top 3, which fails.
  if ((std::uint64_t{mask} >> shift) != top) return false;
  // For a 5-bit channel at shift 11, v = 128 gives (3968 + 127) / 255 = 16, stored as 0x8000.
  for (std::uint32_t v = 0; v < 256; ++v) table[v] = static_cast<std::uint32_t>((v * top + 127) / 255) << shift;
  return true;
}

}  // namespace

template <int Bytes, bool MsbFirst>
void VisualFormat::ConvertRows(const VisualFormat& format, const std::uint32_t* frame, int width, int height, char* out,
                               std::size_t outStride) {
  const auto& red = format.red_;
  const auto& green = format.green_;
  const auto& blue = format.blue_;
  const std::uint32_t fill = format.fill_;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* source = frame + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    auto* target = reinterpret_cast<unsigned char*>(out + static_cast<std::size_t>(y) * outStride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t word = source[x];
      // The frame's top byte is never read; alpha comes only from fill.
      const std::uint32_t pixel = red[(word >> 16) & 0xFF] | green[(word >> 8) & 0xFF] | blue[word & 0xFF] | fill;
      for (int i = 0; i < Bytes; ++i)
        target[i] = static_cast<unsigned char>(pixel >> (8 * (MsbFirst ? Bytes - 1 - i : i)));
      target += Bytes;
    }
  }
}

bool VisualFormat::Build(const Description& d) {
  *this = VisualFormat{};
  // A depth above the pixel size would need bits the written bytes cannot hold.
  if (!d.trueColor || d.depth <= 0 || d.depth > 32 || d.depth > d.bitsPerPixel) return false;
  if (d.bitsPerPixel != 8 && d.bitsPerPixel != 16 && d.bitsPerPixel != 24 && d.bitsPerPixel != 32) return false;
  const std::uint32_t channels = d.redMask | d.greenMask | d.blueMask;
  // Depth 32 is taken apart because shifting a 32-bit one by 32 is undefined; with masks 0xFFFFFF
  // it leaves fill 0xFF000000.
  const std::uint32_t depthBits = d.depth == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << d.depth) - 1;
  if ((channels & ~depthBits) != 0 || (d.redMask & d.greenMask) != 0 || (d.redMask & d.blueMask) != 0 ||
      (d.greenMask & d.blueMask) != 0)
    return false;
  if (!FillChannel(d.redMask, red_) || !FillChannel(d.greenMask, green_) || !FillChannel(d.blueMask, blue_))
    return false;
  // A depth-32 visual's spare bits are its alpha: an opaque window wants them set.
  fill_ = depthBits & ~channels;
  msbFirst_ = d.msbFirst;
  bytesPerPixel_ = d.bitsPerPixel / 8;
  static constexpr Rows kRows[2][4] = {
      {&ConvertRows<1, false>, &ConvertRows<2, false>, &ConvertRows<3, false>, &ConvertRows<4, false>},
      {&ConvertRows<1, true>, &ConvertRows<2, true>, &ConvertRows<3, true>, &ConvertRows<4, true>}};
  // The size check above keeps this index within 0 to 3.
  rows_ = kRows[msbFirst_ ? 1 : 0][bytesPerPixel_ - 1];
  // Only a machine-order 0x00RRGGBB layout matches the frame word for word.
  sameAsFrame_ = d.bitsPerPixel == 32 && d.redMask == 0xFF0000 && d.greenMask == 0xFF00 && d.blueMask == 0xFF &&
                 d.msbFirst == (std::endian::native == std::endian::big);
  return true;
}

void VisualFormat::Convert(const std::uint32_t* frame, int width, int height, char* out, std::size_t outStride) const {
  if (rows_ == nullptr || width <= 0 || height <= 0) return;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (sameAsFrame_) {
    for (int y = 0; y < height; ++y) {
      const std::uint32_t* source = frame + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
      char* target = out + static_cast<std::size_t>(y) * outStride;
      // Without fill bits a row is copied whole; otherwise each pixel gets them ORed in.
      if (fill_ == 0) {
        std::memcpy(target, source, row);
      } else {
        for (int x = 0; x < width; ++x) {
          const std::uint32_t pixel = source[x] | fill_;
          std::memcpy(target + static_cast<std::size_t>(x) * 4, &pixel, 4);
        }
      }
    }
    return;
  }
  rows_(*this, frame, width, height, out, outStride);
}

}  // namespace host::display
