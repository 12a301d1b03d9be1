#pragma once

#include "platform/graphics/image/ImageData.h"

#include <cstring>

namespace QV4::test {

// One pixel of a decoded image as an integer, whatever its depth.
inline std::uint32_t PixelAt(const ImageData& image, int x, int y) {
  const std::uint8_t* p = image.Row(y) + static_cast<std::size_t>(x) * ImageData::BytesPerPixel(image.depth);
  switch (ImageData::BytesPerPixel(image.depth)) {
    case 1:
      return *p;
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

}  // namespace QV4::test
