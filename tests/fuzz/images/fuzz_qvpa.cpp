/*
 * Feeds arbitrary bytes to the palette loader, ignoring whether loading succeeds.
 */
#include "platform/graphics/image/Palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QV4::Palette palette;
  QV4::LoadPalette(palette, std::span<const std::uint8_t>(data, size));
  return 0;
}
