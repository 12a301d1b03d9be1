#pragma once

#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"

#include <cstdint>
#include <span>

namespace QV4 {

// PNG through libpng. Palette images keep one index byte a pixel (depth 8)
// when a palette is given; everything else becomes A8R8G8B8 (depth 32):
// palette colours with their tRNS alpha, RGB with alpha 0 exactly on the tRNS
// colour key, RGBA as stored, 16-bit channels cut to their high byte, grey
// spread to all three channels. Interlaced images are refused. A corrupt
// stream is a logged false, never an abort.
bool LoadPngImage(ImageData& image, std::span<const std::uint8_t> file, const Palette* palette);

}  // namespace QV4
