/*
 * Blends glyph coverage onto a software 32-bit pixel surface. Resize zeroes the surface, Fill sets
 * raw bytes, and TextOut clips a GlyphBitmap to the surface before blending it in one colour.
 */
#include "platform/host/font/Font.h"

#include <algorithm>
#include <cstring>

namespace host::font {

// Negative sizes become 0, which leaves a surface that TextOut's clipping never enters.
void Dib::Resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
}

void Dib::Fill(std::uint8_t value) {
  if (!pixels_.empty()) std::memset(pixels_.data(), value, pixels_.size() * sizeof(std::uint32_t));
}

void Dib::TextOut(const GlyphBitmap& glyph, int x, int y, std::uint32_t rgb) {
  // Rows and columns of the glyph that land inside the DIB.
  long x0 = std::max<long>(0, -(static_cast<long>(x) + glyph.left));
  long y0 = std::max<long>(0, -(static_cast<long>(y) + glyph.top));
  // x0/y0 skip glyph columns and rows before the surface's left or top edge, and x1/y1 stop at its
  // right or bottom edge. For example, x=-3 with left=1 gives x0=2. The sums are done in long, so
  // x + left cannot overflow int.
  long x1 = std::min<long>(glyph.width, static_cast<long>(width_) - x - glyph.left);
  long y1 = std::min<long>(glyph.height, static_cast<long>(height_) - y - glyph.top);
  for (long gy = y0; gy < y1; ++gy) {
    for (long gx = x0; gx < x1; ++gx) {
      unsigned coverage = glyph.At(static_cast<int>(gx), static_cast<int>(gy));
      if (coverage == 0) continue;
      std::uint32_t& dst = At(static_cast<int>(x + glyph.left + gx), static_cast<int>(y + glyph.top + gy));
      std::uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        int d = static_cast<int>((dst >> shift) & 0xFF);
        int s = static_cast<int>((rgb >> shift) & 0xFF);
        // Truncating blend per channel: d=0, s=255 at coverage 128 gives 128, and d=255, s=0 gives
        // 127.
        int v = d + (s - d) * static_cast<int>(coverage) / 255;
        out |= static_cast<std::uint32_t>(v) << shift;
      }
      dst = out;  // the top byte cleared: this pixel was drawn on
    }
  }
}

}  // namespace host::font
