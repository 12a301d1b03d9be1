/*
 * Checks the PNG image decoder, using files made by the fixture writer from a PngDesc and then
 * altered byte by byte for the failure cases. Each colour type and bit depth must come out either
 * as 8-bit palette indices or as 32-bit ARGB, with a pitch equal to the width. Damaged or
 * implausible files must be refused with no pixel buffer left behind. Pictures whose decoded size
 * passes kMaxDecodedImageBytes must be refused before decoding, with a log message naming that
 * size.
 */
#include "platform/graphics/image/ImageLog.h"
#include "platform/graphics/image/PngDecoder.h"
#include "tests/platform/graphics/image/ImageFixtures.h"
#include "tests/platform/graphics/image/PixelAccess.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace QV4 {
namespace {

using test::Bytes;
using test::PixelAt;

// Height is taken from the row count, so each case lists only its raw rows, packed as the bit
// depth requires.
test::PngDesc Png(int colorType, int bitDepth, std::vector<Bytes> rows, int width = 3) {
  test::PngDesc desc;
  desc.colorType = colorType;
  desc.bitDepth = bitDepth;
  desc.width = width;
  desc.height = static_cast<int>(rows.size());
  desc.rows = std::move(rows);
  return desc;
}

// Entries (10,20,30), (40,50,60), (70,80,90); tRNS 0 and 0x80 for the first two.
test::PngDesc WithPalette(test::PngDesc desc) {
  desc.paletteRgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  desc.trnsAlpha = {0, 0x80};
  return desc;
}

struct PngCase {
  const char* name;
  test::PngDesc desc;
  bool withPalette;
  std::uint8_t depth;
  std::vector<std::uint32_t> pixels;  // row by row
};

// The three palette entries in ARGB: alpha comes from tRNS (0 and 0x80), and entry 2, which tRNS
// does not cover, is opaque.
constexpr std::uint32_t kIndex0 = 0x000A141E, kIndex1 = 0x8028323C, kIndex2 = 0xFF46505A;

std::vector<PngCase> Cases() {
  // Only the first pixel matches the key (1,2,3) exactly; the third differs in blue alone and must
  // stay opaque.
  test::PngDesc keyed = Png(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6, 1, 2, 4}});
  keyed.hasTrnsColour = true;
  keyed.trnsRed = 1, keyed.trnsGreen = 2, keyed.trnsBlue = 3;
  // withPalette passes a palette, so palette images keep their indices while an RGB image still
  // decodes to 32 bits. The 4-bit row 0x20, 0x10 unpacks high nibble first to 2, 0, 1, and the
  // fourth nibble is padding. At 16 bits only the high byte of each sample survives, so 0x12FF
  // becomes 0x12.
  return {
      {"8-bit palette, indices kept",
       WithPalette(Png(PNG_COLOR_TYPE_PALETTE, 8, {{2, 0, 1}, {1, 1, 0}})),
       true,
       8,
       {2, 0, 1, 1, 1, 0}},
      {"8-bit palette, expanded with tRNS alpha",
       WithPalette(Png(PNG_COLOR_TYPE_PALETTE, 8, {{2, 0, 1}, {1, 1, 0}})),
       false,
       32,
       {kIndex2, kIndex0, kIndex1, kIndex1, kIndex1, kIndex0}},
      {"4-bit palette, indices kept", WithPalette(Png(PNG_COLOR_TYPE_PALETTE, 4, {{0x20, 0x10}})), true, 8, {2, 0, 1}},
      {"4-bit palette, expanded",
       WithPalette(Png(PNG_COLOR_TYPE_PALETTE, 4, {{0x20, 0x10}})),
       false,
       32,
       {kIndex2, kIndex0, kIndex1}},
      {"RGB with a colour key", keyed, false, 32, {0x00010203, 0xFF040506, 0xFF010204}},
      {"RGB given a palette stays colour",
       Png(PNG_COLOR_TYPE_RGB, 8, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}),
       true,
       32,
       {0xFF010203, 0xFF040506, 0xFF070809}},
      {"RGBA",
       Png(PNG_COLOR_TYPE_RGB_ALPHA, 8, {{1, 2, 3, 0, 4, 5, 6, 0x7F, 7, 8, 9, 0xFF}}),
       false,
       32,
       {0x00010203, 0x7F040506, 0xFF070809}},
      {"RGBA 16-bit keeps the high bytes",
       Png(PNG_COLOR_TYPE_RGB_ALPHA, 16, {{0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF, 0x78, 0xFF}}, 1),
       false,
       32,
       {0x78123456}},
      {"RGB 16-bit", Png(PNG_COLOR_TYPE_RGB, 16, {{0xAB, 0x01, 0xCD, 0x02, 0xEF, 0x03}}, 1), false, 32, {0xFFABCDEF}},
      {"grey", Png(PNG_COLOR_TYPE_GRAY, 8, {{0, 0x80, 0xFF}}), false, 32, {0xFF000000, 0xFF808080, 0xFFFFFFFF}},
      {"grey and alpha", Png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, {{0x40, 0x20}}, 1), false, 32, {0x20404040}},
  };
}

// The same palette object is handed to every case that asks for one.
TEST(PngImage, DecodesEachLayout) {
  Palette palette;
  for (const PngCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ImageData image;
    ASSERT_TRUE(LoadPngImage(image, test::WritePng(c.desc), c.withPalette ? &palette : nullptr));
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_EQ(image.width, c.desc.width);
    EXPECT_EQ(image.height, c.desc.height);
    // Every case expects the pitch to equal the width, so no row is padded.
    EXPECT_EQ(image.pitch, c.desc.width);
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) pixels.push_back(PixelAt(image, x, y));
    EXPECT_EQ(pixels, c.pixels);
  }
}

TEST(PngImage, CorruptFilesAreRefused) {
  // A valid 16×2 RGBA file from which every damaged case is derived. Its size is checked so the
  // cuts below land inside it.
  test::PngDesc desc = Png(PNG_COLOR_TYPE_RGB_ALPHA, 8, {Bytes(16 * 4, 0x11), Bytes(16 * 4, 0x22)}, 16);
  const Bytes good = test::WritePng(desc);
  ASSERT_GT(good.size(), 60u);
  test::PngDesc interlaced = desc;
  interlaced.interlaced = true;
  Bytes badCrc = good;
  badCrc[good.size() - 20] ^= 0x40;  // inside IDAT or its CRC
  Bytes huge = good;
  test::SetPngSize(huge, 100000, 100000);
  Bytes large = good;
  test::SetPngSize(large, 4000, 4000);  // more than this file's few bytes can inflate to
  Bytes taller = good;
  test::SetPngSize(taller, 16, 40);  // plausible, but the rows run out
  // The header, then a text chunk declaring 2 GB that the file does not hold:
  // refused before anything of that size is allocated.
  Bytes oversized(good.begin(), good.begin() + 33);
  for (int b : {0x7F, 0xFF, 0xFF, 0xFF, int('t'), int('E'), int('X'), int('t')})
    oversized.push_back(static_cast<std::uint8_t>(b));

  struct Case {
    const char* name;
    Bytes file;
  };
  // Eight bytes leave only the signature, and 20 stop inside the 25-byte header chunk. Dropping
  // the last 12 bytes removes exactly the empty end chunk (length, type and CRC).
  const Case cases[] = {
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"header cut", Bytes(good.begin(), good.begin() + 20)},
      {"image data cut", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2 + 10))},
      {"end chunk missing", Bytes(good.begin(), good.end() - 12)},
      {"corrupt image data", badCrc},
      {"interlaced", test::WritePng(interlaced)},
      {"100000 x 100000", huge},
      {"4000 x 4000 in a small file", large},
      {"rows run out", taller},
      {"chunk longer than the file", oversized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageData image;
    EXPECT_FALSE(LoadPngImage(image, c.file, nullptr));
    // A refused file must leave no pixel buffer allocated.
    EXPECT_EQ(image.pixels, nullptr);
  }
  Palette palette;
  // The palette loader must refuse the same oversized chunk.
  EXPECT_FALSE(LoadPngPalette(palette, oversized));
}

// Filled by the log sink so the test can read the last message the decoder wrote.
std::string g_lastImageError;

// A valid 1-bit grey picture of side x side pixels, all black: a few kilobytes for any side.
Bytes BlackPicture(int side) {
  // Each row is (side + 7) / 8 zero bytes at one bit per pixel. For 16384 that gives 2048 bytes a
  // row, all zeros, which compress to a tiny file.
  return test::WritePng(Png(PNG_COLOR_TYPE_GRAY, 1,
                            std::vector<Bytes>(static_cast<size_t>(side), Bytes(static_cast<size_t>(side + 7) / 8, 0)),
                            side));
}

TEST(PngImage, PicturesPastTheDecodedBudgetAreRefusedBeforeDecoding) {
  SetImageLogSink([](const char* message) { g_lastImageError = message; });
  // Every pixel decodes to 32 bits whatever the file stores: 16384 x 16384 would take 1 GiB.
  const Bytes huge = BlackPicture(16384);
  EXPECT_LT(huge.size(), 64u * 1024);
  ImageData image;
  EXPECT_FALSE(LoadPngImage(image, huge, nullptr));
  EXPECT_EQ(image.pixels, nullptr);
  // 16384 × 16384 × 4 bytes = 1073741824, the figure the message must name.
  EXPECT_NE(g_lastImageError.find("would decode to 1073741824 bytes"), std::string::npos) << g_lastImageError;
  // The largest square within the budget still decodes.
  EXPECT_EQ(std::uint64_t{4096} * 4096 * 4, kMaxDecodedImageBytes);
  ASSERT_TRUE(LoadPngImage(image, BlackPicture(4096), nullptr));
  EXPECT_EQ(image.width, 4096);
  EXPECT_EQ(PixelAt(image, 4095, 4095), 0xFF000000u);
  // Clears the sink so later tests do not write into this test's string.
  SetImageLogSink(nullptr);
}

TEST(PngImage, OtherSignaturesAreLeftToTheNextDecoder) {
  ImageData image;
  // These bytes start like a PNG signature but break off after the fourth byte, and the empty file
  // has no signature at all; both must simply be refused.
  EXPECT_FALSE(LoadPngImage(image, Bytes{0x89, 'P', 'N', 'G', 0, 0, 0, 0}, nullptr));
  EXPECT_FALSE(LoadPngImage(image, Bytes{}, nullptr));
}

}  // namespace
}  // namespace QV4
