/*
 * Reads and writes the QVPA palette file. It is a 9-byte header (the magic, a reserved byte, and a
 * little-endian compressed length at offset 5) followed by a zlib stream of 1536 bytes: 256
 * colors16 words, then 256 colors32 words. LoadPalette tries QVPA, BMP and PNG in turn, and logs
 * itself only for files whose magic none of them recognises.
 */
#include "platform/graphics/image/Palette.h"

#include "platform/graphics/image/Bytes.h"
#include "platform/graphics/image/ImageLog.h"

#include <zlib.h>

#include <cstring>

namespace QV4 {

namespace {

constexpr std::size_t kQvpaHeaderSize = 9;
constexpr std::size_t kQvpaTableSize = 256 * 2 + 256 * 4;

}  // namespace

bool LoadQvpaPalette(Palette& palette, std::span<const std::uint8_t> file) {
  using detail::LogImageError;
  if (file.size() < 4 || std::memcmp(file.data(), "QVPA", 4) != 0) return false;
  if (file.size() < kQvpaHeaderSize) {
    LogImageError("QVPA: header truncated (%zu bytes)", file.size());
    return false;
  }
  const std::uint32_t compressed = detail::ReadLe32(file.data() + 5);
  // file.size() is at least 9 here, so the subtraction cannot wrap. The claimed length must fit
  // within the bytes after the header, and any bytes beyond it are ignored.
  if (compressed > file.size() - kQvpaHeaderSize) {
    LogImageError("QVPA: compressed table truncated (%u bytes claimed, %zu present)", compressed,
                  file.size() - kQvpaHeaderSize);
    return false;
  }
  // A table that does not inflate whole is refused rather than taken half
  // filled: the palette's colours would otherwise be whatever was there.
  std::uint8_t table[kQvpaTableSize];
  uLongf produced = sizeof table;
  const int result = uncompress(table, &produced, file.data() + kQvpaHeaderSize, compressed);
  if (result != Z_OK || produced != sizeof table) {
    LogImageError("QVPA: colour table inflates to %s (expected %zu bytes)",
                  result == Z_OK ? "the wrong size" : zError(result), kQvpaTableSize);
    return false;
  }
  // The palette is written only after the whole table has inflated, so a refused file leaves it as
  // it was.
  for (int i = 0; i < 256; ++i) palette.colors16[i] = detail::ReadLe16(table + 2 * i);
  for (int i = 0; i < 256; ++i) palette.colors32[i] = detail::ReadLe32(table + 512 + 4 * i);
  return true;
}

bool LoadPalette(Palette& palette, std::span<const std::uint8_t> file) {
  if (LoadQvpaPalette(palette, file) || LoadBmpPalette(palette, file) || LoadPngPalette(palette, file)) return true;
  // A file of a known format has already said what is wrong with it.
  const bool knownMagic =
      (file.size() >= 4 && (std::memcmp(file.data(), "QVPA", 4) == 0 || std::memcmp(file.data(), "\x89PNG", 4) == 0)) ||
      (file.size() >= 2 && file[0] == 'B' && file[1] == 'M');
  if (!knownMagic) detail::LogImageError("not a QVPA, BMP or PNG palette (%zu bytes)", file.size());
  return false;
}

std::vector<std::uint8_t> EncodeQvpaPalette(const Palette& palette) {
  std::uint8_t table[kQvpaTableSize];
  for (int i = 0; i < 256; ++i) detail::WriteLe16(table + 2 * i, palette.colors16[i]);
  for (int i = 0; i < 256; ++i) detail::WriteLe32(table + 512 + 4 * i, palette.colors32[i]);
  // bound starts as the worst-case compressed size, and compress overwrites it with the real
  // length. That length sets both the final vector size and the header's length field. A failed
  // compress returns an empty vector.
  uLongf bound = compressBound(sizeof table);
  std::vector<std::uint8_t> out(kQvpaHeaderSize + bound);
  if (compress(out.data() + kQvpaHeaderSize, &bound, table, sizeof table) != Z_OK) return {};
  out.resize(kQvpaHeaderSize + bound);
  std::memcpy(out.data(), "QVPA", 4);
  out[4] = 0;
  detail::WriteLe32(out.data() + 5, static_cast<std::uint32_t>(bound));
  return out;
}

}  // namespace QV4
