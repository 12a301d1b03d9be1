/*
 * Decodes arbitrary bytes as a BMP twice, once with no palette and once with the palette read from
 * the same bytes, then converts each decoded image into a texture sized from its depth.
 */
#include "platform/graphics/image/BmpDecoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  QV4::Palette palette;
  // The texel size below reads kind: an 8-bit image takes 2 bytes a texel only while kind is still
  // 16.
  palette.kind = 16;
  QV4::LoadBmpPalette(palette, file);
  const QV4::Palette* choices[] = {nullptr, &palette};
  for (const QV4::Palette* given : choices) {
    QV4::ImageData image;
    if (!QV4::LoadBmpImage(file, image, given)) continue;
    // Whatever was decoded must also convert into a texture of its size.
    const std::size_t texel = image.depth == 8 && palette.kind == 16 ? 2 : image.depth == 16 ? 2 : 4;
    std::vector<std::uint8_t> texture(static_cast<std::size_t>(image.width) * texel * image.height);
    QV4::ConvertPixels(image, static_cast<std::size_t>(image.width) * texel, texture.data(), given);
  }
  return 0;
}
