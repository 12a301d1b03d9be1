/*
 * Decodes arbitrary bytes as a PNG with no palette, then with the palette read from the same
 * bytes, converting each result into a texture.
 */
#include "platform/graphics/image/PngDecoder.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  QV4::Palette palette;
  QV4::LoadPngPalette(palette, file);
  const QV4::Palette* choices[] = {nullptr, &palette};
  for (const QV4::Palette* given : choices) {
    QV4::ImageData image;
    if (!QV4::LoadPngImage(image, file, given)) continue;
    // Four bytes a texel, so a 5 by 2 image gets a 40-byte buffer and a 20-byte row pitch.
    std::vector<std::uint8_t> texture(static_cast<std::size_t>(image.width) * 4 * image.height);
    QV4::ConvertPixels(image, static_cast<std::size_t>(image.width) * 4, texture.data(), given);
  }
  return 0;
}
