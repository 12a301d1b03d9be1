#pragma once

// Small writers for the image formats the decoders read, so every fixture is
// made in the test that uses it.

#include "platform/graphics/image/DdsImage.h"

#include <cstdint>
#include <vector>

namespace QV4::test {

using Bytes = std::vector<std::uint8_t>;

struct BmpDesc {
  int bits = 24;
  int width = 1;
  int height = 1;
  bool topDown = false;
  // Row bytes top row first, packed as the file stores them but without
  // the row padding (the writer adds it).
  std::vector<Bytes> rows;
  std::vector<std::uint32_t> colourTable;  // B, G, R, 0 as a little-endian word
  std::uint32_t compression = 0;
  std::uint32_t masks[3] = {};  // written when compression is 3
  std::uint32_t infoSize = 40;
  std::uint32_t colorsUsed = 0;
};
Bytes WriteBmp(const BmpDesc& desc);

struct DdsDesc {
  std::uint32_t fourCc = static_cast<std::uint32_t>(DxtFormat::Dxt1);
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint32_t mipCount = 0;  // 0: no mip-count flag
  std::uint32_t caps2 = 0;
  std::uint32_t headerSize = 124;
  Bytes blocks;
};
Bytes WriteDds(const DdsDesc& desc);

struct PngDesc {
  int colorType = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
  int bitDepth = 8;
  int width = 1;
  int height = 1;
  bool interlaced = false;
  std::vector<Bytes> rows;               // raw PNG row bytes, top row first
  std::vector<std::uint8_t> paletteRgb;  // 3 bytes an entry
  std::vector<std::uint8_t> trnsAlpha;   // palette images
  bool hasTrnsColour = false;            // RGB and grey images
  std::uint16_t trnsRed = 0, trnsGreen = 0, trnsBlue = 0, trnsGrey = 0;
};
Bytes WritePng(const PngDesc& desc);

// Rewrites the IHDR size of a PNG and fixes the chunk's CRC.
void SetPngSize(Bytes& png, std::uint32_t width, std::uint32_t height);

Bytes Le16(std::uint16_t v);
Bytes Le32(std::uint32_t v);

}  // namespace QV4::test
