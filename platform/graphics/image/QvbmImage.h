#pragma once

#include "platform/graphics/image/ImageData.h"

#include <cstdint>
#include <span>
#include <vector>

namespace QV4 {

// The engine's own image file, pixels ready for the texture:
//   0 "QVBM", 4 reserved, 5 depth (8, 16, 24 or 32), 6 width, 10 height,
//   14 pitch (pixels per row), 18 compressed length C, 22 zlib stream
// (little-endian). The stream must inflate to exactly pitch x height x
// bytes-per-pixel.
bool LoadQvbmImage(ImageData& image, std::span<const std::uint8_t> file);

// Writes image as a QVBM file (its depth, width, height and pitch as they
// are). Empty when the image has no pixels or compression fails.
std::vector<std::uint8_t> EncodeQvbmImage(const ImageData& image);

}  // namespace QV4
