#pragma once

#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"

#include <cstdint>
#include <span>

namespace QV4 {

// Windows bitmaps, uncompressed (or bit-field 16/32-bit), 1, 4, 8, 16, 24
// and 32 bits a pixel, bottom-up or top-down. Results:
// - 1, 4, 8 bits: with a palette given, one index byte a pixel (depth 8);
//   without, 16-bit colours from the file's colour table with colour 0
//   transparent (depth 16);
// - 16 bits: A1R5G5B5, transparent exactly where the pixel is black;
// - 24 bits: A8R8G8B8, opaque except pure green (0, 255, 0), which becomes
//   transparent black (depth 32);
// - 32 bits: the stored words as they are, alpha included (depth 32).
// The pitch is the width rounded up to 4 pixels.
bool LoadBmpImage(std::span<const std::uint8_t> file, ImageData& image, const Palette* palette);

}  // namespace QV4
