// Any bytes as a font file through the memory-font registry; every face that
// loads is measured and drawn, by its own family name, in both qualities,
// regular and bold.
#include "platform/host/font/Font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::font::FreeTypeRasteriser fonts(false);
  if (fonts.AddMemoryFont(data, size) == 0) return 0;
  char32_t picked = size >= 2 ? char32_t(data[size - 2] << 8 | data[size - 1]) : U'A';
  int faces = 0;
  for (const std::string& family : fonts.MemoryFamilies()) {
    if (++faces > 4) break;
    for (int weight : {400, 700}) {
      host::font::FontRequest request{family, 16, weight};
      for (char32_t c : {U'A', U'あ', picked}) {
        host::font::Extent extent;
        fonts.Measure(request, c, extent);
        host::font::GlyphBitmap glyph;
        if (fonts.Render(request, c, host::font::Quality::Smooth, glyph)) {
          host::font::Dib dib(extent.cx + 4, extent.cy + 4);
          dib.TextOut(glyph, 2, 2, 0xFFFFFF);
        }
        fonts.Render(request, c, host::font::Quality::Mono, glyph);
      }
    }
  }
  return 0;
}
