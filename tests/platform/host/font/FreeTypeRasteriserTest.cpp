#include "platform/host/font/Font.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/host/font/FontFiles.h"

namespace host::font {
namespace {

constexpr const char* kMsGothic = "ＭＳ ゴシック";
constexpr char32_t kHiraganaA = U'あ';

int CoverageSum(const GlyphBitmap& g) {
  int sum = 0;
  for (auto c : g.coverage) sum += c;
  return sum;
}

// One rasteriser for the whole file: fontconfig's set-up is the slow part.
FreeTypeRasteriser& Fonts() {
  static FreeTypeRasteriser rasteriser;
  return rasteriser;
}

TEST(FreeTypeRasteriser, JapaneseDefaultFaceHasCellAndFullWidthAdvanceOfTheHeight) {
  for (int h : {12, 16, 24, 32}) {
    SCOPED_TRACE(h);
    Extent full, half;
    ASSERT_TRUE(Fonts().Measure({kMsGothic, h, 1}, kHiraganaA, full));
    EXPECT_EQ(full.cx, h);
    EXPECT_EQ(full.cy, h);
    ASSERT_TRUE(Fonts().Measure({kMsGothic, h, 1}, U'A', half));
    EXPECT_EQ(half.cx, h / 2);
    EXPECT_EQ(half.cy, h);
  }
}

TEST(FreeTypeRasteriser, FaceLookupOrder) {
  struct Case {
    const char* face;
    const char* family;
  } cases[] = {
      {"ＭＳ ゴシック", "IPAGothic"},     // alias (a plain match would give a face without kana)
      {"MS Gothic", "IPAGothic"},         // alias, English name
      {"ｍｓ ゴシック", "IPAGothic"},     // no alias: the Japanese monospace face
      {"ＭＳ Ｐゴシック", "IPAPGothic"},  // alias
      {"IPAGothic", "IPAGothic"},         // fontconfig by family name
      {"ipagothic", "IPAGothic"},         // names ignore ASCII case
      {"IPAゴシック", "IPAGothic"},       // the family's Japanese name
      {"DejaVu Sans Mono", "DejaVu Sans Mono"},
      {"No Such Face", "IPAGothic"},  // monospace:lang=ja
      {"", "IPAGothic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    EXPECT_EQ(Fonts().ResolvedFamily({c.face, 16, 1}), c.family);
  }
}

TEST(FreeTypeRasteriser, AliasedDefaultFaceDrawsKana) {
  GlyphBitmap glyph;
  ASSERT_TRUE(Fonts().Render({kMsGothic, 24, 1}, kHiraganaA, Quality::Smooth, glyph));
  EXPECT_GT(glyph.width, 10);
  EXPECT_GT(glyph.height, 10);
  EXPECT_GT(CoverageSum(glyph), 255 * 20);
}

TEST(FreeTypeRasteriser, MissingCharactersComeFromTheFallbackFace) {
  // DejaVu Sans Mono has no kana: the Japanese face measures and draws it.
  Extent extent;
  ASSERT_TRUE(Fonts().Measure({"DejaVu Sans Mono", 16, 1}, kHiraganaA, extent));
  EXPECT_EQ(extent.cx, 16);
  EXPECT_EQ(extent.cy, 16);
  GlyphBitmap glyph;
  ASSERT_TRUE(Fonts().Render({"DejaVu Sans Mono", 16, 1}, kHiraganaA, Quality::Smooth, glyph));
  EXPECT_GT(CoverageSum(glyph), 255 * 10);
}

// The program closes fontconfig before it ends; anything drawn later (another run
// in the same process) opens it again and gets the same glyphs and faces.
TEST(FreeTypeRasteriser, ClosingFontconfigKeepsLookupsWorking) {
  FreeTypeRasteriser fonts;
  fonts.ReleaseFontconfig();  // before anything was opened: nothing to do
  GlyphBitmap before;
  ASSERT_TRUE(fonts.Render({"DejaVu Sans Mono", 16, 1}, kHiraganaA, Quality::Smooth, before));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fonts.ReleaseFontconfig();
    // The fallback list comes back with the configuration.
    GlyphBitmap after;
    ASSERT_TRUE(fonts.Render({"DejaVu Sans Mono", 16, 1}, kHiraganaA, Quality::Smooth, after));
    EXPECT_EQ(after.coverage, before.coverage);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
  }
  fonts.ReleaseFontconfig();
  // A name first asked for now is looked up through the reopened configuration.
  EXPECT_EQ(fonts.ResolvedFamily({"IPAゴシック", 16, 1}), "IPAGothic");
  EXPECT_EQ(fonts.ResolvedFamily({"No Such Face", 16, 1}), "IPAGothic");
}

TEST(FreeTypeRasteriser, GlyphsArePlacedInTheCellAsTextOutPlacesThem) {
  const int h = 24;
  const int ascent = (h * 1802 + 1024) / 2048;  // IPAGothic's ascender share of the cell
  GlyphBitmap capital, kana;
  ASSERT_TRUE(Fonts().Render({kMsGothic, h, 1}, U'H', Quality::Smooth, capital));
  ASSERT_TRUE(Fonts().Render({kMsGothic, h, 1}, kHiraganaA, Quality::Smooth, kana));
  // 'H' stands on the baseline.
  EXPECT_NEAR(capital.top + capital.height, ascent, 1);
  EXPECT_GE(capital.left, 0);
  EXPECT_LE(capital.left + capital.width, h / 2);
  // Full-width kana stays inside its h x h cell.
  EXPECT_GE(kana.top, 0);
  EXPECT_LE(kana.top + kana.height, h);
  EXPECT_GE(kana.left, 0);
  EXPECT_LE(kana.left + kana.width, h);
}

TEST(FreeTypeRasteriser, SmoothCoverageHasGreyLevelsMonoHasNone) {
  GlyphBitmap smooth, mono;
  ASSERT_TRUE(Fonts().Render({kMsGothic, 16, 1}, kHiraganaA, Quality::Smooth, smooth));
  ASSERT_TRUE(Fonts().Render({kMsGothic, 16, 1}, kHiraganaA, Quality::Mono, mono));
  auto grey = [](std::uint8_t c) { return c != 0 && c != 255; };
  EXPECT_TRUE(std::any_of(smooth.coverage.begin(), smooth.coverage.end(), grey));
  EXPECT_FALSE(std::any_of(mono.coverage.begin(), mono.coverage.end(), grey));
  EXPECT_GT(CoverageSum(mono), 0);
}

TEST(FreeTypeRasteriser, WeightFrom600IsBold) {
  // DejaVu Sans Mono has a bold face; IPAGothic has none and is emboldened.
  for (const char* face : {"DejaVu Sans Mono", kMsGothic}) {
    SCOPED_TRACE(face);
    GlyphBitmap regular, semibold, bold;
    ASSERT_TRUE(Fonts().Render({face, 24, 599}, U'H', Quality::Smooth, regular));
    ASSERT_TRUE(Fonts().Render({face, 24, 600}, U'H', Quality::Smooth, semibold));
    ASSERT_TRUE(Fonts().Render({face, 24, 1}, U'H', Quality::Smooth, bold));
    EXPECT_EQ(CoverageSum(bold), CoverageSum(regular));
    EXPECT_GT(CoverageSum(semibold), CoverageSum(regular) * 11 / 10);
  }
}

TEST(FreeTypeRasteriser, HeightsOutsideTheRange) {
  Extent extent;
  ASSERT_TRUE(Fonts().Measure({kMsGothic, 0, 1}, kHiraganaA, extent));
  EXPECT_EQ(extent.cx, kDefaultHeight);
  EXPECT_EQ(extent.cy, kDefaultHeight);
  ASSERT_TRUE(Fonts().Measure({kMsGothic, -5, 1}, kHiraganaA, extent));
  EXPECT_EQ(extent.cy, kDefaultHeight);
  Extent untouched{7, 9};
  EXPECT_FALSE(Fonts().Measure({kMsGothic, kMaxHeight + 1, 1}, kHiraganaA, untouched));
  EXPECT_EQ(untouched.cx, 7);
  EXPECT_EQ(untouched.cy, 9);
  GlyphBitmap glyph;
  EXPECT_FALSE(Fonts().Render({kMsGothic, 1 << 30, 1}, kHiraganaA, Quality::Smooth, glyph));
}

TEST(FreeTypeRasteriser, SpaceHasAdvanceAndNoInk) {
  Extent extent;
  ASSERT_TRUE(Fonts().Measure({kMsGothic, 16, 1}, U' ', extent));
  EXPECT_EQ(extent.cx, 8);
  GlyphBitmap glyph;
  ASSERT_TRUE(Fonts().Render({kMsGothic, 16, 1}, U' ', Quality::Smooth, glyph));
  EXPECT_EQ(CoverageSum(glyph), 0);
}

TEST(FreeTypeRasteriser, ThreadsShareFacesAndSizes) {
  // Each thread alternates sizes of the same faces: the active size is per
  // face, so an unguarded switch shows up as a wrong cell or advance.
  FreeTypeRasteriser& fonts = Fonts();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        int h = 12 + 4 * ((i + t) % 4);
        Extent extent;
        GlyphBitmap glyph;
        if (!fonts.Measure({kMsGothic, h, 1}, kHiraganaA, extent) || extent.cx != h || extent.cy != h) ++wrong;
        if (!fonts.Render({kMsGothic, h, t < 2 ? 1 : 700}, U'A' + i % 26, Quality::Mono, glyph)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

class MemoryFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dejaVu = fonttest::ReadBytes(fonttest::kDejaVuSansMono);
    ASSERT_FALSE(dejaVu.empty()) << "fonts-dejavu-core is needed";
  }
  static inline std::vector<std::uint8_t> dejaVu;
  FreeTypeRasteriser fonts;  // a registry of this test's own
};

TEST_F(MemoryFonts, RenamedFontIsFoundByEveryFamilyNameOnlyAfterLoading) {
  FontRequest english{"QV Test Mono", 16, 1};
  EXPECT_EQ(fonts.ResolvedFamily(english), "IPAGothic");  // unknown yet: the Japanese default

  auto bytes = fonttest::RenameFont(dejaVu, "QV Test Mono", "テスト等幅");
  EXPECT_EQ(fonts.AddMemoryFont(bytes.data(), bytes.size()), 1);
  std::fill(bytes.begin(), bytes.end(), 0);  // the registry keeps its own copy

  for (const char* name : {"QV Test Mono", "qv test MONO", "テスト等幅"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fonts.ResolvedFamily({name, 16, 1}), "QV Test Mono");
  }
  Extent extent;
  ASSERT_TRUE(fonts.Measure(english, U'M', extent));
  EXPECT_EQ(extent.cy, 16);
  EXPECT_GT(extent.cx, 6);
  EXPECT_LT(extent.cx, 12);
  GlyphBitmap glyph, bold;
  ASSERT_TRUE(fonts.Render(english, U'M', Quality::Smooth, glyph));
  EXPECT_GT(CoverageSum(glyph), 255 * 10);
  // Only a regular face was loaded: bold is emboldened.
  ASSERT_TRUE(fonts.Render({"QV Test Mono", 16, 700}, U'M', Quality::Smooth, bold));
  EXPECT_GT(CoverageSum(bold), CoverageSum(glyph));
  // Kana still come from the fallback face.
  ASSERT_TRUE(fonts.Measure(english, kHiraganaA, extent));
  EXPECT_EQ(extent.cx, 16);
}

TEST_F(MemoryFonts, EveryFaceOfACollectionIsAdded) {
  auto collection = fonttest::MakeCollection(
      {fonttest::RenameFont(dejaVu, "QV Face One"), fonttest::RenameFont(dejaVu, "QV Face Two")});
  EXPECT_EQ(fonts.AddMemoryFont(collection.data(), collection.size()), 2);
  EXPECT_EQ(fonts.ResolvedFamily({"QV Face One", 16, 1}), "QV Face One");
  EXPECT_EQ(fonts.ResolvedFamily({"QV Face Two", 16, 1}), "QV Face Two");
}

TEST_F(MemoryFonts, BytesThatAreNoFontAddNothing) {
  std::vector<std::uint8_t> text(4096, 'x');
  EXPECT_EQ(fonts.AddMemoryFont(text.data(), text.size()), 0);
  EXPECT_EQ(fonts.AddMemoryFont(nullptr, 0), 0);
  std::vector<std::uint8_t> cut(dejaVu.begin(), dejaVu.begin() + 64);
  EXPECT_EQ(fonts.AddMemoryFont(cut.data(), cut.size()), 0);
}

}  // namespace
}  // namespace host::font
