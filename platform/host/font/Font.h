#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// GDI-style text over FreeType and fontconfig: a font is asked for by face
// name, cell height and weight, characters are measured as
// GetTextExtentPoint32 measures one character and drawn as TextOut draws it
// (the pen at the cell's top-left corner). Callers work through `Rasteriser`
// so tests can put a fake in its place.
namespace host::font {

// What CreateFont is given. `face` is UTF-8. A height of 0 or less asks for
// the default height (16); the cell of a font is exactly `height` pixels
// tall. A weight of 600 or more is bold: a bold face of the family when one
// exists, the regular face emboldened otherwise.
struct FontRequest {
  std::string face;
  int height = 16;
  int weight = 400;
};

inline constexpr int kDefaultHeight = 16;
// Larger cells are refused (nothing is measured or drawn): a glyph that
// size fits no page, and the coverage buffer would be huge.
inline constexpr int kMaxHeight = 1024;

// Which of GDI's two qualities a glyph is drawn in.
enum class Quality {
  Smooth,  // 8-bit coverage (the antialiased font)
  Mono,    // 1-bit coverage, given as 0 or 255 (the non-antialiased font)
};

// What GetTextExtentPoint32 gives for one character: the hinted advance in
// whole pixels and the cell height.
struct Extent {
  int cx = 0;
  int cy = 0;
};

// Coverage of one character. TextOut at (x, y) puts coverage (0, 0) at
// (x + left, y + top): `top` is measured from the top of the cell.
struct GlyphBitmap {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // width * height, rows top-down

  std::uint8_t At(int x, int y) const { return coverage[static_cast<std::size_t>(y) * width + x]; }
};

// Measures and draws single characters. Implementations are safe to call
// from any thread.
class Rasteriser {
 public:
  virtual ~Rasteriser() = default;
  // False when no face could be found or the character has no metrics; `out`
  // is then left as it was.
  virtual bool Measure(const FontRequest& font, char32_t character, Extent& out) = 0;
  // False as for Measure; a character with no ink (a space) is true with an
  // empty bitmap.
  virtual bool Render(const FontRequest& font, char32_t character, Quality quality, GlyphBitmap& out) = 0;
};

// The FreeType rasteriser. Faces are looked up in this order:
//   1. fonts added with AddMemoryFont, by any of their family names;
//   2. fontconfig with the name as family, lang=ja and spacing=mono, taken
//      only when one of the match's family names is the name asked for;
//   3. the Windows Japanese faces by alias ("ＭＳ ゴシック" -> IPAGothic, ...);
//   4. fontconfig's monospace:lang=ja (a bare match has no kana).
// A character the face lacks is drawn from the first Japanese monospace
// fallback face that has it. Name comparisons ignore ASCII case, as GDI's do.
//
// Threads: one mutex (`mutex_`) guards the FreeType library, the memory-font
// registry, every cached face and size, and fontconfig, which are all kept in
// the private state behind `state_`.
class FreeTypeRasteriser final : public Rasteriser {
 public:
  // Without `systemFonts` only the memory fonts are searched (fontconfig is
  // never asked; for fuzzing the registry alone).
  explicit FreeTypeRasteriser(bool systemFonts = true);
  ~FreeTypeRasteriser() override;
  FreeTypeRasteriser(const FreeTypeRasteriser&) = delete;
  FreeTypeRasteriser& operator=(const FreeTypeRasteriser&) = delete;

  bool Measure(const FontRequest& font, char32_t character, Extent& out) override;
  bool Render(const FontRequest& font, char32_t character, Quality quality, GlyphBitmap& out) override;

  // AddFontMemResourceEx: copies the bytes, opens every face of a font or
  // collection and indexes every family name (name IDs 1 and 16, every
  // platform and language). Returns the number of faces added; 0 when the
  // bytes are no font.
  int AddMemoryFont(const void* data, std::size_t size);

  // The UTF-8 family name of the face a request resolves to ("" when none);
  // for tests and diagnostics.
  std::string ResolvedFamily(const FontRequest& font);
  // The first family name of every memory face, in the order they were added.
  std::vector<std::string> MemoryFamilies();

  // Closes fontconfig: its configuration and the fallback list taken from it.
  // Faces already opened, memory fonts and names already resolved stay; the
  // next lookup that needs fontconfig opens it again. The program calls this
  // before it ends without static destructors: fontconfig keeps some of its
  // blocks by offset rather than by pointer, so a leak check made while the
  // configuration is open reports them.
  void ReleaseFontconfig();

 private:
  struct State;
  std::unique_ptr<State> state_;  // guarded by the mutex inside State
};

// The process-wide rasteriser: the one LoadFont adds to and text layouts draw with.
FreeTypeRasteriser& SharedRasteriser();

// A software stand-in for a top-down 32-bit DIB section selected into a
// memory DC. Pixels read as 0xAARRGGBB; TextOut writes colour and clears the
// top byte of every pixel it gives coverage, as GDI clears the byte it does
// not use. Owned by whoever draws; not shared between threads.
class Dib {
 public:
  Dib() = default;
  Dib(int width, int height) { Resize(width, height); }

  void Resize(int width, int height);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Sets every byte of the pixels to `value` (0 or 0xFF in practice).
  void Fill(std::uint8_t value);
  // Draws coverage in `rgb` (0x00RRGGBB) with the cell's top-left at (x, y):
  // dst += (rgb - dst) * coverage / 255 per channel, clipped to the DIB.
  void TextOut(const GlyphBitmap& glyph, int x, int y, std::uint32_t rgb);

  std::uint32_t& At(int x, int y) { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  std::uint32_t At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace host::font
