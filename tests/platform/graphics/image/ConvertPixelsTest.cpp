#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace QV4 {
namespace {

constexpr std::uint8_t kCanary = 0xCD;

// A 3 x 2 image with pitch 4 whose pixel values are (y * 4 + x + 1), spread
// over the bytes of each pixel so a misplaced byte shows.
ImageData Source(std::uint8_t depth) {
  ImageData image;
  image.depth = depth;
  image.width = 3;
  image.height = 2;
  image.pitch = 4;
  image.pixels = std::make_unique<std::uint8_t[]>(image.ByteSize());
  const int bpp = ImageData::BytesPerPixel(depth);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int b = 0; b < bpp; ++b) image.Row(y)[x * bpp + b] = static_cast<std::uint8_t>((y * 4 + x + 1) * (b + 1));
  return image;
}

Palette Ramp(std::uint8_t kind) {
  Palette palette;
  palette.kind = kind;
  for (int i = 0; i < 256; ++i) {
    palette.colors16[i] = static_cast<std::uint16_t>(0x8000 | (i * 3));
    palette.colors32[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010101);
  }
  return palette;
}

template <typename T>
T At(const std::vector<std::uint8_t>& dest, std::size_t pitch, int x, int y) {
  T v;
  std::memcpy(&v, dest.data() + y * pitch + x * sizeof(T), sizeof(T));
  return v;
}

TEST(ConvertPixels, PaletteIndicesBecomeTheTableOfThePalettesKind) {
  const ImageData image = Source(8);
  for (std::uint8_t kind : {16, 0, 32}) {
    SCOPED_TRACE(int{kind});
    const Palette palette = Ramp(kind);
    const std::size_t texel = kind == 16 ? 2 : 4;
    const std::size_t pitch = 8 * texel;
    std::vector<std::uint8_t> dest(pitch * 3, kCanary);
    ConvertPixels(image, pitch, dest.data(), &palette);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int index = y * 4 + x + 1;
        if (kind == 16)
          EXPECT_EQ(At<std::uint16_t>(dest, pitch, x, y), palette.colors16[index]);
        else
          EXPECT_EQ(At<std::uint32_t>(dest, pitch, x, y), palette.colors32[index]);
      }
      // Nothing beyond the image's width or height is written.
      EXPECT_EQ(dest[y * pitch + 3 * texel], kCanary);
    }
    EXPECT_EQ(dest[2 * pitch], kCanary);
  }
}

TEST(ConvertPixels, ColourPixelsAreCopiedWholeRowByRow) {
  for (std::uint8_t depth : {16, 24, 32}) {
    SCOPED_TRACE(int{depth});
    const ImageData image = Source(depth);
    const std::size_t texel = depth == 16 ? 2 : 4;
    const std::size_t pitch = 6 * texel;
    std::vector<std::uint8_t> dest(pitch * 2, kCanary);
    ConvertPixels(image, pitch, dest.data(), nullptr);
    for (int y = 0; y < 2; ++y) {
      // The odd width's last column included.
      EXPECT_EQ(std::memcmp(dest.data() + y * pitch, image.Row(y), 3 * texel), 0);
      EXPECT_EQ(dest[y * pitch + 3 * texel], kCanary);
    }
  }
}

TEST(ConvertPixels, WritesNothingItCannotConvert) {
  std::vector<std::uint8_t> dest(64, kCanary);
  ConvertPixels(Source(8), 16, dest.data(), nullptr);  // indices without a palette
  ImageData odd = Source(8);
  odd.depth = 12;
  const Palette palette = Ramp(0);
  ConvertPixels(odd, 16, dest.data(), &palette);
  EXPECT_EQ(dest, std::vector<std::uint8_t>(64, kCanary));
}

}  // namespace
}  // namespace QV4
