// The chip-map layout on the recording device: bound boxes and arrangement, the stored record
// stream, the region search, sprite building, drawing and the script classes.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/binding/RecordWriter.h"
#include "act/document/ActData.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "script/sqrat/sqrat.h"
#include "script/stdlib/sqstdlib.h"
#include "tests/act/binding/BothWaysStream.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tools/qvact/ActText.h"

namespace {

using Act::ChipData;
using Act::ChipInfo;
using Act::ChipResource;
using Act::E_FAIL;
using Act::HRESULT;
using Act::Map2DLayout;
using Act::S_OK;
using Act::test::GraphicsCallLog;
using Act::test::RecordingActGraphics;
using Record = Map2DLayout::_;

// Fills only chip ID, corner, scale and rotation; every other field keeps Record's own defaults,
// so bound fields stay at their default until PreArrangement computes them.
Record Rec(int id, int left, int top, float sx = 1, float sy = 1, float rotation = 0) {
  Record r;
  r.chipID = id;
  r.left = left;
  r.top = top;
  r.scaleX = sx;
  r.scaleY = sy;
  r.rotation = rotation;
  return r;
}

// Publishes a call log over the recording device as the process-wide act graphics.
class LogScope {
 public:
  explicit LogScope(RecordingActGraphics& device) : log(device.Graphics()) {
    // Read before the swap so the destructor can restore exactly what was published; reading after
    // the assignment would save the log itself.
    previous_ = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = &log;
  }
  // Restores on scope exit, so the log is the process-wide graphics only while a LogScope lives;
  // nested scopes must end in reverse order.
  ~LogScope() { *Act::GetGraphicsRef() = previous_; }
  // Wraps the device's graphics; every call made through the process-wide pointer is appended as a
  // string to log.calls, which the render test filters.
  GraphicsCallLog log;

 private:
  Act::IGraphics* previous_;
};

// Each test gets three chips on two sheets plus a third sheet no chip uses, a ChipResource holding
// that table, a layer showing the resource, and a fresh unattached layout.
class ChipMap : public ::testing::Test {
 protected:
  void SetUp() override {
    Act::RegisterDocumentClasses();
    Act::RegisterLayoutClasses();
    ASSERT_TRUE(device_.Ok());
    table_ = std::make_shared<ChipData>();
    // Chips 1 and 2 share sheet 10 (chip 2 cut at x 32, 16 x 16); chip 3 alone uses sheet 20 and
    // is 8 x 8.
    Chip(1, 10, 0, 0, 32, 16);
    Chip(2, 10, 32, 0, 16, 16);
    Chip(3, 20, 0, 0, 8, 8);
    // Sheets are pushed in the order 10, 20, 30, so their positions 0, 1, 2 are the indices
    // loadFlags uses.
    Sheet(10, device_.MakeTexture(256, 128));
    Sheet(20, device_.MakeTexture(64, 64));
    Sheet(30, Act::TextureHandle());  // never used by a chip: never loaded
    // One flag per sheet, all false; attaching a layout sets the flag of each sheet that a chip in
    // its records uses.
    table_->loadFlags.assign(table_->textures.size(), false);
    resource_ = new ChipResource;
    resource_->stChipFile = "map.chip";
    resource_->chipData = table_;
    layer_ = Act::Layer::Create();
    // The layer takes its reference through SelfRef; the fixture's own hold is dropped by
    // DetachSelf in TearDown.
    layer_->AssociateResource(resource_->SelfRef());
    layout_ = std::make_shared<Map2DLayout>();
  }
  void TearDown() override {
    // The layout goes first, while the layer still exists, since a layout that ends clears the
    // layer's aliases pointing into it.
    layout_.reset();
    layer_->DetachSelf();
    layer_.reset();
    resource_->DetachSelf();
  }

  // Returns the table's stored copy found again by ID, not the moved-from local, so callers can
  // edit the chip in place; sizes are narrowed to int16_t.
  ChipInfo& Chip(int id, int texture, int left, int top, int w, int h) {
    ChipInfo c;
    c.chipID = id;
    c.textureID = texture;
    c.left = static_cast<int16_t>(left);
    c.top = static_cast<int16_t>(top);
    c.width = static_cast<int16_t>(w);
    c.height = static_cast<int16_t>(h);
    table_->Insert(std::move(c));
    return *table_->Find(id);
  }
  // The file path points nowhere on purpose: the texture handle is supplied directly, so no load
  // from disk is needed.
  void Sheet(int id, const Act::TextureHandle& texture) {
    auto info = std::make_shared<Act::TextureResourceInfo>();
    info->resourceID = static_cast<uint32_t>(id);
    info->stFilePath = "/nowhere/sheet" + std::to_string(id);
    info->texture = texture;
    table_->textures.push_back(info);
  }
  // Ten 8 x 8 chips along x, 100 apart, arranged.
  void Row() {
    // Chip 3 is 8 wide, so the records span x 0 to 908, the map edges the script test reads back.
    for (int i = 0; i < 10; ++i) layout_->records.push_back(Rec(3, i * 100, 0));
    // Arrangement sorts and bounds the records; region searches and script lookups rely on that
    // order.
    ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
    ASSERT_EQ(layout_->PreArrangement(), S_OK);
  }
  // Keeps only the record indices, in the order CollectChips reported them; hint is read and
  // rewritten, result is optional.
  std::vector<int> Search(int64_t l, int64_t t, int64_t r, int64_t b, int* hint, HRESULT* result = nullptr) {
    std::vector<Map2DLayout::Found> found;
    const HRESULT hr = layout_->CollectChips(l, t, r, b, hint, found);
    if (result) *result = hr;
    std::vector<int> indices;
    for (const auto& f : found) indices.push_back(f.index);
    return indices;
  }

  RecordingActGraphics device_;
  std::shared_ptr<ChipData> table_;
  ChipResource* resource_ = nullptr;
  std::shared_ptr<Act::Layer> layer_;
  std::shared_ptr<Map2DLayout> layout_;
};

TEST_F(ChipMap, BoundBoxesUnderScaleAndRotation) {
  struct Case {
    float sx, sy, rotation;
    int left, top, width, height;
  } cases[] = {
      {1, 1, 0, 100, 50, 32, 16},
      {2, 1, 0, 84, 50, 64, 16},
      // The angle uses 3.1415926535 and corners are truncated toward zero: not (108, 42, 16, 32).
      {1, 1, 90, 107, 41, 17, 33},
      {1, 1, 45, 99, 41, 33, 33},
  };
  for (const Case& c : cases) {
    // Chip 1 is 32 x 16, so at (100, 50) its centre is (116, 58); scale 2 widens about that
    // centre: left 116 - 32 = 84, width 64.
    layout_->records = {Rec(1, 100, 50, c.sx, c.sy, c.rotation)};
    // SetLayer is repeated because the records were replaced and the per-record chip lookups must
    // match the new list.
    ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
    ASSERT_EQ(layout_->PreArrangement(), S_OK);
    const Record& r = layout_->records[0];
    EXPECT_EQ((std::vector<int>{r.boundLeft, r.boundTop, r.boundWidth, r.boundHeight}),
              (std::vector<int>{c.left, c.top, c.width, c.height}))
        << "scale " << c.sx << "," << c.sy << " rotation " << c.rotation;
  }
}

TEST_F(ChipMap, ArrangementSortsAndBoundsTheMap) {
  Record loose = Rec(99, 5, 7);  // no such chip: its corner is its place, its size stays
  loose.boundWidth = 4;
  // Sorted by bound left, then bound top: (5, 7), (10, 1), (10, 5), (50, 0); the unknown chip 99
  // keeps its corner and its width of 4.
  layout_->records = {Rec(3, 10, 5), Rec(1, 50, 0), Rec(3, 10, 1), loose};
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  ASSERT_EQ(layout_->PreArrangement(), S_OK);
  std::vector<std::pair<int, int>> order;
  for (const Record& r : layout_->records) order.emplace_back(r.boundLeft, r.boundTop);
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{5, 7}, {10, 1}, {10, 5}, {50, 0}}));
  EXPECT_EQ(layout_->records[0].boundWidth, 4);
  // Twice the widest and tallest chip: chip 1 is 32 x 16, giving 64 and 32.
  EXPECT_EQ(layout_->maxChipWidth, 64);
  EXPECT_EQ(layout_->maxChipHeight, 32);
  EXPECT_EQ(layout_->mapChipLeft, 5);
  EXPECT_EQ(layout_->mapChipTop, 0);
  // Right edge 50 + 32 from chip 1; bottom 16 is chip 1's height, larger than 5 + 8 = 13 for chip
  // 3 and 7 for the loose record.
  EXPECT_EQ(layout_->mapChipRight, 82);
  EXPECT_EQ(layout_->mapChipBottom, 16);

  layout_->records.clear();
  ASSERT_EQ(layout_->PreArrangement(), S_OK);
  // With no records the maxima fall back to INT32_MIN while the map edge stays 0.
  EXPECT_EQ(layout_->maxChipWidth, INT32_MIN);
  EXPECT_EQ(layout_->maxChipHeight, INT32_MIN);
  EXPECT_EQ(layout_->mapChipRight, 0);

  Map2DLayout alone;  // no layer: nothing to arrange against
  EXPECT_EQ(alone.PreArrangement(), E_FAIL);
}

TEST_F(ChipMap, AttachingFlagsOnlyTheSheetsItsChipsUse) {
  layout_->records = {Rec(1, 0, 0), Rec(2, 40, 0), Rec(77, 0, 0)};
  // A null layer is refused before anything is attached.
  EXPECT_EQ(layout_->SetLayer(nullptr), E_FAIL);
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  // Chips 1 and 2 both sit on sheet 10 at index 0; chip 3 is not used, sheet 30 has no chip, and
  // unknown chip 77 flags nothing.
  EXPECT_EQ(table_->loadFlags, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(layout_->AttachedResource().get(), resource_);
  // One entry per record, with null for the record whose chip is missing from the table.
  ASSERT_EQ(layout_->chipInfos.size(), 3u);
  EXPECT_EQ(layout_->chipInfos[1], table_->Find(2));
  EXPECT_EQ(layout_->chipInfos[2], nullptr);
  EXPECT_EQ(layout_->chipTextures[0], table_->textures[0]);

  // A layer showing another kind of resource is refused.
  auto other = Act::Layer::Create();
  // The layer holds the only reference after DetachSelf, so the image lives as long as the layer.
  auto* image = new Act::ImageResource;
  other->AssociateResource(image->SelfRef());
  image->DetachSelf();
  EXPECT_EQ(layout_->SetLayer(other), E_FAIL);
  // The refusal also drops the chip resource attached by the earlier successful SetLayer.
  EXPECT_EQ(layout_->AttachedResource(), nullptr);
  other->DetachSelf();
}

// Saves an empty layout and cuts the trailing count and record size (two 32-bit values), leaving
// the property block the tests prefix to their own records.
std::vector<uint8_t> PropertyRecord() {
  Map2DLayout empty;
  Act::MemoryFileIO out;
  EXPECT_TRUE(empty.Save(&out));
  std::vector<uint8_t> bytes = out.Bytes();
  bytes.resize(bytes.size() - 8);  // without the count and record size
  return bytes;
}

TEST_F(ChipMap, StoredRecordSizesAndCounts) {
  struct Case {
    uint32_t size;
    float scaleY;
    float rotation;
    int boundHeight;
  } cases[] = {{16, 1.0f, 0.0f, 0}, {20, 3.0f, 0.0f, 0}, {40, 3.0f, 45.0f, 14}, {48, 3.0f, 45.0f, 14}};
  for (const Case& c : cases) {
    Act::ActBytesWriter w;
    w.Raw(PropertyRecord()).U32(2).U32(c.size);
    for (int k = 0; k < 2; ++k) {
      Act::ActBytesWriter r;
      r.I32(7 + k)
          .I32(3)
          .I32(4)
          .F32(2.0f)
          .F32(3.0f)
          .F32(45.0f)
          .I32(11)
          .I32(12)
          .I32(13)
          .I32(14)
          .U32(0xAAAAAAAA)
          .U32(0xAAAAAAAA);
      // Only the first c.size bytes of each 48-byte record are written, so fields past that size
      // take their defaults.
      w.Raw(r.Bytes().data(), c.size);
    }
    Act::MemoryFileIO in(w.Take());
    Map2DLayout loaded;
    ASSERT_TRUE(loaded.Load(&in, 1)) << c.size;
    ASSERT_EQ(loaded.records.size(), 2u) << c.size;
    for (int k = 0; k < 2; ++k) {
      const Record& r = loaded.records[size_t(k)];
      EXPECT_EQ(r.chipID, 7 + k) << c.size;
      EXPECT_EQ(r.scaleX, 2.0f) << c.size;
      EXPECT_EQ(r.scaleY, c.scaleY) << c.size;
      EXPECT_EQ(r.rotation, c.rotation) << c.size;
      EXPECT_EQ(r.boundHeight, c.boundHeight) << c.size;
      // layoutID is not stored; each loaded record gets its position in the list.
      EXPECT_EQ(r.layoutID, k);
      EXPECT_EQ(r.alpha, 1.0f);
      EXPECT_TRUE(r.visible);
    }
  }
  // A count that is negative as a signed number loads nothing and succeeds; a cut record fails
  // and keeps what came before.
  Act::ActBytesWriter huge;
  // 0x80000000 is negative as an int32 count, so the loop runs zero times and the load still
  // succeeds.
  huge.Raw(PropertyRecord()).U32(0x80000000u).U32(40);
  Act::MemoryFileIO hugeIn(huge.Take());
  Map2DLayout none;
  EXPECT_TRUE(none.Load(&hugeIn, 1));
  EXPECT_TRUE(none.records.empty());
  Act::ActBytesWriter cut;
  // Count 3 at 8 bytes each: record one reads 1, 2; record two finds only 4 bytes, so the load
  // fails after keeping one record.
  cut.Raw(PropertyRecord()).U32(3).U32(8).I32(1).I32(2).I32(3);
  Act::MemoryFileIO cutIn(cut.Take());
  Map2DLayout partial;
  EXPECT_FALSE(partial.Load(&cutIn, 1));
  EXPECT_EQ(partial.records.size(), 1u);
  Act::MemoryFileIO again(huge.Bytes());
  EXPECT_FALSE(partial.Load(&again, 2));  // version 1 only
}

TEST_F(ChipMap, LongRecordsThatRunPastTheStreamEndTheList) {
  // 40 bytes read, then a skip of almost 4 GB: taken as a step back of 80 by a stream that
  // seeks both ways, it would keep reading the same two records for the whole count.
  Act::ActBytesWriter w;
  // 0xFFFFFFD8 as a size: 200000 records can never fit in the 80 bytes that follow.
  w.Raw(PropertyRecord()).U32(200000).U32(0xFFFFFFD8u);
  for (int k = 0; k < 2; ++k) w.I32(k).I32(0).I32(0).F32(1).F32(1).F32(0).I32(0).I32(0).I32(0).I32(0);
  const std::vector<uint8_t> bytes = w.Take();
  ActTest::BothWaysStream bothWays(bytes);
  Act::MemoryFileIO plain(bytes);
  // Both a stream that can seek backward and a plain one must end the list instead of looping.
  for (Act::IFileIO* in : {static_cast<Act::IFileIO*>(&bothWays), static_cast<Act::IFileIO*>(&plain)}) {
    Map2DLayout loaded;
    EXPECT_FALSE(loaded.Load(in, 1));
    // At most the first record may be kept before the oversized skip fails.
    EXPECT_LE(loaded.records.size(), 1u);
  }
}

TEST_F(ChipMap, SaveArrangesFirstAndLoadsBack) {
  // Records start out of order; Save arranges them, so chip 1 comes back first with its scaled
  // bound left of 84.
  layout_->records = {Rec(2, 300, 0), Rec(1, 100, 50, 2, 1)};
  layout_->alpha = 0.5f;
  layout_->curringType = 2;
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  Act::MemoryFileIO out;
  ASSERT_TRUE(layout_->Save(&out));
  // Rewind so Load reads from the start of what Save wrote.
  out.Seek(0, 0);
  Map2DLayout back;
  ASSERT_TRUE(back.Load(&out, 1));
  ASSERT_EQ(back.records.size(), 2u);
  EXPECT_EQ(back.records[0].chipID, 1);
  EXPECT_EQ(back.records[0].boundLeft, 84);
  EXPECT_EQ(back.records[0].scaleX, 2.0f);
  EXPECT_EQ(back.records[1].boundLeft, 300);
  EXPECT_EQ(back.alpha, 0.5f);
  EXPECT_EQ(back.curringType, 2);
  // Twice chip 1's doubled width: 2 x 64 = 128, recomputed on the way through Save and Load.
  EXPECT_EQ(back.maxChipWidth, 128);
}

TEST_F(ChipMap, RegionSearchScansFromTheHint) {
  Row();
  // Twice chip 3's width of 8.
  EXPECT_EQ(layout_->maxChipWidth, 16);
  struct Case {
    const char* what;
    int hintIn;
    std::vector<int> found;
    int hintOut;
  } cases[] = {
      {"without hint: forward from 0", 0, {3, 4}, 3},
      {"hint right of the region: only backward", 8, {4, 3}, 3},
      {"hint inside: forward from it, backward from the one before", 4, {4, 3}, 3},
      {"hint left of the region: forward only", 1, {3, 4}, 3},
  };
  for (const Case& c : cases) {
    int hint = c.hintIn;
    HRESULT hr = E_FAIL;
    // Region x 250 to 450 holds the chips at 300 and 400, records 3 and 4; the hint ends on the
    // first match, 3.
    EXPECT_EQ(Search(250, 0, 450, 100, &hint, &hr), c.found) << c.what;
    EXPECT_EQ(hr, S_OK) << c.what;
    EXPECT_EQ(hint, c.hintOut) << c.what;
  }
  int hint = 10;  // past the records
  HRESULT hr = S_OK;
  // A hint past the last record fails the search with E_FAIL and no results.
  EXPECT_TRUE(Search(250, 0, 450, 100, &hint, &hr).empty());
  EXPECT_EQ(hr, E_FAIL);
  hint = 0;  // nothing there: the search works and finds nothing; the hint ends at 0
  EXPECT_TRUE(Search(5000, 0, 6000, 100, &hint, &hr).empty());
  EXPECT_EQ(hr, S_OK);
  // The widest region with the default slack cannot overflow.
  layout_->maxChipWidth = INT32_MAX;
  layout_->maxChipHeight = INT32_MIN;
  // The full int32 region holds every one of the ten records.
  EXPECT_EQ(Search(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, &hint, &hr).size(), 10u);
}

TEST_F(ChipMap, SelectionBuildsSpritesAndEmptiesOnlyWhenTheSearchRan) {
  Row();
  layer_->dst_x = 7;
  ASSERT_EQ(layout_->Update(), S_OK);
  EXPECT_EQ(layout_->DrawList().size(), 10u);
  // Record 2 sits at x 200; the layer's dst_x of 7 moves its float position to 207.
  EXPECT_EQ(layout_->records[2].f_left, 207.0f);
  EXPECT_EQ(layout_->drawOffsetX, 7.0f);
  // After PreArrangement the cache is gone, so every selection rebuilds the sprites.
  const auto first = layout_->records[0].sprite;
  ASSERT_EQ(layout_->Update(), S_OK);
  EXPECT_NE(layout_->records[0].sprite, first);
  // A second SetLayer refills the cache: sprites are then kept.
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  ASSERT_EQ(layout_->Update(), S_OK);
  const auto kept = layout_->records[0].sprite;
  ASSERT_EQ(layout_->Update(), S_OK);
  EXPECT_EQ(layout_->records[0].sprite, kept);

  // A region far from every chip runs the search, finds nothing and empties the draw list.
  ASSERT_EQ(layout_->UpdateRegion(5000, 5000, 6000, 6000), S_OK);
  EXPECT_TRUE(layout_->DrawList().empty());  // the search ran and found nothing
  ASSERT_EQ(layout_->Update(), S_OK);
  layout_->records.clear();
  // With no records the search fails, and the list built by the previous Update is kept.
  ASSERT_EQ(layout_->Update(), S_OK);  // no records: the search fails and the list stays
  EXPECT_EQ(layout_->DrawList().size(), 10u);

  layer_->visible = false;
  // An invisible layer is not an error for either Update or Render.
  EXPECT_EQ(layout_->Update(), S_OK);
  EXPECT_EQ(layout_->Render(0, 0), S_OK);
  layer_->visible = true;
  std::weak_ptr<Act::Layer> gone = layer_;
  auto orphan = std::make_shared<Map2DLayout>();
  {
    // temp is the layer's only strong owner; once detached and out of scope, the orphan's layer no
    // longer exists and each call below fails.
    auto temp = Act::Layer::Create();
    orphan->SetLayer(temp);
    temp->DetachSelf();
  }
  EXPECT_EQ(orphan->Update(), E_FAIL);
  EXPECT_EQ(orphan->Render(0, 0), E_FAIL);
  EXPECT_EQ(orphan->BindScript(), E_FAIL);
}

// A map that ends leaves no layer alias pointing into it; other aliases stay.
TEST_F(ChipMap, EndingLayoutClearsItsLayerAliases) {
  auto ending = std::make_shared<Map2DLayout>();
  ASSERT_EQ(ending->SetLayer(layer_), S_OK);
  float elsewhere = 0;
  // Two aliases point into the layout, one into a local float, to show that only the layout's own
  // aliases are cleared.
  layer_->alpha = &ending->alpha;
  layer_->blend = &ending->blend;
  layer_->roll_x = &elsewhere;
  ending.reset();
  EXPECT_EQ(layer_->alpha, nullptr);
  EXPECT_EQ(layer_->blend, nullptr);
  EXPECT_EQ(layer_->roll_x, &elsewhere);
  // Cleared by hand so the layer keeps no pointer to the local after the test.
  layer_->roll_x = nullptr;
}

TEST_F(ChipMap, ChipSpritesCutScaleRotateAndFade) {
  // offsetX 3 moves the sprite's render position from 100 to 103.
  table_->Find(2)->offsetX = 3;
  Record r = Rec(2, 100, 50, 1, 1, 90);
  r.alpha = 0.5f;
  layout_->records = {r};
  // Layer alpha 0.5 times record alpha 0.5 gives 0.25, and int(0.25 x 255) = 63, the 0x3F in the
  // colour.
  layout_->alpha = 0.5f;
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  Record& rec = layout_->records[0];
  ASSERT_EQ(layout_->BuildChipSprites(rec), S_OK);
  ASSERT_TRUE(rec.sprite);
  EXPECT_EQ(rec.renderLeft, 103.0f);
  EXPECT_EQ(rec.renderTop, 50.0f);
  EXPECT_EQ(rec.textureInfo, table_->textures[0]);
  EXPECT_EQ(rec.sprite->Color(), 0x3FFFFFFFu);  // int(0.5 x 0.5 x 255) = 63
  // Chip 2's cut starts at x 32 of the 256-wide sheet 10.
  EXPECT_EQ(rec.sprite->Uvs()[0].u, 32.0f / 256.0f);
  // A quarter turn about the chip's centre (8, 8), then moved to (103, 50).
  const auto& v = rec.sprite->Vertices();
  // The corner (0, 0) turned a quarter turn about (8, 8) lands at (16, 0); adding (103, 50) and
  // the half-pixel shift gives these values.
  EXPECT_NEAR(v[0].x, 103 + 16 - 0.5, 1e-3);
  EXPECT_NEAR(v[0].y, 50 + 0 - 0.5, 1e-3);

  const std::vector<std::pair<float, uint32_t>> alphas = {
      {2.0f, 0xFF}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1.0f, 0xFF}};
  for (const auto& [a, want] : alphas) {
    layout_->alpha = a;
    rec.alpha = 1.0f;
    ASSERT_EQ(layout_->BuildChipSprites(rec), S_OK);
    EXPECT_EQ(rec.sprite->Color() >> 24, want) << a;
  }
  rec.chipID = 77;
  // Chip 77 is not in the table, so building fails and the old sprite is released.
  EXPECT_EQ(layout_->BuildChipSprites(rec), E_FAIL);
  EXPECT_FALSE(rec.sprite);
}

TEST_F(ChipMap, RenderSetsAndRestoresItsStatesAndSkipsChipsOffTarget) {
  // Chip 3 at x 5000 lies beyond the 640 x 480 target and is skipped when drawing.
  layout_->records = {Rec(1, 10, 20), Rec(3, 5000, 20), Rec(1, 600, 400)};
  layout_->textureFilter = 1;
  layout_->curringType = 1;
  layout_->blend = 2;
  layout_->zTestEnable = true;
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  ASSERT_EQ(layout_->Update(), S_OK);
  EXPECT_EQ(layout_->DrawList().size(), 3u);
  // Render uses the blend captured by Update, so this change appears only after the next Update.
  layout_->blend = 4;  // a script's change after the update shows next frame
  auto& g = device_.Graphics();
  // The device's states before rendering, to check that Render restores each one it changed.
  const uint32_t before[] = {g.GetSamplerState(0, 1), g.GetSamplerState(0, 2), g.GetSamplerState(0, 5),
                             g.GetSamplerState(0, 6), g.GetSamplerState(0, 7), g.GetRenderState(22)};
  LogScope scope(device_);
  device_.ClearLog();
  ASSERT_EQ(layout_->Render(1, 2), S_OK);
  std::vector<std::string> states;
  int draws = 0;
  // Counts draws and keeps state calls, leaving out texture binds and the target size query.
  for (const std::string& c : scope.log.calls) {
    if (c.rfind("DrawPrimitiveUP", 0) == 0)
      ++draws;
    else if (c.rfind("SetTexture 0", 0) != 0 && c != "GetRenderTargetSize")
      states.push_back(c);
  }
  EXPECT_EQ(draws, 2);  // the chip at x 5000 is off the 640 x 480 target
  auto n = [](uint32_t v) { return std::to_string(v); };
  // States that Render restores are read before being set; the restores come last, in the order
  // the states were set.
  const std::vector<std::string> want = {"SetSamplerState 0 1 1",
                                         "SetSamplerState 0 2 1",
                                         "GetSamplerState 0 5",
                                         "GetSamplerState 0 6",
                                         "GetSamplerState 0 7",
                                         "SetSamplerState 0 5 2",
                                         "SetSamplerState 0 6 2",
                                         "SetSamplerState 0 7 2",
                                         "SetDepth 1 0",
                                         "SetBlend 0",
                                         "SetAlphaBlend 1 1",
                                         "GetRenderState 22",
                                         "SetRenderState 22 3",
                                         "SetBlend 2",  // as the update saw it
                                         "SetSamplerState 0 1 " + n(before[0]),
                                         "SetSamplerState 0 2 " + n(before[1]),
                                         "SetSamplerState 0 5 " + n(before[2]),
                                         "SetSamplerState 0 6 " + n(before[3]),
                                         "SetSamplerState 0 7 " + n(before[4]),
                                         "SetRenderState 22 " + n(before[5])};
  EXPECT_EQ(states, want);
  EXPECT_EQ(scope.log.calls.back(), "SetRenderState 22 " + n(before[5]));
  // The first chip's top-left corner: the render offset plus the layer's world position.
  auto drawn = device_.Draws();
  ASSERT_EQ(drawn.size(), 2u);
  const auto v = RecordingActGraphics::SpriteVerticesOf(*drawn[0]);
  // The record's x of 10 plus the render offset 1, minus the half-pixel shift.
  EXPECT_FLOAT_EQ(v[0].x, 10 + 1 - 0.5f);
  EXPECT_FLOAT_EQ(v[0].y, 20 + 2 - 0.5f);
  EXPECT_TRUE(layout_->DrawsLayerQueue());
}

TEST_F(ChipMap, ClonesAttachTheirLayersResourceAtTheirFirstUpdate) {
  layout_->records = {Rec(1, 10, 20)};
  ASSERT_EQ(layout_->SetLayer(layer_), S_OK);
  ASSERT_EQ(layout_->Update(), S_OK);
  auto copy = std::dynamic_pointer_cast<Map2DLayout>(layout_->Clone());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->cloned);
  // A clone shares the original's sprites until it builds its own.
  EXPECT_EQ(copy->records[0].sprite, layout_->records[0].sprite);  // shared until rebuilt
  auto layer2 = Act::Layer::Create();
  auto* resource2 = static_cast<ChipResource*>(resource_->Clone().get());
  layer2->AssociateResource(resource2->SelfRef());
  resource2->DetachSelf();
  ASSERT_EQ(copy->SetLayer(layer2), S_OK);
  // SetLayer on a clone succeeds without attaching; the resource is attached by the clone's first
  // Update.
  EXPECT_EQ(copy->AttachedResource(), nullptr);
  ASSERT_EQ(copy->Update(), S_OK);
  EXPECT_EQ(copy->AttachedResource().get(), resource2);
  EXPECT_EQ(copy->DrawList().size(), 1u);
  EXPECT_EQ(copy->Render(0, 0), S_OK);
  layer2->DetachSelf();
}

// Runs script text; false with the error in *error.
bool RunText(HSQUIRRELVM vm, const std::string& text, std::string* error = nullptr) {
  try {
    Sqrat::Script s(vm);
    s.CompileString(text);
    s.Run();
    return true;
  } catch (const Sqrat::Exception& e) {
    if (error) *error = e.Message();
    return false;
  }
}

TEST_F(ChipMap, ScriptClasses) {
  Row();
  // A null VM is refused before anything is registered.
  EXPECT_EQ(Map2DLayout::RegisterScriptClass(nullptr), Act::E_INVALIDARG);
  // The inner block ends before sq_close, so root, r and every other Sqrat object release their
  // references while the VM still exists.
  HSQUIRRELVM vm = sq_open(1024);
  {
    sq_pushroottable(vm);
    sqstd_seterrorhandlers(vm);
    Sqrat::Object root;
    root.AttachToStackObject(vm, -1);
    sq_pop(vm, 1);
    EXPECT_EQ(layout_->BindScript(), E_FAIL);  // no script object yet
    ASSERT_EQ(layer_->BindScript(root), S_OK);
    ASSERT_EQ(layout_->BindScript(), S_OK);
    // Binding points the layer's alpha and blend aliases at the layout's fields.
    EXPECT_EQ(layer_->alpha, &layout_->alpha);
    EXPECT_EQ(layer_->blend, &layout_->blend);
    // 304 lies inside the 8-wide chip at 300 (record 3), 350 in no chip; setting f_left truncates
    // into left while f_top leaves top at 0.
    ASSERT_TRUE(RunText(vm, R"(
      local l = Layer_.layout;
      ::inRoot <- typeof Map2DLayout == "class";
      ::count <- l.chipCount;
      ::outside <- l.GetChipLayout(l.chipCount) == null;
      ::badID <- l.GetChipID(-1);
      ::setBad <- l.SetChipID(99, 5);
      ::hit <- l.GetChipByPosition(304, 3);
      ::miss <- l.GetChipByPosition(350, 3);
      ::left <- l.left; ::right <- l.right;
      local c = l.GetChipLayout(2);
      c.f_left = 12.7; ::fl <- c.left;
      c.f_top = 12.7; ::ft <- c.top;
      l.SetChipLayout(3, 1, 2);
      ::rect <- l.SetChipRect(3, 0, 0, 4, 4) && !l.SetChipRect(55, 0, 0, 1, 1);
      ::keep <- c;
      l.alpha = 0.25; l.scale = 2.0; l.layerType = 3;
    )"));
    Sqrat::RootTable r(vm);
    // Missing names keep the sentinels -999 and false, so an unset result fails the check.
    auto get = [&](const char* n) {
      int v = -999;
      r.GetValue(n, v);
      return v;
    };
    auto flag = [&](const char* n) {
      bool v = false;
      r.GetValue(n, v);
      return v;
    };
    EXPECT_TRUE(flag("inRoot"));
    EXPECT_EQ(get("count"), 10);
    EXPECT_TRUE(flag("outside"));
    EXPECT_EQ(get("badID"), -1);
    EXPECT_FALSE(flag("setBad"));
    EXPECT_EQ(get("hit"), 3);
    EXPECT_EQ(get("miss"), -1);
    EXPECT_EQ(get("left"), 0);
    EXPECT_EQ(get("right"), 908);
    EXPECT_EQ(get("fl"), 12);
    EXPECT_EQ(get("ft"), 0);
    EXPECT_TRUE(flag("rect"));
    EXPECT_EQ(layout_->records[3].left, 1);
    EXPECT_EQ(table_->Find(3)->width, 4);
    EXPECT_EQ(layout_->alpha, 0.25f);
    EXPECT_EQ(layout_->layerType, 3);
    // Position lookups from scripts keep their own hint, so the layout's scanHint stays 0.
    EXPECT_EQ(layout_->scanHint, 0);  // GetChipByPosition keeps its own hint

    // Records replaced by Load are gone for scripts: an error, not another record.
    Act::ActBytesWriter w;
    // A count of 0 replaces the ten records with none, so the object kept in ::keep no longer
    // refers to a record.
    w.Raw(PropertyRecord()).U32(0).U32(40);
    Act::MemoryFileIO in(w.Take());
    ASSERT_TRUE(layout_->Load(&in, 1));
    std::string error;
    EXPECT_FALSE(RunText(vm, "::keep.left = 3;", &error));
    EXPECT_FALSE(error.empty());
    // Unbound and dropped before sq_close so no script reference outlives the VM.
    layer_->UnbindScript();
    layer_->scriptObject = Sqrat::Object();
  }
  sq_close(vm);
}

TEST_F(ChipMap, DocumentsCreateTheLayoutByNameAndAlias) {
  // The layout is created both under its own name and under its alias key.
  for (const char* key : {"Map2DLayout", ".?AVC2DMapLayout@@"}) {
    Act::ISerializable* object = Act::CreateObjectByName(key);
    ASSERT_NE(dynamic_cast<Map2DLayout*>(object), nullptr) << key;
    object->Release();
  }
  // The number of properties the layout's binder exposes.
  EXPECT_EQ(Map2DLayout::StaticBinder().PropertyNames().size(), 15u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The chip-map fuzz entry over a stored map with every byte flipped in turn.
TEST(ChipMapFuzzInputs, FlippedBytesNeverBreakLoadArrangeOrSelect) {
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
  Map2DLayout map;
  // Five records cycling through chips 1, 2, 3 with growing scale and rotation, so the seed covers
  // every stored field.
  for (int i = 0; i < 5; ++i) map.records.push_back(Rec(1 + i % 3, i * 20, i * 3, 1.0f + i, 1.0f, 30.0f * i));
  Act::MemoryFileIO out;
  Act::ActBytesWriter head;
  head.TypeKeyOf("Map2DLayout");
  // A 4-byte type key ahead of the saved map forms one fuzz input.
  ASSERT_TRUE(out.Write(head.Bytes().data(), 4) && map.Save(&out));
  const std::vector<uint8_t> seed = out.Bytes();
  // The seed itself must be accepted with the fuzz entry's success value of 0.
  EXPECT_EQ(LLVMFuzzerTestOneInput(seed.data(), seed.size()), 0);
  for (size_t i = 0; i < seed.size(); ++i)
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      std::vector<uint8_t> damaged = seed;
      damaged[i] ^= flip;
      // Results of damaged inputs are not checked; the test only needs each run to return.
      LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
    }
}

}  // namespace

namespace {

// qvact describes chip records line by line, and dumps them back the same way.
TEST(ChipMapText, ChipLinesBuildAndDumpBack) {
  Act::RegisterDocumentClasses();
  Act::RegisterLayoutClasses();
  const std::string text =
      "act stName=map\nlayer layerID=1 resourceID=1\nkey resourceID=1\nlayout Map2DLayout alpha=0.5\n"
      "chip chipID=3 left=10 top=20 rotation=90 boundWidth=8\nchip chipID=4 left=-5 scaleX=2\n"
      "resource ChipResource resourceID=1 stChipFile=map.chip\n";
  std::vector<uint8_t> bytes, again;
  std::string error, dump;
  ASSERT_TRUE(qvact::BuildAct(text, "", bytes, error)) << error;
  ASSERT_TRUE(qvact::DumpAct(bytes, dump, error)) << error;
  // The dump writes every stored field, defaults included, for each chip line.
  EXPECT_NE(dump.find("chip chipID=3 left=10 top=20 scaleX=1 scaleY=1 rotation=90 boundLeft=0 boundTop=0 "
                      "boundWidth=8 boundHeight=0\nchip chipID=4 left=-5"),
            std::string::npos)
      << dump;
  ASSERT_TRUE(qvact::BuildAct(dump, "", again, error)) << error;
  // Building from the dump gives the same bytes as building from the short text.
  EXPECT_EQ(again, bytes);
  // A chip line before any layout line is refused.
  EXPECT_FALSE(qvact::BuildAct("act\nlayer\nkey\nchip chipID=1\n", "", bytes, error));
  // An unknown field on a chip line is refused.
  EXPECT_FALSE(qvact::BuildAct("act\nlayer\nkey\nlayout Map2DLayout\nchip colour=1\n", "", bytes, error));
}

}  // namespace
