/*
 * Packs rasterised glyphs into shared texture pages and keeps the list of placed glyphs (tokens)
 * that Draw renders. PlaceGlyph looks a character up by a key of the character and its format's
 * visual fields: a hit reuses the stored sprite, and a miss rasterises the glyph into the last
 * page's staging texture and marks the page for Upload, which copies it to the drawing texture.
 * Each page counts its tokens and entries; PurgeGlyphCache drops entries unused for
 * kEntryLifetimeMs, then pages nothing counts. Device loss empties the drawing textures, and reset
 * recreates them for the next Upload.
 */
#include "act/layouts/text/GlyphCache.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/host/gpu/Types.h"
#include "platform/host/window/Clock.h"

namespace Act {

GlyphCache::GlyphCache(IGraphics* graphics, host::font::Rasteriser& fonts, Clock clock)
    : graphics_(graphics), fonts_(&fonts), clock_(clock ? std::move(clock) : Clock(host::Milliseconds)) {
  if (graphics_) {
    // Both callbacks capture this, so the destructor drops the registration first.
    restoreToken_ = graphics_->RegisterRestoreCallback([this] { OnDeviceLost(); }, [this] { OnDeviceReset(); });
  }
}

GlyphCache::~GlyphCache() {
  // No device callback may reach a cache being taken apart.
  restoreToken_.reset();
  // Tokens and then entries give back their page counts, after which the purge erases pages left
  // with no users.
  ClearTokens();
  ReleaseGlyphCache();
}

// The key covers colours, face, size, weight and outline; spacing, alignment, scale, shadow and
// alpha are left out, so formats differing only in those share entries.
std::string GlyphCache::KeySuffix(const FontFormatInfo& f) {
  std::string key;
  auto add = [&key](std::int64_t v) {
    key += ':';
    key += std::to_string(v);
  };
  add(f.colorR);
  add(f.colorG);
  add(f.colorB);
  key += ':';
  key += f.stFontFaceName;
  add(f.fontHeight);
  add(f.fontWeight);
  add(f.colorR2);
  add(f.colorG2);
  add(f.colorB2);
  add(f.baseR);
  add(f.baseG);
  add(f.baseB);
  key += ':';
  // Non-finite levels get fixed words and finite ones nine significant digits, enough to tell any
  // two floats apart, so equal levels give equal keys.
  if (std::isnan(f.edgeLevel)) {
    key += "nan";
  } else if (std::isinf(f.edgeLevel)) {
    key += f.edgeLevel < 0 ? "-infinity" : "infinity";
  } else {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", 9, static_cast<double>(f.edgeLevel));
    key += text;
  }
  add(f.edgeR);
  add(f.edgeG);
  add(f.edgeB);
  add(f.addEdge ? 1 : 0);
  return key;
}

std::string GlyphCache::GlyphKey(std::string_view character, const FontFormatInfo& format) {
  return std::string(character) + KeySuffix(format);
}

bool GlyphCache::SameKeyFields(const FontFormatInfo& a, const FontFormatInfo& b) {
  return a.colorR == b.colorR && a.colorG == b.colorG && a.colorB == b.colorB && a.fontHeight == b.fontHeight &&
         a.fontWeight == b.fontWeight && a.colorR2 == b.colorR2 && a.colorG2 == b.colorG2 && a.colorB2 == b.colorB2 &&
         a.baseR == b.baseR && a.baseG == b.baseG && a.baseB == b.baseB &&
         std::memcmp(&a.edgeLevel, &b.edgeLevel, sizeof a.edgeLevel) == 0 && a.edgeR == b.edgeR && a.edgeG == b.edgeG &&
         a.edgeB == b.edgeB && a.addEdge == b.addEdge && a.stFontFaceName == b.stFontFaceName;
}

std::int32_t GlyphCache::TakeTokenId() {
  std::int32_t id = nextTokenId_;
  // Ids wrap from INT32_MAX back to 1, never to 0 or a negative value.
  nextTokenId_ = nextTokenId_ == INT32_MAX ? 1 : nextTokenId_ + 1;
  return id;
}

bool GlyphCache::AddGlyphPage(int width, int height, const FontFormatInfo& format) {
  auto page = std::make_shared<GlyphPage>(*fonts_);
  page->width = width;
  page->height = height;
  page->rasteriser.SetFormat(format);
  if (graphics_) {
    using namespace host::gpu;
    // Two textures per page: glyphs are written into the system-memory staging copy, and Upload
    // moves them to the default-pool one the sprites sample.
    page->drawing = TextureHandle::Over(graphics_->CreateTexture(width, height, FMT_A8R8G8B8, POOL_DEFAULT, 0, 1));
    page->staging = TextureHandle::Over(graphics_->CreateTexture(width, height, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 1));
  }
  pages_.push_back(std::move(page));
  return true;
}

bool GlyphCache::PlaceGlyph(std::string_view character, const FontFormatInfo& format, int cursorX, int cursorY,
                            int& width, int& height) {
  // Plotting keeps one format for long runs of characters: its part of the key is made once.
  if (!keyFormatValid_ || !SameKeyFields(keyFormat_, format)) {
    keyFormat_ = format;
    keySuffix_ = KeySuffix(format);
    keyFormatValid_ = true;
  }
  key_.assign(character);
  key_ += keySuffix_;
  const std::string& key = key_;
  for (;;) {
    if (pages_.empty()) AddGlyphPage(kPageSize, kPageSize, format);
    if (auto hit = entries_.find(key); hit != entries_.end()) {
      GlyphEntry& entry = hit->second;
      TextToken token;
      token.x = cursorX;
      token.y = cursorY;
      token.id = TakeTokenId();
      token.width = entry.width;
      token.height = entry.height;
      token.sprite = entry.sprite;
      token.page = entry.page;
      ++entry.page->useCount;
      entry.lastUsed = clock_();
      tokens_.push_back(std::move(token));
      width = entry.width;
      height = entry.height;
      return true;
    }
    const std::shared_ptr<GlyphPage> page = pages_.back();
    GlyphPage& p = *page;
    p.rasteriser.SetFormat(format);
    int mw = 0, mh = 0;
    p.rasteriser.Measure(character, mw, mh);
    // A glyph as large as a page is refused, and so is one that measures to nothing; a failed
    // Measure leaves mw and mh at 0 and lands here too.
    if (mw >= p.width || mh >= p.height || mw < 1 || mh < 1) return false;
    // Example: packX 240 and a 20-wide glyph on a 256-wide page reach 260, so the packer steps
    // down by the row's tallest glyph and the loop tries again.
    if (p.packX + mw >= p.width) {
      p.packY += p.rowHeight;
      p.packX = 0;
      p.rowHeight = 0;
      continue;
    }
    if (p.packY + mh >= p.height) {
      if (p.newestTokenId == 0) return false;
      AddGlyphPage(kPageSize, kPageSize, format);
      continue;
    }
    int w = 0, h = 0;
    RasteriseGlyph(p.staging, character, p.rasteriser, p.packX, p.packY, mw, mh, w, h);
    // A new glyph adds two uses: this one for the token and the one further down for the entry.
    ++p.useCount;
    p.upload = true;

    TextToken token;
    token.sprite.SetTexture(p.drawing, static_cast<float>(p.packX), static_cast<float>(p.packY), static_cast<float>(w),
                            static_cast<float>(h), 0, 0);
    token.sprite.ResetTransform();
    token.x = cursorX;
    token.y = cursorY;
    token.width = w;
    token.height = h;
    token.id = TakeTokenId();
    token.page = page;
    p.newestTokenId = token.id;

    GlyphEntry entry;
    entry.width = w;
    entry.height = h;
    entry.lastUsed = clock_();
    entry.sprite = token.sprite;
    entry.page = page;
    ++p.useCount;
    entries_[key] = std::move(entry);
    tokens_.push_back(std::move(token));

    p.rowHeight = std::max(p.rowHeight, h);
    p.packX += std::max(w, 0);  // a negative spacing never moves the packer left onto drawn glyphs
    width = w;
    height = h;
    return true;
  }
}

void GlyphCache::RasteriseGlyph(const TextureHandle& staging, std::string_view character, FontGDI& rasteriser, int x,
                                int y, int measuredWidth, int measuredHeight, int& width, int& height) {
  const ResourceHandle texture = staging.Get();
  if (!graphics_ || texture.IsEmpty()) return;
  const int textureWidth = staging.width;
  const int textureHeight = staging.height;
  // The scratch and the lock cover the glyph's box, not the rest of the page:
  // nothing is drawn outside it, and unlocking copies only what was locked.
  const int scratchWidth = std::min(measuredWidth, textureWidth - x);
  const int scratchHeight = std::min(measuredHeight, textureHeight - y);
  if (scratchWidth < 1 || scratchHeight < 1) return;
  const Rect rect{x, y, x + scratchWidth, y + scratchHeight};
  std::uint32_t pitch = 0;
  std::shared_ptr<std::uint8_t> bits = graphics_->LockTexture(texture, 0, &rect, 0, &pitch);
  if (!bits) return;
  scratch_.assign(static_cast<std::size_t>(scratchWidth) * scratchHeight, 0);
  rasteriser.SetTarget(scratch_.data(), scratchWidth, scratchHeight, scratchWidth);
  rasteriser.DrawText(character, width, height);
  rasteriser.SetTarget(nullptr, 0, 0, 0);
  // DrawText's width includes charactorSpace, so the copy is cut both to the page and to the
  // locked box.
  width = std::min(width, textureWidth - x);
  height = std::min(height, textureHeight - y);
  const int rows = std::min(height, scratchHeight);
  const int columns = std::min(width, scratchWidth);
  for (int r = 0; r < rows; ++r) {
    auto* out = reinterpret_cast<std::uint32_t*>(bits.get() + static_cast<std::size_t>(r) * pitch);
    const std::uint32_t* in = scratch_.data() + static_cast<std::size_t>(r) * scratchWidth;
    for (int c = 0; c < columns; ++c) {
      // Pixels with zero alpha are not written, so the page keeps what it held there.
      if (in[c] >> 24) out[c] = in[c];
    }
  }
}

void GlyphCache::Upload() {
  for (const auto& page : pages_) {
    if (!page->upload) continue;
    if (graphics_) {
      const ResourceHandle staging = page->staging.Get();
      const ResourceHandle drawing = page->drawing.Get();
      if (!staging.IsEmpty() && !drawing.IsEmpty()) graphics_->UpdateTexture(staging, drawing);
    }
    // The flag clears even without a device or textures, so the page is not retried every frame;
    // OnDeviceReset sets it again.
    page->upload = false;
  }
}

bool GlyphCache::PurgeGlyphCache() {
  const std::uint32_t now = clock_();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // Unsigned subtraction survives the clock wrapping: lastUsed 0xFFFFFF00 and now 0x100 give an
    // age of 0x200.
    if (static_cast<std::uint32_t>(now - it->second.lastUsed) >= kEntryLifetimeMs) {
      --it->second.page->useCount;
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  std::int32_t minId = INT32_MAX;
  for (const TextToken& token : tokens_) minId = std::min(minId, token.id);
  std::erase_if(pages_, [minId](const std::shared_ptr<GlyphPage>& page) {
    // A page goes when nothing counts it and every live token is newer than its newest glyph; with
    // no tokens, minId stays INT32_MAX.
    return page->useCount <= 0 && page->newestTokenId < minId;
  });
  return true;
}

bool GlyphCache::ReleaseGlyphCache() {
  // Each entry gives back its page use before the map is cleared; tokens keep theirs, so the pages
  // they draw from survive the purge.
  for (auto& [key, entry] : entries_) --entry.page->useCount;
  entries_.clear();
  return PurgeGlyphCache();
}

void GlyphCache::OnDeviceLost() {
  // Only the drawing textures are emptied; the staging textures are left as they are for the
  // refill after reset.
  for (const auto& page : pages_) page->drawing.Empty();
}

void GlyphCache::OnDeviceReset() {
  if (!graphics_) return;
  using namespace host::gpu;
  for (const auto& page : pages_) {
    ResourceHandle texture = graphics_->CreateTexture(page->width, page->height, FMT_A8R8G8B8, POOL_DEFAULT, 0, 1);
    if (texture.IsEmpty()) continue;
    page->drawing.Put(texture);  // every token sprite sharing the cell sees it
    page->upload = true;
  }
}

void GlyphCache::Draw(IGraphics& graphics, float x, float y, int blend) {
  using namespace host::gpu;
  // The blend states are read first and put back at the end; for alpha blending, the value
  // SetRenderState returns is the one restored.
  const std::uint32_t srcBlend = graphics.GetRenderState(RS_SRCBLEND);
  const std::uint32_t destBlend = graphics.GetRenderState(RS_DESTBLEND);
  const std::uint32_t blendOp = graphics.GetRenderState(RS_BLENDOP);
  const std::uint32_t alphaBlend = graphics.SetRenderState(RS_ALPHABLENDENABLE, 1);
  graphics.SetBlend(blend);
  graphics.SetSamplerState(0, SAMP_MAGFILTER, TEXF_POINT);
  graphics.SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);
  graphics.SetSamplerState(0, SAMP_MIPFILTER, TEXF_POINT);
  for (const TextToken& token : tokens_) token.sprite.RenderTo(graphics, x, y, 0);
  graphics.SetRenderState(RS_SRCBLEND, srcBlend);
  graphics.SetRenderState(RS_DESTBLEND, destBlend);
  graphics.SetRenderState(RS_BLENDOP, blendOp);
  graphics.SetRenderState(RS_ALPHABLENDENABLE, alphaBlend);
}

void GlyphCache::DropToken(const TextToken& token) {
  if (token.page) --token.page->useCount;
}

void GlyphCache::PopFrontToken() {
  if (tokens_.empty()) return;
  DropToken(tokens_.front());
  tokens_.pop_front();
}

void GlyphCache::PopBackToken() {
  if (tokens_.empty()) return;
  DropToken(tokens_.back());
  tokens_.pop_back();
}

void GlyphCache::ClearTokens() {
  for (const TextToken& token : tokens_) DropToken(token);
  tokens_.clear();
}

void GlyphCache::AppendTokenCopy(const TextToken& token) {
  TextToken copy = token;
  // A copy gets a fresh id and its own page use, so dropping either one leaves the other's page
  // counted.
  copy.id = TakeTokenId();
  if (copy.page) ++copy.page->useCount;
  tokens_.push_back(std::move(copy));
}

}  // namespace Act
