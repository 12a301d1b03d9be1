#pragma once
// Decoding of DXT1-5 blocks to A8R8G8B8 texels (B, G, R, A bytes in memory).
#include <cstdint>

namespace host::gpu {

// Decodes `blockRows` rows of blocks of a `width`-texel-wide image into `out`
// (pitch width * 4, 4 * blockRows rows, clipped to `maxRows`).
void DecodeDxt(uint32_t format, const uint8_t* blocks, uint32_t width, uint32_t blockRows, uint32_t maxRows,
               uint8_t* out);

}  // namespace host::gpu
