// Map entries: collision and ground-height queries, through lists, ghosts and the per-frame
// refresh (drawing order and buckets), without a layout or a VM.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/MapEntries.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {
namespace {

// NaN and infinity are fed to the queries and to BucketOf as coordinates that must land outside
// every bucket.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A map object standing still at a position.
class FixedObject : public IMapObject {
 public:
  // Stands in for a drawn object: the counters let tests check how often a refresh calls Update,
  // and MoveTo changes the position the next refresh copies into the entry.
  FixedObject(float x, float y, float z) : x_(x), y_(y), z_(z) {}
  void Update(float, float, float) override { ++updates; }
  void Render(float, float, float) override {}
  void RenderEdge(float, float, float) override {}
  void GetPosition(float* x, float* y, float* z) override {
    *x = x_;
    *y = y_;
    *z = z_;
  }
  void SetColor(int, int, int) override {}
  void SyncFromActor() override { ++syncs; }
  void SetRealtime(bool on) override { realtime = on; }
  void MoveTo(float x, float y, float z) {
    x_ = x;
    y_ = y;
    z_ = z;
  }
  int updates = 0;
  int syncs = 0;
  bool realtime = true;

 private:
  float x_, y_, z_;
};

// Filled positionally as {x, y, z, type, height, layer}; fields left out give a box (type 0) of
// height 1 on layer 2, so {2.5f, 2.5f, 0, 0, -1.0f} is a box of height -1.
struct EntryDesc {
  float x, y, z;
  int type = 0;
  float height = 1.0f;
  int layer = 2;
};

class Queries : public ::testing::Test {
 protected:
  // Adds an entry with an object at (x, y, z); its id.
  int Add(const EntryDesc& s) {
    LayoutInfo e;
    e.object = std::make_shared<FixedObject>(s.x, s.y, s.z);
    e.collision_type = s.type;
    e.collision_height = s.height;
    e.layerNumber = s.layer;
    // The id comes from AppendNew, so ids follow insertion order: the first entry added to an
    // empty map gets 1.
    return map_.AppendNew(e).layout_id;
  }
  // The asking entry: no object, not filed in a bucket until a refresh.
  LayoutInfo& Asker(float height = 0.01f) {
    LayoutInfo e;
    // The asker's height is its reach when asking for ground: with 0.5 a query at z 0.5 still
    // finds a box top at 1.0, with 0.01 it does not.
    e.collision_height = height;
    e.x = 100;  // far away, out of every bucket
    return map_.AppendNew(e);
  }
  MapEntries map_;
};

TEST_F(Queries, HitTestTable) {
  struct Case {
    const char* why;
    EntryDesc entry;
    float qx, qy, qz;
    bool hits;
  };
  const Case cases[] = {
      {"box of height 1 at its base", {2.5f, 2.5f, 0}, 2.5f, 2.5f, 0.0f, true},
      {"box top is open", {2.5f, 2.5f, 0}, 2.5f, 2.5f, 1.0f, false},
      {"box below the base", {2.5f, 2.5f, 0}, 2.5f, 2.5f, -0.01f, false},
      {"box of height -1 spans -1..0", {2.5f, 2.5f, 0, 0, -1.0f}, 2.5f, 2.5f, -0.5f, true},
      {"half a tile away still counts", {2.5f, 2.5f, 0}, 3.0f, 2.0f, 0.5f, true},
      {"farther than half a tile", {2.5f, 2.5f, 0}, 3.01f, 2.5f, 0.5f, false},
      {"type 1 slope at fx 0.25, z 0.7", {2.5f, 2.5f, 0, 1}, 2.25f, 2.5f, 0.7f, true},
      {"type 1 slope at fx 0.25, z 0.75", {2.5f, 2.5f, 0, 1}, 2.25f, 2.5f, 0.75f, false},
      {"type 2 slope at fy 0.25", {2.5f, 2.5f, 0, 2}, 2.5f, 2.25f, 0.7f, true},
      {"type 3 slope at fy 0.25", {2.5f, 2.5f, 0, 3}, 2.5f, 2.25f, 0.3f, false},
      {"type 4 slope at fx 0.75", {2.5f, 2.5f, 0, 4}, 2.75f, 2.5f, 0.7f, true},
      {"type -1 never collides", {2.5f, 2.5f, 0, -1}, 2.5f, 2.5f, 0.5f, false},
      {"type 7 is a box", {2.5f, 2.5f, 1, 7, 0.5f}, 2.5f, 2.5f, 1.25f, true},
      {"neighbouring bucket", {5.0f, 2.5f, 0}, 4.5f, 2.5f, 0.5f, true},
  };
  // Each case starts from an empty map, and the refresh files the new entry in its bucket before
  // the query, which finds nothing in an entry that is not filed.
  for (const Case& c : cases) {
    map_.Clear();
    const int id = Add(c.entry);
    LayoutInfo& asker = Asker();
    map_.Refresh(0, 0, 0);
    // Slopes, from these cases and the elevation table: at fraction f of the tile the surface is 1
    // - fx for type 1, 1 - fy for type 2, fy for type 3 and fx for type 4; type 1 at fx 0.25
    // stands 0.75 high, so z 0.7 hits and z 0.75 does not.
    EXPECT_EQ(asker.HitTest(c.qx, c.qy, c.qz), c.hits ? id : -1) << c.why;
  }
}

TEST_F(Queries, HitTestOutsideTheFirstSixteenTilesIsZero) {
  Add({15.5f, 15.5f, 0});
  LayoutInfo& asker = Asker();
  map_.Refresh(0, 0, 0);
  // 0 means the point is off the first sixteen tiles or not a number, while -1 means a valid point
  // with no hit; 15.6 is still inside.
  EXPECT_EQ(asker.HitTest(15.6f, 15.6f, 0.5f), 1);
  for (auto [x, y] : {std::pair{16.0f, 1.0f},
                      {1.0f, -0.1f},
                      {-0.1f, 1.0f},
                      {1.0f, 16.0f},
                      {kNaN, 1.0f},
                      {1.0f, kNaN},
                      {kInf, 1.0f},
                      {-1e30f, 1.0f}})
    EXPECT_EQ(asker.HitTest(x, y, 0.5f), 0) << x << "," << y;
  // Never appended, so it has no owner to search: no hit and no ground.
  LayoutInfo loose;  // no owner
  EXPECT_EQ(loose.HitTest(1, 1, 0), -1);
  EXPECT_EQ(loose.GetElevation(1, 1, 0), LayoutInfo::kNoGround);
}

TEST_F(Queries, GroupsMasksSelfAndThroughLists) {
  const int box = Add({2.5f, 2.5f, 0});
  LayoutInfo& asker = Asker();
  map_.Refresh(0, 0, 0);
  LayoutInfo* entry = map_.FindInList(box);
  ASSERT_TRUE(entry);
  // The fourth argument is a mask tested against the entry's group, here 3: masks 1 and 2 share a
  // bit with it, mask 4 shares none, and -1 has all bits set.
  EXPECT_EQ(asker.HitTestEx(2.5f, 2.5f, 0.5f, 1, 0), box);
  EXPECT_EQ(asker.HitTestEx(2.5f, 2.5f, 0.5f, 2, 0), box);  // mask shares bit 1 with group 3
  EXPECT_EQ(asker.HitTestEx(2.5f, 2.5f, 0.5f, 4, 0), -1);
  EXPECT_EQ(asker.HitTestEx(2.5f, 2.5f, 0.5f, -1, 2), -1);  // excluded
  EXPECT_EQ(entry->HitTest(2.5f, 2.5f, 0.5f), -1);          // never itself
  // Group bit 1 lets hit tests find the entry and bit 2 lets elevation queries find it; group 3
  // restores both.
  entry->collision_group = 2;                               // ground only
  EXPECT_EQ(asker.HitTest(2.5f, 2.5f, 0.5f), -1);
  EXPECT_FLOAT_EQ(asker.GetElevation(2.5f, 2.5f, 1.0f), 1.0f);
  entry->collision_group = 1;  // hits only
  EXPECT_EQ(asker.GetElevation(2.5f, 2.5f, 1.0f), LayoutInfo::kNoGround);
  entry->collision_group = 3;

  // Either side's through list lets the query pass.
  asker.AddThroughTarget(box);
  EXPECT_EQ(asker.HitTest(2.5f, 2.5f, 0.5f), -1);
  asker.ClearThroughTarget();
  entry->AddThroughTarget(asker.layout_id);
  EXPECT_EQ(asker.HitTest(2.5f, 2.5f, 0.5f), -1);
  EXPECT_EQ(asker.GetElevation(2.5f, 2.5f, 1.0f), LayoutInfo::kNoGround);
}

TEST_F(Queries, ElevationTable) {
  struct Case {
    const char* why;
    EntryDesc entry;
    float askerHeight;
    float qx, qy, qz;
    float expected;
  };
  const float none = LayoutInfo::kNoGround;
  // The first layer gives ground 0 wherever an entry stands, even with type -1 and its z at 3;
  // layer 2 gives none.
  const Case cases[] = {
      {"first layer is ground 0 even without collision", {2.5f, 2.5f, 3, -1, 1, 1}, 0.01f, 2.5f, 2.5f, 5, 0.0f},
      {"higher layer without collision", {2.5f, 2.5f, 3, -1, 1, 2}, 0.01f, 2.5f, 2.5f, 5, none},
      {"type 1 slope at fx 0.25", {2.5f, 2.5f, 0, 1}, 0.01f, 2.25f, 2.5f, -9, 0.75f},
      {"type 2 slope at fy 0.25", {2.5f, 2.5f, 1, 2}, 0.01f, 2.5f, 2.25f, 0, 1.75f},
      {"type 3 slope at fy 0.25", {2.5f, 2.5f, 0, 3}, 0.01f, 2.5f, 2.25f, 0, 0.25f},
      {"type 4 slope at fx 0.25", {2.5f, 2.5f, 0, 4}, 0.01f, 2.25f, 2.5f, 0, 0.25f},
      {"box reached from above", {2.5f, 2.5f, 0, 0, 1}, 0.01f, 2.5f, 2.5f, 1.0f, 1.0f},
      {"box reached with the asker's height", {2.5f, 2.5f, 0, 0, 1}, 0.5f, 2.5f, 2.5f, 0.5f, 1.0f},
      {"box out of reach", {2.5f, 2.5f, 0, 0, 1}, 0.01f, 2.5f, 2.5f, 0.5f, none},
      {"box of height 0.01 has its top at its base", {2.5f, 2.5f, 2, 0, 0.01f}, 0.01f, 2.5f, 2.5f, 1.995f, 2.0f},
      {"box of negative height: top at the base", {2.5f, 2.5f, 2, 0, -1}, 0.01f, 2.5f, 2.5f, 2.0f, 2.0f},
      {"half a tile away", {2.5f, 2.5f, 0, 0, 1}, 0.01f, 3.0f, 3.0f, 1.0f, 1.0f},
      {"not a number", {2.5f, 2.5f, 0, 0, 1}, 0.01f, kNaN, 2.5f, 1.0f, none},
      {"far beyond the buckets", {2.5f, 2.5f, 0, 0, 1}, 0.01f, 1e30f, 2.5f, 1.0f, none},
      {"far before the buckets", {2.5f, 2.5f, 0, 0, 1}, 0.01f, -1e30f, 2.5f, 1.0f, none},
  };
  for (const Case& c : cases) {
    map_.Clear();
    Add(c.entry);
    LayoutInfo& asker = Asker(c.askerHeight);
    map_.Refresh(0, 0, 0);
    EXPECT_FLOAT_EQ(asker.GetElevation(c.qx, c.qy, c.qz), c.expected) << c.why;
  }
  // The highest of several counts.
  map_.Clear();
  // Box on layer 1, whose top at 1 is out of reach for an asker of height 0.01 at z 0, so it
  // counts as ground 0.
  Add({2.5f, 2.5f, 0, 0, 1, 1});
  // Slope of type 1 on layer 2: at fx 0.5 it stands 1 - 0.5 = 0.5 high, which beats 0.
  Add({2.6f, 2.4f, 0, 1, 1, 2});
  LayoutInfo& asker = Asker();
  map_.Refresh(0, 0, 0);
  EXPECT_FLOAT_EQ(asker.GetElevation(2.5f, 2.5f, 0), 0.5f);
}

TEST(ThroughLists, SlotsScansAndSorting) {
  // Five slots, -1 marking a free one: an added id goes into the first free slot and a removed one
  // leaves a gap in place.
  LayoutInfo e;
  e.layout_id = 3;
  e.AddThroughTarget(3);  // own id ignored
  EXPECT_EQ(e.throughTargets, (std::array<int32_t, 5>{-1, -1, -1, -1, -1}));
  e.AddThroughTarget(5);
  e.AddThroughTarget(7);
  e.RemoveThroughTarget(5);
  EXPECT_EQ(e.throughTargets, (std::array<int32_t, 5>{-1, 7, -1, -1, -1}));
  // 7 sits behind the gap at slot 0, so the scan never sees it.
  EXPECT_FALSE(e.PassesThrough(7));  // the scan stops at the first free slot
  e.RemoveThroughTarget(42);         // absent: sorts
  EXPECT_EQ(e.throughTargets, (std::array<int32_t, 5>{7, -1, -1, -1, -1}));
  EXPECT_TRUE(e.PassesThrough(7));
  for (int id : {1, 9, 4, 6}) e.AddThroughTarget(id);
  // Before this the five slots hold 7, 1, 9, 4, 6; 8 finds no free slot and the list comes out
  // sorted largest first.
  e.AddThroughTarget(8);  // a sixth id: not stored, the list sorted
  EXPECT_EQ(e.throughTargets, (std::array<int32_t, 5>{9, 7, 6, 4, 1}));
  e.ClearThroughTarget();
  // A cleared list holds only -1 markers, yet -1 itself never passes.
  EXPECT_FALSE(e.PassesThrough(-1));
}

TEST_F(Queries, RefreshOrdersBucketsAndUpdates) {
  // Ids 1..6 in insertion order; expected drawing order by x band, y band, z, height.
  Add({1.7f, 0.2f, 0});     // 1
  Add({1.2f, 0.9f, 0});     // 2: same bands as 1, same z and height: stays after 1
  Add({-0.5f, 3.0f, 0});    // 3: band 0 (truncation toward zero), bucket 0
  Add({0.5f, 0.5f, 1});     // 4
  Add({0.5f, 0.5f, 0.5f});  // 5
  Add({kNaN, 0.0f, 0});     // 6: not a number: last, in no bucket
  Add({40.0f, 0.0f, 0});    // 7: drawn, but in no bucket
  // Without an object the refresh has no position to copy, so x 0.2, y 0.1 and z -1 stay.
  LayoutInfo plain;         // 8: no object: keeps its own position
  plain.x = 0.2f;
  plain.y = 0.1f;
  plain.z = -1;
  map_.AppendNew(plain);
  map_.Refresh(10, 20, 0);
  std::vector<int> order;
  for (const LayoutInfo* e : map_.drawOrder) order.push_back(e->layout_id);
  EXPECT_EQ(order, (std::vector<int>{8, 5, 4, 3, 1, 2, 7, 6}));
  std::vector<int> bucket0, bucket1;
  for (const LayoutInfo* e : map_.buckets[0]) bucket0.push_back(e->layout_id);
  for (const LayoutInfo* e : map_.buckets[1]) bucket1.push_back(e->layout_id);
  EXPECT_EQ(bucket0, (std::vector<int>{8, 5, 4, 3}));
  EXPECT_EQ(bucket1, (std::vector<int>{1, 2}));
  size_t filed = 0;
  for (const auto& b : map_.buckets) filed += b.size();
  // Eight entries, less id 7 (x 40 lies past bucket 31) and id 6 (NaN).
  EXPECT_EQ(filed, 6u);
  for (const LayoutInfo& e : map_.entries)
    if (e.object) {
      // Each object gets exactly one Update per refresh.
      EXPECT_EQ(static_cast<FixedObject&>(*e.object).updates, 1);
    }

  // The same again keeps the order (stable).
  map_.Refresh(10, 20, 0);
  std::vector<int> again;
  for (const LayoutInfo* e : map_.drawOrder) again.push_back(e->layout_id);
  EXPECT_EQ(again, order);

  // Truncation toward zero puts -0.99 in bucket 0 but -1.0 outside; buckets run from 0 to 31, and
  // 32, infinity and NaN fall outside.
  EXPECT_EQ(MapEntries::BucketOf(-0.99f), 0);
  EXPECT_EQ(MapEntries::BucketOf(-1.0f), -1);
  EXPECT_EQ(MapEntries::BucketOf(31.99f), 31);
  EXPECT_EQ(MapEntries::BucketOf(32.0f), -1);
  EXPECT_EQ(MapEntries::BucketOf(kInf), -1);
  EXPECT_EQ(MapEntries::BucketOf(kNaN), -1);
}

TEST_F(Queries, LookupsRemovalAndCollisionSnapshots) {
  const int a = Add({2.5f, 2.5f, 0, 4});
  const int b = Add({2.5f, 3.5f, 0, 7});
  LayoutInfo& asker = Asker();
  map_.Refresh(0, 0, 0);
  EXPECT_EQ(map_.GetLayoutCollisionType(b), 7);
  EXPECT_EQ(map_.GetLayoutCollisionType(99), -1);
  EXPECT_EQ(map_.GetLayoutInfo(a), map_.FindInList(a));
  EXPECT_EQ(map_.GetLayoutInfo(99), nullptr);
  // Copies each entry's y and collision height into its saved fields.
  map_.UpdateCollision();
  EXPECT_FLOAT_EQ(map_.FindInList(b)->savedY, 3.5f);
  EXPECT_FLOAT_EQ(map_.FindInList(b)->savedCollisionHeight, 1.0f);

  EXPECT_EQ(asker.HitTest(2.5f, 3.5f, 0.5f), b);
  // Removal takes the entry out of the list, the drawing order and its bucket at once, without
  // waiting for a refresh; a second removal finds nothing.
  EXPECT_TRUE(map_.RemoveActor(b));  // out of the buckets at once
  EXPECT_EQ(asker.HitTest(2.5f, 3.5f, 0.5f), -1);
  EXPECT_FALSE(map_.RemoveActor(b));
  EXPECT_EQ(map_.entries.size(), 2u);
  EXPECT_EQ(map_.drawOrder.size(), 2u);
}

TEST_F(Queries, GhostsShareTheObjectAndKeepTheirGridPosition) {
  const int tile = Add({2.5f, 2.5f, 0});
  map_.Refresh(0, 0, 0);
  LayoutInfo* entry = map_.FindInList(tile);
  // The ghost is a new entry with the owner's next id, sharing the tile's object, with no
  // collision (type -1, height 0.01), and is put at the end of the drawing order at once.
  const int ghost = entry->CreateGhost(5.5f, 6.5f, 1.0f);
  EXPECT_EQ(ghost, tile + 1);
  EXPECT_EQ(map_.nextLayoutId, ghost + 1);
  LayoutInfo* g = map_.FindInList(ghost);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->ghost);
  EXPECT_EQ(g->object, entry->object);
  EXPECT_EQ(g->collision_type, -1);
  EXPECT_FLOAT_EQ(g->collision_height, 0.01f);
  EXPECT_EQ(map_.drawOrder.back(), g);
  static_cast<FixedObject&>(*entry->object).MoveTo(3.5f, 3.5f, 2.0f);
  map_.Refresh(0, 0, 0);
  EXPECT_FLOAT_EQ(g->x, 5.5f);
  EXPECT_FLOAT_EQ(g->y, 6.5f);
  // A refresh leaves the ghost's own x and y but takes z from the moved object, 2.0.
  EXPECT_FLOAT_EQ(g->z, 2.0f);  // height from the shared object
  EXPECT_FLOAT_EQ(entry->x, 3.5f);
  g->EnableRealtime(false);
  // EnableRealtime on the ghost reaches the object it shares with the tile.
  EXPECT_FALSE(static_cast<FixedObject&>(*entry->object).realtime);
  LayoutInfo loose;
  EXPECT_EQ(loose.CreateGhost(1, 1, 1), -1);
}

TEST_F(Queries, CopiesOwnTheirEntries) {
  Add({2.5f, 2.5f, 0});
  Add({1.5f, 1.5f, 0});
  map_.Refresh(0, 0, 0);
  // The copy has entries of its own, and its owner pointers, drawing order and buckets all point
  // into them, while the objects stay shared with the source.
  MapEntries copy(map_);
  ASSERT_EQ(copy.drawOrder.size(), 2u);
  EXPECT_EQ(copy.nextLayoutId, 3);
  for (const LayoutInfo* e : copy.drawOrder) {
    EXPECT_EQ(e->owner, &copy);
    bool inCopy = false;
    for (const LayoutInfo& own : copy.entries) inCopy |= &own == e;
    EXPECT_TRUE(inCopy);
  }
  // Bucket 1 holds only the entry at x 1.5; the one at 2.5 is in bucket 2.
  EXPECT_EQ(copy.buckets[1].size(), 1u);
  EXPECT_NE(copy.buckets[1][0], map_.buckets[1][0]);
  EXPECT_EQ(copy.buckets[1][0]->object, map_.buckets[1][0]->object);  // objects shared
}

TEST(EntryProperties, ComeFromTheOwnersTileMap) {
  test::TmxMap map;
  map.layers = {{"ground", 0, 0, std::vector<uint32_t>(16, 1), {}}};
  map.tilesets[0].tiles = {{1, {{"kind", "water"}}}};
  const std::string text = test::WriteTmx(map);
  TMXFileResource tmx;
  Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(tmx.Load(&io, 0));
  MapEntries entries;
  LayoutInfo e;
  e.chip_id = 2;
  LayoutInfo& stored = entries.AppendNew(e);
  // Properties are looked up through the owner's tile map by chip_id, and a missing map or name
  // gives an empty string; chip_id 2 reaches the tileset's tile 1, marked "water".
  EXPECT_EQ(stored.GetProperty("kind"), "");  // no tile map yet
  entries.tileMap = &tmx;
  EXPECT_EQ(stored.GetProperty("kind"), "water");
  EXPECT_EQ(stored.GetProperty("other"), "");
}

}  // namespace
}  // namespace ActEx
