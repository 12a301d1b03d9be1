/*
 * Reads and writes the QVBM image file: a 22-byte little-endian header followed by one zlib stream
 * of raw pixels. Loading checks the magic, header length, depth, dimensions, decoded-size bound
 * and claimed compressed length before it allocates anything. It then inflates straight into the
 * pixel buffer and accepts only the exact expected byte count. Encoding compresses behind an empty
 * header slot and fills the header afterwards, because the compressed length is known only once
 * compress returns.
 */
#include "platform/graphics/image/QvbmImage.h"

#include "platform/graphics/image/Bytes.h"
#include "platform/graphics/image/ImageLog.h"

#include <zlib.h>

#include <cstring>

namespace QV4 {

namespace {

constexpr std::size_t kQvbmHeaderSize = 22;

// Deflate cannot expand data by more than about 1032:1, so a stream of C
// bytes that claims more than this is corrupt; refusing it up front keeps a
// tiny file from asking for a huge buffer.
constexpr std::uint64_t MaxInflatedSize(std::uint64_t compressed) { return compressed * 1032 + 64; }

}  // namespace

bool LoadQvbmImage(ImageData& image, std::span<const std::uint8_t> file) {
  using detail::LogImageError;
  using detail::ReadLe32;
  // A file without the magic is refused with no log line, and only files that claim to be QVBM
  // report their faults.
  if (file.size() < 4 || std::memcmp(file.data(), "QVBM", 4) != 0) return false;
  if (file.size() < kQvbmHeaderSize) {
    LogImageError("QVBM: header truncated (%zu bytes)", file.size());
    return false;
  }
  const std::uint8_t* p = file.data();
  ImageData decoded;
  decoded.depth = p[5];
  const std::int32_t width = detail::ReadLe32Signed(p + 6);
  const std::int32_t height = detail::ReadLe32Signed(p + 10);
  const std::int32_t pitch = detail::ReadLe32Signed(p + 14);
  const std::uint32_t compressed = ReadLe32(p + 18);

  const int bytesPerPixel = ImageData::BytesPerPixel(decoded.depth);
  if (bytesPerPixel == 0) {
    LogImageError("QVBM: unsupported depth %u", decoded.depth);
    return false;
  }
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide || pitch < width ||
      pitch > kMaxImageSide) {
    LogImageError("QVBM: bad size %d x %d, pitch %d", width, height, pitch);
    return false;
  }
  // A few hundred kilobytes of zeros inflate to the largest size the header may claim.
  if (!detail::DecodedSizeWithinBound("QVBM", static_cast<std::uint64_t>(pitch), static_cast<std::uint64_t>(height),
                                      bytesPerPixel))
    return false;
  // The subtraction cannot wrap because the header-length check above has already run.
  if (compressed > file.size() - kQvbmHeaderSize) {
    LogImageError("QVBM: compressed pixels truncated (%u bytes claimed, %zu present)", compressed,
                  file.size() - kQvbmHeaderSize);
    return false;
  }
  const std::uint64_t expected = static_cast<std::uint64_t>(pitch) * static_cast<std::uint64_t>(height) *
                                 static_cast<std::uint64_t>(bytesPerPixel);
  // For example, a 256 x 256 image at 4 bytes a pixel expects 262,144 bytes, so it needs at least
  // 254 compressed bytes (254 x 1032 + 64 = 262,192); 253 bytes would be refused.
  if (expected > MaxInflatedSize(compressed)) {
    LogImageError("QVBM: %u compressed bytes cannot hold %d x %d pixels", compressed, pitch, height);
    return false;
  }

  decoded.width = width;
  decoded.height = height;
  decoded.pitch = pitch;
  // The buffer is left uninitialised, and the produced == expected test below is what guarantees
  // that every byte was written.
  decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(expected);
  uLongf produced = static_cast<uLongf>(expected);
  const int result = uncompress(decoded.pixels.get(), &produced, p + kQvbmHeaderSize, compressed);
  if (result != Z_OK || produced != expected) {
    LogImageError("QVBM: pixel stream inflates to %s (expected %llu bytes)",
                  result == Z_OK ? "the wrong size" : zError(result), static_cast<unsigned long long>(expected));
    return false;
  }
  // The caller's image is replaced only here, so every failure above leaves it unchanged.
  image = std::move(decoded);
  return true;
}

std::vector<std::uint8_t> EncodeQvbmImage(const ImageData& image) {
  const std::size_t raw = image.ByteSize();
  if (!image.pixels || raw == 0) return {};
  // compressBound gives the worst-case output size, and the vector is shrunk to the real length
  // after compressing.
  uLongf bound = compressBound(static_cast<uLong>(raw));
  std::vector<std::uint8_t> out(kQvbmHeaderSize + bound);
  if (compress(out.data() + kQvbmHeaderSize, &bound, image.pixels.get(), static_cast<uLong>(raw)) != Z_OK) return {};
  out.resize(kQvbmHeaderSize + bound);
  std::memcpy(out.data(), "QVBM", 4);
  out[4] = 0;
  out[5] = image.depth;
  detail::WriteLe32(out.data() + 6, static_cast<std::uint32_t>(image.width));
  detail::WriteLe32(out.data() + 10, static_cast<std::uint32_t>(image.height));
  detail::WriteLe32(out.data() + 14, static_cast<std::uint32_t>(image.pitch));
  // After compress, bound holds the actual compressed length, which is the C field the loader
  // checks against the file size.
  detail::WriteLe32(out.data() + 18, static_cast<std::uint32_t>(bound));
  return out;
}

}  // namespace QV4
