/*
 * Tests how text becomes pixels: how the outline width and its stamping offsets follow from the
 * edge level, how a rendered bitmap's grey levels turn into coloured pixels with alpha in a 32-bit
 * target, and how measuring and drawing combine glyph extent, outline and spacing. Most tests use
 * the fake rasteriser and its call counters; the last two use the FreeType rasteriser and a font
 * loaded from memory. Text arrives in CP932 and reaches the rasteriser as Unicode.
 */
#include "act/layouts/text/FontGDI.h"
#include "platform/host/text/Cp932.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/act/layouts/text/FakeRasteriser.h"
#include "tests/platform/host/font/FontFiles.h"

namespace Act {
namespace {

using texttest::Block;
using texttest::FakeRasteriser;

// Marks DIB pixels that no pass touched; any other value, even black, counts as touched.
constexpr std::uint32_t kUntouched = 0xFFFFFFFFu;

FontFormatInfo Format(bool addEdge, float edgeLevel) {
  FontFormatInfo f;
  f.addEdge = addEdge;
  f.edgeLevel = edgeLevel;
  return f;
}

TEST(FontGDI, OutlineWidthAndPasses) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    bool addEdge;
    float level;
    int e;
    std::size_t passes;
  } cases[] = {
      {false, 1.1f, 0, 0}, {true, 1.0f, 1, 4}, {true, 0.5f, 1, 4},    {true, 1.1f, 2, 25},
      {true, 2.5f, 3, 45}, {true, 0.0f, 0, 0}, {true, -3.0f, 0, 0},   {true, std::nanf(""), 0, 0},
      {true, inf, 0, 0},   {true, -inf, 0, 0}, {true, 1e30f, 255, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // 0.5 and 1.0 give 1, 1.1 gives 2, 2.5 gives 3; no edge, zero, negative, NaN and infinite
    // levels give 0, and 1e30 gives 255. The passes are the four neighbours for 1.0, the full 5 x
    // 5 square of 25 for 1.1, and a 7 x 7 square less its four corners, 45, for 2.5.
    const int e = FontGDI::EdgeWidth(Format(c.addEdge, c.level));
    EXPECT_EQ(e, c.e);
    // The width of 255 skips the pass count.
    if (c.e < 100) {
      EXPECT_EQ(FontGDI::OutlineOffsets(c.level, e).size(), c.passes);
    }
  }
  // The four neighbours of (e, e), in GDI's order.
  auto four = FontGDI::OutlineOffsets(1.0f, 1);
  ASSERT_EQ(four.size(), 4u);
  // For e = 1 the centre is (1, 1): the first offset is one step along x, the last one step back
  // along y.
  EXPECT_EQ(four[0].x, 2);
  EXPECT_EQ(four[0].y, 1);
  EXPECT_EQ(four[3].x, 1);
  EXPECT_EQ(four[3].y, 0);
}

// Converts one hand-made DIB row into a target prefilled with garbage.
std::vector<std::uint32_t> ConvertRow(const std::vector<std::uint32_t>& pixels, int e, const FontFormatInfo& format,
                                      int targetWidth = 16) {
  host::font::Dib dib(static_cast<int>(pixels.size()), 1);
  for (std::size_t i = 0; i < pixels.size(); ++i) dib.At(static_cast<int>(i), 0) = pixels[i];
  // The 0xDEADBEEF fill shows any pixel that Convert did not write.
  std::vector<std::uint32_t> target(targetWidth, 0xDEADBEEF);
  FontGDI::Convert(dib, static_cast<int>(pixels.size()), 1, e, format, target.data(), targetWidth, 1, targetWidth, 0,
                   0);
  // Only the converted width is returned, cut at the target's width.
  target.resize(std::min<std::size_t>(pixels.size(), targetWidth));
  return target;
}

TEST(FontGDI, ConversionWithoutOutline) {
  FontFormatInfo red;
  red.colorR = 255;
  // Black (untouched) gives transparent black; full coverage the full text colour;
  // grey gives grey alpha and a darkened colour.
  EXPECT_EQ(ConvertRow({0x00000000, 0x00FFFFFF, 0x00808080}, 0, red),
            (std::vector<std::uint32_t>{0x00000000, 0xFFFF0000, 0x80800000}));
  // Each channel takes the grey level of the sum of the three.
  FontFormatInfo white;
  white.colorR = white.colorG = white.colorB = 255;
  // Coverage is the channel sum over three: 255 / 3 = 85, giving alpha 0x55 and, scaled onto
  // white, 0x55 in each channel.
  EXPECT_EQ(ConvertRow({0x00FF0000}, 0, white), (std::vector<std::uint32_t>{0x55555555}));
}

TEST(FontGDI, ConversionWithOutline) {
  FontFormatInfo white;
  white.colorR = white.colorG = white.colorB = 255;
  white.addEdge = true;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> dib;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"127 at run start, 255 inside, halved before a gap",
       {kUntouched, 0x00FFFFFF, 0x00FFFFFF, 0x00202020, kUntouched},
       {0, 0x7FFFFFFF, 0xFFFFFFFF, 0x7F202020, 0}},
      {"a run of one: 127 halved to 63", {0x00FFFFFF, kUntouched}, {0x3FFFFFFF, 0}},
      {"a run at the row end keeps its alpha", {kUntouched, 0x00FFFFFF, 0x00FFFFFF}, {0, 0x7FFFFFFF, 0xFFFFFFFF}},
      {"the outline colour darkens the text colour", {0x00202020}, {0x7F202020}},
      {"black GDI ink is still touched", {0x00000000, kUntouched}, {0x3F000000, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With an outline a touched run starts at alpha 127, is 255 inside, and is halved where it
    // ends before an untouched pixel; a run reaching the row end keeps its alpha. The grey scales
    // the text colour, so 0x202020 on white stays 0x202020.
    EXPECT_EQ(ConvertRow(c.dib, 2, white), c.expected);
  }
  // The target's edge cuts the row: nothing written past it.
  std::vector<std::uint32_t> narrow = ConvertRow({0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF, kUntouched}, 2, white, 2);
  // A target 2 wide takes only the first two pixels of the row.
  EXPECT_EQ(narrow, (std::vector<std::uint32_t>{0x7FFFFFFF, 0xFFFFFFFF}));
}

class FontGDIDraw : public ::testing::Test {
 protected:
  // Every draw test writes into a 32 x 32 target prefilled with 0xDEADBEEF.
  FontGDIDraw() : font(fake), target(kSize * kSize, 0xDEADBEEF) { font.SetTarget(target.data(), kSize, kSize, kSize); }
  std::uint32_t At(int x, int y) const { return target[y * kSize + x]; }
  int OpaqueCount() const {
    // Counts pixels whose alpha byte is non-zero.
    return static_cast<int>(std::count_if(target.begin(), target.end(), [](std::uint32_t p) { return p >> 24; }));
  }

  static constexpr int kSize = 32;
  FakeRasteriser fake;
  FontGDI font;
  std::vector<std::uint32_t> target;
};

TEST_F(FontGDIDraw, ExtentsIncludeOutlineAndSpacing) {
  fake.glyph.extent = {10, 16};
  // e = 2 adds 4 to each extent: 10 + 4 = 14 and 16 + 4 = 20; DrawText's width also adds
  // charactorSpace, 14 + 3 = 17, but its height does not.
  FontFormatInfo f = Format(true, 1.1f);  // e = 2
  f.charactorSpace = 3;
  font.SetFormat(f);
  int w = -1, h = -1;
  ASSERT_TRUE(font.Measure("A", w, h));
  EXPECT_EQ(w, 14);
  EXPECT_EQ(h, 20);
  font.DrawText("A", w, h);
  EXPECT_EQ(w, 17);
  EXPECT_EQ(h, 20);
  EXPECT_EQ(fake.monoRenders, 1);  // the outline glyph is drawn once, stamped 25 times
  EXPECT_EQ(fake.smoothRenders, 1);
}

TEST_F(FontGDIDraw, OutlinePassesCoverTheirDisc) {
  // A one-pixel glyph: each pass touches one pixel, so the touched pixels are the passes.
  fake.glyph = {{1, 1}, Block(1, 1, 0), Block(1, 1, 255)};
  struct Case {
    float level;
    int opaque;
  } cases[] = {{1.0f, 4}, {1.1f, 25}, {2.5f, 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::fill(target.begin(), target.end(), 0xDEADBEEF);
    font.SetFormat(Format(true, c.level));
    int w = 0, h = 0;
    font.DrawText("A", w, h);
    const int e = FontGDI::EdgeWidth(font.Format());
    // The box is the glyph plus e on each side: 1 + 2e.
    EXPECT_EQ(w, 1 + 2 * e);
    // Only the glyph's box was written.
    for (int y = 0; y < h; ++y) std::fill(target.begin() + y * kSize + w, target.begin() + (y + 1) * kSize, 0);
    std::fill(target.begin() + h * kSize, target.end(), 0);
    EXPECT_EQ(OpaqueCount(), c.opaque);
  }
  // With 2.5 the disc leaves out the corners of its 7 x 7 square.
  // Row 0 is touched at columns 1 to 5: a run from 127 to a halved 255.
  EXPECT_EQ(At(0, 0), 0u);
  EXPECT_EQ(At(1, 0) >> 24, 127u);
  EXPECT_EQ(At(3, 0) >> 24, 255u);
  EXPECT_EQ(At(5, 0) >> 24, 127u);
  EXPECT_EQ(At(6, 0), 0u);
}

TEST_F(FontGDIDraw, GlyphCoverageBecomesColourAndAlpha) {
  fake.glyph = {{2, 2}, Block(2, 2, 255), Block(2, 2, 255)};
  // The 2 x 2 coverage in row order: 255, 128, 0, 64.
  fake.glyph.smooth.coverage = {255, 128, 0, 64};
  FontFormatInfo f;
  f.colorR = 255;
  font.SetFormat(f);
  int w = 0, h = 0;
  font.DrawText("A", w, h);
  // Full coverage gives the full red at alpha 255; 128 gives alpha 0x80 with red scaled to 0x80; 0
  // gives transparent black.
  EXPECT_EQ(At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(At(1, 0), 0x80800000u);
  EXPECT_EQ(At(0, 1), 0x00000000u);
  EXPECT_EQ(At(1, 1), 0x40400000u);
  EXPECT_EQ(At(2, 0), 0xDEADBEEFu);  // outside the extent nothing is written
  // Without an outline the mono glyph is never rendered.
  EXPECT_EQ(fake.monoRenders, 0);
}

TEST_F(FontGDIDraw, SmallTargetCutsTheGlyphButNotTheAdvance) {
  fake.glyph.extent = {20, 16};
  std::vector<std::uint32_t> small(4 * 3, 0xDEADBEEF);
  // A 4 x 3 target; the 20 x 16 glyph is cut to it.
  font.SetTarget(small.data(), 4, 3, 4);
  int w = 0, h = 0;
  font.DrawText("A", w, h);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 16);
  // small[11] is the last pixel, (3, 2).
  EXPECT_EQ(small[11], 0xFF000000u);  // black text, full coverage
}

TEST_F(FontGDIDraw, FailuresLeaveOrZeroTheOutputs) {
  fake.fail = true;
  int w = 5, h = 6;
  // A failed Measure leaves the outputs as they were; a failed DrawText sets them to 0 and writes
  // nothing.
  EXPECT_FALSE(font.Measure("A", w, h));
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 6);
  font.DrawText("A", w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(target[0], 0xDEADBEEFu);

  fake.fail = false;
  // Without SetTarget, DrawText zeroes the width and never asks for a glyph.
  FontGDI noTarget(fake);
  noTarget.DrawText("A", w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(fake.smoothRenders, 0);
}

TEST_F(FontGDIDraw, FontAndCharacterReachTheRasteriserAsUnicode) {
  FontFormatInfo f;  // default face "ＭＳ ゴシック" in CP932
  f.fontHeight = 24;
  f.fontWeight = 700;
  font.SetFormat(f);
  int w = 0, h = 0;
  ASSERT_TRUE(font.Measure("\x82\xA0", w, h));  // あ
  EXPECT_EQ(fake.lastCharacter, U'あ');
  EXPECT_EQ(fake.lastRequest.face, "ＭＳ ゴシック");
  EXPECT_EQ(fake.lastRequest.height, 24);
  EXPECT_EQ(fake.lastRequest.weight, 700);
  ASSERT_TRUE(font.Measure("\xB1", w, h));  // half-width katakana
  EXPECT_EQ(fake.lastCharacter, U'ｱ');
  // A lone 0x5C byte gives a backslash.
  ASSERT_TRUE(font.Measure("\x5C", w, h));
  EXPECT_EQ(fake.lastCharacter, U'\\');
  // Only the first character counts.
  ASSERT_TRUE(font.Measure("\x95\x5C\x82\xA0", w, h));  // 表あ
  // The pair starting at 0x95 ends in 0x5C but is read as one character, not as a backslash.
  EXPECT_EQ(fake.lastCharacter, U'表');
}

TEST(FontGDIRealFont, DefaultFaceDrawsAColouredJapaneseGlyph) {
  FontGDI font;  // the process-wide FreeType rasteriser
  FontFormatInfo f;
  f.fontHeight = 24;
  f.colorR = 255;
  font.SetFormat(f);
  int w = 0, h = 0;
  // At height 24 the glyph measures 24 x 24.
  ASSERT_TRUE(font.Measure("\x90\xD4", w, h));  // 赤
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 24);
  std::vector<std::uint32_t> page(64 * 64, 0);
  font.SetTarget(page.data(), 64, 64, 64);
  font.DrawText("\x90\xD4", w, h);
  EXPECT_EQ(w, 24);
  EXPECT_EQ(h, 24);
  int opaque = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint32_t p = page[y * 64 + x];
      if (p >> 24 == 0) continue;
      ++opaque;
      EXPECT_LT(x, 24);
      EXPECT_LT(y, 24);
      // Every drawn pixel lies inside the 24 x 24 box and has zero green and blue.
      EXPECT_EQ(p & 0xFFFF, 0u);  // red only
    }
  }
  EXPECT_GT(opaque, 50);

  f.addEdge = true;  // edgeLevel 1.1: two pixels each side
  font.SetFormat(f);
  ASSERT_TRUE(font.Measure("\x90\xD4", w, h));
  // 24 + 2 + 2 = 28 both ways.
  EXPECT_EQ(w, 28);
  EXPECT_EQ(h, 28);
}

TEST(FontGDIRealFont, MemoryFontIsNamedByItsCp932FaceName) {
  host::font::FreeTypeRasteriser fonts;
  // The test font is renamed to an ASCII family and a Japanese one, then loaded from memory; one
  // face is expected.
  auto bytes = fonttest::RenameFont(fonttest::ReadBytes(fonttest::kDejaVuSansMono), "QV Test Mono", "テスト等幅");
  ASSERT_EQ(fonts.AddMemoryFont(bytes.data(), bytes.size()), 1);
  FontGDI font(fonts);
  FontFormatInfo f;
  f.fontHeight = 32;
  auto draw = [&] {
    std::vector<std::uint32_t> pixels(40 * 40, 0);
    font.SetTarget(pixels.data(), 40, 40, 40);
    int w = 0, h = 0;
    font.DrawText("M", w, h);
    EXPECT_EQ(h, 32);
    return pixels;
  };
  font.SetFormat(f);
  // The default face's pixels, so each name can be shown to pick a different face.
  const auto ipa = draw();                                                                 // the default face
  for (const char* face : {"QV Test Mono", "\x83\x65\x83\x58\x83\x67\x93\x99\x95\x9D"}) {  // テスト等幅
    SCOPED_TRACE(face);
    f.stFontFaceName = face;
    font.SetFormat(f);
    EXPECT_NE(draw(), ipa);
    // The CP932 name is converted to UTF-8 and resolves to the same family as the ASCII name.
    EXPECT_EQ(fonts.ResolvedFamily({host::text::Cp932ToUtf8(face), 32, 1}), "QV Test Mono");
  }
}

}  // namespace
}  // namespace Act
