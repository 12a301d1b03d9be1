// The tile-map layout on the recording device: isometric placement, layer and tile properties,
// ids, drawing order, the per-frame refresh, colours and drawing.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "script/sqrat/sqrat.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/MapTMXLayout.h"

namespace ActEx {
namespace {

using test::TmxLayer;
using test::TmxMap;

class TileLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    QV4::InstallResourceFactory();
    device_ = std::make_unique<Act::test::RecordingActGraphics>();
    QV4::SetResourceFactoryMaker(nullptr);
    ASSERT_TRUE(device_->Ok());
    root_ = std::filesystem::temp_directory_path() / ("qv_tmxlayout_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    // Four 64 x 32 tiles: gids 1..4.
    ASSERT_TRUE(test::WriteFile((root_ / "data/map/tiles.bmp").string(),
                                test::WriteBmp(128, 64, [](int x, int y) { return 0xFF000000u | uint32_t(x + y); })));
  }
  void TearDown() override {
    layout_.reset();
    if (layer_) layer_->DetachSelf();
    layer_.reset();
    if (tmx_) tmx_->DetachSelf();
    device_.reset();
    std::filesystem::remove_all(root_);
  }

  // A 64 x 32 tile map; the default has one 2 x 2 layer with gids 1..4.
  static TmxMap Map() {
    TmxMap map;
    map.width = 2;
    map.height = 2;
    map.tileWidth = 64;
    map.tileHeight = 32;
    map.tilesets[0].tileWidth = 64;
    map.tilesets[0].tileHeight = 32;
    map.layers = {TmxLayer{"ground", 0, 0, {1, 2, 3, 4}, {}}};
    return map;
  }

  // Loads the map, textures it and attaches a layout showing layerName; SetLayer's result.
  Act::HRESULT Attach(const TmxMap& map, const char* layerName = "") {
    tmx_ = new TMXFileResource;
    const std::string text = test::WriteTmx(map);
    Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(tmx_->Load(&io, 0)) << tmx_->LastError();
    tmx_->LoadTexture(root_.string().c_str());
    layer_ = Act::Layer::Create();
    layer_->AssociateResource(tmx_->SelfRef());
    layout_ = std::make_shared<MapTMXLayout>(layerName);
    return layout_->SetLayer(layer_);
  }

  std::vector<const LayoutInfo*> Drawn() const {
    return std::vector<const LayoutInfo*>(layout_->entries.drawOrder.begin(), layout_->entries.drawOrder.end());
  }
  static MapTMX_ActSpriteRender& Tile(const LayoutInfo* e) { return static_cast<MapTMX_ActSpriteRender&>(*e->object); }
  // The translation the layout added after the tileset's bottom-middle anchor (-32, -32); a
  // zero translation pushes nothing.
  static std::pair<float, float> Placed(const LayoutInfo* e) {
    float x = 32, y = 32;
    for (const auto& m : Tile(e).tileSprite.Transforms()) {
      x += m(3, 0);
      y += m(3, 1);
    }
    return {x, y};
  }

  std::unique_ptr<Act::test::RecordingActGraphics> device_;
  std::filesystem::path root_;
  TMXFileResource* tmx_ = nullptr;
  std::shared_ptr<Act::Layer> layer_;
  std::shared_ptr<MapTMXLayout> layout_;
};

TEST_F(TileLayout, TwoByTwoPlacementOrderAndBuckets) {
  ASSERT_EQ(Attach(Map()), Act::S_OK);
  const auto drawn = Drawn();
  ASSERT_EQ(drawn.size(), 4u);
  struct Expect {
    int gid;
    float px, py, x, y;
  };
  const Expect expected[] = {
      {1, 0, 0, -0.5f, -0.5f}, {2, 32, 16, -0.5f, 0.5f}, {3, -32, 16, 0.5f, -0.5f}, {4, 0, 32, 0.5f, 0.5f}};
  for (size_t k = 0; k < 4; ++k) {
    const LayoutInfo* e = drawn[k];
    EXPECT_EQ(e->chip_id, expected[k].gid);
    EXPECT_EQ(Placed(e), std::make_pair(expected[k].px, expected[k].py)) << k;
    EXPECT_FLOAT_EQ(e->x, expected[k].x);
    EXPECT_FLOAT_EQ(e->y, expected[k].y);
    EXPECT_FLOAT_EQ(e->z, 0);
    EXPECT_EQ(e->layout_id, expected[k].gid);  // one layer: ids follow the cells
    EXPECT_EQ(e->layerNumber, 1);
    EXPECT_EQ(e->collision_type, 0);  // no properties: a box of height 1
    EXPECT_FLOAT_EQ(e->collision_height, 1.0f);
    EXPECT_TRUE(Tile(e).tileSprite.Texture().HasTexture());
  }
  EXPECT_EQ(layout_->entries.buckets[0].size(), 4u);
  EXPECT_EQ(layout_->entries.nextLayoutId, 5);
}

TEST_F(TileLayout, LayerAndTilePropertiesShapeTheEntries) {
  TmxMap map = Map();
  map.tilesets[0].tiles = {{1, {{"collision", "3"}, {"collision_height", "0.5"}}}, {2, {{"ground", "1"}}}};
  map.layers = {TmxLayer{"flat", 0, 0, {0, 2, 3, 0}, {}}, TmxLayer{"raised", 0, 0, {0, 0, 0, 1}, {{"z_offset", "1"}}},
                TmxLayer{"high", 0, 0, {3, 0, 0, 0}, {{"z_offset", "2"}, {"background", "1"}}}};
  ASSERT_EQ(Attach(map), Act::S_OK);
  // Layers are built from the last to the first: ids 1 (high), 2 (raised), 3 and 4 (flat).
  const LayoutInfo* high = layout_->entries.FindInList(1);
  const LayoutInfo* raised = layout_->entries.FindInList(2);
  const LayoutInfo* slope = layout_->entries.FindInList(3);
  const LayoutInfo* ground = layout_->entries.FindInList(4);
  ASSERT_TRUE(high && raised && slope && ground);
  EXPECT_EQ(high->layerNumber, 3);
  EXPECT_EQ(slope->layerNumber, 1);

  EXPECT_EQ(slope->collision_type, 3);
  EXPECT_FLOAT_EQ(slope->collision_height, 0.5f);
  EXPECT_EQ(high->collision_type, 7);  // background wins over the tile's own type

  // z_offset 1: one more in every direction, drawn one tile height further down.
  const MapTMX_ActSpriteRender& r = Tile(raised);
  EXPECT_FLOAT_EQ(r.gx, 1.5f);
  EXPECT_FLOAT_EQ(r.gy, 1.5f);
  EXPECT_FLOAT_EQ(r.gz, 1.0f);
  EXPECT_EQ(Placed(raised), std::make_pair(0.0f, 64.0f));
  EXPECT_FLOAT_EQ(raised->z, 1.0f);

  // "ground" on the plain layer: lowered to -1 with a shadow; the tile keeps its placement.
  const MapTMX_ActSpriteRender& g = Tile(ground);
  EXPECT_FLOAT_EQ(g.gz, -1.0f);
  EXPECT_TRUE(g.shadowShown);
  EXPECT_TRUE(g.shadowPresent);
  EXPECT_EQ(Placed(ground), std::make_pair(-32.0f, 16.0f));
  ASSERT_EQ(g.shadowSprite.Transforms().size(), 2u);
  EXPECT_FLOAT_EQ(g.shadowSprite.Transforms()[1](3, 1), 16.0f - 32.0f);  // placed at the lowered height

  // "ground" on a layer lifted by 2: gz 1 is above the ground, so no shadow.
  TmxMap lifted = Map();
  lifted.tilesets[0].tiles = {{0, {{"ground", "1"}}}};
  lifted.layers[0].properties = {{"z_offset", "2"}};
  layout_.reset();
  layer_->DetachSelf();
  tmx_->DetachSelf();
  ASSERT_EQ(Attach(lifted), Act::S_OK);
  const MapTMX_ActSpriteRender& l = Tile(layout_->entries.FindInList(1));
  EXPECT_FLOAT_EQ(l.gz, 1.0f);
  EXPECT_FALSE(l.shadowShown);
  EXPECT_FALSE(l.shadowPresent);
}

TEST_F(TileLayout, LayerNamesAndRebuilds) {
  TmxMap map = Map();
  map.layers.push_back(TmxLayer{"top", 0, 0, {0, 4, 0, 0}, {}});
  ASSERT_EQ(Attach(map, "top"), Act::S_OK);
  EXPECT_EQ(layout_->entries.entries.size(), 1u);
  EXPECT_EQ(layout_->selectedLayer, 1);

  layout_->layerName = "none";
  EXPECT_EQ(layout_->SetLayer(layer_), Act::E_FAIL);
  EXPECT_TRUE(layout_->entries.entries.empty());
  EXPECT_TRUE(layout_->entries.drawOrder.empty());
  EXPECT_EQ(layout_->SetLayer(nullptr), Act::E_FAIL);

  // A rebuild keeps counting: as a played act's working copy does, tiles get N+1..2N.
  layout_->layerName.clear();
  ASSERT_EQ(layout_->SetLayer(layer_), Act::S_OK);
  const int first = layout_->entries.nextLayoutId;
  std::shared_ptr<Act::LayerLayout> copy = layout_->Clone();
  auto* clone = static_cast<MapTMXLayout*>(copy.get());
  ASSERT_EQ(clone->entries.entries.size(), 5u);
  EXPECT_EQ(clone->entries.drawOrder.front()->owner, &clone->entries);
  EXPECT_EQ(clone->entries.drawOrder.front()->object, layout_->entries.drawOrder.front()->object);
  ASSERT_EQ(clone->SetLayer(layer_), Act::S_OK);
  std::vector<int> ids;
  for (const LayoutInfo& e : clone->entries.entries) ids.push_back(e.layout_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.front(), first);
  EXPECT_EQ(ids.back(), first + 4);

  // A layer whose resource is no tile map.
  auto plain = Act::Layer::Create();
  EXPECT_EQ(layout_->SetLayer(plain), Act::E_FAIL);
  plain->DetachSelf();
}

TEST_F(TileLayout, RefreshFollowsTheLayerAndFreezesWhenHidden) {
  ASSERT_EQ(Attach(Map()), Act::S_OK);
  layer_->dst_x = 100;
  layer_->dst_y = 50;
  ASSERT_EQ(layout_->UpdateObjects(3, 4), Act::S_OK);
  const LayoutInfo* first = Drawn()[0];
  // The tile's bottom middle lands at the layer position plus the offset (half-pixel shift).
  const auto& v = Tile(first).tileSprite.Vertices();
  EXPECT_FLOAT_EQ(v[3].x, 103 + 32 - 0.5f);
  EXPECT_FLOAT_EQ(v[3].y, 54 - 0.5f);

  layer_->visible = false;
  Tile(first).gx = 9;
  EXPECT_EQ(layout_->Update(), Act::S_OK);
  EXPECT_FLOAT_EQ(first->x, -0.5f);  // frozen
  layer_->visible = true;
  layout_->Update();
  EXPECT_FLOAT_EQ(layout_->entries.drawOrder.back()->x, 9);

  layer_->DetachSelf();
  layer_.reset();
  EXPECT_EQ(layout_->Update(), Act::E_FAIL);
  EXPECT_EQ(layout_->Render(0, 0), Act::E_FAIL);
}

TEST_F(TileLayout, ColoursAndShadows) {
  TmxMap map = Map();
  map.tilesets[0].tiles = {{0, {{"ground", "1"}}}};
  ASSERT_EQ(Attach(map), Act::S_OK);
  layout_->SetSpriteColor(300, -5, 128);
  layout_->Update();
  for (const LayoutInfo* e : Drawn()) {
    EXPECT_EQ(Tile(e).colorR, 255);
    EXPECT_EQ(Tile(e).colorG, 0);
    EXPECT_EQ(Tile(e).tileSprite.Color(), 0xFFFF0080u);
    EXPECT_EQ(Tile(e).tileSprite.Vertices()[0].diffuse, 0xFFFF0080u);  // drawn so from this frame
  }
  // A still map keeps its vertices until the colour or the layer's position changes.
  const LayoutInfo* first = Drawn().front();
  const float x0 = Tile(first).tileSprite.Vertices()[0].x;
  layout_->Update();
  EXPECT_FLOAT_EQ(Tile(first).tileSprite.Vertices()[0].x, x0);
  layout_->SetSpriteColor(1, 2, 3);
  layout_->Update();
  EXPECT_EQ(Tile(first).tileSprite.Vertices()[3].diffuse, 0xFF010203u);
  layout_->UpdateObjects(5, 0);
  EXPECT_FLOAT_EQ(Tile(first).tileSprite.Vertices()[0].x, x0 + 5);
  const LayoutInfo* shaded = layout_->entries.FindInList(1);
  layout_->EnableTerrainShadow(false);
  EXPECT_FALSE(Tile(shaded).shadowShown);
  layout_->EnableTerrainShadow(true);
  EXPECT_TRUE(Tile(shaded).shadowShown);
  EXPECT_FALSE(Tile(layout_->entries.FindInList(2)).shadowShown);  // has no shadow to show
}

TEST_F(TileLayout, RenderDrawsInOrderLiftsByHeightAndRestoresStates) {
  TmxMap map = Map();
  map.layers.push_back(TmxLayer{"raised", 0, 0, {0, 0, 0, 1}, {{"z_offset", "1"}}});
  ASSERT_EQ(Attach(map), Act::S_OK);
  Act::IGraphics& g = device_->Graphics();
  g.SetSamplerState(0, 1, 3);  // clamp
  g.SetSamplerState(0, 5, 2);  // linear
  g.SetRenderState(22, 3);     // cull counter-clockwise
  Act::test::GraphicsCallLog log(g);
  Act::IGraphics* previous = *Act::GetGraphicsRef();
  *Act::GetGraphicsRef() = &log;
  device_->ClearLog();
  ASSERT_EQ(layout_->Render(10, 20), Act::S_OK);
  *Act::GetGraphicsRef() = previous;

  const auto draws = device_->Draws();
  ASSERT_EQ(draws.size(), 5u);
  // The raised tile (z 1) comes last and is lifted by 27 pixels.
  const LayoutInfo* raised = layout_->entries.drawOrder.back();
  EXPECT_FLOAT_EQ(raised->z, 1.0f);
  const auto quad = Act::test::RecordingActGraphics::SpriteVerticesOf(*draws.back());
  EXPECT_FLOAT_EQ(quad[0].y, Tile(raised).tileSprite.Vertices()[0].y + 20 - 27);
  EXPECT_FLOAT_EQ(quad[0].x, Tile(raised).tileSprite.Vertices()[0].x + 10);

  const std::vector<std::string>& calls = log.calls;
  auto has = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) != calls.end(); };
  EXPECT_TRUE(has("SetAlphaBlend 1 0"));
  EXPECT_TRUE(has("SetDepth 0 0"));
  EXPECT_TRUE(has("SetBlend 1"));
  EXPECT_FALSE(has("SetBlend 3"));  // no shadows on this map
  EXPECT_EQ(calls.back(), "SetRenderState 22 3");
  EXPECT_EQ(g.GetSamplerState(0, 1), 3u);
  EXPECT_EQ(g.GetSamplerState(0, 5), 2u);
  EXPECT_EQ(g.GetRenderState(22), 3u);

  // Quads wholly off the target skip their draws, not their state changes.
  log.calls.clear();
  *Act::GetGraphicsRef() = &log;
  device_->ClearLog();
  ASSERT_EQ(layout_->Render(5000, 20), Act::S_OK);
  *Act::GetGraphicsRef() = previous;
  EXPECT_TRUE(device_->Draws().empty());
  // Every tile sets the states the layout set already: they reach the device once.
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "SetBlend 1"), 1);
  EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "SetAlphaBlend 1 0"), 1);
  device_->ClearLog();
  ASSERT_EQ(layout_->Render(-31, -31), Act::S_OK);  // only the two lowest tiles reach into the target
  EXPECT_EQ(device_->Draws().size(), 2u);

  layer_->visible = false;
  device_->ClearLog();
  EXPECT_EQ(layout_->Render(0, 0), Act::S_OK);
  EXPECT_TRUE(device_->Draws().empty());
}

TEST_F(TileLayout, OffTargetTilesKeepTheirStateChangesAndDrawWhereTheirLastPlacementPutThem) {
  TmxMap map = Map();
  map.tilesets[0].tiles = {{3, {{"ground", "1"}}}};  // gid 4 is lowered under the others, with a shadow
  ASSERT_EQ(Attach(map), Act::S_OK);
  layout_->Update();
  Act::IGraphics& g = device_->Graphics();
  Act::test::GraphicsCallLog log(g);
  Act::IGraphics* previous = *Act::GetGraphicsRef();
  const auto render = [&](float x, float y) {
    log.calls.clear();
    device_->ClearLog();
    *Act::GetGraphicsRef() = &log;
    EXPECT_EQ(layout_->Render(x, y), Act::S_OK);
    *Act::GetGraphicsRef() = previous;
    return device_->Draws().size();
  };
  const auto count = [&](const std::string& call) { return std::count(log.calls.begin(), log.calls.end(), call); };

  // Off the target, the shadowed tile (drawn first) still switches to subtraction, and the next
  // tile back to alpha blending; the tiles after it set nothing new.
  EXPECT_EQ(render(5000, 20), 0u);
  EXPECT_EQ(count("SetBlend 3"), 1);
  EXPECT_EQ(count("SetBlend 1"), 2);
  EXPECT_EQ(render(300, 200), 5u);  // four tiles and the shadow

  // A clone shares the objects; placing them for its own layer moves them for this layout too.
  std::shared_ptr<Act::LayerLayout> copy = layout_->Clone();
  std::shared_ptr<Act::Layer> otherLayer = Act::Layer::Create();
  otherLayer->AssociateResource(tmx_->SelfRef());
  static_cast<MapTMXLayout&>(*copy).layer = otherLayer;
  otherLayer->dst_x = 5000;
  ASSERT_EQ(copy->Update(), Act::S_OK);
  EXPECT_EQ(render(300, 200), 0u);
  EXPECT_EQ(render(-4700, 200), 5u);
  layout_->Update();
  EXPECT_EQ(render(300, 200), 5u);

  // Shadows switched on after the refresh show at once.
  layout_->EnableTerrainShadow(false);
  layout_->Update();
  EXPECT_EQ(render(300, 200), 4u);
  layout_->EnableTerrainShadow(true);
  EXPECT_EQ(render(300, 200), 5u);
  otherLayer->DetachSelf();
}

TEST_F(TileLayout, TheLayersQueuedBlitsAreDrawnOnceOverTheMap) {
  ASSERT_EQ(Attach(Map()), Act::S_OK);
  auto* image = new Act::ImageResource;
  image->texture = device_->MakeTexture(8, 8);
  std::shared_ptr<Act::Resource> held = image->SelfRef();
  ASSERT_EQ(layer_->BitBlt(3, 4, 8, 8, image, 0, 0, 1, 1.0f), 0);
  layer_->SwapQueue();
  layer_->PrepareQueue();
  device_->ClearLog();
  ASSERT_EQ(layout_->Render(10, 20), Act::S_OK);
  const auto draws = device_->Draws();
  ASSERT_EQ(draws.size(), 5u);  // four tiles, then the blit
  EXPECT_EQ(Act::test::RecordingActGraphics::BoundTexture(*draws.back()),
            Act::test::RecordingActGraphics::IdOf(image->texture));
  const auto quad = Act::test::RecordingActGraphics::SpriteVerticesOf(*draws.back());
  EXPECT_FLOAT_EQ(quad[0].x, 10 + 3 - 0.5f);
  // The player leaves the queue to this layout, so it is not drawn a second time.
  EXPECT_TRUE(layout_->DrawsLayerQueue());
  image->DetachSelf();
}

TEST_F(TileLayout, ScriptsQueryListAndOutliveEntriesSafely) {
  TmxMap map = Map();
  map.tilesets[0].tiles = {{3, {{"kind", "wall"}, {"collision", "7"}}}};
  ASSERT_EQ(Attach(map), Act::S_OK);
  HSQUIRRELVM vm = sq_open(1024);
  sq_setprintfunc(vm, nullptr, nullptr);
  {
    EXPECT_EQ(layout_->BindScript(), Act::E_FAIL);  // the layer has no script object yet
    Sqrat::Table scriptObject(vm);
    layer_->scriptObject = scriptObject;
    ASSERT_EQ(layout_->BindScript(), Act::S_OK);
    Sqrat::RootTable(vm).Bind("layer", scriptObject);
    Sqrat::Script script(vm);
    script.CompileString(
        "local l = layer.layout;"
        "local wall = l.GetLayoutInfo(4);"
        "kind <- wall.GetProperty(\"kind\");"
        "type <- l.GetLayoutCollisionType(4);"
        "none <- l.GetLayoutInfo(99) == null;"
        "local asker = l.GetLayoutInfo(1);"
        "hit <- asker.HitTest(0.5, 0.5, 0.5);"
        "ground <- asker.GetElevation(0.5, 0.5, 1.0);"
        "outside <- asker.HitTest(16.0, 1.0, 0.0);"
        "local tiles = []; listed <- l.EnumLayoutInfo(tiles); count <- tiles.len();"
        "ghost <- wall.CreateGhost(1.5, 1.5, 0.0);"
        "wall.x = 3.25; x <- wall.x;"
        "removed <- l.RemoveActor(4);"
        "try { wall.x; stale <- \"no\"; } catch (e) { stale <- e; }"
        "classes <- (\"MapTMXLayout\" in getroottable()) && (\"TMXLayoutInfo\" in getroottable());");
    script.Run();
    Sqrat::RootTable root(vm);
    std::string kind, stale;
    int type = 0, hit = 0, count = 0, ghost = 0;
    float ground = 0, x = 0;
    bool none = false, listed = false, removed = false, classes = false;
    int outside = -1;
    root.GetValue("kind", kind);
    root.GetValue("type", type);
    root.GetValue("none", none);
    root.GetValue("hit", hit);
    root.GetValue("ground", ground);
    root.GetValue("outside", outside);
    root.GetValue("listed", listed);
    root.GetValue("count", count);
    root.GetValue("ghost", ghost);
    root.GetValue("x", x);
    root.GetValue("removed", removed);
    root.GetValue("stale", stale);
    root.GetValue("classes", classes);
    EXPECT_EQ(kind, "wall");
    EXPECT_EQ(type, 7);
    EXPECT_TRUE(none);
    EXPECT_EQ(hit, 4);
    EXPECT_FLOAT_EQ(ground, 0.0f);  // first map layer: flat ground
    EXPECT_EQ(outside, 0);
    EXPECT_TRUE(listed);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ghost, 5);
    EXPECT_FLOAT_EQ(x, 3.25f);
    EXPECT_TRUE(removed);
    EXPECT_NE(stale, "no");
    EXPECT_FALSE(stale.empty());
    EXPECT_TRUE(classes);
    EXPECT_EQ(layout_->entries.entries.size(), 4u);  // 4 tiles + ghost - removed
    layer_->scriptObject.Release();
  }
  sq_close(vm);
}

TEST(TileLayoutBinder, NeverStored) {
  MapTMXLayout layout;
  EXPECT_EQ(layout.GetBinder()->GetName(), "MapTMXLayout");
  Act::MemoryFileIO io;
  EXPECT_FALSE(layout.Save(&io));
  EXPECT_FALSE(layout.Load(&io, 0));
  EXPECT_TRUE(layout.DrawsLayerQueue());
  EXPECT_EQ(layout.Update(), Act::E_FAIL);
  EXPECT_EQ(layout.entries.nextLayoutId, 1);
}

}  // namespace
}  // namespace ActEx
