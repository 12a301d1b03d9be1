/*
 * Checks GlyphCache on the recording device, with glyphs from a fake rasteriser and a device
 * wrapper that counts texture uploads and draw calls and can refuse to create textures. Each test
 * places glyphs with PlaceGlyph and then inspects the cache's entries (one per distinct glyph
 * key), its tokens (one per placement) and its 512-pixel pages, whose packing cursors, use counts
 * and staging texels show where each glyph landed. The cache reads its clock through a lambda over
 * the fixture's `now`, so the purge tests move time by assigning it. SetUp needs the initialised
 * device before the wrapper and the cache can be built, and TearDown destroys them in the reverse
 * order.
 */
#include "act/layouts/text/GlyphCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "tests/act/layouts/text/FakeRasteriser.h"

namespace Act {
namespace {

using namespace host::gpu;
using texttest::Block;
using texttest::FakeRasteriser;

// The act back end on the recording device, counting what the glyph pages ask of it.
class CountingGraphics : public CActDX_QVCommon {
 public:
  using CActDX_QVCommon::CActDX_QVCommon;
  // Counts UpdateTexture calls, which is how a page's staging texture reaches its drawing texture.
  int uploads = 0;
  // Counts DrawPrimitiveUP calls; in the Draw test below, two placed glyphs make two calls.
  int draws = 0;
  // When set, CreateTexture returns an empty handle, as a failed creation would.
  bool failTextures = false;
  // Counts the call and then forwards it, so the recording device still performs the copy.
  HRESULT UpdateTexture(const ResourceHandle& source, const ResourceHandle& dest) override {
    ++uploads;
    return CActDX_QVCommon::UpdateTexture(source, dest);
  }
  ResourceHandle CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t pool,
                               std::uint32_t usage, std::uint32_t levels) override {
    // The empty handle takes the place of a real texture, which lets the last test see how the
    // cache behaves when it has no texture at all.
    if (failTextures) return {};
    return CActDX_QVCommon::CreateTexture(width, height, format, pool, usage, levels);
  }
  HRESULT DrawPrimitiveUP(std::uint32_t type, std::uint32_t count, const void* vertices, std::uint32_t stride,
                          std::uint32_t fvf) override {
    ++draws;
    return CActDX_QVCommon::DrawPrimitiveUP(type, count, vertices, stride, fvf);
  }
};

class GlyphCacheTest : public ::testing::Test {
 protected:
  // Builds a recording-backend graphics system whose display query and window placement always
  // succeed, so Initialize can run headless.
  void SetUp() override {
    QV4::DeviceHost host;
    host.backend = BackendKind::Recording;
    host.queryDisplay = [](DisplayInfo* out) {
      *out = DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    host.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    system_ = QV4::CreateGraphics();
    system_->SetDeviceHost(std::move(host));
    // ASSERT inside SetUp stops only SetUp; gtest then skips the test body.
    ASSERT_TRUE(system_->Initialize(nullptr, 640, 480, true));
    // The wrapper is built over the device that Initialize made, so it has to come after the
    // assert.
    graphics = std::make_unique<CountingGraphics>(system_->GetDevice()->GetDevice9(), system_.get());
    // The clock lambda captures this, so each cache read sees the current value of `now`.
    cache = std::make_unique<GlyphCache>(graphics.get(), fake, [this] { return now; });
  }
  void TearDown() override {
    // The cache holds a raw pointer to graphics, so it has to go first.
    cache.reset();
    graphics.reset();
  }

  // Throws away the width and height, for tests that only care whether placement succeeded.
  bool Place(const char* character, int x = 0, int y = 0) {
    int w = 0, h = 0;
    return cache->PlaceGlyph(character, format, x, y, w, h);
  }
  // A texel of a page's staging texture.
  std::uint32_t StagingTexel(const GlyphPage& page, int x, int y) {
    std::uint32_t pitch = 0;
    // Rows are pitch bytes apart and texels are 32-bit, so texel (x, y) starts at y * pitch + 4 *
    // x bytes.
    auto bits = graphics->LockTexture(page.staging.Get(), 0, nullptr, 0, &pitch);
    return reinterpret_cast<const std::uint32_t*>(bits.get() + y * pitch)[x];
  }

  std::uint32_t now = 1000;
  FakeRasteriser fake;
  FontFormatInfo format;
  std::shared_ptr<QV4::Graphics> system_;
  std::unique_ptr<CountingGraphics> graphics;
  std::unique_ptr<GlyphCache> cache;
};

TEST_F(GlyphCacheTest, RepeatedGlyphIsRasterisedOnce) {
  int w = 0, h = 0;
  ASSERT_TRUE(cache->PlaceGlyph("A", format, 0, 0, w, h));
  EXPECT_EQ(w, 12);
  EXPECT_EQ(h, 16);
  ASSERT_TRUE(cache->PlaceGlyph("A", format, 12, 0, w, h));
  EXPECT_EQ(w, 12);
  EXPECT_EQ(fake.smoothRenders, 1);
  ASSERT_EQ(cache->Pages().size(), 1u);
  EXPECT_EQ(cache->Pages()[0]->useCount, 3);  // two tokens, one entry
  EXPECT_EQ(cache->Entries().size(), 1u);
  const auto& tokens = cache->Tokens();
  ASSERT_EQ(tokens.size(), 2u);
  // Token ids start at 1 and grow by one for each token, even when the glyph is shared.
  EXPECT_EQ(tokens[0].id, 1);
  EXPECT_EQ(tokens[1].id, 2);
  EXPECT_EQ(tokens[1].x, 12);
  // Both tokens sample the same cell of the page, so their UVs are equal.
  EXPECT_EQ(tokens[0].sprite.Uvs(), tokens[1].sprite.Uvs());
  EXPECT_TRUE(tokens[1].sprite.Texture().SharesCellWith(cache->Pages()[0]->drawing));
  // The glyph was drawn into the staging texture: black text, full coverage.
  EXPECT_EQ(StagingTexel(*cache->Pages()[0], 0, 0), 0xFF000000u);
  // (11, 15) is the last texel of a 12 x 16 glyph placed at the origin, and (12, 0) lies just
  // outside it.
  EXPECT_EQ(StagingTexel(*cache->Pages()[0], 11, 15), 0xFF000000u);
  EXPECT_EQ(StagingTexel(*cache->Pages()[0], 12, 0), 0u);
}

// Fields that are part of the glyph key make a second entry (2). Fields that only move or space
// the glyph reuse the first entry (1).
TEST_F(GlyphCacheTest, FieldsThatChangePixelsSplitTheCache) {
  struct Case {
    const char* name;
    void (*change)(FontFormatInfo&);
    std::size_t entries;
  } cases[] = {
      {"colorR", [](FontFormatInfo& f) { f.colorR = 255; }, 2},
      {"addEdge", [](FontFormatInfo& f) { f.addEdge = true; }, 2},
      {"edgeLevel", [](FontFormatInfo& f) { f.edgeLevel = 2.0f; }, 2},
      {"face", [](FontFormatInfo& f) { f.stFontFaceName = "Other"; }, 2},
      {"charactorSpace", [](FontFormatInfo& f) { f.charactorSpace = 4; }, 1},
      {"alignment", [](FontFormatInfo& f) { f.alignment = 1; }, 1},
      {"scaleY", [](FontFormatInfo& f) { f.scaleY = 2.0f; }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh cache, so the entry count starts from zero. This constructor takes no
    // clock.
    GlyphCache own(graphics.get(), fake);
    FontFormatInfo f;
    int w, h;
    ASSERT_TRUE(own.PlaceGlyph("A", f, 0, 0, w, h));
    c.change(f);
    ASSERT_TRUE(own.PlaceGlyph("A", f, 0, 0, w, h));
    EXPECT_EQ(own.Entries().size(), c.entries);
  }
}

// The key is the character followed by the format fields, joined by ':'. Floats are printed with
// enough digits to round-trip (1.1f prints as 1.10000002), and NaN and infinity are printed as
// words.
TEST_F(GlyphCacheTest, GlyphKeyText) {
  EXPECT_EQ(GlyphCache::GlyphKey("A", format),
            std::string("A:0:0:0:") + kDefaultFontFaceName + ":16:1:-1:-1:-1:255:255:255:1.10000002:32:32:32:0");
  FontFormatInfo f;
  f.stFontFaceName = "F";
  f.colorR = -5;
  f.edgeLevel = std::nanf("");
  f.addEdge = true;
  // The character's bytes go into the key unchanged, a negative colour keeps its sign, and addEdge
  // true writes 1 as the last field.
  EXPECT_EQ(GlyphCache::GlyphKey("\x82\xA0", f), "\x82\xA0:-5:0:0:F:16:1:-1:-1:-1:255:255:255:nan:32:32:32:1");
  f.edgeLevel = std::numeric_limits<float>::infinity();
  EXPECT_NE(GlyphCache::GlyphKey("A", f).find(":infinity:"), std::string::npos);
}

TEST_F(GlyphCacheTest, GlyphsTooLargeOrEmptyAreNotPlaced) {
  struct Case {
    host::font::Extent extent;
    bool placed;
  } cases[] = {{{512, 16}, false}, {{16, 512}, false}, {{0, 16}, false}, {{511, 16}, true}, {{12, 511}, true}};
  for (const Case& c : cases) {
    // Encodes both sides in one number, so a failing case can be identified: {511, 16} traces as
    // 511016.
    SCOPED_TRACE(c.extent.cx * 1000 + c.extent.cy);
    GlyphCache own(graphics.get(), fake);
    fake.glyph.extent = c.extent;
    int w = -1, h = -1;
    EXPECT_EQ(own.PlaceGlyph("A", format, 0, 0, w, h), c.placed);
    EXPECT_EQ(own.Tokens().size(), c.placed ? 1u : 0u);
    EXPECT_EQ(own.Entries().size(), c.placed ? 1u : 0u);
    if (!c.placed) {
      // A rejected glyph leaves the output width untouched.
      EXPECT_EQ(w, -1);
    }
  }
  fake.fail = true;  // no metrics at all
  // Uses the fixture's cache; with the measurement failing, nothing can be placed.
  EXPECT_FALSE(Place("A"));
}

TEST_F(GlyphCacheTest, RowBreakAndSecondPage) {
  fake.glyph.extent = {300, 100};
  ASSERT_TRUE(Place("A"));
  fake.glyph.extent = {200, 60};
  ASSERT_TRUE(Place("B"));  // 300 + 200 < 512: same row
  const GlyphPage& first = *cache->Pages()[0];
  EXPECT_EQ(first.packX, 500);
  // rowHeight is the tallest glyph in the current row: 100, not 60.
  EXPECT_EQ(first.rowHeight, 100);
  ASSERT_TRUE(Place("C"));  // 500 + 200 >= 512: next row, below the tallest
  EXPECT_EQ(first.packY, 100);
  EXPECT_EQ(first.packX, 200);
  // C starts the new row at y = 100, so its top-left UV is v = 100 / 512.
  EXPECT_EQ(cache->Tokens().back().sprite.Uvs()[0], (SpriteUv{0.0f, 100.0f / 512}));

  fake.glyph.extent = {511, 100};
  const char* names[] = {"D", "E", "F", "G"};  // rows at 160, 260, 360, then 460 + 100 >= 512
  for (const char* n : names) ASSERT_TRUE(Place(n));
  // D, E and F fill rows at 160, 260 and 360. G needs 460 + 100 >= 512, so it opens a second page.
  ASSERT_EQ(cache->Pages().size(), 2u);
  const GlyphPage& second = *cache->Pages()[1];
  EXPECT_EQ(cache->Tokens().back().page.get(), &second);
  EXPECT_EQ(cache->Tokens().back().sprite.Uvs()[0], (SpriteUv{0.0f, 0.0f}));
  // A 511-wide glyph leaves the new page's cursor at 511.
  EXPECT_EQ(second.packX, 511);
  // The page records the id of the newest token placed on it, here G's.
  EXPECT_EQ(second.newestTokenId, cache->Tokens().back().id);
}

TEST_F(GlyphCacheTest, PagesUploadOncePerChangeAndAgainAfterReset) {
  ASSERT_TRUE(Place("A"));
  ASSERT_TRUE(Place("B"));
  // Only a page changed since the last upload is copied, so the second Upload copies nothing.
  cache->Upload();
  EXPECT_EQ(graphics->uploads, 1);
  cache->Upload();
  EXPECT_EQ(graphics->uploads, 1);

  const TextToken& token = cache->Tokens().front();
  // Device loss drops the drawing textures that the tokens' sprites refer to.
  cache->OnDeviceLost();
  EXPECT_FALSE(token.sprite.Texture().HasTexture());
  // Reset recreates them and marks the pages for upload, and the staging texels are reused.
  cache->OnDeviceReset();
  EXPECT_TRUE(token.sprite.Texture().HasTexture());
  cache->Upload();
  EXPECT_EQ(graphics->uploads, 2);
  // Two because A and B were each rasterised once.
  EXPECT_EQ(fake.smoothRenders, 2);  // nothing rasterised again
}

TEST_F(GlyphCacheTest, PurgeDropsOldEntriesThenUnusedPages) {
  now = 0xFFFFFFF0u;  // the clock wraps within the five minutes
  ASSERT_TRUE(Place("A"));
  // With the tokens gone, only the entry still uses the page.
  cache->ClearTokens();
  cache->PurgeGlyphCache();
  EXPECT_EQ(cache->Entries().size(), 1u);
  EXPECT_EQ(cache->Pages().size(), 1u);  // the entry keeps its page
  // The sum wraps modulo 2^32, but the unsigned difference from the placement time is still
  // kEntryLifetimeMs - 1, so the entry stays.
  now = 0xFFFFFFF0u + GlyphCache::kEntryLifetimeMs - 1;
  cache->PurgeGlyphCache();
  EXPECT_EQ(cache->Entries().size(), 1u);
  // An age of exactly kEntryLifetimeMs drops the entry, and the page, now unused, goes in the same
  // purge.
  now = 0xFFFFFFF0u + GlyphCache::kEntryLifetimeMs;
  cache->PurgeGlyphCache();
  EXPECT_TRUE(cache->Entries().empty());
  EXPECT_TRUE(cache->Pages().empty());
}

TEST_F(GlyphCacheTest, PagesStayWhileTokensOrNewerTokensNeedThem) {
  ASSERT_TRUE(Place("A"));
  // Releasing drops the entries, but the page stays while a token points at it.
  cache->ReleaseGlyphCache();
  EXPECT_EQ(cache->Pages().size(), 1u);  // a token still uses the page
  cache->PopFrontToken();
  EXPECT_EQ(cache->Pages()[0]->useCount, 0);
  cache->PurgeGlyphCache();
  EXPECT_TRUE(cache->Pages().empty());
  // The copy of a token holds its page alive and counted.
  ASSERT_TRUE(Place("B"));
  TextToken copy = cache->Tokens().front();
  cache->AppendTokenCopy(copy);
  // The count is the entry plus the two tokens in the cache (the original and the appended copy);
  // the local copy is not counted.
  EXPECT_EQ(cache->Pages()[0]->useCount, 3);
  // An appended copy gets a fresh id instead of the id of the token it was copied from.
  EXPECT_NE(cache->Tokens().back().id, copy.id);
  cache->PopBackToken();
  EXPECT_EQ(cache->Pages()[0]->useCount, 2);
}

TEST_F(GlyphCacheTest, DrawKeepsBlendStatesAndSamplesPoints) {
  ASSERT_TRUE(Place("A"));
  ASSERT_TRUE(Place("B"));
  graphics->SetRenderState(RS_SRCBLEND, 2);
  graphics->SetRenderState(RS_DESTBLEND, 1);
  graphics->SetRenderState(RS_BLENDOP, 3);
  graphics->SetRenderState(RS_ALPHABLENDENABLE, 0);
  // Draw sets its own blend and sampler states and must leave the four blend states as the caller
  // set them.
  cache->Draw(*graphics, 10, 20, 1);
  EXPECT_EQ(graphics->draws, 2);
  EXPECT_EQ(graphics->GetRenderState(RS_SRCBLEND), 2u);
  EXPECT_EQ(graphics->GetRenderState(RS_DESTBLEND), 1u);
  EXPECT_EQ(graphics->GetRenderState(RS_BLENDOP), 3u);
  EXPECT_EQ(graphics->GetRenderState(RS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(graphics->GetSamplerState(0, SAMP_MAGFILTER), TEXF_POINT);
  EXPECT_EQ(graphics->GetSamplerState(0, SAMP_MINFILTER), TEXF_POINT);
}

TEST_F(GlyphCacheTest, WithoutTexturesTokensAreMadeAndDrawNothing) {
  graphics->failTextures = true;
  int w = -1, h = -1;
  GlyphCache own(graphics.get(), fake);
  // Placement still succeeds and makes a token, but it reports a size of 0 x 0.
  ASSERT_TRUE(own.PlaceGlyph("A", format, 0, 0, w, h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  ASSERT_EQ(own.Tokens().size(), 1u);
  own.Upload();
  // Reset tries to create the texture again, which fails again, so the sprite stays without one
  // and Upload has nothing to copy.
  own.OnDeviceReset();  // still failing: the cell stays empty
  EXPECT_FALSE(own.Tokens()[0].sprite.Texture().HasTexture());
  EXPECT_EQ(graphics->uploads, 0);
}

}  // namespace
}  // namespace Act
