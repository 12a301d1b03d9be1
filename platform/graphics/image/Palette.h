#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace QV4 {

// Colour table for 8-bit images, owned by the caller (usually on its stack).
// kind is chosen by the caller and never touched by a loader: 16 means
// textures made with this palette are A1R5G5B5 and take colors16, anything
// else means A8R8G8B8 and colors32.
struct Palette {
  std::uint8_t kind = 0;
  std::uint16_t colors16[256] = {};  // A1R5G5B5
  std::uint32_t colors32[256] = {};  // A8R8G8B8
};

// Each loader fills both tables from one file format and returns true, or
// returns false and leaves the palette as it was. A wrong magic is a silent
// false (the next format is tried); a corrupt file of the right format is
// logged.
bool LoadQvpaPalette(Palette& palette, std::span<const std::uint8_t> file);
bool LoadBmpPalette(Palette& palette, std::span<const std::uint8_t> file);
bool LoadPngPalette(Palette& palette, std::span<const std::uint8_t> file);

// The palette chain: QVPA, then the colour table of an 8-bit BMP, then the
// PLTE/tRNS chunks of a PNG. True as soon as one succeeds.
bool LoadPalette(Palette& palette, std::span<const std::uint8_t> file);

// The engine's own palette file: "QVPA", a reserved byte, the compressed
// length and a zlib stream of colors16 then colors32 (little-endian).
std::vector<std::uint8_t> EncodeQvpaPalette(const Palette& palette);

// Opaque colours from 8-bit channels, as every palette and colour-table
// conversion makes them.
constexpr std::uint16_t MakeColor16(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return static_cast<std::uint16_t>(0x8000 | ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
}
constexpr std::uint32_t MakeColor32(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  return 0xFF000000u | (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(green) << 8) | blue;
}

}  // namespace QV4
