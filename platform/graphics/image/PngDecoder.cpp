#include "platform/graphics/image/PngDecoder.h"

#include "platform/graphics/image/ImageLog.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// libpng reports errors by longjmp. A longjmp must not cross a frame that
// owns C++ objects, so every libpng call that can fail runs inside one of the
// small functions marked "setjmp frame" below, whose locals are all trivial;
// buffers are owned by the callers and handed in as plain pointers.

namespace QV4 {

namespace {

using detail::LogImageError;

constexpr std::size_t kSignatureSize = 8;

struct PngSource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t position = 0;
  char error[160] = {};
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) png_error(png, "file is truncated");
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Owns the read structures for the life of one decode.
class PngReader {
 public:
  explicit PngReader(std::span<const std::uint8_t> file) {
    source_.data = file.data();
    source_.size = file.size();
    source_.position = kSignatureSize;
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source_, OnPngError, OnPngWarning);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  bool Ready() const { return png_ && info_; }
  png_structp Png() const { return png_; }
  png_infop Info() const { return info_; }
  const char* Error() const { return source_.error[0] ? source_.error : "unknown error"; }

 private:
  PngSource source_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

bool HasPngSignature(std::span<const std::uint8_t> file) {
  return file.size() >= kSignatureSize && png_sig_cmp(file.data(), 0, kSignatureSize) == 0;
}

// Walks the chunk headers up to IEND. libpng allocates (and zero-fills) a
// chunk's whole declared length before reading it, and merely warns when an
// ancillary chunk is too large, so a few bytes declaring a 2 GB text chunk
// would cost 2 GB and seconds before the read fails. A chunk that claims more
// than the file still holds is refused here instead. A file that simply ends
// between chunks is left to libpng, which reports the missing end.
bool ChunksFitInFile(std::span<const std::uint8_t> file) {
  std::size_t at = kSignatureSize;
  while (file.size() - at >= 8) {
    const std::uint8_t* h = file.data() + at;
    const std::uint64_t length = (std::uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    at += 8;
    if (length + 4 > file.size() - at)  // data and CRC
      return false;
    at += std::size_t(length) + 4;
    if (std::memcmp(h + 4, "IEND", 4) == 0) break;
  }
  return true;
}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int interlace = 0;
  bool hasTrns = false;
};

// setjmp frame: reads the chunks before the pixels.
bool ReadHeader(png_structp png, png_infop info, PngHeader& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, png_get_error_ptr(png), ReadFromSource);
  png_set_sig_bytes(png, static_cast<int>(kSignatureSize));
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Checksums would stop a fuzzer at the first mutated byte of every chunk.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
#endif
  png_read_info(png, info);
  png_get_IHDR(png, info, &header.width, &header.height, &header.bitDepth, &header.colorType, &header.interlace,
               nullptr, nullptr);
  header.hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// setjmp frame: asks libpng for one index byte a pixel, or for B, G, R, A
// bytes (A8R8G8B8 words), and reports the row size it will deliver.
bool SetOutputLayout(png_structp png, png_infop info, const PngHeader& header, bool keepIndices, png_size_t& rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (keepIndices) {
    if (header.bitDepth < 8) png_set_packing(png);
  } else {
    const bool grey = (header.colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (header.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (grey && header.bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    // A palette's tRNS gives per-entry alpha; an RGB or grey tRNS is a
    // colour key that becomes alpha 0 exactly on that colour.
    if (header.hasTrns) png_set_tRNS_to_alpha(png);
    if (header.bitDepth == 16) png_set_strip_16(png);
    if (grey) png_set_gray_to_rgb(png);
    if ((header.colorType & PNG_COLOR_MASK_ALPHA) == 0 && !header.hasTrns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
  }
  png_read_update_info(png, info);
  rowBytes = png_get_rowbytes(png, info);
  return true;
}

// setjmp frame: reads every row into the caller's buffer, then the chunks
// after the pixels.
bool ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

struct PaletteChunks {
  png_colorp colors = nullptr;
  int colorCount = 0;
  png_bytep alphas = nullptr;
  int alphaCount = 0;
};

// setjmp frame: the PLTE and tRNS chunks of a palette image.
bool ReadPaletteChunks(png_structp png, png_infop info, PaletteChunks& chunks) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (!png_get_PLTE(png, info, &chunks.colors, &chunks.colorCount)) chunks.colorCount = 0;
  if (!png_get_tRNS(png, info, &chunks.alphas, &chunks.alphaCount, nullptr)) chunks.alphaCount = 0;
  return true;
}

}  // namespace

bool LoadPngImage(ImageData& image, std::span<const std::uint8_t> file, const Palette* palette) {
  if (!HasPngSignature(file)) return false;
  if (!ChunksFitInFile(file)) {
    LogImageError("PNG: a chunk runs past the end of the file");
    return false;
  }
  PngReader reader(file);
  if (!reader.Ready()) {
    LogImageError("PNG: cannot create the decoder");
    return false;
  }
  PngHeader header;
  if (!ReadHeader(reader.Png(), reader.Info(), header)) {
    LogImageError("PNG: %s", reader.Error());
    return false;
  }
  if (header.interlace != PNG_INTERLACE_NONE) {
    LogImageError("PNG: interlaced images are not supported");
    return false;
  }
  if (header.width < 1 || header.height < 1 || header.width > kMaxImageSide || header.height > kMaxImageSide) {
    LogImageError("PNG: bad size %u x %u", header.width, header.height);
    return false;
  }
  // The filtered rows inflate from what the file holds, and deflate cannot
  // expand more than about 1032:1: a header claiming more is corrupt, and
  // is refused before its pixel buffer is allocated.
  const int channels = header.colorType == PNG_COLOR_TYPE_PALETTE      ? 1
                       : header.colorType == PNG_COLOR_TYPE_GRAY       ? 1
                       : header.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                       : header.colorType == PNG_COLOR_TYPE_RGB        ? 3
                                                                       : 4;
  const std::uint64_t filteredSize =
      std::uint64_t{header.height} *
      (1 + (std::uint64_t{header.width} * static_cast<std::uint64_t>(channels * header.bitDepth) + 7) / 8);
  if (filteredSize > std::uint64_t{file.size()} * 1032 + 1024) {
    LogImageError("PNG: %zu bytes cannot hold %u x %u pixels", file.size(), header.width, header.height);
    return false;
  }

  const bool keepIndices = palette && header.colorType == PNG_COLOR_TYPE_PALETTE;
  // The rows are expanded to 8 or 32 bits a pixel whatever the file stores: a 1-bit picture of
  // 16384 x 16384 compresses to a few kilobytes and decodes to a gigabyte.
  if (!detail::DecodedSizeWithinBound("PNG", header.width, header.height, keepIndices ? 1 : 4)) return false;
  png_size_t rowBytes = 0;
  if (!SetOutputLayout(reader.Png(), reader.Info(), header, keepIndices, rowBytes)) {
    LogImageError("PNG: %s", reader.Error());
    return false;
  }
  ImageData decoded;
  decoded.depth = keepIndices ? 8 : 32;
  decoded.width = static_cast<std::int32_t>(header.width);
  decoded.height = static_cast<std::int32_t>(header.height);
  decoded.pitch = decoded.width;
  const std::size_t stride = static_cast<std::size_t>(decoded.pitch) * ImageData::BytesPerPixel(decoded.depth);
  if (rowBytes != stride) {
    LogImageError("PNG: unexpected row size %zu for %u pixels", static_cast<std::size_t>(rowBytes), header.width);
    return false;
  }
  decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(decoded.ByteSize());
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = decoded.pixels.get() + y * stride;
  if (!ReadRows(reader.Png(), rows.data())) {
    LogImageError("PNG: %s", reader.Error());
    return false;
  }
  image = std::move(decoded);
  return true;
}

bool LoadPngPalette(Palette& palette, std::span<const std::uint8_t> file) {
  if (!HasPngSignature(file)) return false;
  if (!ChunksFitInFile(file)) {
    LogImageError("PNG palette: a chunk runs past the end of the file");
    return false;
  }
  PngReader reader(file);
  if (!reader.Ready()) {
    LogImageError("PNG palette: cannot create the decoder");
    return false;
  }
  PngHeader header;
  if (!ReadHeader(reader.Png(), reader.Info(), header)) {
    LogImageError("PNG palette: %s", reader.Error());
    return false;
  }
  if (header.colorType != PNG_COLOR_TYPE_PALETTE || header.bitDepth != 8) {
    LogImageError("PNG palette: not an 8-bit palette image");
    return false;
  }
  PaletteChunks chunks;
  if (!ReadPaletteChunks(reader.Png(), reader.Info(), chunks)) {
    LogImageError("PNG palette: %s", reader.Error());
    return false;
  }
  // Entries the file does not list keep what they held.
  const int colorCount = chunks.colorCount < 256 ? chunks.colorCount : 256;
  for (int i = 0; i < colorCount; ++i) {
    const png_color& c = chunks.colors[i];
    palette.colors16[i] = MakeColor16(c.red, c.green, c.blue);
    palette.colors32[i] = MakeColor32(c.red, c.green, c.blue);
  }
  const int alphaCount = chunks.alphaCount < 256 ? chunks.alphaCount : 256;
  for (int i = 0; i < alphaCount; ++i) {
    if (chunks.alphas[i] == 0) palette.colors16[i] &= 0x7FFF;
    palette.colors32[i] = (palette.colors32[i] & 0x00FFFFFF) | (std::uint32_t{chunks.alphas[i]} << 24);
  }
  return true;
}

}  // namespace QV4
