#pragma once
// Act::FontGDI: turns one code page 932 character, in the font and colours of
// a FontFormatInfo, into 32-bit ARGB pixels (optionally outlined) and measures
// characters the way GetTextExtentPoint32 does. Every glyph page of a text
// layout owns one; the page sets the layout's format before each use, measures
// a character to see where it fits, then has it drawn into a scratch buffer.
//
// Drawing follows the GDI recipe the glyph pages were tuned for: a DIB filled
// black (or with 0xFF bytes under an outline), the outline stamped in the
// edge colour with the non-antialiased font at every offset of a disc, the
// glyph drawn in white with the antialiased font, then a conversion that turns
// the grey level of each pixel into alpha and text colour. The DIB is a
// software one the size of the glyph (cut to the target), not of the target.
//
// Threads: a FontGDI is used by one thread at a time (its page's owner holds
// the layout's lock); the rasteriser it draws with is shared and locks itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "act/layouts/text/FontFormatInfo.h"
#include "platform/host/font/Font.h"

namespace Act {

class FontGDI {
 public:
  explicit FontGDI(host::font::Rasteriser& rasteriser = host::font::SharedRasteriser());
  // Copies keep the format and the target (glyph pages are copied whole).
  FontGDI(const FontGDI&) = default;
  FontGDI& operator=(const FontGDI&) = default;
  virtual ~FontGDI();

  void SetFormat(const FontFormatInfo& format);
  const FontFormatInfo& Format() const { return format_; }
  // Where DrawText writes: width x height pixels, rows `pitch` pixels apart.
  // Not owned.
  void SetTarget(std::uint32_t* buffer, int width, int height, int pitch);

  // Size the character takes when drawn, outline included, without
  // charactorSpace. False (width and height left as they were) when the
  // character cannot be measured.
  bool Measure(std::string_view character, int& width, int& height);
  // Draws the character at the target's top-left corner; width and height
  // are the extent covered including one charactorSpace, 0 when nothing
  // was drawn (no target, or no extent).
  void DrawText(std::string_view character, int& width, int& height);

  // Outline width in pixels: ceil(edgeLevel) with an outline, else 0. A
  // non-finite level draws no outline; the width stays within 0..255.
  static int EdgeWidth(const FontFormatInfo& format);
  struct Offset {
    int x, y;
  };
  // Where the outline is stamped for an outline of width e >= 1: the four
  // neighbours of (e, e) when edgeLevel is 1 or less, else every point of
  // the (2e+1)-square whose truncated distance from the centre is at most e.
  static std::vector<Offset> OutlineOffsets(float edgeLevel, int e);
  // The conversion from the DIB's grey levels to coloured ARGB pixels: rows
  // below min(cy, target height), columns below min(cx, target width), written
  // at (outX, outY) of the target. A pixel still 0xFFFFFFFF was touched by no
  // pass and becomes transparent, halving the alpha of the pixel before it.
  static void Convert(const host::font::Dib& dib, int cx, int cy, int e, const FontFormatInfo& format,
                      std::uint32_t* target, int targetWidth, int targetHeight, int targetPitch, int outX, int outY);

 private:
  struct Extent {
    int cx = 0, cy = 0;
  };
  // The two GDI fonts come down to one request drawn in two qualities.
  host::font::FontRequest Request() const;
  static bool CodePoint(std::string_view character, char32_t& out);
  void DrawCharacter(char32_t character, int& maxWidth, int& maxHeight);

  host::font::Rasteriser* rasteriser_;
  FontFormatInfo format_;
  std::string faceUtf8_;  // format_.stFontFaceName converted once per SetFormat
  std::uint32_t* target_ = nullptr;
  int targetWidth_ = 0;
  int targetHeight_ = 0;
  int targetPitch_ = 0;
  int outX_ = 0;
  int outY_ = 0;
  host::font::Dib dib_;  // scratch, reused between calls
};

}  // namespace Act
