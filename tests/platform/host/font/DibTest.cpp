/*
 * Tests Dib::TextOut, which blends glyph coverage into 32-bit pixels, writes the full colour at
 * full coverage, clears the top byte wherever coverage is nonzero, and places and clips glyphs by
 * their offsets.
 */
#include "platform/host/font/Font.h"

#include <gtest/gtest.h>

namespace host::font {
namespace {

GlyphBitmap Square(int size, std::uint8_t coverage, int left = 0, int top = 0) {
  GlyphBitmap g;
  g.left = left;
  g.top = top;
  g.width = g.height = size;
  g.coverage.assign(static_cast<std::size_t>(size) * size, coverage);
  return g;
}

TEST(Dib, TextOutBlendsTowardsTheColourAndClearsTheTopByte) {
  Dib dib(4, 4);
  dib.Fill(0xFF);
  GlyphBitmap g = Square(2, 0);
  g.coverage = {255, 128, 0, 1};
  dib.TextOut(g, 1, 1, 0x00204060);
  EXPECT_EQ(dib.At(1, 1), 0x00204060u);
  // At coverage 128 each channel moves 128/255 of the way from 0xFF: red is 255 − 0xDF × 128 / 255
  // = 255 − 111 = 144.
  EXPECT_EQ(dib.At(2, 1), 0x00FFFFFFu - (0xDF * 128 / 255 << 16) - (0xBF * 128 / 255 << 8) - 0x9F * 128 / 255);
  EXPECT_EQ(dib.At(1, 2), 0xFFFFFFFFu);  // no coverage: untouched
  EXPECT_EQ(dib.At(2, 2) >> 24, 0u);     // any coverage touches the pixel
  EXPECT_EQ(dib.At(0, 0), 0xFFFFFFFFu);
}

TEST(Dib, TextOutPlacesByTheGlyphOffsetAndClips) {
  Dib dib(3, 3);
  dib.TextOut(Square(2, 255, 1, -1), -2, 1, 0xFFFFFF);  // lands on columns -1..0, rows 0..1
  // Only glyph column 0 lands inside; column -1 is clipped.
  EXPECT_EQ(dib.At(0, 0), 0xFFFFFFu);
  EXPECT_EQ(dib.At(0, 1), 0xFFFFFFu);
  EXPECT_EQ(dib.At(1, 0), 0u);
  EXPECT_EQ(dib.At(0, 2), 0u);
  dib.TextOut(Square(4, 255), 2, 2, 0x0000FF);
  EXPECT_EQ(dib.At(2, 2), 0xFFu);
  dib.TextOut(Square(4, 255), 1 << 30, -(1 << 30), 0x0000FF);  // far outside: nothing
}

}  // namespace
}  // namespace host::font
