#include "platform/host/gpu/Dxt.h"
#include "platform/host/gpu/Types.h"

#include <gtest/gtest.h>

#include <vector>

namespace host::gpu {
namespace {

uint32_t At(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
  const uint8_t* p = px.data() + (y * w + x) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TEST(DxtTest, DecodesColourAndAlphaModes) {
  // Colour block: c0 = pure red (0xF800), c1 = pure blue (0x001F); indices 0,1,2,3 on row 0.
  const uint8_t red_blue[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0};
  // c0 <= c1 selects DXT1's three-colour mode, where index 3 is transparent.
  const uint8_t three[8] = {0x1F, 0x00, 0x00, 0xF8, 0xC0, 0, 0, 0};
  struct Case {
    uint32_t format;
    std::vector<uint8_t> block;
    uint32_t x, expect;
  } cases[] = {
      {FMT_DXT1, {red_blue, red_blue + 8}, 0, 0xFFFF0000}, {FMT_DXT1, {red_blue, red_blue + 8}, 1, 0xFF0000FF},
      {FMT_DXT1, {red_blue, red_blue + 8}, 2, 0xFFAA0055}, {FMT_DXT1, {three, three + 8}, 3, 0x00000000},
      {FMT_DXT1, {three, three + 8}, 0, 0xFF0000FF},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out(4 * 4 * 4);
    DecodeDxt(c.format, c.block.data(), 4, 1, 4, out.data());
    EXPECT_EQ(At(out, 4, c.x, 0), c.expect) << std::hex << c.format << " x " << c.x;
  }
}

TEST(DxtTest, Dxt3AndDxt5Alpha) {
  std::vector<uint8_t> b3(16, 0), b5(16, 0);
  b3[0] = 0xF0;  // texel 0 alpha 0, texel 1 alpha 15
  b5[0] = 255;   // alpha0
  b5[1] = 0;     // alpha1; eight-value mode
  b5[2] = 0x08;  // texel 0 index 0 (255), texel 1 index 1 (0)
  std::vector<uint8_t> out(64);
  DecodeDxt(FMT_DXT3, b3.data(), 4, 1, 4, out.data());
  EXPECT_EQ(At(out, 4, 0, 0) >> 24, 0u);
  EXPECT_EQ(At(out, 4, 1, 0) >> 24, 255u);
  DecodeDxt(FMT_DXT5, b5.data(), 4, 1, 4, out.data());
  EXPECT_EQ(At(out, 4, 0, 0) >> 24, 255u);
  EXPECT_EQ(At(out, 4, 1, 0) >> 24, 0u);
}

TEST(DxtTest, ClipsToTheImage) {
  // A 2x2 image is one block; only four texels are written.
  const uint8_t white[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  std::vector<uint8_t> out(2 * 2 * 4 + 4, 0xEE);
  DecodeDxt(FMT_DXT1, white, 2, 1, 2, out.data());
  EXPECT_EQ(At(out, 2, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(out[16], 0xEE);
}

}  // namespace
}  // namespace host::gpu
