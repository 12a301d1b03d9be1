#include "platform/graphics/image/DdsImage.h"
#include "tests/platform/graphics/image/ImageFixtures.h"
#include "tests/platform/graphics/image/PixelAccess.h"

#include <gtest/gtest.h>

#include <array>

namespace QV4 {
namespace {

using test::Bytes;

// A colour block: two R5G6B5 end points, then every row uses indices
// 0, 1, 2, 3 from left to right.
Bytes ColourBlock(std::uint16_t c0, std::uint16_t c1) {
  return {static_cast<std::uint8_t>(c0),
          static_cast<std::uint8_t>(c0 >> 8),
          static_cast<std::uint8_t>(c1),
          static_cast<std::uint8_t>(c1 >> 8),
          0xE4,
          0xE4,
          0xE4,
          0xE4};
}

Bytes Dxt5Alpha(std::uint8_t a0, std::uint8_t a1) {
  // Texel i takes alpha index i % 8.
  std::uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= std::uint64_t(i % 8) << (3 * i);
  Bytes out = {a0, a1};
  for (int i = 0; i < 6; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::array<std::uint32_t, 16> Decode(DxtFormat format, const Bytes& block) {
  std::array<std::uint32_t, 16> texels{};
  DecodeDxtBlock(format, block.data(), texels.data());
  return texels;
}

std::array<std::uint32_t, 16> Rows(std::array<std::uint32_t, 4> row, const std::array<std::uint32_t, 16>& alpha = {}) {
  std::array<std::uint32_t, 16> texels{};
  for (int i = 0; i < 16; ++i) texels[i] = row[i % 4] | alpha[i];
  return texels;
}

constexpr std::uint32_t kWhite = 0xFFFFFFFF, kBlack = 0xFF000000;

TEST(DxtBlock, Dxt1FourColourModeInterpolatesInThirds) {
  EXPECT_EQ(Decode(DxtFormat::Dxt1, ColourBlock(0xFFFF, 0x0000)), Rows({kWhite, kBlack, 0xFFAAAAAA, 0xFF555555}));
}

TEST(DxtBlock, Dxt1ThreeColourModeHasTransparentBlack) {
  // First end point not above the second: half-way colour and transparent black.
  EXPECT_EQ(Decode(DxtFormat::Dxt1, ColourBlock(0x0000, 0xF800)), Rows({kBlack, 0xFFFF0000, 0xFF7F0000, 0x00000000}));
  EXPECT_EQ(Decode(DxtFormat::Dxt1, ColourBlock(0x07E0, 0x07E0)),
            Rows({0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0x00000000}));
}

TEST(DxtBlock, Dxt3TakesExplicitFourBitAlphaAndAlwaysFourColours) {
  const Bytes alpha = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  std::array<std::uint32_t, 16> alphas{};
  for (std::uint32_t i = 0; i < 16; ++i) alphas[i] = (i * 17) << 24;
  // Blue below red would pick the three-colour mode in DXT1, never here.
  const std::array<std::uint32_t, 4> row = {0x000000FF, 0x00FF0000, 0x005500AA, 0x00AA0055};
  for (DxtFormat format : {DxtFormat::Dxt3, DxtFormat::Dxt2})
    EXPECT_EQ(Decode(format, Concat(alpha, ColourBlock(0x001F, 0xF800))), Rows(row, alphas));
}

TEST(DxtBlock, Dxt5InterpolatesAlphaInBothModes) {
  struct Case {
    std::uint8_t a0, a1;
    std::array<std::uint32_t, 8> alpha;
  };
  const Case cases[] = {
      {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},  // eight values
      {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},   // six values, then 0 and 255
      {40, 40, {40, 40, 40, 40, 40, 40, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.a0});
    std::array<std::uint32_t, 16> alphas{};
    for (int i = 0; i < 16; ++i) alphas[i] = c.alpha[i % 8] << 24;
    for (DxtFormat format : {DxtFormat::Dxt5, DxtFormat::Dxt4})
      EXPECT_EQ(Decode(format, Concat(Dxt5Alpha(c.a0, c.a1), ColourBlock(0xFFFF, 0x0000))),
                Rows({0x00FFFFFF, 0, 0x00AAAAAA, 0x00555555}, alphas));
  }
}

TEST(DdsImage, KeepsTheBlocksAndDecodesLevelsOfAnySize) {
  // 5 x 3: two blocks across, one down; the right block hangs over the edge.
  test::DdsDesc desc;
  desc.width = 5;
  desc.height = 3;
  desc.blocks = Concat(ColourBlock(0xFFFF, 0x0000), Bytes{0, 0, 0, 0, 0x55, 0x55, 0x55, 0x55});
  DdsImage dds;
  ASSERT_TRUE(LoadDdsImage(dds, test::WriteDds(desc)));
  EXPECT_EQ(dds.format, DxtFormat::Dxt1);
  EXPECT_EQ(dds.width, 5u);
  EXPECT_EQ(dds.height, 3u);
  ASSERT_EQ(dds.levels.size(), 1u);
  EXPECT_EQ(dds.blocks, desc.blocks);

  ImageData image;
  ASSERT_TRUE(DecodeDdsLevel(dds, 0, image));
  EXPECT_EQ(image.depth, 32);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(test::PixelAt(image, 0, y), kWhite);
    EXPECT_EQ(test::PixelAt(image, 2, y), 0xFFAAAAAAu);
    EXPECT_EQ(test::PixelAt(image, 4, y), kBlack);  // index 1 of the second block
  }
  EXPECT_FALSE(DecodeDdsLevel(dds, 1, image));
}

TEST(DdsImage, KeepsTheMipLevelsThatAreWhole) {
  // 8 x 8 DXT5: 4 blocks, then 1, 1, 1 for 4 x 4, 2 x 2 and 1 x 1.
  struct Case {
    std::uint32_t mipCount;
    std::size_t blocks;
    std::size_t levels;
  };
  const Case cases[] = {{4, 7, 4}, {20, 7, 4}, {4, 5, 2}, {0, 7, 1}, {1, 7, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mipCount);
    test::DdsDesc desc;
    desc.fourCc = static_cast<std::uint32_t>(DxtFormat::Dxt5);
    desc.width = desc.height = 8;
    desc.mipCount = c.mipCount;
    desc.blocks = Bytes(16 * c.blocks, 0x11);
    DdsImage dds;
    ASSERT_TRUE(LoadDdsImage(dds, test::WriteDds(desc)));
    ASSERT_EQ(dds.levels.size(), c.levels);
    EXPECT_EQ(dds.levels.back().width, 8u >> (c.levels - 1));
    EXPECT_EQ(dds.blocks.size(), dds.levels.back().offset + dds.levels.back().size);
    EXPECT_EQ(dds.LevelBlocks(0).size(), 64u);
  }
}

TEST(DdsImage, RefusesWhatItCannotTake) {
  auto desc = [](auto change) {
    test::DdsDesc s;
    s.blocks = Bytes(8, 0);
    change(s);
    return test::WriteDds(s);
  };
  const Bytes good = desc([](test::DdsDesc&) {});
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"wrong magic", Bytes{'D', 'D', 'S', '_'}},
      {"header cut", Bytes(good.begin(), good.begin() + 100)},
      {"header size", desc([](test::DdsDesc& s) { s.headerSize = 120; })},
      {"cube map", desc([](test::DdsDesc& s) { s.caps2 = 0x200 | 0xFC00; })},
      {"uncompressed", desc([](test::DdsDesc& s) { s.fourCc = 0; })},
      {"DX10 header", desc([](test::DdsDesc& s) { s.fourCc = 0x30315844; })},
      {"zero width", desc([](test::DdsDesc& s) { s.width = 0; })},
      {"100000 x 100000", desc([](test::DdsDesc& s) { s.width = s.height = 100000; })},
      {"blocks missing", desc([](test::DdsDesc& s) { s.width = 8; })},
      {"DXT3 blocks are 16 bytes",
       desc([](test::DdsDesc& s) { s.fourCc = static_cast<std::uint32_t>(DxtFormat::Dxt3); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DdsImage dds;
    EXPECT_FALSE(LoadDdsImage(dds, c.file));
    EXPECT_TRUE(dds.levels.empty());
  }
}

}  // namespace
}  // namespace QV4
