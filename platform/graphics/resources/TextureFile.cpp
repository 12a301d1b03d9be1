/*
 * Reads level 0 of a texture into packed B, G, R, A bytes, and writes such pixels, or the device's
 * back buffer, as a JPEG file. Render targets are read back through the device's render-target
 * read. Other textures are locked read-only and then either block-decoded or converted row by row
 * through ConvertRow. SavePixels wraps the bytes as a BGRA view with a pitch of four bytes per
 * pixel and passes the resolved disk path to the JPEG writer. Both save functions fill a local
 * pixel vector completely before anything is written.
 */
#include "platform/graphics/resources/TextureFile.h"

#include "platform/files/DiskPath.h"
#include "platform/host/gpu/Dxt.h"
#include "platform/host/image/JpegWriter.h"

#include <cstring>

namespace QV4 {

using namespace host::gpu;

namespace {

// Widens 5 bits to 8 by copying the top bits into the low ones, so the full range is kept: 31
// gives 248 | 7 = 255, and 0 stays 0.
uint8_t Expand5(uint32_t v) { return uint8_t((v << 3) | (v >> 2)); }
// Widens 4 bits by repeating the nibble: 15 gives 240 | 15 = 255, and 8 gives 136.
uint8_t Expand4(uint32_t v) { return uint8_t((v << 4) | v); }

// One row of texels of an uncompressed format to B, G, R, A bytes.
bool ConvertRow(uint32_t format, const uint8_t* in, uint32_t width, uint8_t* out) {
  // out always steps four bytes per texel; in is indexed by x times the source texel size, which
  // is 4 or 2 bytes.
  for (uint32_t x = 0; x < width; ++x, out += 4) {
    uint32_t v;
    switch (format) {
      case FMT_A8R8G8B8:
        std::memcpy(out, in + x * 4, 4);
        break;
      case FMT_X8R8G8B8:
        // Only B, G and R are copied, because the X byte carries no alpha, so the texel is made
        // opaque.
        std::memcpy(out, in + x * 4, 3);
        out[3] = 255;
        break;
      case FMT_A1R5G5B5:
      case FMT_X1R5G5B5:
        // 16-bit texels are little-endian. Blue is in bits 0-4, green in 5-9, red in 10-14 and
        // alpha in bit 15.
        v = uint32_t(in[x * 2]) | uint32_t(in[x * 2 + 1]) << 8;
        out[0] = Expand5(v & 31);
        out[1] = Expand5((v >> 5) & 31);
        out[2] = Expand5((v >> 10) & 31);
        // Example: 0x7C00 gives red 255, green 0 and blue 0, with alpha 0 because bit 15 is clear;
        // the same value read as X1R5G5B5 is opaque.
        out[3] = format == FMT_X1R5G5B5 || (v & 0x8000) ? 255 : 0;
        break;
      case FMT_R5G6B5:
        v = uint32_t(in[x * 2]) | uint32_t(in[x * 2 + 1]) << 8;
        out[0] = Expand5(v & 31);
        // Green has 6 bits, so it is shifted left by 2 and its top two bits fill the gap: 63 gives
        // 252 | 3 = 255.
        out[1] = uint8_t((((v >> 5) & 63) << 2) | (((v >> 5) & 63) >> 4));
        out[2] = Expand5((v >> 11) & 31);
        out[3] = 255;
        break;
      case FMT_A4R4G4B4:
        v = uint32_t(in[x * 2]) | uint32_t(in[x * 2 + 1]) << 8;
        out[0] = Expand4(v & 15);
        out[1] = Expand4((v >> 4) & 15);
        out[2] = Expand4((v >> 8) & 15);
        out[3] = Expand4((v >> 12) & 15);
        break;
      default:
        // Any other format stops the conversion, and the caller then discards the whole image.
        return false;
    }
  }
  return true;
}

}  // namespace

bool ReadTexturePixels(Device& device, const std::shared_ptr<Texture>& texture, std::vector<uint8_t>& pixels,
                       uint32_t& width, uint32_t& height) {
  if (!texture) return false;
  // The device fills pixels, width and height itself on this path.
  if (texture->IsRenderTarget())
    return device.GetRenderTargetData(Surface::OfTexture(texture), &pixels, &width, &height) == kOk;

  const uint32_t format = texture->Format();
  const uint32_t w = texture->Width(0), h = texture->Height(0);
  LockedRect locked;
  // If the lock fails, the outputs are left untouched.
  if (texture->LockRect(0, &locked, nullptr, LOCK_READONLY) != kOk) return false;
  std::vector<uint8_t> out(size_t(w) * h * 4);
  bool ok = true;
  if (IsCompressed(format)) {
    // The compressed data is decoded in one call, using the stored row count that FormatRows
    // reports for height h.
    DecodeDxt(format, locked.bits, w, FormatRows(format, h), h, out.data());
  } else {
    // Every row has the same format, so an unsupported format fails at row 0. Source rows are
    // pitch bytes apart; output rows are w * 4 bytes apart.
    for (uint32_t y = 0; y < h && ok; ++y)
      ok = ConvertRow(format, locked.bits + size_t(y) * locked.pitch, w, out.data() + size_t(y) * w * 4);
  }
  // The unlock comes before the ok check, so the failure path also releases the level.
  texture->UnlockRect(0);
  if (!ok) return false;
  // The outputs change only on success.
  pixels = std::move(out);
  width = w;
  height = h;
  return true;
}

namespace {

bool SavePixels(const char* path, const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  // A null path or an empty image fails before the JPEG writer is called.
  if (!path || width == 0 || height == 0) return false;
  host::PixelView view;
  view.pixels = pixels.data();
  view.width = int(width);
  view.height = int(height);
  view.pitch = std::ptrdiff_t(width) * 4;
  view.order = host::PixelOrder::Bgra;
  return host::SaveJpegFile(ResolveDiskPath(path).c_str(), view);
}

}  // namespace

bool SaveTextureToJpeg(const char* path, Device& device, const std::shared_ptr<Texture>& texture) {
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  // Because of the short-circuit, the file is written only after a complete read.
  return ReadTexturePixels(device, texture, pixels, w, h) && SavePixels(path, pixels, w, h);
}

bool SaveBackBufferToJpeg(const char* path, Device& device) {
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  // The back buffer goes through the same render-target read as render-target textures.
  return device.GetRenderTargetData(device.GetBackBuffer(), &pixels, &w, &h) == kOk && SavePixels(path, pixels, w, h);
}

}  // namespace QV4
