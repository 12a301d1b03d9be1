/*
 * Checks StringLayout on the recording device, with a fake rasteriser that gives 12 x 16 glyphs
 * and a clock read from the fixture's `now`. Text goes into a queue (stBackQueue) with PushBack,
 * and each Update consumes it: tags change the cursor or the format, and characters become tokens
 * in the layout's glyph cache, whose pens and area sizes the tests compare. What has been plotted
 * is kept in stText, which Rebuild, Clone, SetText and Save use again. Further tests cover wait
 * tags and clock wrap, time slicing, alignment and colour, text editing, save and load, and the
 * Squirrel binding, in which setters clamp values while layer aliases write them as they are.
 */
#include "act/layouts/text/StringLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "act/document/Layer.h"
#include "act/layouts/text/DefaultFont.h"
#include "script/sqrat/sqrat.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/act/layouts/text/FakeRasteriser.h"

namespace Act {
namespace {

using texttest::Block;
using texttest::FakeRasteriser;

// "ゾ" and "表": double-byte characters whose trail bytes are ']' and '\'.
const std::string kZo = "\x83\x5D";
const std::string kHyo = "\x95\x5C";
const std::string kA = "\x82\xA0";  // "あ"

class StringLayoutTest : public ::testing::Test {
 protected:
  // Every fixture layout gets a live layer, because Update and Render fail without one.
  void SetUp() override {
    ASSERT_TRUE(device.Ok());
    layer = Layer::Create();
    layout = std::make_unique<StringLayout>(&device.Graphics(), fake, [this] { return now; });
    ASSERT_EQ(layout->SetLayer(layer), S_OK);
  }
  // The layout goes before the layer detaches. Resetting the default font name undoes any
  // process-wide change a test made.
  void TearDown() override {
    layout.reset();
    if (layer) layer->DetachSelf();
    SetDefaultFontName("");
  }

  // Pushes text and runs one Update.
  HRESULT Plot(const std::string& text) {
    // PushBack only queues the text; Update plots it.
    layout->PushBack(text.c_str());
    return layout->Update();
  }
  std::vector<std::pair<int, int>> TokenPens() const {
    std::vector<std::pair<int, int>> pens;
    for (const TextToken& t : layout->Cache().Tokens()) pens.emplace_back(t.x, t.y);
    return pens;
  }
  // The top-left vertex of a token as drawn.
  const SpriteVertex& TopLeft(std::size_t token) { return layout->Cache().Tokens()[token].sprite.Vertices()[0]; }

  test::RecordingActGraphics device;
  FakeRasteriser fake;  // 12 x 16 glyphs
  std::uint32_t now = 1000;
  // Read only by the slice test's clock, which moves ten units further on each read.
  std::uint32_t clockReads = 0;
  std::shared_ptr<Layer> layer;
  std::unique_ptr<StringLayout> layout;
};

TEST_F(StringLayoutTest, DefaultsAndDefaultFace) {
  EXPECT_EQ(layout->stFontFaceName, kDefaultFontFaceName);
  EXPECT_EQ(layout->fontHeight, 16);
  EXPECT_EQ(layout->lineSpace, 2);
  EXPECT_EQ(layout->colorR2, -1);
  EXPECT_FLOAT_EQ(layout->edgeLevel, 1.1f);
  // With no text, the area is one line tall, which is the font height.
  EXPECT_EQ(layout->TextAreaHeight(), 16);
  SetDefaultFontName("IPAGothic");
  // A new layout takes the current default face when it is built. A null graphics pointer is
  // accepted here.
  StringLayout named(nullptr, fake, [this] { return now; });
  EXPECT_EQ(named.stFontFaceName, "IPAGothic");
}

// Layout arithmetic with 12 x 16 glyphs, fontHeight 16 and lineSpace 2.
TEST_F(StringLayoutTest, PlottingTable) {
  struct Case {
    const char* name;
    std::string text;
    int wordBreakWidth;
    std::vector<std::pair<int, int>> pens;
    int cursorX, cursorY, areaWidth, areaHeight;
    std::string shown;
  };
  // A line advances by fontHeight + lineSpace = 18, and the area height adds one line: 18 + 16 =
  // 34. Tab stops fall every 64 pixels. A column tag moves to n * 8 pixels, so [3] gives 24 and
  // [-3] gives -24.
  const std::vector<Case> cases = {
      {"newline tag", "ab\\nc", -1, {{0, 0}, {12, 0}, {0, 18}}, 12, 18, 24, 34, "ab\nc"},
      {"return tag is a newline", "a\\rb", -1, {{0, 0}, {0, 18}}, 12, 18, 12, 34, "a\nb"},
      {"raw newline", "a\nb", -1, {{0, 0}, {0, 18}}, 12, 18, 12, 34, "a\nb"},
      // The pen that crossed the width counts for the area (48, not 36).
      {"wrap at 40", "abcde", 40, {{0, 0}, {12, 0}, {24, 0}, {36, 0}, {0, 18}}, 12, 18, 48, 34, "abcde"},
      {"tab stops", "\t\ta", -1, {{128, 0}}, 140, 0, 140, 16, "\t\ta"},
      {"tab tag is a tab", "\\ta", -1, {{64, 0}}, 76, 0, 76, 16, "\ta"},
      {"tab from inside a stop", "a\ta", -1, {{0, 0}, {64, 0}}, 76, 0, 76, 16, "a\ta"},
      {"column tag", "\\t[3]a", -1, {{24, 0}}, 36, 0, 36, 16, "a"},
      {"negative column", "\\t[-3]", -1, {}, -24, 0, 0, 16, ""},
      {"other letter plots itself", "\\qa", -1, {{0, 0}, {12, 0}}, 24, 0, 24, 16, "qa"},
      {"backslash tag kept as a tag", "\\\\n", -1, {{0, 0}, {12, 0}}, 24, 0, 24, 16, "\\\\n"},
      {"double-byte letter after a backslash", "\\" + kA, -1, {{0, 0}}, 12, 0, 12, 16, kA},
      // Trail bytes 0x5C and 0x5D never start or end a tag.
      {"trail backslash", kHyo + "n", -1, {{0, 0}, {12, 0}}, 24, 0, 24, 16, kHyo + "n"},
      {"trail bracket", kZo + "]", -1, {{0, 0}, {12, 0}}, 24, 0, 24, 16, kZo + "]"},
      // Malformed tags: the queue always shrinks.
      {"colour without bracket", "\\c5", -1, {{0, 0}}, 12, 0, 12, 16, "5"},
      {"colour missing comma", "\\c[1;2]", -1, {{0, 0}, {12, 0}, {24, 0}}, 36, 0, 36, 16, ";2]"},
      {"size missing bracket end", "\\s[20x", -1, {{0, 0}}, 12, 0, 12, 16, "x"},
      {"column without end", "\\t[" + kZo + "5", -1, {}, 0, 0, 0, 16, ""},
      {"trailing backslash", "a\\", -1, {{0, 0}}, 12, 0, 12, 16, "a"},
      {"wait without bracket", "\\wa", -1, {{0, 0}}, 12, 0, 12, 16, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh layout for each case, so no cursor, token or format carries over from the previous
    // case.
    layout = std::make_unique<StringLayout>(&device.Graphics(), fake, [this] { return now; });
    layout->SetLayer(layer);
    layout->wordBreakWidth = c.wordBreakWidth;
    ASSERT_EQ(Plot(c.text), S_OK);
    EXPECT_EQ(TokenPens(), c.pens);
    EXPECT_EQ(layout->CursorX(), c.cursorX);
    EXPECT_EQ(layout->CursorY(), c.cursorY);
    EXPECT_EQ(layout->TextAreaWidth(), c.areaWidth);
    EXPECT_EQ(layout->TextAreaHeight(), c.areaHeight);
    EXPECT_EQ(layout->stText, c.shown);
    // Each case, including the malformed ones, must leave the queue empty and not be waiting.
    EXPECT_EQ(layout->QueueCount(), 0);
    EXPECT_FALSE(layout->Waiting());
  }
}

TEST_F(StringLayoutTest, TagsWriteTheProperties) {
  ASSERT_EQ(Plot("\\c[255,0,7]\\s[200]a"), S_OK);
  EXPECT_EQ(layout->colorR, 255);
  EXPECT_EQ(layout->colorB, 7);
  EXPECT_EQ(layout->colorR2, -1);
  EXPECT_EQ(layout->fontHeight, 200);  // the setter's clamp does not apply to tags
  EXPECT_EQ(layout->WorkingFormat().fontHeight, 200);
  EXPECT_EQ(fake.lastRequest.height, 200);

  // Digits saturate; a tab at a height of 0 steps by 1; huge columns clamp.
  ASSERT_EQ(Plot("\\s[99999999999999999999]"), S_OK);
  // The oversized digit string saturates at the largest int32 instead of wrapping.
  EXPECT_EQ(layout->fontHeight, std::numeric_limits<std::int32_t>::max());
  ASSERT_EQ(Plot("\\t[99999999999]"), S_OK);
  EXPECT_EQ(layout->CursorX(), std::numeric_limits<std::int32_t>::max());
  // \s[0] sets a height of 0, \t[0] puts the cursor at 0, and the tab then moves to 1.
  ASSERT_EQ(Plot("\\s[0]\\t[0]\t"), S_OK);
  EXPECT_EQ(layout->CursorX(), 1);
}

TEST_F(StringLayoutTest, RelayoutKeepsPlottedBackslashesAndTabs) {
  ASSERT_EQ(Plot("a\\\\nb\\tc"), S_OK);
  const auto pens = TokenPens();
  ASSERT_EQ(pens.size(), 5u);
  // Rebuild plots stText again; the backslash pair and the tab land on the same pens.
  layout->Rebuild();
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(TokenPens(), pens);
  EXPECT_EQ(layout->CursorY(), 0);
  // SetText compares with the shown text, which keeps the backslash as a tag.
  EXPECT_FALSE(layout->SetText("a\\\\nb\tc"));
}

TEST_F(StringLayoutTest, WaitTagAcrossAClockWrap) {
  now = 0xFFFFFF00u;
  // The wait stops plotting after "a" and leaves "b" in the queue.
  ASSERT_EQ(Plot("a\\w[500]b"), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 1u);
  EXPECT_TRUE(layout->Waiting());
  EXPECT_EQ(layout->stBackQueue, "b");
  layer->dst_x = 30;
  now += 300;  // wrapped past 2^32, still within the wait
  EXPECT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 1u);
  // Nothing moved while waiting, so the vertex still shows the old placement: dst_x 0 with the
  // half-pixel offset.
  EXPECT_FLOAT_EQ(TopLeft(0).x, -0.5f);  // not even re-placed
  // 300 + 201 = 501 ms, past the 500 ms wait, so "b" is plotted and both tokens are placed at the
  // new dst_x.
  now += 201;
  EXPECT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 2u);
  EXPECT_FLOAT_EQ(TopLeft(0).x, 29.5f);
}

TEST_F(StringLayoutTest, ClockAtZeroPlots) {
  // A clock reading of 0 must not stop plotting.
  now = 0;
  ASSERT_EQ(Plot("ab"), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 2u);
}

TEST_F(StringLayoutTest, SliceTimeLimitsOneUpdate) {
  layout = std::make_unique<StringLayout>(&device.Graphics(), fake, [this] { return now + 10 * clockReads++; });
  layout->SetLayer(layer);
  // Each clock read moves time on by 10, so a 25 ms slice ends the first Update partway through
  // the eight characters.
  layout->plotSliceTime = 25;
  ASSERT_EQ(Plot("abcdefgh"), S_OK);
  const std::size_t first = layout->Cache().Tokens().size();
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 8u);
  layout->plotSliceTime = 0;
  layout->plotCharPerFrame = 3;
  // The second Update finishes the queue, and plotCharPerFrame keeps its value.
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 8u);
  EXPECT_EQ(layout->plotCharPerFrame, 3);  // left as set
}

TEST_F(StringLayoutTest, ClearTagRestartsWithTheRest) {
  ASSERT_EQ(Plot("ab\\dcd"), S_OK);
  // The \d tag clears the tokens and the shown text. Whatever follows it waits in the queue for
  // the next Update.
  EXPECT_TRUE(layout->Cache().Tokens().empty());
  EXPECT_EQ(layout->stText, "");
  EXPECT_EQ(layout->stBackQueue, "cd");
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(TokenPens(), (std::vector<std::pair<int, int>>{{0, 0}, {12, 0}}));
  EXPECT_EQ(layout->stText, "cd");
}

TEST_F(StringLayoutTest, PlacementAlignmentScaleColour) {
  fake.glyph = {{101, 16}, Block(101, 16, 255), Block(101, 16, 255)};
  layer->dst_x = 10;
  layer->dst_y = 20;
  layout->alignment = 1;
  ASSERT_EQ(Plot("a"), S_OK);
  ASSERT_EQ(layout->TextAreaWidth(), 101);
  // Centring takes 101 / 2 = 50 in integer division, and vertices carry a -0.5 pixel offset.
  EXPECT_FLOAT_EQ(TopLeft(0).x, 10 - 50 - 0.5f);
  layout->alignment = 2;
  layout->scaleY = 2.0f;
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_FLOAT_EQ(TopLeft(0).x, 10 - 101 - 0.5f);
  // scaleY 2 makes the 16-pixel glyph 32 tall, centred on the line: it starts (32 - 16) / 2 = 8
  // higher and ends 32 below that.
  EXPECT_FLOAT_EQ(TopLeft(0).y, 20 - 8 - 0.5f);
  EXPECT_FLOAT_EQ(layout->Cache().Tokens()[0].sprite.Vertices()[3].y, 20 - 8 + 32 - 0.5f);

  struct AlphaCase {
    float alpha;
    std::uint32_t argb;
  };
  // Only the low byte of baseR reaches the colour: 0x112 gives red 0x12.
  layout->baseR = 0x112;
  layout->baseG = 0x34;
  layout->baseB = 0x56;
  // Alpha is clamped to [0, 1] and scaled to a byte by truncation (0.5 gives 0x7F). Negative
  // values and NaN give 0.
  for (const AlphaCase& c : std::vector<AlphaCase>{{1.0f, 0xFF123456u},
                                                   {1.2f, 0xFF123456u},
                                                   {0.5f, 0x7F123456u},
                                                   {-1.0f, 0x00123456u},
                                                   {std::nanf(""), 0x00123456u}}) {
    layout->alpha = c.alpha;
    ASSERT_EQ(layout->Update(), S_OK);
    EXPECT_EQ(layout->Cache().Tokens()[0].sprite.Color(), c.argb) << c.alpha;
  }
}

TEST_F(StringLayoutTest, GlyphsComeFromTheCache) {
  ASSERT_EQ(Plot("aaa"), S_OK);
  EXPECT_EQ(fake.smoothRenders, 1);
  ASSERT_EQ(layout->Cache().Pages().size(), 1u);
  EXPECT_EQ(layout->Cache().Pages()[0]->useCount, 4);  // three tokens, one entry
  // Spacing is not in the glyph key, so "a" is still found in the cache.
  layout->charactorSpace = 3;
  ASSERT_EQ(Plot("a"), S_OK);
  EXPECT_EQ(fake.smoothRenders, 1);
  // Colour is in the key, so "a" is rasterised a second time.
  layout->colorR = 9;
  ASSERT_EQ(Plot("a"), S_OK);
  EXPECT_EQ(fake.smoothRenders, 2);
  // An unplaceable glyph is consumed and kept in the text, but adds no token and moves nothing.
  fake.glyphs[U'x'] = {{600, 16}, Block(1, 1, 255), Block(1, 1, 255)};
  const int x = layout->CursorX();
  ASSERT_EQ(Plot("x"), S_OK);
  EXPECT_EQ(layout->CursorX(), x);
  EXPECT_EQ(layout->Cache().Tokens().size(), 5u);
  EXPECT_EQ(layout->stText.back(), 'x');
}

TEST_F(StringLayoutTest, TextOperations) {
  EXPECT_FALSE(layout->PushBack(nullptr));
  EXPECT_FALSE(layout->SetText(nullptr));
  ASSERT_EQ(Plot("ab"), S_OK);
  EXPECT_FALSE(layout->SetText("ab"));
  EXPECT_EQ(layout->Cache().Tokens().size(), 2u);

  // Clear: metrics at once, the glyphs until the next Update.
  layout->PushBack("zz");
  EXPECT_TRUE(layout->Clear());
  EXPECT_EQ(layout->TextAreaWidth(), 0);
  EXPECT_EQ(layout->TextAreaHeight(), 16);
  EXPECT_EQ(layout->QueueCount(), 0);
  EXPECT_EQ(layout->Cache().Tokens().size(), 2u);
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_TRUE(layout->Cache().Tokens().empty());

  // PopFront: tokens first, then queue characters; the shown text stays.
  ASSERT_EQ(Plot("ab"), S_OK);
  layout->PushBack((kA + "c").c_str());
  // A negative count is refused, and 0 succeeds without changing anything.
  EXPECT_FALSE(layout->PopFront(-1));
  EXPECT_TRUE(layout->PopFront(0));
  // Three removals take tokens a and b, then the whole two-byte first character of the queue,
  // which leaves "c".
  EXPECT_TRUE(layout->PopFront(3));
  EXPECT_TRUE(layout->Cache().Tokens().empty());
  EXPECT_EQ(layout->stBackQueue, "c");
  EXPECT_EQ(layout->stText, "ab");
  EXPECT_TRUE(layout->PopFront(5));
  EXPECT_EQ(layout->stBackQueue, "");
  // stText still holds "ab", so rebuilding brings back two tokens.
  layout->Rebuild();
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_EQ(layout->Cache().Tokens().size(), 2u);

  // PopBack: queue characters first (whole double-byte ones, found from the front), then tokens.
  layout->PushBack(("x" + kHyo + kHyo).c_str());
  // QueueCount counts bytes: 1 + 2 + 2.
  EXPECT_EQ(layout->QueueCount(), 5);
  EXPECT_TRUE(layout->PopBack(1));
  EXPECT_EQ(layout->stBackQueue, "x" + kHyo);
  // Removes the two queued characters and then one token, which leaves one token.
  EXPECT_TRUE(layout->PopBack(3));
  EXPECT_EQ(layout->stBackQueue, "");
  EXPECT_EQ(layout->Cache().Tokens().size(), 1u);
  EXPECT_FALSE(layout->PopBack(-2));

  EXPECT_EQ(StringLayout::GetCharacterBytes(nullptr), 0);
  EXPECT_EQ(StringLayout::GetCharacterBytes(""), 0);
  EXPECT_EQ(StringLayout::GetCharacterBytes("ab"), 1);
  EXPECT_EQ(StringLayout::GetCharacterBytes(kA.c_str()), 2);
  // A lead byte followed by the terminator counts as one byte.
  EXPECT_EQ(StringLayout::GetCharacterBytes("\x82"), 1);
}

TEST_F(StringLayoutTest, ReplicateText) {
  ASSERT_EQ(Plot("abc"), S_OK);
  EXPECT_TRUE(layout->ReplicateText(layout.get()));  // a no-op: the text stays
  EXPECT_EQ(layout->Cache().Tokens().size(), 3u);
  EXPECT_FALSE(layout->ReplicateText(nullptr));

  StringLayout copy(&device.Graphics(), fake, [this] { return now; });
  copy.SetLayer(layer);
  copy.baseR = 0;
  ASSERT_TRUE(copy.ReplicateText(layout.get()));
  ASSERT_EQ(copy.Cache().Tokens().size(), 3u);
  // The copy takes the source's tokens but applies its own colour: baseR 0 with full green and
  // blue.
  EXPECT_EQ(copy.Cache().Tokens()[0].sprite.Color(), 0xFF00FFFFu);
  // The source's entries (3), its tokens (3) and the copied tokens (3) all count on the source's
  // one page; the copy owns no pages.
  EXPECT_EQ(layout->Cache().Pages()[0]->useCount, 3 + 3 + 3);
  EXPECT_TRUE(copy.Cache().Pages().empty());
  EXPECT_EQ(layout->stText, "abc");
  EXPECT_EQ(fake.smoothRenders, 3);
}

TEST_F(StringLayoutTest, CloneShowsTheShownTextOnly) {
  ASSERT_EQ(Plot("abc"), S_OK);
  layout->PushBack("def");
  layout->colorG = 5;
  std::shared_ptr<LayerLayout> clone = layout->Clone();
  auto* text = dynamic_cast<StringLayout*>(clone.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->colorG, 5);
  // The width of the plotted "abc" (3 * 12) is known before any Update; the queued "def" is not
  // carried over.
  EXPECT_EQ(text->TextAreaWidth(), 36);
  EXPECT_TRUE(text->Cache().Tokens().empty());
  ASSERT_EQ(text->Update(), S_OK);  // keeps the source's layer
  EXPECT_EQ(text->stText, "abc");
  EXPECT_EQ(text->Cache().Tokens().size(), 3u);
  EXPECT_EQ(text->QueueCount(), 0);
}

// A nested act's layouts are cloned with their resource and again when it is staged, before
// any Update: the second clone must still show the loaded text.
TEST_F(StringLayoutTest, ACloneOfAFreshCloneShowsTheSameText) {
  // Set directly, as loading would, so nothing has been plotted or queued yet.
  layout->stText = "abc";  // as loaded: shown, not yet plotted
  std::shared_ptr<LayerLayout> first = layout->Clone();
  std::shared_ptr<LayerLayout> second = first->Clone();
  auto* text = dynamic_cast<StringLayout*>(second.get());
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->Update(), S_OK);
  EXPECT_EQ(text->stText, "abc");
  EXPECT_EQ(text->Cache().Tokens().size(), 3u);

  // Once the first clone has plotted, what a script queued on it is dropped as usual.
  ASSERT_EQ(first->Update(), S_OK);
  auto* plotted = dynamic_cast<StringLayout*>(first.get());
  plotted->PushBack("def");
  std::shared_ptr<LayerLayout> third = first->Clone();
  ASSERT_EQ(third->Update(), S_OK);
  EXPECT_EQ(dynamic_cast<StringLayout*>(third.get())->stText, "abc");
}

TEST_F(StringLayoutTest, LayerChecks) {
  // A null layer is refused, and the layout keeps the layer it had.
  EXPECT_EQ(layout->SetLayer(nullptr), E_FAIL);
  ASSERT_EQ(Plot("a"), S_OK);  // the previous layer stays

  // The log records the name of each graphics call made through it, so an invisible layer can be
  // shown to draw nothing.
  test::GraphicsCallLog log(device.Graphics());
  StringLayout logged(&log, fake, [this] { return now; });
  logged.SetLayer(layer);
  logged.PushBack("ab");
  ASSERT_EQ(logged.Update(), S_OK);
  log.calls.clear();
  layer->visible = false;
  EXPECT_EQ(logged.Render(0, 0), S_OK);
  EXPECT_TRUE(log.calls.empty());
  layer->visible = true;
  EXPECT_EQ(logged.Render(0, 0), S_OK);
  int draws = 0;
  for (const std::string& call : log.calls) draws += call.rfind("DrawPrimitiveUP", 0) == 0;
  EXPECT_EQ(draws, 2);

  layer->DetachSelf();
  layer.reset();
  // With its layer destroyed, Update, Render and BindScript all fail.
  EXPECT_EQ(layout->Update(), E_FAIL);
  EXPECT_EQ(layout->Render(0, 0), E_FAIL);
  EXPECT_EQ(layout->BindScript(), E_FAIL);
}

TEST_F(StringLayoutTest, DeviceLossReuploadsWithoutRasterising) {
  ASSERT_EQ(Plot("ab"), S_OK);
  const int renders = fake.smoothRenders;
  auto& page = *layout->Cache().Pages()[0];
  layout->Cache().OnDeviceLost();
  EXPECT_TRUE(page.drawing.Get().IsEmpty());
  layout->Cache().OnDeviceReset();
  // Reset only marks the page; the next Update uploads it again from the staging texels that were
  // kept.
  EXPECT_TRUE(page.upload);
  ASSERT_EQ(layout->Update(), S_OK);
  EXPECT_FALSE(page.upload);
  EXPECT_FALSE(page.drawing.Get().IsEmpty());
  EXPECT_EQ(fake.smoothRenders, renders);
}

TEST_F(StringLayoutTest, SaveLoadRoundTrip) {
  layout->stFontFaceName = "\x82\x6C\x82\x72 \x96\xBE\x92\xA9";  // "ＭＳ 明朝"
  layout->fontHeight = 24;
  layout->colorR = 200;
  layout->addEdge = true;
  layout->scaleX = 1.5f;
  layout->alpha = 0.25f;
  layout->plotSliceTime = 7;
  layout->priorDefaultFont = false;
  ASSERT_EQ(Plot("a" + kHyo + "\\nb"), S_OK);
  layout->PushBack(("\\c[1,2,3]" + kZo).c_str());

  MemoryFileIO out;
  ASSERT_TRUE(layout->Save(&out));
  // Property names come out in alphabetical order.
  const std::vector<std::string> order = {"addEdge",
                                          "alignment",
                                          "alpha",
                                          "baseB",
                                          "baseG",
                                          "baseR",
                                          "blend",
                                          "charactorSpace",
                                          "colorB",
                                          "colorB2",
                                          "colorG",
                                          "colorG2",
                                          "colorR",
                                          "colorR2",
                                          "edgeB",
                                          "edgeG",
                                          "edgeR",
                                          "fontHeight",
                                          "fontWeight",
                                          "lineSpace",
                                          "plotCharPerFrame",
                                          "plotSliceTime",
                                          "priorDefaultFont",
                                          "scaleX",
                                          "scaleY",
                                          "shadowOffsetX",
                                          "shadowOffsetY",
                                          "stBackQueue",
                                          "stFontFaceName",
                                          "stText",
                                          "useShadow",
                                          "wordBreakWidth"};
  EXPECT_EQ(StringLayout::StaticBinder().PropertyNames(), order);
  // The binder is found both by its plain name and by the second registered name.
  EXPECT_EQ(FindBinderByName("StringLayout"), FindBinderByName(".?AVCStringLayout@@"));

  SetDefaultFontName("Other");
  StringLayout loaded(&device.Graphics(), fake, [this] { return now; });
  MemoryFileIO in(out.Bytes());
  ASSERT_TRUE(loaded.Load(&in, 1));
  // With priorDefaultFont false, the saved face is kept, even though the default name has changed.
  EXPECT_EQ(loaded.stFontFaceName, layout->stFontFaceName);  // priorDefaultFont false
  EXPECT_EQ(loaded.stText, layout->stText);
  EXPECT_EQ(loaded.stBackQueue, layout->stBackQueue);
  EXPECT_EQ(loaded.fontHeight, 24);
  EXPECT_EQ(loaded.colorR, 200);
  EXPECT_TRUE(loaded.addEdge);
  EXPECT_FLOAT_EQ(loaded.scaleX, 1.5f);
  EXPECT_FLOAT_EQ(loaded.alpha, 0.25f);
  EXPECT_EQ(loaded.plotSliceTime, 7);
  // Loading asks for a rebuild, so the first Update plots the loaded text.
  EXPECT_TRUE(loaded.RebuildRequested());
  loaded.SetLayer(layer);
  ASSERT_EQ(loaded.Update(), S_OK);
  // a, the two-byte character and b come from stText, the newline makes no token, and the queued
  // colour tag and character add the fourth. The tag sets colorR to 1.
  EXPECT_EQ(loaded.Cache().Tokens().size(), 4u);
  EXPECT_EQ(loaded.colorR, 1);

  // With priorDefaultFont the host's default face wins.
  layout->priorDefaultFont = true;
  MemoryFileIO out2;
  ASSERT_TRUE(layout->Save(&out2));
  StringLayout preferring(nullptr, fake, [this] { return now; });
  MemoryFileIO in2(out2.Bytes());
  ASSERT_TRUE(preferring.Load(&in2, 1));
  EXPECT_EQ(preferring.stFontFaceName, "Other");

  MemoryFileIO in3(out2.Bytes());
  // Load fails with 2 as its second argument, and with a null stream.
  EXPECT_FALSE(preferring.Load(&in3, 2));
  EXPECT_FALSE(preferring.Load(nullptr, 1));
}

// Runs script text in the root table; false (with the error printed) when it failed.
bool RunScript(HSQUIRRELVM vm, const std::string& code) {
  const SQInteger top = sq_gettop(vm);
  // The final SQTrue makes a compile error get reported.
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, code.c_str(), static_cast<SQInteger>(code.size()), "test", SQTrue));
  if (ok) {
    sq_pushroottable(vm);
    // The closure is called with the root table as its only argument (this).
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  sq_settop(vm, top);
  return ok;
}

TEST_F(StringLayoutTest, ScriptClassAndBinding) {
  EXPECT_EQ(StringLayout::RegisterScriptClass(nullptr), E_INVALIDARG);
  // With no script object on the layer yet, the layout has nothing to bind to.
  EXPECT_EQ(layout->BindScript(), E_FAIL);  // the layer has no script object yet

  HSQUIRRELVM vm = sq_open(1024);
  {
    sq_pushroottable(vm);
    Sqrat::Object root;
    root.AttachToStackObject(vm, -1);
    sq_pop(vm, 1);
    ASSERT_EQ(layer->BindScript(root), S_OK);
    ASSERT_EQ(layout->BindScript(), S_OK);
    // The layer's aliases point straight at the layout's fields. Fields the layout does not have,
    // such as roll_x, stay null.
    EXPECT_EQ(layer->alpha, &layout->alpha);
    EXPECT_EQ(layer->colorB, &layout->colorB);
    EXPECT_EQ(layer->roll_x, nullptr);

    // The setters clamp: fontHeight to [1, 127], fontWeight to at least 1, colours to [0, 255]
    // (also writing the second colour), lineSpace to at least 0, and an empty face to the default.
    // charactorSpace is not clamped.
    ASSERT_TRUE(RunScript(vm, R"(
      local l = Layer_.layout;
      l.fontHeight = 0; ::h0 <- l.fontHeight;
      l.fontHeight = 200; ::h1 <- l.fontHeight;
      l.fontWeight = -3;
      l.colorG = 300;
      l.colorB = -4;
      l.lineSpace = -5;
      l.stFontFaceName = "";
      l.edgeR = 999;
      l.charactorSpace = -2;
      l.addEdge = true;
      l.alignment = 2;
      ::pushed <- l.PushBack("\x82\xA0\x82\xA0");
      ::count <- l.queueCount;
      ::nullPush <- l.PushBack(null);
      ::bytes <- l.GetCharacterBytes("\x82\xA0x");
      ::classBytes <- getroottable().Layer_.layout.GetCharacterBytes("");
      ::same <- l.ReplicateText(l);
      ::none <- l.ReplicateText(null);
      ::popped <- l.PopBack(-1);
      Layer_.colorR = 300;  // the alias route writes the field as it is
      Layer_.layout.Rebuild();
    )"));
  }
  auto root = std::make_unique<Sqrat::RootTable>(vm);
  auto integer = [&](const char* name) {
    // Starts at -999, so a missing root value shows up as a failed comparison.
    int v = -999;
    root->GetValue(name, v);
    return v;
  };
  auto boolean = [&](const char* name) {
    bool v = false;
    root->GetValue(name, v);
    return v;
  };
  EXPECT_EQ(integer("h0"), 1);
  EXPECT_EQ(integer("h1"), 127);
  EXPECT_EQ(layout->fontWeight, 1);
  EXPECT_EQ(layout->colorG, 255);
  EXPECT_EQ(layout->colorG2, 255);
  EXPECT_EQ(layout->colorB, 0);
  EXPECT_EQ(layout->colorB2, 0);
  EXPECT_EQ(layout->lineSpace, 0);
  EXPECT_EQ(layout->stFontFaceName, kDefaultFontFaceName);
  EXPECT_EQ(layout->edgeR, 255);
  EXPECT_EQ(layout->charactorSpace, -2);
  EXPECT_TRUE(layout->addEdge);
  EXPECT_EQ(layout->alignment, 2);
  EXPECT_TRUE(boolean("pushed"));
  // Two double-byte characters make 4 queued bytes.
  EXPECT_EQ(integer("count"), 4);
  EXPECT_FALSE(boolean("nullPush"));
  EXPECT_EQ(integer("bytes"), 2);
  EXPECT_EQ(integer("classBytes"), 0);
  EXPECT_TRUE(boolean("same"));
  EXPECT_FALSE(boolean("none"));
  EXPECT_FALSE(boolean("popped"));
  // The alias wrote 300 unclamped and left colorR2 unchanged.
  EXPECT_EQ(layout->colorR, 300);
  EXPECT_EQ(layout->colorR2, -1);
  EXPECT_TRUE(layout->RebuildRequested());

  // Once the layout is gone the layer's aliases no longer point into it, and scripts get an error.
  layout.reset();
  // Destroying the layout clears the layer's aliases, so they no longer point at freed fields.
  EXPECT_EQ(layer->alpha, nullptr);
  EXPECT_FALSE(RunScript(vm, "Layer_.layout.Clear();"));
  // The layer's script objects are released before the VM is closed.
  layer->UnbindScript();
  layer->scriptObject = Sqrat::Object();
  root.reset();
  sq_close(vm);
}

TEST(StringLayoutFonts, DefaultNameAndLoadFontErrors) {
  SetDefaultFontName("");
  // An empty default name falls back to kDefaultFontFaceName for new layouts.
  EXPECT_EQ(DefaultFaceForNewLayouts(), kDefaultFontFaceName);
  SetDefaultFontName("Face");
  EXPECT_EQ(DefaultFontName(), "Face");
  EXPECT_EQ(DefaultFaceForNewLayouts(), "Face");
  SetDefaultFontName("");

  std::string error;
  EXPECT_FALSE(LoadFont("/nonexistent/font.ttf", error));
  EXPECT_EQ(error, "Can't open file [/nonexistent/font.ttf]");
  // A file that opens but is not a font gets a different message from a file that cannot be
  // opened.
  EXPECT_FALSE(LoadFont("/etc/hostname", error));
  EXPECT_EQ(error, "Can't load font file [/etc/hostname]");
}

}  // namespace
}  // namespace Act
