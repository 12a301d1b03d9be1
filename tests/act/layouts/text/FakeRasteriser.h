#pragma once
// A rasteriser with hand-made glyphs: every character measures `extent` and
// draws `smooth` / `mono`, unless a character has its own entry. Counts calls.
#include <map>

#include "platform/host/font/Font.h"

namespace texttest {

struct FakeGlyph {
  host::font::Extent extent;
  host::font::GlyphBitmap smooth;
  host::font::GlyphBitmap mono;
};

// A glyph of `width` x `height` coverage, all `coverage`, at (left, top) of the cell.
inline host::font::GlyphBitmap Block(int width, int height, std::uint8_t coverage, int left = 0, int top = 0) {
  host::font::GlyphBitmap g;
  g.left = left;
  g.top = top;
  g.width = width;
  g.height = height;
  g.coverage.assign(static_cast<std::size_t>(width) * height, coverage);
  return g;
}

class FakeRasteriser : public host::font::Rasteriser {
 public:
  FakeGlyph glyph{{12, 16}, Block(12, 16, 255), Block(12, 16, 255)};
  std::map<char32_t, FakeGlyph> glyphs;
  bool fail = false;

  int measures = 0;
  int smoothRenders = 0;
  int monoRenders = 0;
  host::font::FontRequest lastRequest;
  char32_t lastCharacter = 0;

  bool Measure(const host::font::FontRequest& font, char32_t c, host::font::Extent& out) override {
    ++measures;
    lastRequest = font;
    lastCharacter = c;
    if (fail) return false;
    out = Find(c).extent;
    return true;
  }
  bool Render(const host::font::FontRequest& font, char32_t c, host::font::Quality quality,
              host::font::GlyphBitmap& out) override {
    (quality == host::font::Quality::Mono ? monoRenders : smoothRenders)++;
    if (fail) return false;
    out = quality == host::font::Quality::Mono ? Find(c).mono : Find(c).smooth;
    return true;
  }

 private:
  const FakeGlyph& Find(char32_t c) const {
    auto it = glyphs.find(c);
    return it == glyphs.end() ? glyph : it->second;
  }
};

}  // namespace texttest
