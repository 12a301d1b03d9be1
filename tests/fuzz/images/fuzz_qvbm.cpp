/*
 * Loads arbitrary bytes as a QVBM image and converts it into a four-byte-per-texel texture against
 * a palette left as constructed.
 */
#include "platform/graphics/image/Palette.h"
#include "platform/graphics/image/QvbmImage.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QV4::ImageData image;
  if (!QV4::LoadQvbmImage(image, std::span<const std::uint8_t>(data, size))) return 0;
  QV4::Palette palette;
  std::vector<std::uint8_t> texture(static_cast<std::size_t>(image.width) * 4 * image.height);
  QV4::ConvertPixels(image, static_cast<std::size_t>(image.width) * 4, texture.data(), &palette);
  return 0;
}
