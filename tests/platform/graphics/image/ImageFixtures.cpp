#include "tests/platform/graphics/image/ImageFixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <stdexcept>

namespace QV4::test {

namespace {

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void WriteToBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// Only trivial locals here: libpng longjmps back on a writer error.
bool WritePngRows(png_structp png, png_infop info, const PngDesc& desc, Bytes& out, png_bytepp rows, png_colorp palette,
                  int paletteSize, png_color_16p trnsColour) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &out, WriteToBytes, FlushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(desc.width), static_cast<png_uint_32>(desc.height), desc.bitDepth,
               desc.colorType, desc.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (paletteSize > 0) png_set_PLTE(png, info, palette, paletteSize);
  if (!desc.trnsAlpha.empty())
    png_set_tRNS(png, info, desc.trnsAlpha.data(), static_cast<int>(desc.trnsAlpha.size()), nullptr);
  if (desc.hasTrnsColour) png_set_tRNS(png, info, nullptr, 0, trnsColour);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Bytes Le16(std::uint16_t v) {
  Bytes out;
  Put16(out, v);
  return out;
}

Bytes Le32(std::uint32_t v) {
  Bytes out;
  Put32(out, v);
  return out;
}

Bytes WriteBmp(const BmpDesc& desc) {
  const std::size_t stride = (static_cast<std::size_t>(desc.bits) * desc.width + 31) / 32 * 4;
  const bool masks = desc.compression == 3 && desc.infoSize == 40;
  const std::uint32_t dataOffset =
      static_cast<std::uint32_t>(14 + desc.infoSize + (masks ? 12 : 0) + desc.colourTable.size() * 4);
  Bytes out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<std::uint32_t>(dataOffset + stride * desc.height));
  Put32(out, 0);
  Put32(out, dataOffset);
  Put32(out, desc.infoSize);
  Put32(out, static_cast<std::uint32_t>(desc.width));
  Put32(out, static_cast<std::uint32_t>(desc.topDown ? -desc.height : desc.height));
  Put16(out, 1);
  Put16(out, static_cast<std::uint16_t>(desc.bits));
  Put32(out, desc.compression);
  Put32(out, static_cast<std::uint32_t>(stride * desc.height));
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, desc.colorsUsed);
  Put32(out, 0);
  // V4/V5 headers carry the masks first, then fields the decoder ignores.
  for (std::uint32_t i = 40; i < desc.infoSize; i += 4)
    Put32(out, desc.compression == 3 && i < 52 ? desc.masks[(i - 40) / 4] : 0);
  if (masks)
    for (std::uint32_t mask : desc.masks) Put32(out, mask);
  for (std::uint32_t entry : desc.colourTable) Put32(out, entry);
  if (desc.rows.size() != static_cast<std::size_t>(desc.height)) throw std::logic_error("BmpDesc: one row a line");
  for (int i = 0; i < desc.height; ++i) {
    const Bytes& row = desc.rows[desc.topDown ? i : desc.height - 1 - i];
    Bytes padded(stride, 0);
    std::memcpy(padded.data(), row.data(), std::min(row.size(), stride));
    out.insert(out.end(), padded.begin(), padded.end());
  }
  return out;
}

Bytes WriteDds(const DdsDesc& desc) {
  Bytes out = {'D', 'D', 'S', ' '};
  Put32(out, desc.headerSize);
  Put32(out, 0x1007 | (desc.mipCount ? 0x20000u : 0u));  // caps, height, width, pixel format
  Put32(out, desc.height);
  Put32(out, desc.width);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, desc.mipCount);
  for (int i = 0; i < 11; ++i) Put32(out, 0);
  Put32(out, 32);   // pixel format size
  Put32(out, 0x4);  // four-CC flag
  Put32(out, desc.fourCc);
  for (int i = 0; i < 5; ++i) Put32(out, 0);
  Put32(out, 0x1000);  // texture caps
  Put32(out, desc.caps2);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  out.insert(out.end(), desc.blocks.begin(), desc.blocks.end());
  return out;
}

Bytes WritePng(const PngDesc& desc) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) throw std::runtime_error("WritePng: libpng");
  std::vector<png_bytep> rows;
  for (const Bytes& row : desc.rows) rows.push_back(const_cast<png_bytep>(row.data()));
  std::vector<png_color> palette;
  for (std::size_t i = 0; i + 2 < desc.paletteRgb.size(); i += 3)
    palette.push_back({desc.paletteRgb[i], desc.paletteRgb[i + 1], desc.paletteRgb[i + 2]});
  png_color_16 colour{};
  colour.red = desc.trnsRed;
  colour.green = desc.trnsGreen;
  colour.blue = desc.trnsBlue;
  colour.gray = desc.trnsGrey;
  Bytes out;
  const bool ok =
      WritePngRows(png, info, desc, out, rows.data(), palette.data(), static_cast<int>(palette.size()), &colour);
  png_destroy_write_struct(&png, &info);
  if (!ok) throw std::runtime_error("WritePng: libpng refused the description");
  return out;
}

void SetPngSize(Bytes& png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
  PutBe32(png.data() + 16, width);
  PutBe32(png.data() + 20, height);
  const uLong crc = crc32(0, png.data() + 12, 4 + 13);
  PutBe32(png.data() + 29, static_cast<std::uint32_t>(crc));
}

}  // namespace QV4::test
