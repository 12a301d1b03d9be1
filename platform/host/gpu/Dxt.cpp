/*
 * Decodes DXT1-5 block-compressed images into 32-bit texels stored as B, G, R, A bytes. DecodeDxt
 * walks the blocks row by row. ColourBlock decodes the colour half of each 4x4 block, and for
 * DXT2-5 ExplicitAlpha or InterpolatedAlpha fills the alpha byte. The 16 texels are then copied
 * into the output, clipping blocks that overhang the width or maxRows.
 */
#include "platform/host/gpu/Dxt.h"
#include "platform/host/gpu/Types.h"

#include <cstring>

namespace host::gpu {

namespace {

void Rgb565(uint16_t c, uint8_t* bgr) {
  // Widens the 5- and 6-bit channels by repeating their top bits in the low bits, so the full
  // range maps to 0..255: r = 31 gives 248 | 7 = 255.
  uint8_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
  bgr[0] = uint8_t((b << 3) | (b >> 2));
  bgr[1] = uint8_t((g << 2) | (g >> 4));
  bgr[2] = uint8_t((r << 3) | (r >> 2));
}

// Colour part of a block into 16 BGRA texels; `fourColour` forces the 4-colour mode (DXT2-5).
void ColourBlock(const uint8_t* b, bool fourColour, uint8_t texels[16][4]) {
  uint16_t c0 = uint16_t(b[0] | (b[1] << 8)), c1 = uint16_t(b[2] | (b[3] << 8));
  uint8_t pal[4][4] = {};
  Rgb565(c0, pal[0]);
  Rgb565(c1, pal[1]);
  pal[0][3] = pal[1][3] = 255;
  // Four-colour mode places two colours at thirds between the endpoints. Otherwise the third entry
  // is their midpoint and the fourth is transparent black, which is DXT1's one-bit alpha.
  if (c0 > c1 || fourColour) {
    for (int k = 0; k < 3; ++k) {
      pal[2][k] = uint8_t((2 * pal[0][k] + pal[1][k]) / 3);
      pal[3][k] = uint8_t((pal[0][k] + 2 * pal[1][k]) / 3);
    }
    pal[2][3] = pal[3][3] = 255;
  } else {
    for (int k = 0; k < 3; ++k) pal[2][k] = uint8_t((pal[0][k] + pal[1][k]) / 2);
    pal[2][3] = 255;
    // pal[3] stays transparent black
  }
  // Each texel takes 2 bits in row-major order, with texel 0 in the lowest bits.
  uint32_t bits = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
  for (int i = 0; i < 16; ++i) std::memcpy(texels[i], pal[(bits >> (2 * i)) & 3], 4);
}

void ExplicitAlpha(const uint8_t* b, uint8_t texels[16][4]) {
  for (int i = 0; i < 16; ++i) {
    // Each byte holds two 4-bit alphas, the even texel in the low nibble; multiplying by 17 maps
    // 15 to 255.
    uint8_t a = (b[i / 2] >> ((i & 1) * 4)) & 15;
    texels[i][3] = uint8_t(a * 17);
  }
}

void InterpolatedAlpha(const uint8_t* b, uint8_t texels[16][4]) {
  uint8_t a[8];
  a[0] = b[0];
  a[1] = b[1];
  if (a[0] > a[1]) {
    // With a0 > a1, six values lie at sevenths between the endpoints: a0 = 255, a1 = 0 gives a[2]
    // = 6 * 255 / 7 = 218.
    for (int i = 1; i < 7; ++i) a[i + 1] = uint8_t(((7 - i) * a[0] + i * a[1]) / 7);
  } else {
    // Otherwise four values lie at fifths, and entries 6 and 7 are fixed at 0 and 255.
    for (int i = 1; i < 5; ++i) a[i + 1] = uint8_t(((5 - i) * a[0] + i * a[1]) / 5);
    a[6] = 0;
    a[7] = 255;
  }
  uint64_t bits = 0;
  // Six bytes give 48 bits of 3-bit indices, one for each of the 16 texels.
  for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) texels[i][3] = a[(bits >> (3 * i)) & 7];
}

}  // namespace

void DecodeDxt(uint32_t format, const uint8_t* blocks, uint32_t width, uint32_t blockRows, uint32_t maxRows,
               uint8_t* out) {
  // Partial blocks round up: a width of 10 gives 3 blocks, and only half of the last one lies
  // inside the image.
  uint32_t blocksWide = (width + 3) / 4;
  // DXT1 blocks hold only 8 bytes of colour; DXT2-5 blocks put 8 bytes of alpha before the colour.
  uint32_t blockSize = format == FMT_DXT1 ? 8 : 16;
  for (uint32_t by = 0; by < blockRows; ++by) {
    for (uint32_t bx = 0; bx < blocksWide; ++bx) {
      const uint8_t* b = blocks + (size_t(by) * blocksWide + bx) * blockSize;
      uint8_t texels[16][4];
      if (format == FMT_DXT1) {
        ColourBlock(b, false, texels);
      } else {
        ColourBlock(b + 8, true, texels);
        if (format == FMT_DXT2 || format == FMT_DXT3)
          ExplicitAlpha(b, texels);
        else
          InterpolatedAlpha(b, texels);
      }
      for (uint32_t y = 0; y < 4; ++y) {
        uint32_t row = by * 4 + y;
        // Rows and columns beyond the image are dropped, so out needs room only for width x
        // maxRows texels.
        if (row >= maxRows) break;
        for (uint32_t x = 0; x < 4; ++x) {
          uint32_t col = bx * 4 + x;
          if (col >= width) break;
          std::memcpy(out + (size_t(row) * width + col) * 4, texels[y * 4 + x], 4);
        }
      }
    }
  }
}

}  // namespace host::gpu
