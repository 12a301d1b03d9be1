#pragma once
// Act::GlyphCache: the glyph pages, the glyph cache and the text tokens of one
// text layout. Every plotted character becomes a token, a sprite cut from a
// 512 x 512 glyph page; a cache keyed by the character and the format fields
// that change its pixels lets a repeated character reuse the rectangle
// instead of being rasterised again. Pages are filled row by row through a
// staging texture (system memory) and uploaded to their drawing texture once
// per update when they changed.
//
// Owned by its text layout. Threads: the layout's lock guards every member
// (pages, tokens, entries, nextTokenId) for PlaceGlyph, Upload, Draw, the
// token operations and Purge. ReleaseGlyphCache may run without it while the
// game loop keeps updates away (Draw touches only tokens). OnDeviceLost and
// OnDeviceReset run on the UI thread while both game threads are parked, and
// take no lock. Use counts are plain integers changed only under those rules.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "act/layouts/core/Sprite.h"
#include "act/layouts/core/TextureHandle.h"
#include "act/layouts/text/FontFormatInfo.h"
#include "act/layouts/text/FontGDI.h"
#include "platform/actgraphics/ActGraphics.h"

namespace Act {

// One glyph page. It stays where it was created for its whole life and lives
// while any token or entry refers to it (also tokens copied into another layout).
struct GlyphPage {
  explicit GlyphPage(host::font::Rasteriser& fonts) : rasteriser(fonts) {}

  std::int32_t packX = 0;      // left edge of the next glyph in the current row
  std::int32_t packY = 0;      // top of the current row
  std::int32_t rowHeight = 0;  // tallest glyph of the current row
  std::int32_t width = 0, height = 0;
  std::int32_t newestTokenId = 0;  // newest token drawn into this page; 0 while none was
  FontGDI rasteriser;
  TextureHandle drawing;      // default pool: what tokens draw from
  TextureHandle staging;      // system memory: what glyphs are drawn into
  std::int32_t useCount = 0;  // tokens (of any layout) and entries referring to the page
  bool upload = false;        // staging holds glyphs the drawing texture lacks
};

// One plotted glyph.
struct TextToken {
  std::int32_t x = 0, y = 0;  // pen position it was plotted at
  std::int32_t id = 0;
  std::int32_t width = 0, height = 0;
  Sprite sprite;  // the glyph's rectangle of the page's drawing texture
  std::shared_ptr<GlyphPage> page;
};

// One cached glyph.
struct GlyphEntry {
  std::int32_t width = 0, height = 0;
  std::uint32_t lastUsed = 0;  // clock milliseconds of the last plot that used it
  Sprite sprite;               // untransformed
  std::shared_ptr<GlyphPage> page;
};

class GlyphCache {
 public:
  using Clock = std::function<std::uint32_t()>;
  static constexpr int kPageSize = 512;
  // Entries unused this long are dropped at the next purge.
  static constexpr std::uint32_t kEntryLifetimeMs = 300000;

  // `graphics` may be null (no textures: glyphs are placed but draw nothing).
  // The clock defaults to host::Milliseconds.
  explicit GlyphCache(IGraphics* graphics, host::font::Rasteriser& fonts = host::font::SharedRasteriser(),
                      Clock clock = {});
  ~GlyphCache();
  GlyphCache(const GlyphCache&) = delete;
  GlyphCache& operator=(const GlyphCache&) = delete;

  // Places `character` (one CP932 character) at the pen (cursorX, cursorY):
  // a token is appended and its size returned. False when the glyph has no
  // extent or can never fit a page: no token, no entry.
  bool PlaceGlyph(std::string_view character, const FontFormatInfo& format, int cursorX, int cursorY, int& width,
                  int& height);
  // Appends an empty page with both textures (an empty handle where creation failed).
  bool AddGlyphPage(int width, int height, const FontFormatInfo& format);
  // Copies the staging texture of every changed page to its drawing texture.
  void Upload();
  // Drops entries unused for five minutes, then pages nothing uses whose
  // newest glyph is older than every live token.
  bool PurgeGlyphCache();
  // Drops every entry, then purges.
  bool ReleaseGlyphCache();
  void OnDeviceLost();
  void OnDeviceReset();
  // Draws every token at the act's offset (x, y) with the layout's blend:
  // alpha blending on, point sampling; the blend states and the
  // alpha-blend switch are put back afterwards, the samplers stay.
  void Draw(IGraphics& graphics, float x, float y, int blend);

  // Token queue operations; each keeps the pages' use counts.
  std::deque<TextToken>& Tokens() { return tokens_; }
  const std::deque<TextToken>& Tokens() const { return tokens_; }
  void PopFrontToken();
  void PopBackToken();
  void ClearTokens();
  // Appends a copy of a token (of this or another layout) under a new id.
  void AppendTokenCopy(const TextToken& token);

  const std::vector<std::shared_ptr<GlyphPage>>& Pages() const { return pages_; }
  const std::unordered_map<std::string, GlyphEntry>& Entries() const { return entries_; }
  std::int32_t NextTokenId() const { return nextTokenId_; }
  host::font::Rasteriser& Fonts() const { return *fonts_; }

  // The cache key: the character's bytes, then ":" and the text of colorR,
  // colorG, colorB, stFontFaceName, fontHeight, fontWeight, colorR2, colorG2,
  // colorB2, baseR, baseG, baseB, edgeLevel ("%.9g", "nan", "infinity"),
  // edgeR, edgeG, edgeB and addEdge (it changes the pixels too).
  static std::string GlyphKey(std::string_view character, const FontFormatInfo& format);
  // The part of the key after the character, and whether two formats share it.
  static std::string KeySuffix(const FontFormatInfo& format);
  static bool SameKeyFields(const FontFormatInfo& a, const FontFormatInfo& b);

 private:
  // Draws the character into the staging texture at (x, y); the drawn size,
  // cut to the texture, comes back.
  void RasteriseGlyph(const TextureHandle& staging, std::string_view character, FontGDI& rasteriser, int x, int y,
                      int measuredWidth, int measuredHeight, int& width, int& height);
  std::int32_t TakeTokenId();
  void DropToken(const TextToken& token);

  IGraphics* graphics_;
  host::font::Rasteriser* fonts_;
  Clock clock_;
  std::vector<std::shared_ptr<GlyphPage>> pages_;  // creation order
  std::deque<TextToken> tokens_;                   // plot order
  std::unordered_map<std::string, GlyphEntry> entries_;
  std::int32_t nextTokenId_ = 1;  // never 0: 0 marks a page that received no glyph
  std::vector<std::uint32_t> scratch_;
  // The key suffix of the last format placed with, and a buffer for keys.
  FontFormatInfo keyFormat_;
  std::string keySuffix_;
  bool keyFormatValid_ = false;
  std::string key_;
  QV4::RestoreToken restoreToken_;  // dropped first on destruction
};

}  // namespace Act
