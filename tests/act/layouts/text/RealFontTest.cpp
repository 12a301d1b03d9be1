// Text layouts over the real FreeType rasteriser and the system's Japanese fonts,
// drawn headless into the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "act/document/Layer.h"
#include "act/layouts/text/DefaultFont.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/platform/host/font/FontFiles.h"

namespace Act {
namespace {

// Counts what reaches the real rasteriser.
class CountingRasteriser : public host::font::Rasteriser {
 public:
  // Wraps a rasteriser and forwards every call to it, so the test can count only what reaches the
  // real one.
  explicit CountingRasteriser(host::font::Rasteriser& inner) : inner_(inner) {}
  // Counts Render calls only. Measure is forwarded without being counted, so a rise here means a
  // glyph was rasterised again.
  int renders = 0;
  bool Measure(const host::font::FontRequest& font, char32_t c, host::font::Extent& out) override {
    return inner_.Measure(font, c, out);
  }
  bool Render(const host::font::FontRequest& font, char32_t c, host::font::Quality q,
              host::font::GlyphBitmap& out) override {
    ++renders;
    return inner_.Render(font, c, q, out);
  }

 private:
  host::font::Rasteriser& inner_;
};

class RealFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device.Ok());
    layer = Layer::Create();
  }
  // Detaches the layer so it does not outlive this test's device.
  void TearDown() override { layer->DetachSelf(); }

  // Every non-transparent texel of a token's rectangle in its page's staging texture.
  std::vector<std::uint32_t> InkOf(const TextToken& token) {
    std::vector<std::uint32_t> ink;
    std::uint32_t pitch = 0;
    auto bits = device.Graphics().LockTexture(token.page->staging.Get(), 0, nullptr, 0, &pitch);
    const auto& uv = token.sprite.Uvs()[0];
    // Pages are 512 texels wide, so UV times 512, rounded, gives the cell's texel origin.
    const int x0 = static_cast<int>(std::lround(uv.u * 512)), y0 = static_cast<int>(std::lround(uv.v * 512));
    for (int y = y0; y < y0 + token.height; ++y)
      for (int x = x0; x < x0 + token.width; ++x) {
        const std::uint32_t texel = reinterpret_cast<const std::uint32_t*>(bits.get() + y * pitch)[x];
        // Keeps only texels whose alpha byte is non-zero.
        if (texel >> 24) ink.push_back(texel);
      }
    return ink;
  }

  test::RecordingActGraphics device;
  std::shared_ptr<Layer> layer;
};

TEST_F(RealFontTest, JapaneseGlyphsInTheDefaultFace) {
  // Wraps the process-wide rasteriser, so font resolution matches the rest of the program.
  CountingRasteriser fonts(host::font::SharedRasteriser());
  StringLayout layout(&device.Graphics(), fonts, {});
  ASSERT_EQ(layout.SetLayer(layer), S_OK);
  EXPECT_EQ(host::font::SharedRasteriser().ResolvedFamily({"ＭＳ ゴシック", 24, 400}), "IPAGothic");
  layout.fontHeight = 24;
  const char* text = "\x90\xD4\\c[255,0,0]\x8E\x9A";  // 赤\c[255,0,0]字
  layout.PushBack(text);
  ASSERT_EQ(layout.Update(), S_OK);
  ASSERT_EQ(layout.Cache().Tokens().size(), 2u);
  for (const TextToken& token : layout.Cache().Tokens()) {
    EXPECT_EQ(token.height, 24);
    EXPECT_EQ(token.width, 24);  // a full-width advance is the height
  }
  const auto first = InkOf(layout.Cache().Tokens()[0]);
  const auto second = InkOf(layout.Cache().Tokens()[1]);
  ASSERT_GT(first.size(), 20u);
  ASSERT_GT(second.size(), 20u);
  // Texels of the first glyph have no colour in RGB, which is the default black.
  for (std::uint32_t texel : first) EXPECT_EQ(texel & 0xFFFFFF, 0u);
  int fullRed = 0;
  for (std::uint32_t texel : second) {
    EXPECT_EQ(texel & 0xFFFF, 0u);  // red only, scaled by the coverage
    // A texel counts as full red only where coverage gave the full 0xFF in the red channel.
    fullRed += (texel & 0xFFFFFF) == 0xFF0000u;
  }
  EXPECT_GT(fullRed, 0);
  device.ClearLog();
  ASSERT_EQ(layout.Render(0, 0), S_OK);
  EXPECT_EQ(device.Draws().size(), 2u);

  // The same text again: every glyph from the cache.
  const int renders = fonts.renders;
  // The colour tag left colorR at 255. Resetting it lets the first character's glyph key match the
  // entry already cached.
  layout.colorR = 0;
  layout.SetText(text);
  ASSERT_EQ(layout.Update(), S_OK);
  EXPECT_EQ(layout.Cache().Tokens().size(), 2u);
  // An unchanged count shows that both glyphs came from the cache.
  EXPECT_EQ(fonts.renders, renders);
}

TEST_F(RealFontTest, LoadedFontCanBeNamed) {
  const auto renamed = fonttest::RenameFont(fonttest::ReadBytes(fonttest::kDejaVuSansMono), "QvLayoutMono");
  // The process id keeps concurrent runs from writing the same temporary file.
  const auto path = std::filesystem::temp_directory_path() / ("qv_layout_font_" + std::to_string(::getpid()) + ".ttf");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(renamed.data()), renamed.size());
  std::string error;
  ASSERT_TRUE(LoadFont(path.string(), error)) << error;
  // The file is removed once LoadFont returns, and the test still expects to use the face after
  // that.
  std::filesystem::remove(path);

  StringLayout layout(&device.Graphics(), host::font::SharedRasteriser(), {});
  ASSERT_EQ(layout.SetLayer(layer), S_OK);
  layout.stFontFaceName = "QvLayoutMono";
  EXPECT_EQ(host::font::SharedRasteriser().ResolvedFamily({"QvLayoutMono", 16, 400}), "QvLayoutMono");
  layout.PushBack("ab");
  ASSERT_EQ(layout.Update(), S_OK);
  ASSERT_EQ(layout.Cache().Tokens().size(), 2u);
  EXPECT_EQ(layout.Cache().Tokens()[0].height, 16);
  // With no character spacing set, the second pen starts exactly at the first glyph's width.
  EXPECT_EQ(layout.Cache().Tokens()[1].x, layout.Cache().Tokens()[0].width);
}

}  // namespace
}  // namespace Act
