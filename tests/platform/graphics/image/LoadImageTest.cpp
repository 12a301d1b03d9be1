#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"
#include "platform/graphics/image/QvbmImage.h"
#include "tests/platform/graphics/image/ImageFixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

namespace QV4 {
namespace {

using test::Bytes;

Bytes SmallQvbm(std::uint8_t depth) {
  ImageData image;
  image.depth = depth;
  image.width = image.height = image.pitch = 2;
  image.pixels = std::make_unique<std::uint8_t[]>(image.ByteSize());
  return EncodeQvbmImage(image);
}

Bytes SmallBmp(int bits) {
  test::BmpDesc desc;
  desc.bits = bits;
  desc.rows = {Bytes(4, 1)};
  if (bits == 8) desc.colourTable.assign(256, 0x00FFFFFF);
  return test::WriteBmp(desc);
}

Bytes SmallPalettePng() {
  test::PngDesc desc;
  desc.colorType = PNG_COLOR_TYPE_PALETTE;
  desc.rows = {{0}};
  desc.paletteRgb = {1, 2, 3};
  return test::WritePng(desc);
}

TEST(LoadImage, EachFormatReachesItsDecoder) {
  const Palette palette;
  struct Case {
    const char* name;
    Bytes file;
    const Palette* palette;
    std::uint8_t depth;
  };
  const Case cases[] = {
      {"QVBM", SmallQvbm(16), nullptr, 16},
      {"BMP indices", SmallBmp(8), &palette, 8},
      {"BMP colours", SmallBmp(8), nullptr, 16},
      {"BMP 24-bit", SmallBmp(24), &palette, 32},
      {"PNG indices", SmallPalettePng(), &palette, 8},
      {"PNG colours", SmallPalettePng(), nullptr, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageData image;
    ASSERT_TRUE(LoadImage(image, c.file, c.palette));
    EXPECT_EQ(image.depth, c.depth);
    EXPECT_NE(image.pixels, nullptr);
  }
}

TEST(LoadImage, NothingTakesAShortQvbmOrAnUnknownFile) {
  // A QVBM stream one byte short: its decoder refuses it, and BMP and PNG
  // then fail on the magic.
  Bytes raw(2 * 2 * 4 - 1, 7);
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes stream(size);
  compress(stream.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  stream.resize(size);
  Bytes shortQvbm = SmallQvbm(32);
  shortQvbm.resize(18);
  const Bytes length = test::Le32(static_cast<std::uint32_t>(size));
  shortQvbm.insert(shortQvbm.end(), length.begin(), length.end());
  shortQvbm.insert(shortQvbm.end(), stream.begin(), stream.end());

  for (const Bytes& file : {shortQvbm, Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0}, Bytes{}}) {
    ImageData image;
    EXPECT_FALSE(LoadImage(image, file, nullptr));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.depth, 0);
  }
}

}  // namespace
}  // namespace QV4
