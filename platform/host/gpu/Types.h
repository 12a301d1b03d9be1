/*
 * Mirrors Direct3D 9 constants, plain-value structs and small helpers for the device code: result
 * codes, render, sampler and stage state numbers with their value enums, vertex format bits,
 * declaration elements, texture formats, pools and presentation parameters. The state count
 * constants are one past the highest state number, so StateValues can keep each kind of state in
 * an array indexed by the Direct3D number itself. Format sizing, attribute slots and Letterbox are
 * defined in Types.cpp, while VertexCountOf is inline here. The value types use defaulted ==,
 * which the equality of StateValues builds on.
 */
#pragma once
// Direct3D 9's vocabulary for the device stand-in. The numbers are the ones
// Direct3D uses, because scripts and stored files carry them as plain integers.
#include <array>
#include <cstdint>

namespace host::gpu {

using Result = uint32_t;
// Success is 0; every failure code here has its top bit set, as Direct3D HRESULTs do.
inline constexpr Result kOk = 0;
inline constexpr Result kErrDeviceLost = 0x88760868u;
inline constexpr Result kErrDeviceNotReset = 0x88760869u;
inline constexpr Result kErrDriverInternal = 0x88760827u;
inline constexpr Result kErrInvalidCall = 0x8876086Cu;
inline constexpr Result kErrFail = 0x80004005u;

// Row-major 4x4 matrix used with row vectors (v' = v * M), as Direct3D does.
struct Matrix {
  // Initialised to the identity, so a default Matrix, and thus Identity(), is the identity and not
  // all zeros.
  std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Element (r, c) sits at r * 4 + c; with row vectors, row 3 holds the translation.
  float& operator()(int r, int c) { return m[r * 4 + c]; }
  float operator()(int r, int c) const { return m[r * 4 + c]; }
  static Matrix Identity() { return {}; }
  bool operator==(const Matrix&) const = default;
};
Matrix operator*(const Matrix& a, const Matrix& b);

struct Vector4 {
  float x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vector4&) const = default;
};

struct Viewport {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  // A default viewport has zero size but spans the full 0..1 depth range.
  float minZ = 0.0f, maxZ = 1.0f;
  bool operator==(const Viewport&) const = default;
};

// Right and bottom lie one past the last pixel, since Letterbox sets right = left + width.
struct Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Render states (D3DRS_*).
enum RenderState : uint32_t {
  RS_ZENABLE = 7,
  RS_FILLMODE = 8,
  RS_SHADEMODE = 9,
  RS_ZWRITEENABLE = 14,
  RS_ALPHATESTENABLE = 15,
  RS_LASTPIXEL = 16,
  RS_SRCBLEND = 19,
  RS_DESTBLEND = 20,
  RS_CULLMODE = 22,
  RS_ZFUNC = 23,
  RS_ALPHAREF = 24,
  RS_ALPHAFUNC = 25,
  RS_DITHERENABLE = 26,
  RS_ALPHABLENDENABLE = 27,
  RS_FOGENABLE = 28,
  RS_SPECULARENABLE = 29,
  RS_FOGCOLOR = 34,
  RS_FOGTABLEMODE = 35,
  RS_FOGSTART = 36,
  RS_FOGEND = 37,
  RS_FOGDENSITY = 38,
  RS_RANGEFOGENABLE = 48,
  RS_STENCILENABLE = 52,
  RS_STENCILFAIL = 53,
  RS_STENCILZFAIL = 54,
  RS_STENCILPASS = 55,
  RS_STENCILFUNC = 56,
  RS_STENCILREF = 57,
  RS_STENCILMASK = 58,
  RS_STENCILWRITEMASK = 59,
  RS_TEXTUREFACTOR = 60,
  RS_CLIPPING = 136,
  RS_LIGHTING = 137,
  RS_AMBIENT = 139,
  RS_FOGVERTEXMODE = 140,
  RS_COLORVERTEX = 141,
  RS_LOCALVIEWER = 142,
  RS_NORMALIZENORMALS = 143,
  RS_DIFFUSEMATERIALSOURCE = 145,
  RS_SPECULARMATERIALSOURCE = 146,
  RS_AMBIENTMATERIALSOURCE = 147,
  RS_EMISSIVEMATERIALSOURCE = 148,
  RS_POINTSIZE = 154,
  RS_POINTSIZE_MIN = 155,
  RS_MULTISAMPLEANTIALIAS = 161,
  RS_MULTISAMPLEMASK = 162,
  RS_POINTSIZE_MAX = 166,
  RS_COLORWRITEENABLE = 168,
  RS_BLENDOP = 171,
  RS_SCISSORTESTENABLE = 174,
  RS_SLOPESCALEDEPTHBIAS = 175,
  RS_ANTIALIASEDLINEENABLE = 176,
  RS_TWOSIDEDSTENCILMODE = 185,
  RS_CCW_STENCILFAIL = 186,
  RS_CCW_STENCILZFAIL = 187,
  RS_CCW_STENCILPASS = 188,
  RS_CCW_STENCILFUNC = 189,
  RS_COLORWRITEENABLE1 = 190,
  RS_COLORWRITEENABLE2 = 191,
  RS_COLORWRITEENABLE3 = 192,
  RS_BLENDFACTOR = 193,
  RS_SRGBWRITEENABLE = 194,
  RS_DEPTHBIAS = 195,
  RS_SEPARATEALPHABLENDENABLE = 206,
  RS_SRCBLENDALPHA = 207,
  RS_DESTBLENDALPHA = 208,
  RS_BLENDOPALPHA = 209,
};
// One past the highest render state (209), so render arrays are indexed directly by these numbers;
// most indices in between have no name here.
inline constexpr uint32_t kRenderStateCount = 210;

enum Blend : uint32_t {
  BLEND_ZERO = 1,
  BLEND_ONE = 2,
  BLEND_SRCCOLOR = 3,
  BLEND_INVSRCCOLOR = 4,
  BLEND_SRCALPHA = 5,
  BLEND_INVSRCALPHA = 6,
  BLEND_DESTALPHA = 7,
  BLEND_INVDESTALPHA = 8,
  BLEND_DESTCOLOR = 9,
  BLEND_INVDESTCOLOR = 10,
  BLEND_SRCALPHASAT = 11,
  BLEND_BOTHSRCALPHA = 12,
  BLEND_BOTHINVSRCALPHA = 13,
  BLEND_BLENDFACTOR = 14,
  BLEND_INVBLENDFACTOR = 15,
};
enum BlendOp : uint32_t {
  BLENDOP_ADD = 1,
  BLENDOP_SUBTRACT = 2,
  BLENDOP_REVSUBTRACT = 3,
  BLENDOP_MIN = 4,
  BLENDOP_MAX = 5,
};
enum Cmp : uint32_t {
  CMP_NEVER = 1,
  CMP_LESS = 2,
  CMP_EQUAL = 3,
  CMP_LESSEQUAL = 4,
  CMP_GREATER = 5,
  CMP_NOTEQUAL = 6,
  CMP_GREATEREQUAL = 7,
  CMP_ALWAYS = 8,
};
enum Cull : uint32_t { CULL_NONE = 1, CULL_CW = 2, CULL_CCW = 3 };
// Only KEEP is named: it is the value Defaults puts in all six stencil operation states.
enum StencilOp : uint32_t { STENCILOP_KEEP = 1 };
enum Fill : uint32_t { FILL_POINT = 1, FILL_WIREFRAME = 2, FILL_SOLID = 3 };

// Sampler states (D3DSAMP_*).
enum SamplerState : uint32_t {
  SAMP_ADDRESSU = 1,
  SAMP_ADDRESSV = 2,
  SAMP_ADDRESSW = 3,
  SAMP_BORDERCOLOR = 4,
  SAMP_MAGFILTER = 5,
  SAMP_MINFILTER = 6,
  SAMP_MIPFILTER = 7,
  SAMP_MIPMAPLODBIAS = 8,
  SAMP_MAXMIPLEVEL = 9,
  SAMP_MAXANISOTROPY = 10,
  SAMP_SRGBTEXTURE = 11,
  SAMP_ELEMENTINDEX = 12,
  SAMP_DMAPOFFSET = 13,
};
// One past SAMP_DMAPOFFSET (13), so each sampler's row is indexed directly by SAMP numbers;
// kSamplerCount is how many such rows exist.
inline constexpr uint32_t kSamplerStateCount = 14;
inline constexpr uint32_t kSamplerCount = 8;
// TEXF_NONE is 0, so a zeroed MIPFILTER means no mip filtering.
enum TextureFilter : uint32_t { TEXF_NONE = 0, TEXF_POINT = 1, TEXF_LINEAR = 2, TEXF_ANISOTROPIC = 3 };
enum TextureAddress : uint32_t {
  TADDRESS_WRAP = 1,
  TADDRESS_MIRROR = 2,
  TADDRESS_CLAMP = 3,
  TADDRESS_BORDER = 4,
  TADDRESS_MIRRORONCE = 5,
};

// Texture stage states (D3DTSS_*) and their operations and arguments.
enum StageState : uint32_t {
  TSS_COLOROP = 1,
  TSS_COLORARG1 = 2,
  TSS_COLORARG2 = 3,
  TSS_ALPHAOP = 4,
  TSS_ALPHAARG1 = 5,
  TSS_ALPHAARG2 = 6,
  TSS_TEXCOORDINDEX = 11,
  TSS_TEXTURETRANSFORMFLAGS = 24,
  TSS_COLORARG0 = 26,
  TSS_ALPHAARG0 = 27,
  TSS_RESULTARG = 28,
  TSS_CONSTANT = 32,
};
// One past TSS_CONSTANT (32), so each stage's row is indexed directly by TSS numbers.
inline constexpr uint32_t kStageStateCount = 33;
inline constexpr uint32_t kStageCount = 8;
enum TextureOp : uint32_t {
  TOP_DISABLE = 1,
  TOP_SELECTARG1 = 2,
  TOP_SELECTARG2 = 3,
  TOP_MODULATE = 4,
  TOP_MODULATE2X = 5,
  TOP_MODULATE4X = 6,
  TOP_ADD = 7,
  TOP_ADDSIGNED = 8,
  TOP_ADDSIGNED2X = 9,
  TOP_SUBTRACT = 10,
  TOP_ADDSMOOTH = 11,
};
// Values up to TA_SELECTMASK name a source. TA_COMPLEMENT and TA_ALPHAREPLICATE are bits or'd onto
// such a source, for example TA_TEXTURE | TA_COMPLEMENT.
enum TextureArg : uint32_t {
  TA_DIFFUSE = 0,
  TA_CURRENT = 1,
  TA_TEXTURE = 2,
  TA_TFACTOR = 3,
  TA_SPECULAR = 4,
  TA_TEMP = 5,
  TA_CONSTANT = 6,
  TA_SELECTMASK = 0xF,
  TA_COMPLEMENT = 0x10,
  TA_ALPHAREPLICATE = 0x20,
};

// Transform slots (D3DTS_*).
enum TransformType : uint32_t { TS_VIEW = 2, TS_PROJECTION = 3, TS_WORLD = 256 };

enum PrimitiveType : uint32_t {
  PT_POINTLIST = 1,
  PT_LINELIST = 2,
  PT_LINESTRIP = 3,
  PT_TRIANGLELIST = 4,
  PT_TRIANGLESTRIP = 5,
  PT_TRIANGLEFAN = 6,
};
// Vertices a draw of n primitives consumes; 0 for an unknown type. Inline: every draw
// asks.
inline uint32_t VertexCountOf(uint32_t type, uint32_t n) {
  // Lists take a fixed number of vertices per primitive, while strips and fans share vertices
  // between neighbours, so 4 strip triangles need 6 vertices. The n ? guards keep n = 0 at 0
  // rather than 1 or 2.
  switch (type) {
    case PT_POINTLIST:
      return n;
    case PT_LINELIST:
      return n * 2;
    case PT_LINESTRIP:
      return n ? n + 1 : 0;
    case PT_TRIANGLELIST:
      return n * 3;
    case PT_TRIANGLESTRIP:
    case PT_TRIANGLEFAN:
      return n ? n + 2 : 0;
    default:
      return 0;
  }
}

// Flexible vertex format bits (D3DFVF_*).
enum Fvf : uint32_t {
  // FVF_XYZW shares the 0x002 bit with FVF_XYZ, so only the whole FVF_POSITION_MASK field tells
  // them apart.
  FVF_XYZ = 0x002,
  FVF_XYZRHW = 0x004,
  FVF_XYZW = 0x4002,
  FVF_POSITION_MASK = 0x400E,
  FVF_NORMAL = 0x010,
  FVF_PSIZE = 0x020,
  FVF_DIFFUSE = 0x040,
  FVF_SPECULAR = 0x080,
  // The texture coordinate count is (fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT, so FVF_TEX2
  // gives 2.
  FVF_TEXCOUNT_MASK = 0xF00,
  FVF_TEXCOUNT_SHIFT = 8,
  FVF_TEX1 = 0x100,
  FVF_TEX2 = 0x200,
};

enum Format : uint32_t {
  FMT_UNKNOWN = 0,
  FMT_R8G8B8 = 20,
  FMT_A8R8G8B8 = 21,
  FMT_X8R8G8B8 = 22,
  FMT_R5G6B5 = 23,
  FMT_X1R5G5B5 = 24,
  FMT_A1R5G5B5 = 25,
  FMT_A4R4G4B4 = 26,
  FMT_A8 = 28,
  FMT_A8B8G8R8 = 32,
  FMT_X8B8G8R8 = 33,
  FMT_L8 = 50,
  FMT_A8L8 = 51,
  // FormatUnitSize gives 0 for these depth and index formats and for R8G8B8, so pitches computed
  // from them are 0.
  FMT_D24S8 = 75,
  FMT_D24X8 = 77,
  FMT_D16 = 80,
  FMT_INDEX16 = 101,
  FMT_INDEX32 = 102,
  FMT_DXT1 = 0x31545844,
  FMT_DXT2 = 0x32545844,
  FMT_DXT3 = 0x33545844,
  FMT_DXT4 = 0x34545844,
  FMT_DXT5 = 0x35545844,
};
// True only for the five DXT formats.
bool IsCompressed(uint32_t format);
// Bytes per texel of an uncompressed format (0 when unsupported); bytes per 4x4 block when compressed.
uint32_t FormatUnitSize(uint32_t format);
// Bytes of one row of texels (or of 4x4 blocks) of `width` texels.
uint32_t FormatPitch(uint32_t format, uint32_t width);
// Rows of storage for `height` texels (blocks count four texel rows).
uint32_t FormatRows(uint32_t format, uint32_t height);

enum Pool : uint32_t { POOL_DEFAULT = 0, POOL_MANAGED = 1, POOL_SYSTEMMEM = 2, POOL_SCRATCH = 3 };
// Usage, Lock and ClearFlags values are single bits that combine with |.
enum Usage : uint32_t {
  USAGE_RENDERTARGET = 0x1,
  USAGE_DEPTHSTENCIL = 0x2,
  USAGE_WRITEONLY = 0x8,
  USAGE_DYNAMIC = 0x200,
};
enum Lock : uint32_t { LOCK_READONLY = 0x10, LOCK_DISCARD = 0x2000, LOCK_NOOVERWRITE = 0x1000 };
enum ClearFlags : uint32_t { CLEAR_TARGET = 1, CLEAR_ZBUFFER = 2, CLEAR_STENCIL = 4 };

enum SwapEffect : uint32_t { SWAPEFFECT_DISCARD = 1, SWAPEFFECT_FLIP = 2, SWAPEFFECT_COPY = 3 };
// kPresentIntervalImmediate is a flag value, not a number of vertical blanks to wait.
inline constexpr uint32_t kPresentIntervalDefault = 0;
inline constexpr uint32_t kPresentIntervalOne = 1;
inline constexpr uint32_t kPresentIntervalImmediate = 0x80000000u;
inline constexpr uint32_t kPresentFlagDiscardDepthStencil = 0x2;

// Defaults to zeros and FMT_UNKNOWN. The defaulted == compares every field, so a change in any one
// of them, refreshRate included, makes two sets unequal.
struct PresentParameters {
  uint32_t backBufferWidth = 0;
  uint32_t backBufferHeight = 0;
  uint32_t backBufferFormat = FMT_UNKNOWN;
  uint32_t backBufferCount = 0;
  uint32_t swapEffect = 0;
  bool windowed = false;
  bool enableAutoDepthStencil = false;
  uint32_t autoDepthStencilFormat = FMT_UNKNOWN;
  uint32_t flags = 0;
  uint32_t refreshRate = 0;
  uint32_t presentationInterval = 0;
  bool operator==(const PresentParameters&) const = default;
};

// Vertex declaration elements (D3DVERTEXELEMENT9 with D3DDECLTYPE / D3DDECLUSAGE values).
enum DeclType : uint8_t {
  DECLTYPE_FLOAT1 = 0,
  DECLTYPE_FLOAT2 = 1,
  DECLTYPE_FLOAT3 = 2,
  DECLTYPE_FLOAT4 = 3,
  DECLTYPE_D3DCOLOR = 4,
  DECLTYPE_UBYTE4 = 5,
  DECLTYPE_SHORT2 = 6,
  DECLTYPE_SHORT4 = 7,
  DECLTYPE_UBYTE4N = 8,
  DECLTYPE_SHORT2N = 9,
  DECLTYPE_SHORT4N = 10,
  DECLTYPE_USHORT2N = 11,
  DECLTYPE_USHORT4N = 12,
  // DECLTYPE_UNUSED is the type Direct3D uses to mark the end of an element list.
  DECLTYPE_UNUSED = 17,
};
enum DeclUsage : uint8_t {
  DECLUSAGE_POSITION = 0,
  DECLUSAGE_BLENDWEIGHT = 1,
  DECLUSAGE_BLENDINDICES = 2,
  DECLUSAGE_NORMAL = 3,
  DECLUSAGE_PSIZE = 4,
  DECLUSAGE_TEXCOORD = 5,
  DECLUSAGE_TANGENT = 6,
  DECLUSAGE_BINORMAL = 7,
  DECLUSAGE_POSITIONT = 9,
  DECLUSAGE_COLOR = 10,
};
// The fields follow D3DVERTEXELEMENT9's order. A default element describes a FLOAT3 position at
// offset 0 of stream 0.
struct VertexElement {
  uint16_t stream = 0;
  uint16_t offset = 0;
  uint8_t type = DECLTYPE_FLOAT3;
  uint8_t method = 0;
  uint8_t usage = DECLUSAGE_POSITION;
  uint8_t usageIndex = 0;
  bool operator==(const VertexElement&) const = default;
};
inline constexpr uint32_t kStreamCount = 4;
inline constexpr uint32_t kMaxElements = 16;

// Shader attribute slot of an element: the name every program declares for it
// (see Program) is bound to this location.
int AttributeLocation(uint8_t usage, uint8_t usageIndex);

}  // namespace host::gpu

namespace host::gpu {
// Where a picture of srcW x srcH lands, scaled to fit and centred, in a window of
// dstW x dstH (top-left origin); the rest of the window is black bars.
Rect Letterbox(uint32_t srcW, uint32_t srcH, uint32_t dstW, uint32_t dstH);
}  // namespace host::gpu
