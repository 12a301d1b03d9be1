/*
 * Rasterises one code page 932 character at a time into a caller-owned ARGB buffer. SetFormat
 * caches the UTF-8 face name every Request uses; Measure and DrawCharacter ask the rasteriser for
 * the same extent, then DrawCharacter builds the glyph in the scratch DIB, outline stamps first
 * and smooth glyph on top, and Convert copies it into the target. SetTarget must name a buffer
 * before DrawText writes anything.
 */
#include "act/layouts/text/FontGDI.h"

#include <algorithm>
#include <cmath>

#include "platform/host/text/Cp932.h"

namespace Act {

FontGDI::FontGDI(host::font::Rasteriser& rasteriser) : rasteriser_(&rasteriser) { SetFormat(FontFormatInfo{}); }

FontGDI::~FontGDI() = default;

void FontGDI::SetFormat(const FontFormatInfo& format) {
  // faceUtf8_ is empty before the first call, which the constructor makes, so the conversion runs
  // then and afterwards only when the face changes.
  if (format.stFontFaceName != format_.stFontFaceName || faceUtf8_.empty()) {
    faceUtf8_ = host::text::Cp932ToUtf8(format.stFontFaceName);
  }
  format_ = format;
}

void FontGDI::SetTarget(std::uint32_t* buffer, int width, int height, int pitch) {
  target_ = buffer;
  targetWidth_ = width;
  targetHeight_ = height;
  targetPitch_ = pitch;
}

host::font::FontRequest FontGDI::Request() const { return {faceUtf8_, format_.fontHeight, format_.fontWeight}; }

bool FontGDI::CodePoint(std::string_view character, char32_t& out) {
  if (character.empty()) return false;
  // A lead byte marks a two-byte character; only the first character of the view is used, and any
  // text after it is ignored.
  std::u32string text = host::text::ToUtf32(character.substr(0, host::text::IsLeadByte(character[0]) ? 2 : 1));
  if (text.empty()) return false;
  out = text[0];
  return true;
}

int FontGDI::EdgeWidth(const FontFormatInfo& format) {
  // Example: edgeLevel 1.1 gives 2, 0.3 gives 1, and a negative level clamps to 0 and draws no
  // outline.
  if (!format.addEdge || !std::isfinite(format.edgeLevel)) return 0;
  float level = std::clamp(format.edgeLevel, 0.0f, 255.0f);
  return static_cast<int>(std::ceil(level));
}

std::vector<FontGDI::Offset> FontGDI::OutlineOffsets(float edgeLevel, int e) {
  std::vector<Offset> offsets;
  if (e < 1) return offsets;
  if (edgeLevel <= 1.0f) return {{e + 1, e}, {e, e + 1}, {e - 1, e}, {e, e - 1}};
  for (int i = -e; i <= e; ++i) {
    for (int j = -e; j <= e; ++j) {
      // Truncation makes the disc generous: for e = 2 all 25 points pass, because the corner
      // distance of about 2.83 truncates to 2; for e = 3 the corners, at about 4.24, drop out.
      if (static_cast<int>(std::sqrt(static_cast<double>(i * i + j * j))) <= e) offsets.push_back({e + j, e + i});
    }
  }
  return offsets;
}

bool FontGDI::Measure(std::string_view character, int& width, int& height) {
  char32_t c = 0;
  host::font::Extent extent;
  if (!CodePoint(character, c) || !rasteriser_->Measure(Request(), c, extent)) return false;
  int e = EdgeWidth(format_);
  width = extent.cx + 2 * e;
  height = extent.cy + 2 * e;
  return true;
}

void FontGDI::DrawText(std::string_view character, int& width, int& height) {
  outX_ = outY_ = 0;
  int maxWidth = 0;
  int maxHeight = 0;
  char32_t c = 0;
  if (CodePoint(character, c)) DrawCharacter(c, maxWidth, maxHeight);
  width = maxWidth;
  height = maxHeight;
}

void FontGDI::DrawCharacter(char32_t character, int& maxWidth, int& maxHeight) {
  if (!target_ || targetWidth_ <= 0 || targetHeight_ <= 0) return;
  const host::font::FontRequest request = Request();
  host::font::Extent extent;
  if (!rasteriser_->Measure(request, character, extent)) return;
  int cx = extent.cx;
  int cy = extent.cy;
  const int e = EdgeWidth(format_);
  // Only the part the conversion reads is kept: the glyph's box cut to the target.
  dib_.Resize(std::min(cx + 2 * e, targetWidth_), std::min(cy + 2 * e, targetHeight_));
  // With an outline, bytes of 0xFF mark pixels no pass touched, which Convert makes transparent;
  // without one, the black fill has grey 0 and so alpha 0.
  dib_.Fill(format_.addEdge ? 0xFF : 0x00);
  auto rgb = [](std::int32_t r, std::int32_t g, std::int32_t b) {
    return static_cast<std::uint32_t>(r & 0xFF) << 16 | static_cast<std::uint32_t>(g & 0xFF) << 8 |
           static_cast<std::uint32_t>(b & 0xFF);
  };
  if (e >= 1) {
    // The non-antialiased glyph is drawn once and stamped at every offset.
    host::font::GlyphBitmap plain;
    // If the mono render fails, no outline is stamped, yet cx and cy still grow by 2e, keeping the
    // box Measure reported.
    if (rasteriser_->Render(request, character, host::font::Quality::Mono, plain)) {
      const std::uint32_t edge = rgb(format_.edgeR, format_.edgeG, format_.edgeB);
      for (const Offset& o : OutlineOffsets(format_.edgeLevel, e)) dib_.TextOut(plain, o.x, o.y, edge);
    }
    cx += 2 * e;
    cy += 2 * e;
  }
  host::font::GlyphBitmap smooth;
  if (rasteriser_->Render(request, character, host::font::Quality::Smooth, smooth)) {
    dib_.TextOut(smooth, e, e, 0xFFFFFF);
  }
  Convert(dib_, cx, cy, e, format_, target_, targetWidth_, targetHeight_, targetPitch_, outX_, outY_);
  // DrawText resets outX_ before each character, so the width it returns is this glyph's box plus
  // one charactorSpace.
  outX_ += cx + format_.charactorSpace;
  maxWidth = std::max(maxWidth, outX_);
  maxHeight = std::max(maxHeight, outY_ + cy);
}

void FontGDI::Convert(const host::font::Dib& dib, int cx, int cy, int e, const FontFormatInfo& format,
                      std::uint32_t* target, int targetWidth, int targetHeight, int targetPitch, int outX, int outY) {
  const int rows = std::min({cy, targetHeight, dib.Height()});
  const int columns = std::min({cx, targetWidth, dib.Width()});
  auto channel = [](std::int32_t colour, std::uint32_t grey) {
    // Example: colorR 255 over grey 128 gives 128; the 64-bit product is taken before dividing and
    // masking.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(colour) * grey / 255) & 0xFF;
  };
  for (int i = 0; i < rows; ++i) {
    bool afterBackground = true;
    std::uint32_t* row = target + static_cast<std::ptrdiff_t>(outY + i) * targetPitch + outX;
    for (int j = 0; j < columns; ++j) {
      const std::uint32_t p = dib.At(j, i);
      std::uint32_t& q = row[j];
      if (p == 0xFFFFFFFFu) {
        // Untouched by every pass: transparent, and the run before it fades out.
        if (!afterBackground && j >= 1) {
          std::uint32_t& left = row[j - 1];
          left = ((left >> 24) >> 1) << 24 | (left & 0x00FFFFFFu);
        }
        q = 0;
        afterBackground = true;
      } else {
        const std::uint32_t g = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
        // Without an outline alpha is the grey itself; with one, the first pixel after background
        // gets 127 and the rest 255, and a run's last pixel is halved when background follows,
        // softening both horizontal ends.
        const std::uint32_t a = e == 0 ? g : (afterBackground ? 127u : 255u);
        q = a << 24 | channel(format.colorR, g) << 16 | channel(format.colorG, g) << 8 | channel(format.colorB, g);
        afterBackground = false;
      }
    }
  }
}

}  // namespace Act
