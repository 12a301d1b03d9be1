#pragma once
// Pictures of textures and of the back buffer, as A8R8G8B8 pixels or JPEG files
// (screenshots). Render targets and the back buffer are read back from the GPU,
// which waits for the device's GPU thread to reach the read; other textures are
// read from their CPU copy.
#include "platform/host/gpu/Device.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace QV4 {

// Level 0 of a texture as A8R8G8B8 bytes (B, G, R, A in memory), row 0 on top.
// Formats without alpha read as opaque. False for no texture or a format that
// cannot be converted.
bool ReadTexturePixels(host::gpu::Device& device, const std::shared_ptr<host::gpu::Texture>& texture,
                       std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height);

// Writes level 0 of a texture as a JPEG file; alpha is dropped. A failure leaves no file.
bool SaveTextureToJpeg(const char* path, host::gpu::Device& device, const std::shared_ptr<host::gpu::Texture>& texture);
// Writes the back buffer as it stands (the frame drawn so far) as a JPEG file.
bool SaveBackBufferToJpeg(const char* path, host::gpu::Device& device);

}  // namespace QV4
