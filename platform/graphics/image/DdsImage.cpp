/*
 * Parses DDS files holding DXT1 to DXT5 into a DdsImage that keeps the blocks compressed, and
 * decodes any one kept level into a 32-bit ImageData. LoadDdsImage checks the 124-byte header,
 * then walks the mip chain with LevelSize. It records each level's offset and size inside one
 * buffer that holds all the kept levels back to back. DecodeDdsLevel reads exactly one level's
 * blocks in stored order through those records. DecodeDxtBlock decodes the alpha half of DXT2 to
 * DXT5 blocks, and DecodeColourBlock expands the colour half that all five formats share through a
 * four-entry palette.
 */
#include "platform/graphics/image/DdsImage.h"

#include "platform/graphics/image/Bytes.h"
#include "platform/graphics/image/ImageLog.h"

#include <algorithm>
#include <cstring>

namespace QV4 {

namespace {

using detail::LogImageError;
using detail::ReadLe16;
using detail::ReadLe32;

// File offsets: the magic, then a 124-byte header whose pixel format sits at
// header offset 72, then the blocks.
constexpr std::size_t kHeaderSizeField = 4;
constexpr std::size_t kFlagsField = 8;
constexpr std::size_t kHeightField = 12;
constexpr std::size_t kWidthField = 16;
constexpr std::size_t kMipCountField = 28;
constexpr std::size_t kFourCcField = 84;
constexpr std::size_t kCaps2Field = 112;
constexpr std::size_t kDataOffset = 128;
constexpr std::uint32_t kHeaderSize = 124;
constexpr std::uint32_t kFlagMipCount = 0x20000;
constexpr std::uint32_t kCaps2CubeMap = 0x200;

// Only the five DXT codes are listed, so any other FourCC falls out of the switch to false.
// LoadDdsImage relies on this to refuse other pixel formats before it casts the value to
// DxtFormat.
bool IsDxt(std::uint32_t fourCc) {
  switch (static_cast<DxtFormat>(fourCc)) {
    case DxtFormat::Dxt1:
    case DxtFormat::Dxt2:
    case DxtFormat::Dxt3:
    case DxtFormat::Dxt4:
    case DxtFormat::Dxt5:
      return true;
  }
  return false;
}

// Counts 4 x 4 blocks, rounding partial blocks up and never going below one. A 5 x 2 level needs 2
// x 1 blocks, which is 16 bytes for DXT1 and 32 for DXT5.
std::uint64_t LevelSize(DxtFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t across = std::max<std::uint32_t>(1, (width + 3) / 4);
  const std::uint64_t down = std::max<std::uint32_t>(1, (height + 3) / 4);
  return across * down * DxtBlockBytes(format);
}

// Widens 5- and 6-bit channels to 8 bits by repeating the top bits in the low ones, so the ends
// map to 0 and 255. A 5-bit 31 becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132, and a 6-bit 63
// becomes 252 | 3 = 255.
std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

// The colour half of every block: two R5G6B5 end points and 2-bit indices.
// Only DXT1 has the three-colour mode with transparent black, chosen when the
// first end point is not above the second.
void DecodeColourBlock(const std::uint8_t* block, bool allowThreeColour, std::uint32_t texels[16]) {
  const std::uint32_t c0 = ReadLe16(block);
  const std::uint32_t c1 = ReadLe16(block + 2);
  std::uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  r[0] = Expand5(c0 >> 11), g[0] = Expand6((c0 >> 5) & 63), b[0] = Expand5(c0 & 31);
  r[1] = Expand5(c1 >> 11), g[1] = Expand6((c1 >> 5) & 63), b[1] = Expand5(c1 & 31);
  // DXT2 to DXT5 pass allowThreeColour as false, so their colour half always uses the four-colour
  // mode, whatever the order of the end points.
  if (c0 > c1 || !allowThreeColour) {
    r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3, b[2] = (2 * b[0] + b[1]) / 3;
    r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3, b[3] = (b[0] + 2 * b[1]) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = a[3] = 0;
  }
  std::uint32_t palette[4];
  // Packs each entry as A8R8G8B8. Texel i's two index bits sit at bit 2i of the little-endian
  // word, with texel 0 lowest.
  for (int i = 0; i < 4; ++i) palette[i] = (a[i] << 24) | (r[i] << 16) | (g[i] << 8) | b[i];
  const std::uint32_t indices = ReadLe32(block + 4);
  for (int i = 0; i < 16; ++i) texels[i] = palette[(indices >> (2 * i)) & 3];
}

void SetAlpha(std::uint32_t& texel, std::uint32_t alpha) { texel = (texel & 0x00FFFFFF) | (alpha << 24); }

}  // namespace

std::size_t DxtBlockBytes(DxtFormat format) { return format == DxtFormat::Dxt1 ? 8 : 16; }

void DecodeDxtBlock(DxtFormat format, const std::uint8_t* block, std::uint32_t texels[16]) {
  switch (format) {
    case DxtFormat::Dxt1:
      DecodeColourBlock(block, true, texels);
      return;
    case DxtFormat::Dxt2:
    case DxtFormat::Dxt3:
      // Explicit 4-bit alpha, texel 0 in the low nibble.
      DecodeColourBlock(block + 8, false, texels);
      // Texel i's nibble is in byte i/2, the low nibble for even i. Multiplying by 17 spreads
      // 0..15 evenly over 0..255, since 15 * 17 = 255.
      for (int i = 0; i < 16; ++i) SetAlpha(texels[i], ((block[i / 2] >> (4 * (i & 1))) & 15) * 17);
      return;
    case DxtFormat::Dxt4:
    case DxtFormat::Dxt5: {
      // Two alpha end points and 3-bit indices into eight values; with the
      // first not above the second, six steps plus 0 and 255.
      DecodeColourBlock(block + 8, false, texels);
      const std::uint32_t a0 = block[0], a1 = block[1];
      std::uint32_t alpha[8] = {a0, a1};
      if (a0 > a1) {
        // Entries 2 to 7 step from a0 towards a1 in sevenths. With a0 = 255 and a1 = 0, entry 2 is
        // 6 * 255 / 7 = 218 and entry 7 is 255 / 7 = 36.
        for (std::uint32_t i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
      } else {
        for (std::uint32_t i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
      }
      std::uint64_t bits = 0;
      // The six index bytes form a 48-bit little-endian field, three bits a texel, with texel 0
      // lowest.
      for (int i = 0; i < 6; ++i) bits |= std::uint64_t{block[2 + i]} << (8 * i);
      for (int i = 0; i < 16; ++i) SetAlpha(texels[i], alpha[(bits >> (3 * i)) & 7]);
      return;
    }
  }
}

bool LoadDdsImage(DdsImage& image, std::span<const std::uint8_t> file) {
  if (file.size() < 4 || std::memcmp(file.data(), "DDS ", 4) != 0) return false;
  // At least kDataOffset bytes means every header field read below lies inside the file.
  if (file.size() < kDataOffset) {
    LogImageError("DDS: header truncated (%zu bytes)", file.size());
    return false;
  }
  const std::uint8_t* p = file.data();
  if (ReadLe32(p + kHeaderSizeField) != kHeaderSize) {
    LogImageError("DDS: header size %u is not 124", ReadLe32(p + kHeaderSizeField));
    return false;
  }
  if (ReadLe32(p + kCaps2Field) & kCaps2CubeMap) {
    LogImageError("DDS: cube maps are not supported");
    return false;
  }
  const std::uint32_t fourCc = ReadLe32(p + kFourCcField);
  if (!IsDxt(fourCc)) {
    LogImageError("DDS: pixel format 0x%08X is not DXT1 to DXT5", fourCc);
    return false;
  }
  const std::uint32_t width = ReadLe32(p + kWidthField);
  const std::uint32_t height = ReadLe32(p + kHeightField);
  if (width < 1 || height < 1 || width > std::uint32_t{kMaxImageSide} || height > std::uint32_t{kMaxImageSide}) {
    LogImageError("DDS: bad size %u x %u", width, height);
    return false;
  }
  const auto format = static_cast<DxtFormat>(fourCc);

  // possibleLevels counts halvings of the larger side down to 1 inclusive, so a 256 x 64 image
  // gives 9 levels (256, 128, ..., 1). The file's mip count is honoured only when its flag is set,
  // and it is clamped into 1..possibleLevels, so a count of 0 or 1000 cannot ask for levels that
  // cannot exist.
  std::uint32_t possibleLevels = 1;
  while ((std::max(width, height) >> possibleLevels) != 0) ++possibleLevels;
  std::uint32_t wantedLevels = 1;
  if (ReadLe32(p + kFlagsField) & kFlagMipCount)
    wantedLevels = std::clamp<std::uint32_t>(ReadLe32(p + kMipCountField), 1, possibleLevels);

  DdsImage loaded;
  loaded.format = format;
  loaded.width = width;
  loaded.height = height;
  // offset only grows by sizes that already fitted into available, so available - offset never
  // wraps.
  const std::size_t available = file.size() - kDataOffset;
  std::size_t offset = 0;
  for (std::uint32_t level = 0; level < wantedLevels; ++level) {
    // Each side halves per level and stops at 1, so level 2 of an 8 x 2 image is 2 x 1.
    const std::uint32_t w = std::max<std::uint32_t>(1, width >> level);
    const std::uint32_t h = std::max<std::uint32_t>(1, height >> level);
    const std::uint64_t size = LevelSize(format, w, h);
    if (size > available - offset) {
      if (level == 0) {
        LogImageError("DDS: %u x %u blocks need %llu bytes, the file holds %zu", w, h,
                      static_cast<unsigned long long>(size), available);
        return false;
      }
      break;  // a short mip chain keeps the levels that are whole
    }
    loaded.levels.push_back({w, h, offset, static_cast<std::size_t>(size)});
    offset += static_cast<std::size_t>(size);
  }
  // Only the kept levels' bytes are copied, so trailing data in the file is dropped. The caller's
  // image is replaced only on success.
  loaded.blocks.assign(p + kDataOffset, p + kDataOffset + offset);
  image = std::move(loaded);
  return true;
}

// Relies on LoadDdsImage having checked that all of the level's blocks are present. Walks them one
// row of blocks at a time in stored order, and replaces image only once the whole level is
// decoded.
bool DecodeDdsLevel(const DdsImage& dds, std::size_t level, ImageData& image) {
  if (level >= dds.levels.size()) return false;
  const DdsImage::Level& info = dds.levels[level];
  ImageData decoded;
  decoded.depth = 32;
  decoded.width = static_cast<std::int32_t>(info.width);
  decoded.height = static_cast<std::int32_t>(info.height);
  decoded.pitch = decoded.width;
  decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(decoded.ByteSize());

  const std::size_t blockBytes = DxtBlockBytes(dds.format);
  // across rounds partial blocks up the same way LevelSize does, so block advances exactly over
  // this level's bytes.
  const std::uint32_t across = std::max<std::uint32_t>(1, (info.width + 3) / 4);
  const std::uint8_t* block = dds.blocks.data() + info.offset;
  std::uint32_t texels[16];
  for (std::uint32_t by = 0; by < info.height; by += 4) {
    for (std::uint32_t bx = 0; bx < across * 4; bx += 4, block += blockBytes) {
      DecodeDxtBlock(dds.format, block, texels);
      // Blocks on the right and bottom edges may hang over the image.
      for (std::uint32_t y = 0; y < 4 && by + y < info.height; ++y) {
        std::uint8_t* row = decoded.Row(static_cast<std::int32_t>(by + y));
        for (std::uint32_t x = 0; x < 4 && bx + x < info.width; ++x)
          detail::StorePixel32(row + 4 * (bx + x), texels[4 * y + x]);
      }
    }
  }
  image = std::move(decoded);
  return true;
}

}  // namespace QV4
