#include "platform/graphics/image/BmpDecoder.h"

#include "platform/graphics/image/Bytes.h"
#include "platform/graphics/image/ImageLog.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace QV4 {

namespace {

using detail::LogImageError;
using detail::ReadLe16;
using detail::ReadLe32;

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kMinInfoSize = 40;  // BITMAPINFOHEADER; V4 and V5 extend it
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

bool HasBmpSignature(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 0x42 && file[1] == 0x4D;
}

// What the headers say, checked against the file's length.
struct BmpInfo {
  std::uint32_t dataOffset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // always positive; topDown tells the row order
  bool topDown = false;
  int bits = 0;
  std::uint32_t compression = 0;
  std::size_t tableOffset = 0;
  std::size_t tableEntries = 0;  // colour-table entries the file holds (bits <= 8)
};

bool ReadBmpInfo(std::span<const std::uint8_t> file, BmpInfo& info) {
  if (file.size() < kFileHeaderSize + kMinInfoSize) {
    LogImageError("BMP: header truncated (%zu bytes)", file.size());
    return false;
  }
  const std::uint8_t* p = file.data();
  const std::uint32_t infoSize = ReadLe32(p + 14);
  // Smaller headers (OS/2 core) keep 16-bit sizes and 3-byte colours.
  if (infoSize < kMinInfoSize || infoSize > file.size() - kFileHeaderSize) {
    LogImageError("BMP: unsupported or truncated info header of %u bytes", infoSize);
    return false;
  }
  info.dataOffset = ReadLe32(p + 10);
  info.width = detail::ReadLe32Signed(p + 18);
  const std::int64_t height = detail::ReadLe32Signed(p + 22);
  info.bits = ReadLe16(p + 28);
  info.compression = ReadLe32(p + 30);
  const std::uint32_t colorsUsed = ReadLe32(p + 46);

  info.topDown = height < 0;
  const std::int64_t rows = height < 0 ? -height : height;
  if (info.width < 1 || info.width > kMaxImageSide || rows < 1 || rows > kMaxImageSide) {
    LogImageError("BMP: bad size %d x %lld", info.width, static_cast<long long>(height));
    return false;
  }
  info.height = static_cast<std::int32_t>(rows);
  switch (info.bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      LogImageError("BMP: unsupported bit depth %d", info.bits);
      return false;
  }

  std::size_t tableOffset = kFileHeaderSize + infoSize;
  // A plain info header with bit fields is followed by the three masks.
  if (infoSize == kMinInfoSize && info.compression == kBiBitfields) tableOffset += 12;
  info.tableOffset = tableOffset;
  if (info.bits <= 8) {
    const std::size_t full = std::size_t{1} << info.bits;
    info.tableEntries = colorsUsed >= 1 && colorsUsed < full ? colorsUsed : full;
  }
  return true;
}

// One colour channel of a 16-bit bit-field pixel, scaled to 5 bits.
struct Channel16 {
  int shift = 0;
  std::uint32_t max = 0;  // the mask shifted down

  explicit Channel16(std::uint32_t mask) {
    mask &= 0xFFFF;
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    max = mask >> shift;
  }
  std::uint32_t To5(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint32_t value = (pixel >> shift) & max;
    return max == 31 ? value : (value * 31 + max / 2) / max;
  }
};

}  // namespace

bool LoadBmpImage(std::span<const std::uint8_t> file, ImageData& image, const Palette* palette) {
  if (!HasBmpSignature(file)) return false;
  BmpInfo info;
  if (!ReadBmpInfo(file, info)) return false;

  const bool bitfields = info.compression == kBiBitfields && (info.bits == 16 || info.bits == 32);
  if (info.compression != kBiRgb && !bitfields) {
    LogImageError("BMP: compression %u is not supported", info.compression);
    return false;
  }

  const std::uint64_t width = static_cast<std::uint64_t>(info.width);
  // Below 8 bits a pixel the picture inflates from a far smaller file (eight
  // times at 1 bit), so it is held to the same bound as the compressed formats.
  const int decodedBytes = palette ? 1 : 2;
  const std::uint64_t pitch = (width + 3) & ~std::uint64_t{3};
  if (info.bits < 8 &&
      !detail::DecodedSizeWithinBound("BMP", pitch, static_cast<std::uint64_t>(info.height), decodedBytes))
    return false;
  const std::uint64_t stride = (static_cast<std::uint64_t>(info.bits) * width + 31) / 32 * 4;
  const std::uint64_t rowBytes = (static_cast<std::uint64_t>(info.bits) * width + 7) / 8;
  // The last row may lack its padding; every byte a row reads must exist.
  const std::uint64_t pixelEnd =
      static_cast<std::uint64_t>(info.dataOffset) + stride * static_cast<std::uint64_t>(info.height - 1) + rowBytes;
  if (pixelEnd > file.size()) {
    LogImageError("BMP: pixel data runs past the end of the file (%llu of %zu bytes)",
                  static_cast<unsigned long long>(pixelEnd), file.size());
    return false;
  }

  // Indexed files without a palette become 16-bit colours from their own
  // table, colour 0 transparent.
  std::uint16_t table16[256] = {};
  const bool indexed = info.bits <= 8;
  if (indexed && !palette) {
    const std::uint64_t tableEnd = info.tableOffset + info.tableEntries * 4;
    if (tableEnd > file.size()) {
      LogImageError("BMP: colour table runs past the end of the file");
      return false;
    }
    const std::uint8_t* entry = file.data() + info.tableOffset;
    for (std::size_t i = 0; i < info.tableEntries; ++i, entry += 4)
      table16[i] = MakeColor16(entry[2], entry[1], entry[0]);
    table16[0] &= 0x7FFF;
  }

  // 16-bit files are X1R5G5B5 unless bit fields say otherwise (R5G6B5 mostly).
  Channel16 red(0x7C00), green(0x03E0), blue(0x001F);
  if (info.bits == 16 && bitfields) {
    if (file.size() < kFileHeaderSize + kMinInfoSize + 12) {
      LogImageError("BMP: bit-field masks truncated");
      return false;
    }
    red = Channel16(ReadLe32(file.data() + 54));
    green = Channel16(ReadLe32(file.data() + 58));
    blue = Channel16(ReadLe32(file.data() + 62));
  }
  const std::uint32_t colourMask16 = (red.max << red.shift) | (green.max << green.shift) | (blue.max << blue.shift);

  ImageData decoded;
  decoded.depth = indexed ? (palette ? 8 : 16) : info.bits == 16 ? 16 : 32;
  decoded.width = info.width;
  decoded.height = info.height;
  decoded.pitch = static_cast<std::int32_t>(pitch);
  const int bytesPerPixel = ImageData::BytesPerPixel(decoded.depth);
  decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(decoded.ByteSize());

  const std::size_t padding = static_cast<std::size_t>(decoded.pitch - decoded.width) * bytesPerPixel;
  for (std::int32_t fileRow = 0; fileRow < info.height; ++fileRow) {
    const std::uint8_t* src = file.data() + info.dataOffset + stride * static_cast<std::uint64_t>(fileRow);
    std::uint8_t* dst = decoded.Row(info.topDown ? fileRow : info.height - 1 - fileRow);
    const std::int32_t w = info.width;
    switch (info.bits) {
      case 1:
      case 4:
      case 8: {
        const int bits = info.bits;
        const unsigned mask = (1u << bits) - 1;
        for (std::int32_t x = 0; x < w; ++x) {
          const std::size_t bit = static_cast<std::size_t>(x) * bits;
          // The first pixel of each byte sits in its high bits.
          const unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & mask;
          if (palette)
            dst[x] = static_cast<std::uint8_t>(index);
          else
            detail::StorePixel16(dst + 2 * x, table16[index]);
        }
        break;
      }
      case 16:
        // Black is the colour key of 16-bit files: every other colour is opaque.
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint32_t pixel = ReadLe16(src + 2 * x);
          const std::uint32_t alpha = (pixel & colourMask16) != 0 ? 0x8000 : 0;
          detail::StorePixel16(dst + 2 * x, static_cast<std::uint16_t>(alpha | (red.To5(pixel) << 10) |
                                                                       (green.To5(pixel) << 5) | blue.To5(pixel)));
        }
        break;
      case 24:
        // Pure green is the colour key of 24-bit files.
        for (std::int32_t x = 0; x < w; ++x) {
          const std::uint8_t* px = src + 3 * x;
          const bool key = px[0] == 0 && px[1] == 255 && px[2] == 0;
          detail::StorePixel32(dst + 4 * x, key ? 0u : MakeColor32(px[2], px[1], px[0]));
        }
        break;
      case 32:
        std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        break;
    }
    if (padding) std::memset(dst + static_cast<std::size_t>(w) * bytesPerPixel, 0, padding);
  }
  image = std::move(decoded);
  return true;
}

bool LoadBmpPalette(Palette& palette, std::span<const std::uint8_t> file) {
  if (!HasBmpSignature(file)) return false;
  BmpInfo info;
  if (!ReadBmpInfo(file, info)) return false;
  if (info.bits != 8) {
    LogImageError("BMP palette: the file has %d bits a pixel, not 8", info.bits);
    return false;
  }
  if (info.tableOffset + info.tableEntries * 4 > file.size()) {
    LogImageError("BMP palette: colour table runs past the end of the file");
    return false;
  }
  Palette loaded;
  loaded.kind = palette.kind;
  const std::uint8_t* entry = file.data() + info.tableOffset;
  for (std::size_t i = 0; i < info.tableEntries; ++i, entry += 4) {
    loaded.colors16[i] = MakeColor16(entry[2], entry[1], entry[0]);
    loaded.colors32[i] = MakeColor32(entry[2], entry[1], entry[0]);
  }
  loaded.colors16[0] &= 0x7FFF;
  loaded.colors32[0] &= 0x00FFFFFF;
  palette = loaded;
  return true;
}

}  // namespace QV4
