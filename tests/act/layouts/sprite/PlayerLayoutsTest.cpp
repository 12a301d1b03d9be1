// Sprite and mesh layers of an act built by qvact, staged and drawn by a player on the
// recording device: the staged copies, the script names, and the draws at the act's offsets.

#include <gtest/gtest.h>

#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "act/layouts/mesh/IFSMeshLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/sprite/SpriteLayout.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/layouts/RecordingActGraphics.h"

namespace {

using Act::S_OK;

const char* kAct = R"(act stName=layouts resolutionMs=50 offsetX=3 offsetY=4
layer layerID=1 stName=spr resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=10 layerY=20
layout SpriteLayout alpha=0.5 blend=2 colorR=300
layer layerID=2 stName=mesh resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=100 layerY=200
layout IFSMeshLayout blend=3 roll.z=5
resource ImageResource resourceID=1 stName=img src_width=16 src_height=8
)";

class PlayerLayouts : public ActTest::PlayerScriptFixture {
 protected:
  void SetUp() override {
    Act::RegisterDocumentClasses();
    Act::RegisterLayoutClasses();
    for (auto& [key, binder] : Act::GetBinderRegistry()) binder->ClearReadPlan();
    ASSERT_TRUE(rec.Ok());
    act = std::make_unique<ActTest::LoadedAct>(kAct);
    act->data->LoadResources(nullptr);
    player = std::make_unique<Act::Player>(act->controller.get());
    ASSERT_NO_FATAL_FAILURE(StagePlayer(*player));
    for (auto& r : player->GetWorkingData()->resources)
      if (auto image = std::dynamic_pointer_cast<Act::ImageResource>(r)) image->texture = rec.MakeTexture(64, 64);
  }
  void TearDown() override {
    table = Sqrat::Table();
    player.reset();
    act.reset();
  }

  Act::test::RecordingActGraphics rec;
  std::unique_ptr<ActTest::LoadedAct> act;
  std::unique_ptr<Act::Player> player;
};

TEST_F(PlayerLayouts, StagedCopiesAndTheirScriptNames) {
  // The sprite's copy keeps the stored fields; the mesh's starts from its defaults.
  EXPECT_EQ(Eval("spr.layout.alpha"), "0.5");
  EXPECT_EQ(Eval("spr.layout.colorR"), "300");
  EXPECT_EQ(Eval("mesh.layout.blend"), "1");
  EXPECT_EQ(Eval("mesh.layout.roll_z"), "0");
  EXPECT_EQ(Eval("mesh.layout.x.len()"), "0");
  EXPECT_TRUE(Run("spr.layout.colorR = 300; spr.colorG = 300;"));
  EXPECT_EQ(Eval("spr.layout.colorR"), "255");
  EXPECT_EQ(Eval("spr.layout.colorG"), "300");  // the alias writes the field as it is
  // A layer made by the script shows a real sprite layout.
  ASSERT_TRUE(Run("pl.CreateLayer2D(\"made\", false);"));
  EXPECT_EQ(Eval("typeof made.layout"), "SpriteLayout");
  EXPECT_EQ(Eval("made.layout.scale_x"), "1");
}

TEST_F(PlayerLayouts, BothLayersDrawAtTheirPlaces) {
  ASSERT_TRUE(Run(R"(
    local l = mesh.layout;
    l.Resize(3, 3);
    l.x[1] = 8; l.y[2] = 8;
    l.index[1] = 1; l.index[2] = 2;
  )"));
  player->Update();
  player->PrepareRender();
  rec.ClearLog();
  ASSERT_EQ(player->Render(0, 0), S_OK);
  const auto draws = rec.Draws();
  const Act::test::RecordedEvent* sprite = nullptr;
  const Act::test::RecordedEvent* mesh = nullptr;
  for (const auto* d : draws) {
    if (d->draw.upStride == 28) sprite = d;
    if (d->draw.upStride == 24) mesh = d;
  }
  ASSERT_TRUE(sprite);
  ASSERT_TRUE(mesh);
  const auto corners = Act::test::RecordingActGraphics::SpriteVerticesOf(*sprite);
  EXPECT_FLOAT_EQ(corners[0].x, 10 + 3 - 0.5f);  // world position plus the act's offsets
  EXPECT_FLOAT_EQ(corners[0].y, 20 + 4 - 0.5f);
  EXPECT_EQ(corners[0].diffuse, 0x7F2CFFFFu);  // alpha 0.5, a stored 300 drawn as 44
  EXPECT_EQ(mesh->draw.primitives, 1u);
  std::vector<Act::IFSMeshLayout::FVF_VERTEX> v(3);
  ASSERT_EQ(mesh->upVertices.size(), sizeof(v[0]) * 3);
  std::memcpy(v.data(), mesh->upVertices.data(), mesh->upVertices.size());
  EXPECT_EQ(v[1].x, 108);  // at the layer's world position; the act's offsets do not apply
  EXPECT_EQ(v[2].y, 208);
}

}  // namespace
