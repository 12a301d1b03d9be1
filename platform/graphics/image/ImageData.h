#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace QV4 {

struct Palette;

// Largest side any decoder accepts. Larger claims are refused before
// anything is allocated, so a corrupt header cannot ask for gigabytes.
inline constexpr std::int32_t kMaxImageSide = 16384;

// Largest decoded image a compressed format may ask for, in bytes: 4096 x 4096 pixels of 32
// bits. A small compressed file can claim a picture of any size up to kMaxImageSide on a side,
// which decoded to 32 bits would take a gigabyte.
inline constexpr std::uint64_t kMaxDecodedImageBytes = std::uint64_t{64} << 20;

namespace detail {

// The one check of kMaxDecodedImageBytes, for every decoder whose pixels inflate from a
// smaller file (QVBM, PNG, BMP below 8 bits): made on the size the header claims (width stored pixels a row,
// height rows, bytesPerPixel decoded bytes each), before anything is allocated. False, with
// the refusal logged under the format's name, when the image would pass the bound.
bool DecodedSizeWithinBound(const char* format, std::uint64_t width, std::uint64_t height, int bytesPerPixel);

}  // namespace detail

// A decoded image, rows from top to bottom, ready to be written into a
// texture. depth is 8 (palette indices), 16 (A1R5G5B5 words) or 32
// (A8R8G8B8 words); QVBM files may also say 24, which is stored like 32.
// pitch counts pixels per stored row (at least width). The image owns its
// pixels.
struct ImageData {
  std::uint8_t depth = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;
  std::unique_ptr<std::uint8_t[]> pixels;

  // Bytes per pixel for a depth: 1, 2 or 4 (24 is stored in 4), 0 for
  // depths no decoder produces.
  static int BytesPerPixel(int depth);

  std::size_t ByteSize() const {
    return static_cast<std::size_t>(height) * static_cast<std::size_t>(pitch) *
           static_cast<std::size_t>(BytesPerPixel(depth));
  }
  const std::uint8_t* Row(std::int32_t y) const {
    return pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch) *
                              static_cast<std::size_t>(BytesPerPixel(depth));
  }
  std::uint8_t* Row(std::int32_t y) { return const_cast<std::uint8_t*>(static_cast<const ImageData*>(this)->Row(y)); }

  void Reset() { *this = ImageData{}; }
};

// Tries the image decoders in the texture loader's order (QVBM, BMP, PNG).
// palette only decides whether 8-bit images keep their indices; its colours
// are not read. False when no decoder takes the file; a decoder that knows
// the format but finds the file corrupt has logged why.
bool LoadImage(ImageData& image, std::span<const std::uint8_t> file, const Palette* palette);

// Writes image into a locked texture of at least image.width x image.height
// whose format matches: 8-bit images become palette->colors16 (palette kind
// 16, 16-bit texels) or palette->colors32 (any other kind, 32-bit texels),
// 16-bit images are copied into 16-bit texels, 24- and 32-bit images into
// 32-bit texels. destPitch is the locked row pitch in bytes. An 8-bit image
// without a palette, or an unknown depth, writes nothing.
void ConvertPixels(const ImageData& image, std::size_t destPitch, void* dest, const Palette* palette);

}  // namespace QV4
