// Actors on a tile map, on the recording device: the actor object's reading of its script
// object, its image, luminous and shadow passes, sinking, tinting and scaling, the image taken
// from the controller at drawing time, and AccosiateActor from C++ and from scripts.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "act/binding/MemoryFileIO.h"
#include "act/document/Layer.h"
#include "game/animation/AnimationControllers.h"
#include "platform/graphics/resources/D3D9Resource.h"
#include "script/sqrat/sqrat.h"
#include "tests/act/layouts/RecordingActGraphics.h"
#include "tests/tilemap/TmxWriter.h"
#include "tilemap/MapTMXLayout.h"

namespace ActEx {
namespace {

using Act::test::RecordingActGraphics;

// A 2-D controller whose current frame the test sets; it counts its snapshots.
class FakeController : public Corvel::AnimationController2D {
 public:
  Corvel::FrameRef GetCurrentFrameRecord() const override { return frame; }
  void Snapshot() override { ++snapshots; }
  Corvel::FrameRef frame;
  int snapshots = 0;
};

// A frame whose one piece shows cell (cl, ct, cw, ch) of texture, placed at (ox, oy) from the
// actor's point.
Corvel::FrameRef MakeFrame(const Act::TextureHandle& texture, int cl, int ct, int cw, int ch, float ox, float oy) {
  auto frame = std::make_shared<Corvel::Actor2DFrameData>();
  Corvel::Actor2DSpritePiece piece;
  QV4::TextureRef ref;
  ref.resource = std::make_shared<QV4::TextureResource>();
  ref.resource->texture = texture.Get().Texture();
  piece.sprite.Setup(ref, cl, ct, cw, ch, 0, 0);
  piece.SetSource({cl, ct, cw, ch, ox, oy});
  frame->pieces.push_back(piece);
  frame->pieceCount = 1;
  return frame;
}

struct Quad {
  float left, top, right, bottom;
  float vBottom;
  uint32_t color;
};
Quad QuadOf(const Act::test::RecordedEvent& draw) {
  const auto v = RecordingActGraphics::SpriteVerticesOf(draw);
  // Corners: top-left, top-right, bottom-left, bottom-right (shifted by half a pixel).
  return {v[0].x + 0.5f, v[0].y + 0.5f, v[3].x + 0.5f, v[3].y + 0.5f, v[3].v, v[0].diffuse};
}

class MapActors : public ::testing::Test {
 protected:
  void SetUp() override {
    QV4::InstallResourceFactory();
    device_ = std::make_unique<RecordingActGraphics>();
    QV4::SetResourceFactoryMaker(nullptr);
    ASSERT_TRUE(device_->Ok());
    vm_ = sq_open(1024);
    sq_setprintfunc(vm_, nullptr, nullptr);
    map_ = new TMXFileResource;
    map_->tileWidth = 64;
    map_->tileHeight = 32;
    texture_ = device_->MakeTexture(64, 256);
    controller_ = std::make_shared<FakeController>();
    // A 32 x 64 cell whose bottom middle is the actor's point.
    controller_->frame = MakeFrame(texture_, 0, 0, 32, 64, -16, -64);
    actor_ = std::make_unique<Sqrat::Table>(vm_);
    actor_->SetValue("x", 1.0f);
    actor_->SetValue("y", 0.0f);
    actor_->SetValue("z", 0.0f);
  }
  void TearDown() override {
    actor_.reset();
    controller_.reset();
    map_->DetachSelf();
    sq_close(vm_);
    device_.reset();
  }
  // Update at (100, 50) and Render at (0, 0): the actor at map (1, 0) stands at screen (68, 66).
  std::vector<const Act::test::RecordedEvent*> Draw(MapTMX_Animation2DRender& actor) {
    actor.Update(100, 50, 0);
    device_->ClearLog();
    actor.Render(0, 0, 0);
    return device_->Draws();
  }

  std::unique_ptr<RecordingActGraphics> device_;
  HSQUIRRELVM vm_ = nullptr;
  TMXFileResource* map_ = nullptr;
  Act::TextureHandle texture_;
  std::shared_ptr<FakeController> controller_;
  std::unique_ptr<Sqrat::Table> actor_;
};

TEST_F(MapActors, SinkingCutsRowsOffTheBottom) {
  struct Case {
    float dive;
    size_t draws;
    float top, rows;
  };
  const Case cases[] = {
      {0, 1, 2, 64},     // the whole cell, its bottom on the actor's point
      {10, 1, 12, 54},   // 10 rows cut, moved 10 down: the visible part keeps its place
      {64, 0, 0, 0},     // sunk completely
      {80, 0, 0, 0},     //
      {-5, 1, -3, 64},   // rising: never more than the cell (nothing below it is shown)
      {-70, 1, -68, 64}  //
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dive);
    actor_->SetValue("dive_depth", c.dive);
    MapTMX_Animation2DRender actor(controller_.get(), map_, *actor_);
    const auto draws = Draw(actor);
    ASSERT_EQ(draws.size(), c.draws);
    if (!c.draws) continue;
    const Quad q = QuadOf(*draws[0]);
    EXPECT_FLOAT_EQ(q.left, 68 - 16);
    EXPECT_FLOAT_EQ(q.right - q.left, 32);
    EXPECT_FLOAT_EQ(q.top, c.top);
    EXPECT_FLOAT_EQ(q.bottom - q.top, c.rows);
    EXPECT_FLOAT_EQ(q.vBottom, c.rows / 256.0f);
  }
}

TEST_F(MapActors, ColourAlphaLuminousAndTint) {
  struct Case {
    const char* name;
    float alpha;
    bool luminous, selfLighting;
    int mapGrey;
    std::vector<uint32_t> colors;
  };
  const Case cases[] = {
      {"opaque", 1.0f, false, false, 255, {0xFF2040FFu}},
      {"half", 0.5f, false, false, 255, {0x7F2040FFu}},
      {"luminous", 0.5f, true, false, 255, {0x7F2040FFu, 0x402040FFu}},
      {"over one", 1.5f, false, false, 255, {0xFF2040FFu}},  // clamped, not wrapped to 0x7E
      {"below zero", -1.0f, false, false, 255, {0x002040FFu}},
      {"tinted", 1.0f, false, false, 128, {0xFF102080u}},  // base x 128 / 255
      {"self lit", 1.0f, false, true, 128, {0xFF2040FFu}},
  };
  actor_->SetValue("base_r", 0x20);
  actor_->SetValue("base_g", 0x40);
  actor_->SetValue("base_b", 400);  // clamped to 255
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    actor_->SetValue("alpha", c.alpha);
    actor_->SetValue("luminous", c.luminous);
    actor_->SetValue("self_lighting", c.selfLighting);
    MapTMX_Animation2DRender actor(controller_.get(), map_, *actor_);
    actor.SetColor(c.mapGrey, c.mapGrey, c.mapGrey);
    Act::test::GraphicsCallLog log(device_->Graphics());
    Act::IGraphics* previous = *Act::GetGraphicsRef();
    *Act::GetGraphicsRef() = &log;
    const auto draws = Draw(actor);
    *Act::GetGraphicsRef() = previous;
    ASSERT_EQ(draws.size(), c.colors.size());
    for (size_t i = 0; i < draws.size(); ++i) EXPECT_EQ(QuadOf(*draws[i]).color, c.colors[i]) << i;
    const auto& calls = log.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetAlphaBlend 1 1"), calls.end());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetBlend 2"), c.luminous ? 1 : 0);
    EXPECT_EQ(calls.back(), "SetTexture 0 none");
  }
}

TEST_F(MapActors, ScaleAboutTheCellsFootAndAdditiveBlend) {
  actor_->SetValue("scale_x", 2.0f);
  actor_->SetValue("blend_add", true);
  MapTMX_Animation2DRender actor(controller_.get(), map_, *actor_);
  Act::test::GraphicsCallLog log(device_->Graphics());
  Act::IGraphics* previous = *Act::GetGraphicsRef();
  *Act::GetGraphicsRef() = &log;
  const auto draws = Draw(actor);
  *Act::GetGraphicsRef() = previous;
  ASSERT_EQ(draws.size(), 1u);
  const Quad q = QuadOf(*draws[0]);
  // Twice as wide about x = cw / 2 of the cell: still centred on the actor's point.
  EXPECT_FLOAT_EQ(q.left, 68 - 32);
  EXPECT_FLOAT_EQ(q.right, 68 + 32);
  EXPECT_FLOAT_EQ(q.bottom - q.top, 64);
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "SetBlend 2"), log.calls.end());
  EXPECT_EQ(std::find(log.calls.begin(), log.calls.end(), "SetBlend 1"), log.calls.end());
}

TEST_F(MapActors, TheImageIsTheControllersFrameAtDrawingTime) {
  MapTMX_Animation2DRender actor(controller_.get(), map_, *actor_);
  actor.Update(100, 50, 0);
  EXPECT_EQ(controller_->snapshots, 1);
  // The controller moves on after the update: the newer frame is drawn.
  controller_->frame = MakeFrame(texture_, 32, 128, 32, 64, -16, -64);
  device_->ClearLog();
  actor.Render(0, 0, 0);
  auto draws = device_->Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_FLOAT_EQ(RecordingActGraphics::SpriteVerticesOf(*draws[0])[0].u, 0.5f);
  EXPECT_FLOAT_EQ(RecordingActGraphics::SpriteVerticesOf(*draws[0])[0].v, 0.5f);
  EXPECT_EQ(RecordingActGraphics::BoundTexture(*draws[0]), RecordingActGraphics::IdOf(texture_));
  // The old frame lived while it was drawn only through its reference; no frame, no piece or no
  // cell draws nothing.
  controller_->frame = nullptr;
  device_->ClearLog();
  actor.Render(0, 0, 0);
  EXPECT_TRUE(device_->Draws().empty());
  auto empty = std::make_shared<Corvel::Actor2DFrameData>();
  controller_->frame = empty;
  actor.Render(0, 0, 0);
  empty->pieces.emplace_back();  // a piece without a cell
  actor.Render(0, 0, 0);
  EXPECT_TRUE(device_->Draws().empty());
}

TEST_F(MapActors, SlotsPositionVisibilityAndTheShadow) {
  MapTMX_Animation2DRender actor(controller_.get(), map_, *actor_);
  float x = 0, y = 0, z = 0;
  actor_->SetValue("x", 2.5f);
  actor_->SetValue("z", -0.5f);
  actor.GetPosition(&x, &y, &z);  // realtime: read at once
  EXPECT_FLOAT_EQ(x, 2.5f);
  EXPECT_FLOAT_EQ(z, -0.5f);
  actor.SetRealtime(false);
  actor_->SetValue("x", 7.0f);
  actor.GetPosition(&x, &y, &z);
  EXPECT_FLOAT_EQ(x, 2.5f);
  actor.SetRealtime(true);

  // Null and wrongly typed slots keep the value; integers are read as floats.
  actor_->SetValue("dive_depth", 10);
  actor_->SetValue("alpha", "half");
  actor_->SetValue("visible", 1);  // only a boolean counts
  sq_pushobject(vm_, actor_->GetObject());
  sq_pushstring(vm_, "scale_x", -1);
  sq_pushnull(vm_);
  sq_newslot(vm_, -3, SQFalse);
  sq_pop(vm_, 1);
  const SQInteger top = sq_gettop(vm_);
  actor.Update(0, 0, 0);
  EXPECT_EQ(sq_gettop(vm_), top);
  EXPECT_FLOAT_EQ(actor.dive_depth, 10);
  EXPECT_FLOAT_EQ(actor.alpha, 1);
  EXPECT_FLOAT_EQ(actor.scale_x, 1);
  EXPECT_TRUE(actor.visible);

  // The shadow: shown, asked for and below the ground, subtracted after the image.
  actor.shadowSprite.SetTexture(device_->MakeTexture(64, 64), 0, 0, 64, 64, 0, 0);
  actor.shadowShown = true;
  actor_->SetValue("draw_shadow", true);
  actor_->SetValue("dive_depth", 0);
  Act::test::GraphicsCallLog log(device_->Graphics());
  Act::IGraphics* previous = *Act::GetGraphicsRef();
  *Act::GetGraphicsRef() = &log;
  EXPECT_EQ(Draw(actor).size(), 2u);
  EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "SetBlend 3"), log.calls.end());
  actor_->SetValue("z", 0.0f);
  EXPECT_EQ(Draw(actor).size(), 1u);
  actor_->SetValue("z", -1.0f);
  actor_->SetValue("dive_depth", 64);  // the image is gone, the shadow stays
  EXPECT_EQ(Draw(actor).size(), 1u);
  *Act::GetGraphicsRef() = previous;

  // Invisible: the old position stays and nothing is drawn.
  actor_->SetValue("visible", false);
  actor_->SetValue("dive_depth", 0);
  EXPECT_TRUE(Draw(actor).empty());
}

TEST_F(MapActors, WithoutATwoDimensionalControllerNothingIsDrawn) {
  auto null = std::make_shared<Corvel::AnimationControllerNull>();
  for (Corvel::AnimationControllerBase* c : {static_cast<Corvel::AnimationControllerBase*>(nullptr),
                                             static_cast<Corvel::AnimationControllerBase*>(null.get())}) {
    MapTMX_Animation2DRender actor(c, map_, *actor_);
    EXPECT_EQ(actor.controller, nullptr);
    float x = 9, y = 9, z = 9;
    actor.GetPosition(&x, &y, &z);
    EXPECT_EQ(std::vector<float>({x, y, z}), std::vector<float>({0, 0, 0}));
    EXPECT_TRUE(Draw(actor).empty());
  }
}

/* ---- AccosiateActor ---- */

class MapActorLayout : public MapActors {
 protected:
  void SetUp() override {
    MapActors::SetUp();
    root_ = std::filesystem::temp_directory_path() / ("qv_tmxactor_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    ASSERT_TRUE(test::WriteFile((root_ / "data/map/tiles.bmp").string(),
                                test::WriteBmp(128, 64, [](int x, int y) { return 0xFF000000u | uint32_t(x + y); })));
    test::TmxMap map;
    map.width = map.height = 2;
    map.tileWidth = map.tilesets[0].tileWidth = 64;
    map.tileHeight = map.tilesets[0].tileHeight = 32;
    map.tilesets[0].tiles = {{0, {{"ground", "1"}}}};
    map.layers = {test::TmxLayer{"ground", 0, 0, {1, 2, 3, 4}, {}}};
    tmx_ = new TMXFileResource;
    const std::string text = test::WriteTmx(map);
    Act::MemoryFileIO io(std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(tmx_->Load(&io, 0));
    tmx_->LoadTexture(root_.string().c_str());
    layer_ = Act::Layer::Create();
    layer_->AssociateResource(tmx_->SelfRef());
    layout_ = std::make_shared<MapTMXLayout>("");
    ASSERT_EQ(layout_->SetLayer(layer_), Act::S_OK);
  }
  void TearDown() override {
    layout_.reset();
    layer_->DetachSelf();
    layer_.reset();
    tmx_->DetachSelf();
    std::filesystem::remove_all(root_);
    MapActors::TearDown();
  }
  size_t Frame(float x = 200, float y = 150) {
    layout_->Update();
    device_->ClearLog();
    EXPECT_EQ(layout_->Render(x, y), Act::S_OK);
    return device_->Draws().size();
  }

  std::filesystem::path root_;
  TMXFileResource* tmx_ = nullptr;
  std::shared_ptr<Act::Layer> layer_;
  std::shared_ptr<MapTMXLayout> layout_;
};

TEST_F(MapActorLayout, NewEntriesDrawAmongTheTilesAndRiseWithHeight) {
  EXPECT_EQ(Frame(), 5u);  // four tiles and the ground tile's shadow
  actor_->SetValue("x", 0.5f);
  actor_->SetValue("y", 0.5f);
  LayoutInfo* e = layout_->AccosiateActor(99, *actor_, controller_.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->layout_id, 5);  // the layout's next id, not the one asked for
  EXPECT_EQ(e->layerNumber, 2);
  EXPECT_EQ(e->collision_type, -1);
  EXPECT_FLOAT_EQ(e->collision_height, 0.01f);
  EXPECT_EQ(e->chip_id, -1);
  EXPECT_EQ(layout_->entries.nextLayoutId, 6);
  EXPECT_EQ(Frame(), 6u);
  // Sorted in among the tiles.
  const auto& order = layout_->entries.drawOrder;
  EXPECT_NE(std::find(order.begin(), order.end(), e), order.end());

  const auto groundLevel = [&] {
    Frame();
    for (const auto* d : device_->Draws())
      if (RecordingActGraphics::BoundTexture(*d) == RecordingActGraphics::IdOf(texture_)) return QuadOf(*d).top;
    return -1000.0f;
  };
  const float atZero = groundLevel();
  actor_->SetValue("z", 1.0f);
  EXPECT_FLOAT_EQ(groundLevel(), atZero - 27);

  // A null actor gives an entry without an object; a controller whose object is gone, nothing.
  LayoutInfo* bare = layout_->AccosiateActor(100, Sqrat::Object(), nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->object, nullptr);
  EXPECT_EQ(layout_->AccosiateActor(101, *actor_, nullptr, true), nullptr);
  // An actor without a controller: an entry that draws nothing.
  LayoutInfo* still = layout_->AccosiateActor(102, *actor_, nullptr);
  ASSERT_NE(still, nullptr);
  EXPECT_NE(still->object, nullptr);
  EXPECT_EQ(Frame(), 6u);
  EXPECT_EQ(layout_->entries.entries.size(), 7u);
}

TEST_F(MapActorLayout, AnActorTakesATilesPlaceAndShadow) {
  LayoutInfo* tile = layout_->entries.FindInList(1);
  ASSERT_NE(tile, nullptr);
  const int collision = tile->collision_type;
  EXPECT_EQ(layout_->AccosiateActor(1, *actor_, nullptr), nullptr);  // a null controller changes nothing
  EXPECT_NE(dynamic_cast<MapTMX_ActSpriteRender*>(tile->object.get()), nullptr);

  LayoutInfo* e = layout_->AccosiateActor(1, *actor_, controller_.get());
  ASSERT_EQ(e, tile);
  auto* actor = dynamic_cast<MapTMX_Animation2DRender*>(e->object.get());
  ASSERT_NE(actor, nullptr);
  EXPECT_EQ(e->layout_id, 1);
  EXPECT_EQ(e->collision_type, collision);
  // The tile's grid position (a ground tile lies one unit down) went into the actor.
  float x = 0, y = 0, z = 0;
  actor_->GetValue("x", x);
  actor_->GetValue("y", y);
  actor_->GetValue("z", z);
  EXPECT_FLOAT_EQ(x, -0.5f);
  EXPECT_FLOAT_EQ(y, -0.5f);
  EXPECT_FLOAT_EQ(z, -1.0f);
  EXPECT_TRUE(actor->shadowPresent);
  EXPECT_TRUE(actor->shadowShown);
  layout_->EnableTerrainShadow(false);
  EXPECT_FALSE(actor->shadowShown);
  layout_->SetSpriteColor(128, 300, -1);
  EXPECT_EQ(actor->colorG, 255);
  EXPECT_EQ(Frame(), 4u);  // three tiles and the actor, whose shadow is now hidden
}

TEST_F(MapActorLayout, ScriptsAssociateActorsWithTheirControllers) {
  Sqrat::Table scriptObject(vm_);
  layer_->scriptObject = scriptObject;
  ASSERT_EQ(layout_->BindScript(), Act::S_OK);
  Sqrat::RootTable root(vm_);
  root.Bind("layer", scriptObject);
  root.SetValue("actor", *actor_);
  Corvel::AnimationController2D::RegisterScriptClass(vm_, root);
  Sqrat::PushInstanceShared<Corvel::AnimationController2D>(vm_, controller_);
  HSQOBJECT handle;
  sq_getstackobj(vm_, -1, &handle);
  root.SetValue("controller", Sqrat::Object(handle, vm_));
  sq_pop(vm_, 1);

  Sqrat::Script script(vm_);
  script.CompileString(
      "local l = layer.layout;"
      "local e = l.AccosiateActor(99, actor, controller);"
      "id <- e.layout_id;"
      "plain <- l.AccosiateActor(98, actor, {}).layout_id;"     // not a controller: draws nothing
      "replaced <- l.AccosiateActor(2, actor, \"x\") == null;"  // no controller for a tile
      "taken <- l.AccosiateActor(3, actor, controller).layout_id;"
      "local tiles = []; l.EnumLayoutInfo(tiles); tileCount <- tiles.len();");
  script.Run();
  int id = 0, plain = 0, taken = 0, tileCount = 0;
  bool replaced = false;
  root.GetValue("id", id);
  root.GetValue("plain", plain);
  root.GetValue("replaced", replaced);
  root.GetValue("taken", taken);
  root.GetValue("tileCount", tileCount);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(plain, 6);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(tileCount, 3);
  EXPECT_NE(dynamic_cast<MapTMX_Animation2DRender*>(layout_->entries.FindInList(5)->object.get())->controller, nullptr);
  EXPECT_EQ(dynamic_cast<MapTMX_Animation2DRender*>(layout_->entries.FindInList(6)->object.get())->controller, nullptr);
  layer_->scriptObject.Release();
}

}  // namespace
}  // namespace ActEx
