/*
 * Scripts append text to stBackQueue, and each Update drains it one character at a time under the
 * recursive lock. Escape tags are parsed along the way, every other character is plotted at the
 * pen through the glyph cache, and its tag-free form is appended to stText; afterwards changed
 * pages are uploaded and PlaceTokens positions every token, which Render then draws. Relayout
 * prepends stText to the queue and clears tokens and metrics so the next plotting loop lays
 * everything out again from pen (0, 0); Clear, Load and Rebuild only set rebuildRequested_, and
 * Update runs Relayout.
 */
#include "act/layouts/text/StringLayout.h"

#include <algorithm>
#include <cmath>

#include "act/document/Layer.h"
#include "act/layouts/text/DefaultFont.h"
#include "platform/host/text/Cp932.h"
#include "platform/host/window/Clock.h"

namespace Act {

namespace {

int Clamp255(int v) { return std::clamp(v, 0, 255); }

// Pen and metric sums are done in 64 bits and clamped here, so a pen at INT32_MAX plus a glyph
// width stays INT32_MAX instead of wrapping negative.
std::int32_t SaturateInt32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// A run of the digits 0 to 9 at `pos`, saturating at INT32_MAX; `pos` moves past it.
std::int32_t ReadTagNumber(std::string_view text, std::size_t& pos) {
  std::int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // The cap is applied after every digit, so value stays below 2^35 and the int64 never
    // overflows; "99999999999" reads as 2147483647.
    value = std::min<std::int64_t>(value * 10 + (text[pos] - '0'), INT32_MAX);
    ++pos;
  }
  return static_cast<std::int32_t>(value);
}

// atoi over the bytes: optional white space and sign, then digits; saturating.
std::int64_t ReadSignedNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::int64_t value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Capped at 2^31 so that a negative run reaches exactly INT32_MIN; the caller saturates the
    // product it builds from this.
    value = std::min<std::int64_t>(value * 10 + (text[pos] - '0'), std::int64_t{1} << 31);
    ++pos;
  }
  return negative ? -value : value;
}

// Byte length of the character at `pos` of `text` (1 for a lone lead byte at the end).
std::size_t CharLength(std::string_view text, std::size_t pos) {
  // 0 at the end lets Update tell apart a backslash that is the last byte of the queue.
  if (pos >= text.size()) return 0;
  // A lead byte with no trail byte counts as one byte, so loops that step by this length always
  // advance.
  if (host::text::IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) return 2;
  return 1;
}

}  // namespace

// The binder is a function-local static, built once on first use; it maps property names to
// members of the layout or of its format base classes.
Binder<StringLayout>& StringLayout::StaticBinder() {
  static Binder<StringLayout> binder("StringLayout", ".?AVCStringLayout@@", [](Binder<StringLayout>& b) {
    b.AddProperty("stText", &StringLayout::stText);
    b.AddProperty("stBackQueue", &StringLayout::stBackQueue);
    b.AddProperty("stFontFaceName", &FontFormatInfo::stFontFaceName);
    b.AddProperty("fontHeight", &FontFormatInfo::fontHeight);
    b.AddProperty("fontWeight", &FontFormatInfo::fontWeight);
    b.AddProperty("colorR", &FontFormatInfo::colorR);
    b.AddProperty("colorG", &FontFormatInfo::colorG);
    b.AddProperty("colorB", &FontFormatInfo::colorB);
    b.AddProperty("charactorSpace", &FontFormatInfo::charactorSpace);
    b.AddProperty("lineSpace", &FontFormatInfo::lineSpace);
    b.AddProperty("addEdge", &FontFormatInfo::addEdge);
    b.AddProperty("alignment", &FontFormatInfo::alignment);
    b.AddProperty("scaleX", &FontFormatInfo::scaleX);
    b.AddProperty("scaleY", &FontFormatInfo::scaleY);
    b.AddProperty("wordBreakWidth", &FontFormatInfo::wordBreakWidth);
    b.AddProperty("priorDefaultFont", &FontFormatInfo::priorDefaultFont);
    b.AddProperty("baseR", &FontFormatInfo::baseR);
    b.AddProperty("baseG", &FontFormatInfo::baseG);
    b.AddProperty("baseB", &FontFormatInfo::baseB);
    b.AddProperty("edgeR", &FontFormatInfo::edgeR);
    b.AddProperty("edgeG", &FontFormatInfo::edgeG);
    b.AddProperty("edgeB", &FontFormatInfo::edgeB);
    b.AddProperty("alpha", &StringLayoutProperty::alpha);
    b.AddProperty("blend", &StringLayoutProperty::blend);
    b.AddProperty("colorR2", &FontFormatInfo::colorR2);
    b.AddProperty("colorG2", &FontFormatInfo::colorG2);
    b.AddProperty("colorB2", &FontFormatInfo::colorB2);
    b.AddProperty("useShadow", &FontFormatInfo::useShadow);
    b.AddProperty("shadowOffsetX", &FontFormatInfo::shadowOffsetX);
    b.AddProperty("shadowOffsetY", &FontFormatInfo::shadowOffsetY);
    b.AddProperty("plotCharPerFrame", &FontFormatInfo::plotCharPerFrame);
    b.AddProperty("plotSliceTime", &FontFormatInfo::plotSliceTime);
  });
  return binder;
}

StringLayout::StringLayout() : StringLayout(nullptr, host::font::SharedRasteriser(), {}) {}

// clock_ is declared before cache_, so the cache receives the already chosen clock. With null
// graphics the cache gets the process-wide graphics, while graphics_ stays null and Render
// resolves it again on each call.
StringLayout::StringLayout(IGraphics* graphics, host::font::Rasteriser& fonts, Clock clock)
    : graphics_(graphics),
      clock_(clock ? std::move(clock) : Clock(host::Milliseconds)),
      cache_(graphics ? graphics : GetGraphics(), fonts, clock_) {
  stFontFaceName = DefaultFaceForNewLayouts();
  // Copied after the face is set, so the working format starts with the default face.
  workingFormat_ = *this;
}

StringLayout::~StringLayout() {
  // The layer's alias fields must not point into a layout that is gone.
  if (std::shared_ptr<Layer> layer = layer_.lock()) {
    if (layer->alpha == &alpha) layer->alpha = nullptr;
    if (layer->blend == &blend) layer->blend = nullptr;
    if (layer->colorR == &colorR) layer->colorR = nullptr;
    if (layer->colorG == &colorG) layer->colorG = nullptr;
    if (layer->colorB == &colorB) layer->colorB = nullptr;
  }
  // Clear empties the text but leaves the tokens; Relayout then drops them, and releasing the
  // entries before the purge lets the pages lose their last users.
  Clear();
  Relayout();
  cache_.ReleaseGlyphCache();
  cache_.PurgeGlyphCache();
}

bool StringLayout::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool StringLayout::Load(IFileIO* stream, int version) {
  if (!stream || version != 1) return false;
  std::uint8_t flag = 0;
  if (!stream->Read(&flag, 1)) return false;
  // Without a readable schema the values could only be read from the wrong places.
  if (flag != 0 && !StaticBinder().ReadSchema(stream, false)) return false;
  StaticBinder().Table().ReadValues(this, stream);  // value-level failures keep the defaults
  rebuildRequested_ = true;
  // With priorDefaultFont set, the saved face is replaced by the configured default font whenever
  // one exists.
  if (priorDefaultFont && !DefaultFontName().empty()) stFontFaceName = DefaultFontName();
  return true;
}

std::shared_ptr<LayerLayout> StringLayout::Clone() {
  std::lock_guard lock(mutex_);
  // The copy gets its own glyph cache that shares only the rasteriser and the clock.
  auto copy = std::make_shared<StringLayout>(graphics_, cache_.Fonts(), clock_);
  static_cast<StringLayoutProperty&>(*copy) = *this;
  copy->stText = stText;
  copy->stBackQueue = stBackQueue;
  copy->workingFormat_ = workingFormat_;
  copy->layer_ = layer_;
  copy->cursorX_ = cursorX_;
  copy->cursorY_ = cursorY_;
  copy->textAreaWidth_ = textAreaWidth_;
  copy->textHeight_ = textHeight_;
  copy->lineHeight_ = lineHeight_;
  copy->originX_ = originX_;
  copy->originY_ = originY_;
  copy->rebuildRequested_ = rebuildRequested_;
  copy->waiting_ = waiting_;
  copy->waitUntil_ = waitUntil_;
  // Clear resets the copy's text and metrics and sets rebuildRequested_; the shown text is then
  // queued so the copy re-plots it at its first Update.
  copy->Clear();
  // A source that is itself an unupdated clone shows replot_, because its stText is still empty.
  const std::string& shown = replotPending_ ? replot_ : stText;
  copy->PushBack(shown.c_str());
  copy->replot_ = shown;
  copy->replotPending_ = true;
  // Restored after Clear so that size queries on the copy match the source before its first
  // Update.
  copy->textAreaWidth_ = textAreaWidth_;
  copy->textHeight_ = textHeight_;
  return copy;
}

HRESULT StringLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
  if (!layer) return E_FAIL;
  layer_ = layer;
  return S_OK;
}

// The current line's height, at least fontHeight, plus the finished lines; for example textHeight_
// 40, lineHeight_ 18 and fontHeight 16 give 58.
int StringLayout::TextAreaHeight() const { return std::max(lineHeight_, fontHeight) + textHeight_; }

bool StringLayout::GetTextAreaSize(int* width, int* height) {
  std::lock_guard lock(mutex_);
  if (width) *width = textAreaWidth_;
  if (height) *height = TextAreaHeight();
  return true;
}

void StringLayout::ReleaseGlyphCache() { cache_.ReleaseGlyphCache(); }

// ---- text operations ----

bool StringLayout::PushBack(const char* text) {
  if (!text) return false;
  std::lock_guard lock(mutex_);
  stBackQueue += text;
  return true;
}

bool StringLayout::SetText(const char* text) {
  if (!text) return false;
  // Only stText is compared, so setting the text already shown returns false and causes no reset
  // or re-plot.
  if (stText == text) return false;
  Clear();
  return PushBack(text);
}

bool StringLayout::Clear() {
  std::lock_guard lock(mutex_);
  stText.clear();
  stBackQueue.clear();
  cursorX_ = cursorY_ = textAreaWidth_ = textHeight_ = 0;
  lineHeight_ = fontHeight;
  // The tokens are dropped when the next Update calls Relayout.
  rebuildRequested_ = true;
  cache_.PurgeGlyphCache();
  return true;
}

bool StringLayout::PopFront(int count) {
  if (count < 0) return false;
  if (count == 0) return true;
  std::lock_guard lock(mutex_);
  // Each step removes one shown token or, once none are left, one queued character (both bytes of
  // a double-byte character).
  for (int i = 0; i < count; ++i) {
    if (!cache_.Tokens().empty()) {
      cache_.PopFrontToken();
    } else if (!stBackQueue.empty()) {
      stBackQueue.erase(0, CharLength(stBackQueue, 0));
    } else {
      break;
    }
  }
  cache_.PurgeGlyphCache();
  return true;
}

bool StringLayout::PopBack(int count) {
  if (count < 0) return false;
  if (count == 0) return true;
  std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i) {
    // The end of the queue is removed first because it is the newest text; tokens are popped only
    // after the queue is empty.
    if (!stBackQueue.empty()) {
      const char* start = stBackQueue.c_str();
      // Prev finds the start of the last character, so a double-byte character goes as a whole.
      const char* last = host::text::Prev(start, start + stBackQueue.size());
      stBackQueue.resize(static_cast<std::size_t>(last - start));
    } else if (!cache_.Tokens().empty()) {
      cache_.PopBackToken();
    } else {
      break;
    }
  }
  cache_.PurgeGlyphCache();
  return true;
}

bool StringLayout::ReplicateText(StringLayout* other) {
  if (!other) return false;
  if (other == this) return true;  // copying its own tokens after dropping them would empty it
  std::lock_guard lock(mutex_);
  cache_.ClearTokens();
  // The copies share the other layout's pages; AppendTokenCopy gives each copy a new id and counts
  // it against its page.
  for (const TextToken& token : other->cache_.Tokens()) cache_.AppendTokenCopy(token);
  // Update takes the same recursive lock again, which the recursive mutex allows.
  Update();
  return true;
}

bool StringLayout::Rebuild() {
  rebuildRequested_ = true;
  return true;
}

int StringLayout::GetCharacterBytes(const char* text) {
  if (!text || !*text) return 0;
  return static_cast<int>(host::text::CharSize(text));
}

void StringLayout::Relayout() {
  std::lock_guard lock(mutex_);
  // stText has its tags removed except an escaped backslash, kept as "\\\\", so a re-plot shows
  // the same characters.
  stBackQueue = stText + stBackQueue;
  stText.clear();
  cursorX_ = cursorY_ = textAreaWidth_ = textHeight_ = 0;
  lineHeight_ = fontHeight;
  cache_.ClearTokens();
  cache_.PurgeGlyphCache();
}

// ---- plotting ----

bool StringLayout::PlotCharacter(std::string_view text) {
  if (text.empty()) return true;
  const StringLayoutProperty& f = workingFormat_;
  if (text[0] == '\t') {
    // A height of 0 or less (from \s[0]) would make the step zero or negative.
    const std::int64_t step = f.fontHeight > 0 ? std::int64_t{4} * f.fontHeight : 1;
    cursorX_ = SaturateInt32(cursorX_ + step - cursorX_ % step);
    return true;
  }
  if (text[0] == '\n') {
    const std::int32_t advance = SaturateInt32(std::int64_t{lineHeight_} + f.lineSpace);
    cursorY_ = SaturateInt32(std::int64_t{cursorY_} + advance);
    textHeight_ = SaturateInt32(std::int64_t{textHeight_} + advance);
    // The new line starts with the working font height and grows with its tallest glyph.
    lineHeight_ = f.fontHeight;
    cursorX_ = 0;
    return true;
  }
  int w = 0, h = 0;
  // A glyph that cannot be placed leaves the pen unchanged; Update ignores the result and still
  // keeps the character in stText.
  if (!cache_.PlaceGlyph(text, f, cursorX_, cursorY_, w, h)) return false;
  cursorX_ = SaturateInt32(std::int64_t{cursorX_} + w + f.charactorSpace);
  lineHeight_ = std::max(lineHeight_, h);
  // The pen before a wrap counts: the wrapped line is as wide as that.
  textAreaWidth_ = std::max(textAreaWidth_, cursorX_);
  // A negative wordBreakWidth turns wrapping off. The wrap comes after the glyph that crosses the
  // width: at width 100, pen 90, glyph 16 and space 2, the pen reaches 108, so textAreaWidth_
  // becomes 108 and the next glyph starts a new line.
  if (f.wordBreakWidth >= 0 && cursorX_ >= f.wordBreakWidth) {
    const std::int32_t advance = SaturateInt32(std::int64_t{lineHeight_} + f.lineSpace);
    cursorY_ = SaturateInt32(std::int64_t{cursorY_} + advance);
    textHeight_ = SaturateInt32(std::int64_t{textHeight_} + advance);
    cursorX_ = 0;
    lineHeight_ = f.fontHeight;
  }
  return true;
}

HRESULT StringLayout::Update() {
  std::shared_ptr<Layer> layer = layer_.lock();
  const std::uint32_t now = clock_();
  // A signed difference: clock readings of 0 and deadlines past a wrap both work.
  if (waiting_ && static_cast<std::int32_t>(waitUntil_ - now) >= 0) return S_OK;
  std::lock_guard lock(mutex_);
  replotPending_ = false;
  replot_.clear();
  waiting_ = false;
  waitUntil_ = 0;
  // Refreshed before the layer check, so Render's blend follows the properties even when the layer
  // is gone.
  workingFormat_ = *this;
  if (!layer) return E_FAIL;
  if (rebuildRequested_) {
    Relayout();
    rebuildRequested_ = false;
  }

  const std::uint32_t start = clock_();
  while (!stBackQueue.empty() && !waiting_) {
    // Unsigned subtraction keeps the time slice correct across a clock wrap.
    if (plotSliceTime > 0 && clock_() - start >= static_cast<std::uint32_t>(plotSliceTime)) break;
    const std::string_view queue = stBackQueue;
    std::size_t consumed = CharLength(queue, 0);
    std::string plotted(queue.substr(0, consumed));  // what PlotCharacter gets
    std::string shown = plotted;                     // what stText keeps
    if (queue[0] == '\\') {
      plotted.clear();
      shown.clear();
      const std::size_t letterSize = CharLength(queue, 1);
      if (letterSize == 0) {
        // A backslash that ends the queue: consumed, nothing plotted.
      } else {
        consumed = 1 + letterSize;
        const std::string_view letter = queue.substr(1, letterSize);
        // A double-byte letter leaves l at '\0' and falls through to plotting the letter itself.
        const char l = letterSize == 1 ? letter[0] : '\0';
        std::size_t pos = consumed;
        const bool bracket = pos < queue.size() && queue[pos] == '[';
        if (l == 'c' || l == 's' || l == 'w') {
          // A missing '[' consumes the backslash and the letter; a missing ',' or ']' what was read.
          if (bracket) {
            ++pos;
            std::int32_t values[3] = {};
            const int wanted = l == 'c' ? 3 : 1;
            bool ok = true;
            // In "\c[255,0,x]" the third read finds no digits and no ']', so ok turns false and
            // consumed stops at 'x'; "x]" is then plotted as ordinary text.
            for (int i = 0; i < wanted && ok; ++i) {
              values[i] = ReadTagNumber(queue, pos);
              const char separator = i + 1 < wanted ? ',' : ']';
              if (pos < queue.size() && queue[pos] == separator) {
                ++pos;
              } else {
                ok = false;
              }
            }
            consumed = pos;
            if (ok) {
              if (l == 'c') {
                // Written to the layout as well, so the colour stays for later Updates and for
                // re-plots.
                colorR = workingFormat_.colorR = values[0];
                colorG = workingFormat_.colorG = values[1];
                colorB = workingFormat_.colorB = values[2];
              } else if (l == 's') {
                fontHeight = workingFormat_.fontHeight = values[0];
              } else {
                // waiting_ ends this loop, and later Updates return early until the deadline has
                // passed.
                waitUntil_ = clock_() + static_cast<std::uint32_t>(values[0]);
                waiting_ = true;
              }
            }
          }
        } else if (l == 't' && bracket) {
          // Up to and including the next ']' at a character boundary, or the rest of the queue.
          std::size_t scan = pos + 1;
          while (scan < queue.size() && queue[scan] != ']') scan += CharLength(queue, scan);
          if (scan < queue.size()) {
            const std::int64_t n = ReadSignedNumber(queue.substr(pos + 1, scan - pos - 1));
            // Example: \t[3] at height 16 puts the pen at 24.
            cursorX_ = SaturateInt32(n * workingFormat_.fontHeight / 2);
            consumed = scan + 1;
          } else {
            consumed = queue.size();
          }
        } else if (l == 't') {
          plotted = shown = "\t";
        } else if (l == 'n' || l == 'r') {
          plotted = shown = "\n";
        } else if (l == 'd') {
          // Saved before Relayout, which would otherwise prepend stText; the function returns
          // before Upload and PlaceTokens, so nothing is shown until the next Update.
          std::string rest(queue.substr(consumed));
          stText.clear();
          Relayout();
          stBackQueue = std::move(rest);
          return S_OK;
        } else if (l == '\\') {
          plotted = "\\";
          shown = "\\\\";  // kept as the tag, so a re-plot shows a backslash again
        } else {
          plotted = shown = std::string(letter);
        }
      }
    }
    // An empty plotted string, from a tag with no visible output, returns at once.
    PlotCharacter(plotted);
    stText += shown;
    stBackQueue.erase(0, consumed);
  }

  cache_.Upload();
  PlaceTokens();
  return S_OK;
}

void StringLayout::PlaceTokens() {
  const StringLayoutProperty& f = workingFormat_;
  // Clamped as a float: an overshooting fade must not wrap to a faint byte.
  float a = f.alpha * 255.0f;
  a = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 255.0f);
  const std::uint32_t color = (static_cast<std::uint32_t>(a) << 24) | (std::uint32_t(f.baseR & 0xFF) << 16) |
                              (std::uint32_t(f.baseG & 0xFF) << 8) | std::uint32_t(f.baseB & 0xFF);
  for (TextToken& token : cache_.Tokens()) {
    token.sprite.SetColor(color);
    token.sprite.Transform(0, 0, 0);
  }
  float x = 0, y = 0, z = 0;
  if (std::shared_ptr<Layer> layer = layer_.lock()) layer->GetWorldPosition(&x, &y, &z);
  // Non-finite world positions become 0, and finite ones are kept within ±2e9 before conversion.
  originX_ = std::isfinite(x) ? SaturateInt32(static_cast<std::int64_t>(std::clamp(x, -2.0e9f, 2.0e9f))) : 0;
  originY_ = std::isfinite(y) ? SaturateInt32(static_cast<std::int64_t>(std::clamp(y, -2.0e9f, 2.0e9f))) : 0;
  // Alignment 1 centres the text on the area width, 2 aligns it right, and any other value aligns
  // it left.
  const int shift = f.alignment == 1 ? textAreaWidth_ / 2 : f.alignment == 2 ? textAreaWidth_ : 0;
  for (TextToken& token : cache_.Tokens()) {
    const float xs = static_cast<float>(token.x) - static_cast<float>(shift);
    const float sx = xs * f.scaleX + static_cast<float>(originX_);
    const float h = static_cast<float>(token.height);
    // Vertical scaling is centred on each glyph: with height 20 and scaleY 0.5 the glyph moves
    // down 5, and its pen y is scaled as well.
    const float sy = (h - h * f.scaleY) * 0.5f + static_cast<float>(originY_) + static_cast<float>(token.y) * f.scaleY;
    token.sprite.ResetTransform();
    token.sprite.Scale(f.scaleX, f.scaleY, 1.0f, 0, 0, 0);
    token.sprite.Translate(sx, sy, 0);
    token.sprite.Transform(0, 0, 0);
  }
}

HRESULT StringLayout::Render(float x, float y) {
  std::shared_ptr<Layer> layer = layer_.lock();
  if (!layer) return E_FAIL;
  // An invisible layer draws nothing but still counts as success, as does a missing graphics
  // object.
  if (!layer->visible) return S_OK;
  IGraphics* graphics = graphics_ ? graphics_ : GetGraphics();
  if (!graphics) return S_OK;
  std::lock_guard lock(mutex_);
  cache_.Draw(*graphics, x, y, workingFormat_.blend);
  return S_OK;
}

// ---- script setters ----

void StringLayout::SetFontFaceName(const std::string& name) {
  // An empty name falls back to the default face.
  stFontFaceName = name.empty() ? std::string(kDefaultFontFaceName) : name;
}
void StringLayout::SetFontHeight(int value) { fontHeight = std::clamp(value, 1, 127); }
void StringLayout::SetFontWeight(int value) { fontWeight = std::max(value, 1); }
void StringLayout::SetColor(int channel, int value) {
  const int v = Clamp255(value);
  // Channels 0, 1 and 2 select R, G and B; the second colour gets the same value, so both colour
  // ends match.
  std::int32_t* colors[3][2] = {{&colorR, &colorR2}, {&colorG, &colorG2}, {&colorB, &colorB2}};
  *colors[channel][0] = v;
  *colors[channel][1] = v;
}
void StringLayout::SetColor2(int channel, int value) {
  std::int32_t* colors[3] = {&colorR2, &colorG2, &colorB2};
  *colors[channel] = Clamp255(value);
}
void StringLayout::SetBase(int channel, int value) {
  std::int32_t* colors[3] = {&baseR, &baseG, &baseB};
  *colors[channel] = Clamp255(value);
}
void StringLayout::SetEdge(int channel, int value) {
  std::int32_t* colors[3] = {&edgeR, &edgeG, &edgeB};
  *colors[channel] = Clamp255(value);
}
// Negative line spacing is raised to 0.
void StringLayout::SetLineSpace(int value) { lineSpace = std::max(value, 0); }

}  // namespace Act
