/*
 * Shared image helpers: the bytes each depth takes, the one decoded-size bound, the chain that
 * offers a file to the QVBM, BMP and PNG decoders in turn, and the copy of a decoded image into a
 * locked texture. That copy expands 8-bit indices through the caller's palette.
 */
#include "platform/graphics/image/ImageData.h"

#include "platform/graphics/image/BmpDecoder.h"
#include "platform/graphics/image/Bytes.h"
#include "platform/graphics/image/ImageLog.h"
#include "platform/graphics/image/Palette.h"
#include "platform/graphics/image/PngDecoder.h"
#include "platform/graphics/image/QvbmImage.h"

#include <cstring>

namespace QV4 {

int ImageData::BytesPerPixel(int depth) {
  switch (depth) {
    case 8:
      return 1;
    case 16:
      return 2;
    case 24:
    case 32:
      return 4;
    default:
      return 0;
  }
}

namespace detail {

// Accepts up to exactly kMaxDecodedImageBytes. 4096 x 4096 at 4 bytes is 64 MiB and passes, while
// 4096 x 4097 at 4 bytes is refused.
bool DecodedSizeWithinBound(const char* format, std::uint64_t width, std::uint64_t height, int bytesPerPixel) {
  // Sides are at most kMaxImageSide, so the product cannot overflow.
  const std::uint64_t bytes = width * height * static_cast<std::uint64_t>(bytesPerPixel);
  if (bytes <= kMaxDecodedImageBytes) return true;
  LogImageError("%s: %llu x %llu pixels would decode to %llu bytes, more than %llu", format,
                static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(kMaxDecodedImageBytes));
  return false;
}

}  // namespace detail

bool LoadImage(ImageData& image, std::span<const std::uint8_t> file, const Palette* palette) {
  image.Reset();
  if (LoadQvbmImage(image, file) || LoadBmpImage(file, image, palette) || LoadPngImage(image, file, palette))
    return true;
  // A decoder that recognises its magic has already logged why it refused. The generic message is
  // therefore only for files that none of the decoders claims.
  const bool knownMagic = (file.size() >= 4 && std::memcmp(file.data(), "QVBM", 4) == 0) ||
                          (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') ||
                          (file.size() >= 4 && std::memcmp(file.data(), "\x89PNG", 4) == 0);
  if (!knownMagic) detail::LogImageError("not a QVBM, BMP or PNG image (%zu bytes)", file.size());
  return false;
}

void ConvertPixels(const ImageData& image, std::size_t destPitch, void* dest, const Palette* palette) {
  if (!image.pixels || !dest) return;
  auto* out = static_cast<std::uint8_t*>(dest);
  const std::size_t width = static_cast<std::size_t>(image.width);

  switch (image.depth) {
    case 8:
      if (!palette) return;
      if (palette->kind == 16) {
        // The pitch is rounded down to whole texels: 1023 becomes 1022 here and 1020 for 32-bit
        // texels. Each row then gets width texels, so any bytes of the locked row past width are
        // left untouched.
        destPitch &= ~std::size_t{1};
        for (std::int32_t y = 0; y < image.height; ++y, out += destPitch) {
          const std::uint8_t* src = image.Row(y);
          for (std::size_t x = 0; x < width; ++x) detail::StorePixel16(out + 2 * x, palette->colors16[src[x]]);
        }
      } else {
        destPitch &= ~std::size_t{3};
        for (std::int32_t y = 0; y < image.height; ++y, out += destPitch) {
          const std::uint8_t* src = image.Row(y);
          for (std::size_t x = 0; x < width; ++x) detail::StorePixel32(out + 4 * x, palette->colors32[src[x]]);
        }
      }
      return;
    case 16:
      destPitch &= ~std::size_t{1};
      // Source rows are read at the image's own pitch through Row, so stored padding past width is
      // skipped rather than copied.
      for (std::int32_t y = 0; y < image.height; ++y, out += destPitch) std::memcpy(out, image.Row(y), width * 2);
      return;
    case 24:
    case 32:
      destPitch &= ~std::size_t{3};
      for (std::int32_t y = 0; y < image.height; ++y, out += destPitch) std::memcpy(out, image.Row(y), width * 4);
      return;
    default:
      return;
  }
}

}  // namespace QV4
