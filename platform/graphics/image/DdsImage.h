#pragma once

#include "platform/graphics/image/ImageData.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace QV4 {

// Block-compressed formats a DDS file may hold. The values are the FourCC
// codes the files carry, which are also the texture format numbers.
enum class DxtFormat : std::uint32_t {
  Dxt1 = 0x31545844,  // "DXT1"
  Dxt2 = 0x32545844,
  Dxt3 = 0x33545844,
  Dxt4 = 0x34545844,
  Dxt5 = 0x35545844,
};

// A DDS texture kept compressed: what a device that takes compressed
// textures uploads as it is, and what DecodeDdsLevel turns into pixels for
// one that does not.
struct DdsImage {
  struct Level {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t offset = 0;  // into blocks
    std::size_t size = 0;
  };

  DxtFormat format = DxtFormat::Dxt1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Level> levels;         // level 0 first; at least one after a load
  std::vector<std::uint8_t> blocks;  // every level's blocks, back to back

  std::span<const std::uint8_t> LevelBlocks(std::size_t level) const {
    return {blocks.data() + levels[level].offset, levels[level].size};
  }
};

// 8 bytes a 4 x 4 block for DXT1, 16 for the others.
std::size_t DxtBlockBytes(DxtFormat format);

// Reads a DDS file of DXT1 to DXT5. Refused (false, logged): a wrong magic
// (silently), a header not of 124 bytes, a cube map, any pixel format but the
// five DXT codes, a size of 0 or beyond kMaxImageSide, and a file whose level
// 0 blocks are not all present. Mip levels are kept while their blocks are
// present.
bool LoadDdsImage(DdsImage& image, std::span<const std::uint8_t> file);

// Decodes one 4 x 4 block into A8R8G8B8 texels, rows top to bottom.
// DXT2 and DXT4 decode like DXT3 and DXT5: their colours stay premultiplied,
// as the texture unit would sample them.
void DecodeDxtBlock(DxtFormat format, const std::uint8_t* block, std::uint32_t texels[16]);

// Decodes one level to a 32-bit image (pitch = width). False when the level
// does not exist.
bool DecodeDdsLevel(const DdsImage& dds, std::size_t level, ImageData& image);

}  // namespace QV4
