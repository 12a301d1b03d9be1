#pragma once
// The format records of text layouts: the face, sizes and colours text is
// drawn in (FontFormatInfo, also what the glyph rasteriser reads) and, on top,
// the opacity and blend of a whole layout (StringLayoutProperty). Plain values
// without behaviour; each layout keeps its own copies.
#include <cstdint>
#include <string>

namespace Act {

// "ＭＳ ゴシック" in code page 932: the face a layout uses when the host names
// no default face.
inline constexpr const char kDefaultFontFaceName[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

struct FontFormatInfo {
  std::string stFontFaceName = kDefaultFontFaceName;  // GDI face name, CP932
  std::int32_t fontHeight = 16;                       // cell height in pixels
  std::int32_t fontWeight = 1;                        // 600 and more is bold
  std::int32_t colorR = 0, colorG = 0, colorB = 0;    // text colour
  std::int32_t colorR2 = -1, colorG2 = -1, colorB2 = -1;
  std::int32_t baseR = 255, baseG = 255, baseB = 255;  // vertex colour of every glyph
  std::int32_t charactorSpace = 0;                     // extra pixels after each glyph
  std::int32_t lineSpace = 2;
  bool addEdge = false;    // outline around each glyph
  float edgeLevel = 1.1f;  // outline radius, rounded up
  std::int32_t alignment = 0;
  float scaleX = 1.0f, scaleY = 1.0f;
  std::int32_t wordBreakWidth = -1;
  bool priorDefaultFont = true;
  bool useShadow = false;
  float shadowOffsetX = 0.0f, shadowOffsetY = 0.0f;
  std::int32_t plotCharPerFrame = -1;
  std::int32_t plotSliceTime = -1;
  std::int32_t edgeR = 32, edgeG = 32, edgeB = 32;  // outline colour
};

struct StringLayoutProperty : FontFormatInfo {
  float alpha = 1.0f;      // opacity of every glyph, 0 to 1
  std::int32_t blend = 1;  // act blend mode used when drawing
};

}  // namespace Act
