/*
 * Implements the stateless helpers declared in Types.h: the matrix product, texture format sizing,
 * vertex attribute slots, the default Direct3D state and letterbox placement. FormatPitch and
 * FormatRows build on IsCompressed and FormatUnitSize. A format that FormatUnitSize doesn't know
 * therefore yields a pitch of zero.
 */
#include "platform/host/gpu/Types.h"
#include "platform/host/gpu/State.h"

namespace host::gpu {

// With row vectors, v * (a * b) equals (v * a) * b, so a's transform applies first. Every entry of
// r is overwritten, so its identity start has no effect.
Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += a(i, k) * b(k, j);
      r(i, j) = s;
    }
  return r;
}

bool IsCompressed(uint32_t f) {
  return f == FMT_DXT1 || f == FMT_DXT2 || f == FMT_DXT3 || f == FMT_DXT4 || f == FMT_DXT5;
}

// Compressed formats answer per 4x4 block, not per texel: DXT1 packs 16 texels into 8 bytes and
// the other DXT formats into 16.
uint32_t FormatUnitSize(uint32_t f) {
  switch (f) {
    case FMT_A8R8G8B8:
    case FMT_X8R8G8B8:
    case FMT_A8B8G8R8:
    case FMT_X8B8G8R8:
      return 4;
    case FMT_R5G6B5:
    case FMT_X1R5G5B5:
    case FMT_A1R5G5B5:
    case FMT_A4R4G4B4:
    case FMT_A8L8:
      return 2;
    case FMT_A8:
    case FMT_L8:
      return 1;
    case FMT_DXT1:
      return 8;
    case FMT_DXT2:
    case FMT_DXT3:
    case FMT_DXT4:
    case FMT_DXT5:
      return 16;
    default:
      return 0;
  }
}

uint32_t FormatPitch(uint32_t f, uint32_t width) {
  // Width rounds up to whole blocks. A DXT1 width of 10 texels gives 3 blocks of 8, so 24 bytes;
  // an A8R8G8B8 width of 10 gives 40 bytes.
  if (IsCompressed(f)) return ((width + 3) / 4) * FormatUnitSize(f);
  return width * FormatUnitSize(f);
}

// A DXT height of 10 texels needs 3 block rows; an uncompressed one needs 10 rows.
uint32_t FormatRows(uint32_t f, uint32_t height) { return IsCompressed(f) ? (height + 3) / 4 : height; }

// Slots run 0..15 without overlap: colour takes 4 and 5, and texcoords take 8..15 (TEXCOORD 3
// gives 11). POSITION and POSITIONT share slot 0. BINORMAL, or an index past its usage's range,
// gives -1.
int AttributeLocation(uint8_t usage, uint8_t index) {
  switch (usage) {
    case DECLUSAGE_POSITION:
    case DECLUSAGE_POSITIONT:
      return index == 0 ? 0 : -1;
    case DECLUSAGE_BLENDWEIGHT:
      return index == 0 ? 1 : -1;
    case DECLUSAGE_BLENDINDICES:
      return index == 0 ? 2 : -1;
    case DECLUSAGE_NORMAL:
      return index == 0 ? 3 : -1;
    case DECLUSAGE_COLOR:
      return index < 2 ? 4 + index : -1;
    case DECLUSAGE_PSIZE:
      return index == 0 ? 6 : -1;
    case DECLUSAGE_TANGENT:
      return index == 0 ? 7 : -1;
    case DECLUSAGE_TEXCOORD:
      return index < 8 ? 8 + index : -1;
    default:
      return -1;
  }
}

// Starts from zero-filled arrays, so any state not set here stays 0. Float states hold their bit
// patterns through FloatBits, since Direct3D keeps them in a DWORD.
StateValues StateValues::Defaults(bool autoDepth, uint32_t width, uint32_t height) {
  StateValues s;
  auto& r = s.render;
  r[RS_ZENABLE] = autoDepth ? 1 : 0;
  r[RS_FILLMODE] = FILL_SOLID;
  r[RS_SHADEMODE] = 2;  // Gouraud
  r[RS_ZWRITEENABLE] = 1;
  r[RS_LASTPIXEL] = 1;
  r[RS_SRCBLEND] = BLEND_ONE;
  r[RS_DESTBLEND] = BLEND_ZERO;
  r[RS_CULLMODE] = CULL_CCW;
  r[RS_ZFUNC] = CMP_LESSEQUAL;
  r[RS_ALPHAFUNC] = CMP_ALWAYS;
  r[RS_FOGEND] = FloatBits(1.0f);
  r[RS_FOGDENSITY] = FloatBits(1.0f);
  r[RS_STENCILFAIL] = r[RS_STENCILZFAIL] = r[RS_STENCILPASS] = STENCILOP_KEEP;
  r[RS_STENCILFUNC] = CMP_ALWAYS;
  r[RS_STENCILMASK] = r[RS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  r[RS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  r[RS_CLIPPING] = 1;
  r[RS_LIGHTING] = 1;
  r[RS_COLORVERTEX] = 1;
  r[RS_LOCALVIEWER] = 1;
  r[RS_DIFFUSEMATERIALSOURCE] = 1;
  r[RS_SPECULARMATERIALSOURCE] = 2;
  r[RS_POINTSIZE] = FloatBits(1.0f);
  r[RS_POINTSIZE_MIN] = FloatBits(1.0f);
  r[RS_POINTSIZE_MAX] = FloatBits(64.0f);
  r[RS_MULTISAMPLEANTIALIAS] = 1;
  r[RS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  r[RS_COLORWRITEENABLE] = r[RS_COLORWRITEENABLE1] = r[RS_COLORWRITEENABLE2] = r[RS_COLORWRITEENABLE3] = 0xF;
  r[RS_BLENDOP] = BLENDOP_ADD;
  r[RS_CCW_STENCILFAIL] = r[RS_CCW_STENCILZFAIL] = r[RS_CCW_STENCILPASS] = STENCILOP_KEEP;
  r[RS_CCW_STENCILFUNC] = CMP_ALWAYS;
  r[RS_BLENDFACTOR] = 0xFFFFFFFFu;
  r[RS_SRCBLENDALPHA] = BLEND_ONE;
  r[RS_DESTBLENDALPHA] = BLEND_ZERO;
  r[RS_BLENDOPALPHA] = BLENDOP_ADD;
  for (auto& smp : s.sampler) {
    smp[SAMP_ADDRESSU] = smp[SAMP_ADDRESSV] = smp[SAMP_ADDRESSW] = TADDRESS_WRAP;
    smp[SAMP_MAGFILTER] = smp[SAMP_MINFILTER] = TEXF_POINT;
    smp[SAMP_MIPFILTER] = TEXF_NONE;
    smp[SAMP_MAXANISOTROPY] = 1;
  }
  for (uint32_t i = 0; i < kStageCount; ++i) {
    auto& st = s.stage[i];
    // Only stage 0 is enabled, and it modulates its texture by the current colour. Stage i reads
    // texture coordinate set i.
    st[TSS_COLOROP] = i == 0 ? TOP_MODULATE : TOP_DISABLE;
    st[TSS_COLORARG1] = TA_TEXTURE;
    st[TSS_COLORARG2] = TA_CURRENT;
    st[TSS_ALPHAOP] = i == 0 ? TOP_SELECTARG1 : TOP_DISABLE;
    st[TSS_ALPHAARG1] = TA_TEXTURE;
    st[TSS_ALPHAARG2] = TA_CURRENT;
    st[TSS_TEXCOORDINDEX] = i;
    st[TSS_COLORARG0] = st[TSS_ALPHAARG0] = st[TSS_RESULTARG] = TA_CURRENT;
  }
  s.viewport = Viewport{0, 0, width, height, 0.0f, 1.0f};
  return s;
}

}  // namespace host::gpu

namespace host::gpu {
Rect Letterbox(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH) {
  if (!srcW || !srcH || !dstW || !dstH) return {};
  // Compare dstW/srcW with dstH/srcH without rounding.
  uint32_t w, h;
  // The cross-multiplication is done in 64 bits, so neither rounding nor 32-bit overflow decides
  // the fit. For 640x480 into 1920x1080: 921600 > 691200, so the height is kept and w =
  // 640*1080/480 = 1440, which gives {240, 0, 1680, 1080}.
  if (uint64_t(dstW) * srcH <= uint64_t(dstH) * srcW) {
    w = dstW;
    h = uint32_t(uint64_t(srcH) * dstW / srcW);
  } else {
    h = dstH;
    w = uint32_t(uint64_t(srcW) * dstH / srcH);
  }
  // The fit test guarantees w <= dstW and h <= dstH, so these unsigned differences cannot wrap.
  int32_t x = int32_t((dstW - w) / 2), y = int32_t((dstH - h) / 2);
  return {x, y, x + int32_t(w), y + int32_t(h)};
}
}  // namespace host::gpu
