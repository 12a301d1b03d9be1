#pragma once
// Act::StringLayout ("StringLayout"): the layer layout that shows text.
// Scripts append code page 932 text, which may carry escape tags, to a queue
// (stBackQueue); every Update moves characters from the queue to the shown
// text (stText, tags removed), lays them out at a pen and turns each visible
// character into a token of the glyph cache, which Render draws.
//
// Escape tags: \c[r,g,b] colour, \s[n] font height, \t[n] pen x = n x height
// / 2, \t tab stop, \n and \r newline, \w[ms] wait, \d clear and go on with
// the rest next Update, \\ a backslash; a backslash and any other character
// plot that character. Tags are recognised only at character boundaries.
//
// Owned through shared pointers (key frames, clones); the layer is held
// weakly. Threads: `mutex_` (recursive) guards stText, stBackQueue, the
// cursor and metrics, workingFormat and the glyph cache's tokens and pages:
// text operations on the update thread, Update while the player prepares a
// frame (or from ReplicateText and layer snapshots on the update thread),
// Render on the draw thread. Rebuild, the script variables and the property
// setters write without it; the game loop keeps them apart from Update, and
// Render reads only the tokens and workingFormat.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "act/binding/Serializable.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/text/FontFormatInfo.h"
#include "act/layouts/text/GlyphCache.h"

namespace Act {

class StringLayout : public LayerLayout, public StringLayoutProperty {
 public:
  using Clock = GlyphCache::Clock;

  static Binder<StringLayout>& StaticBinder();

  // Draws through the process-wide act graphics, the shared rasteriser and
  // host::Milliseconds.
  StringLayout();
  // For tests and tools: the graphics may be null (nothing is drawn).
  StringLayout(IGraphics* graphics, host::font::Rasteriser& fonts, Clock clock);
  ~StringLayout() override;
  StringLayout(const StringLayout&) = delete;
  StringLayout& operator=(const StringLayout&) = delete;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  std::shared_ptr<LayerLayout> Clone() override;
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
  HRESULT Update() override;
  HRESULT Render(float x, float y) override;
  HRESULT BindScript() override;
  bool GetTextAreaSize(int* width, int* height) override;
  void ReleaseGlyphCache() override;

  // Text operations (also the script functions of the same names).
  bool PushBack(const char* text);
  bool SetText(const char* text);
  bool Clear();
  bool PopFront(int count);
  bool PopBack(int count);
  bool ReplicateText(StringLayout* other);
  bool Rebuild();
  static int GetCharacterBytes(const char* text);

  // The script class "StringLayout" (no constructor, in no table).
  // E_INVALIDARG for a null VM.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  // Read-only state, as scripts see it.
  int CursorX() const { return cursorX_; }
  int CursorY() const { return cursorY_; }
  int QueueCount() const { return static_cast<int>(stBackQueue.size()); }
  int TextAreaWidth() const { return textAreaWidth_; }
  int TextAreaHeight() const;
  bool RebuildRequested() const { return rebuildRequested_; }
  bool Waiting() const { return waiting_; }
  const StringLayoutProperty& WorkingFormat() const { return workingFormat_; }
  GlyphCache& Cache() { return cache_; }

  // Script setters: clamp instead of refusing.
  void SetFontFaceName(const std::string& name);
  void SetFontHeight(int value);
  void SetFontWeight(int value);
  void SetColor(int channel, int value);   // colorR/G/B, mirrored to colorR2/G2/B2
  void SetColor2(int channel, int value);  // colorR2/G2/B2
  void SetBase(int channel, int value);
  void SetEdge(int channel, int value);
  void SetLineSpace(int value);

  std::string stText;       // shown text: tags removed, newlines as "\n", a plotted backslash as "\\"
  std::string stBackQueue;  // raw text waiting to be plotted

  // Largest number a tag argument reads as.
  static constexpr std::int32_t kTagNumberMax = INT32_MAX;

 private:
  void Relayout();
  // One character (or a tag's plotted text) at the pen; false when its
  // glyph could not be placed.
  bool PlotCharacter(std::string_view text);
  void PlaceTokens();

  IGraphics* graphics_;  // null: the process-wide act graphics at Render
  Clock clock_;
  mutable std::recursive_mutex mutex_;
  std::weak_ptr<Layer> layer_;
  StringLayoutProperty workingFormat_;
  std::int32_t cursorX_ = 0, cursorY_ = 0;
  std::int32_t textAreaWidth_ = 0;  // largest pen x reached since the last reset
  std::int32_t textHeight_ = 0;     // finished lines' heights and line spaces
  std::int32_t lineHeight_ = 16;
  std::int32_t originX_ = 0, originY_ = 0;
  bool rebuildRequested_ = false;
  // A clone re-plots its source's shown text from its queue. Until its first Update that
  // queued text is what it shows, so a clone of it must take it over (nested acts are
  // cloned twice before they are drawn: once with their resource, once when staged).
  bool replotPending_ = false;
  std::string replot_;
  bool waiting_ = false;
  std::uint32_t waitUntil_ = 0;
  GlyphCache cache_;  // declared after the lock: destroyed (restore token first) before it
};

}  // namespace Act
