// The player's drawing on the recording device: what scripts queue, the hand-over, the frame's
// order (commands, layouts, layer queues), line runs, pixel shaders, render targets, snapshots
// and the retiring of deleted layers.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "act/document/RenderTarget.h"
#include "tests/act/document/DrawingTestSupport.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"

namespace {

using Act::DrawCommand;
using Act::E_FAIL;
using Act::Player;
using Act::S_OK;
using ActTest::FillLayout;

// Two layers showing fill layouts (index 0 "top" drawn last), one image, offset (3, 4).
const char* kDrawAct = R"(act stName=draw resolutionMs=50 offsetX=3 offsetY=4 canvasA=255 canvasR=1 canvasG=2 canvasB=3
layer layerID=1 stName=top resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=10 layerY=20
layout FillLayout label=top
layer layerID=2 stName=bottom resourceID=1
key beginFrame=0 activeLength=100 resourceID=1
layout FillLayout label=bottom
layer layerID=3 parentID=2 stName=child resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=1 layerY=1
layout FillLayout label=child
resource ImageResource resourceID=1 stName=img
resource RenderTarget resourceID=2 stName=rt image_width=32 image_height=16
)";

const char* kShader = "ps_2_0\ndef c0, 1, 0, 0.5, 1\nmov oC0, c0";

class PlayerDrawing : public ActTest::PlayerScriptFixture {
 protected:
  void SetUp() override {
    ActTest::RegisterDrawingTestClasses();
    ASSERT_TRUE(rec.Ok());
    log = std::make_unique<ActTest::FullCallLog>(rec.Graphics());
    *Act::GetGraphicsRef() = log.get();
    FillLayout::notes = &log->calls;
  }
  void TearDown() override {
    FillLayout::notes = nullptr;
    table = Sqrat::Table();
    player.reset();
    act.reset();
    *Act::GetGraphicsRef() = &rec.Graphics();
    log.reset();
  }

  void Stage(const std::string& description = kDrawAct) {
    act = std::make_unique<ActTest::LoadedAct>(description);
    act->data->LoadResources(nullptr);
    player = std::make_unique<Player>(act->controller.get());
    ASSERT_NO_FATAL_FAILURE(StagePlayer(*player));
    if (auto img = Image()) img->texture = rec.MakeTexture(64, 64);
  }
  std::shared_ptr<Act::ImageResource> Image() {
    for (auto& r : player->GetWorkingData()->resources)
      if (r && r->stName == "img") return std::dynamic_pointer_cast<Act::ImageResource>(r);
    return nullptr;
  }
  // One frame: update, prepare, then the render alone is logged.
  Act::HRESULT Frame(float x = 0, float y = 0, bool update = true) {
    if (update) player->Update();
    player->PrepareRender();
    log->calls.clear();
    return player->Render(x, y);
  }
  // The logged calls that start with one of the prefixes.
  std::vector<std::string> Calls(std::initializer_list<const char*> prefixes) {
    std::vector<std::string> out;
    for (const std::string& c : log->calls)
      for (const char* p : prefixes)
        if (c.rfind(p, 0) == 0) {
          out.push_back(c);
          break;
        }
    return out;
  }

  Act::test::RecordingActGraphics rec;
  std::unique_ptr<ActTest::FullCallLog> log;
  std::unique_ptr<ActTest::LoadedAct> act;
  std::unique_ptr<Player> player;
};

TEST_F(PlayerDrawing, QueuedCommandFields) {
  Stage();
  struct Case {
    const char* pre;
    const char* code;
    int type, blend;
    float alpha, x, y;
    int srcX, srcY, srcW, srcH, dstW, dstH, shader, order;
  };
  const Case cases[] = {
      {"", "pl.BitBlt(10, 20, 64, 32, resource.img, 1, 2, 1, 1.7)", 0, 1, 1.0f, 10, 20, 1, 2, 64, 32, 64, 32, -1, 0},
      {"", "pl.BitBlt(0, 0, 8, 8, resource.img, 0, 0, 2, -0.2)", 0, 2, 0.0f, 0, 0, 0, 0, 8, 8, 8, 8, -1, 0},
      // SetBlend keeps alpha unclamped; StretchBlt takes the blend and the current shader.
      {"pl.SetBlend(3, 1.5);", "pl.StretchBlt(0, 0, 128, 64, resource.img, 4, 5, 32, 0)", 0, 3, 1.0f, 0, 0, 4, 5, 32, 0,
       128, 64, -1, 0},
      // BitBltPS: blend 1, the player's alpha, the given shader.
      {"pl.SetBlend(3, 0.25);", "pl.BitBltPS(1, 2, 3, 4, resource.img, 5, 6, 7)", 0, 1, 0.25f, 1, 2, 5, 6, 3, 4, 3, 4,
       7, 0},
      // Later commands carry the new order; a render target is a blit source too.
      {"pl.SetBltOrder(-2);", "pl.BitBlt(1, 1, 2, 2, resource.rt, 0, 0, 0, 0.5)", 0, 0, 0.5f, 1, 1, 0, 0, 2, 2, 2, 2,
       -1, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    player->Update();  // empties the queue
    ASSERT_TRUE(Run(std::string(c.pre) + "::__v <- " + c.code + ";"));
    EXPECT_EQ(Eval("::__v"), "0");
    ASSERT_EQ(player->IncomingCommands().size(), 1u);
    const DrawCommand& d = player->IncomingCommands()[0];
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.blend, c.blend);
    EXPECT_FLOAT_EQ(d.alpha, c.alpha);
    EXPECT_EQ(d.x, c.x);
    EXPECT_EQ(d.y, c.y);
    EXPECT_EQ(std::vector<int>({d.srcX, d.srcY, d.srcWidth, d.srcHeight, d.dstWidth, d.dstHeight}),
              std::vector<int>({c.srcX, c.srcY, c.srcW, c.srcH, c.dstW, c.dstH}));
    EXPECT_EQ(d.shaderOrColor, c.shader);
    EXPECT_EQ(d.bltOrder, c.order);
    ASSERT_TRUE(d.source);
    const auto* image = dynamic_cast<Act::ImageResource*>(d.source.get());
    ASSERT_TRUE(image);
    EXPECT_TRUE(d.texture.SharesCellWith(image->texture));
  }
  EXPECT_EQ(Eval("pl.SetBltOrder(5)"), "-2");

  // A line: both end points, the colour, the player's blend; a later SetBlend changes nothing.
  player->Update();
  ASSERT_TRUE(Run("pl.SetBlend(2, 1); pl.DrawLine(1.5, 2, 3, 4.5, 0x7F00FF00); pl.SetBlend(4, 1);"));
  ASSERT_EQ(player->IncomingCommands().size(), 1u);
  const DrawCommand& line = player->IncomingCommands()[0];
  EXPECT_EQ(line.type, 1);
  EXPECT_EQ(line.blend, 2);
  EXPECT_EQ(line.x, 1.5f);
  EXPECT_EQ(line.x2, 3.0f);
  EXPECT_EQ(line.y2, 4.5f);
  EXPECT_EQ(line.shaderOrColor, 0x7F00FF00);
  EXPECT_FALSE(line.source);

  // Sources that are no image queue nothing and still answer 0.
  player->Update();
  EXPECT_EQ(Eval("pl.BitBlt(0, 0, 8, 8, null, 0, 0, 1, 1)"), "0");
  EXPECT_EQ(Eval("pl.BitBlt(0, 0, 8, 8, pl, 0, 0, 1, 1)"), "0");
  EXPECT_EQ(Eval("pl.StretchBlt(0, 0, 8, 8, top, 0, 0, 1, 1)"), "0");
  EXPECT_TRUE(player->IncomingCommands().empty());
}

TEST_F(PlayerDrawing, LayerQueueFieldsAndPasses) {
  Stage();
  ASSERT_TRUE(
      Run("bottom.child.SetBlend(2, 0.5); bottom.child.StretchBlt(5, 6, 64, 8, resource.img, 0, 0, 0, 8);"
          "bottom.child.SetBlend(0, 1); bottom.child.SetBltOrder(-1);"
          "bottom.child.BitBlt(1, 2, 4, 4, resource.img, 0, 0, 4, 1.5);"
          "bottom.child.BitBltPS(0, 0, 4, 4, resource.img, 0, 0, 3);"
          "bottom.child.BitBlt(0, 0, 4, 4, pl, 0, 0, 4, 1);"));
  std::shared_ptr<Act::Layer> child = player->GetLayer(2);
  ASSERT_EQ(child->incomingCommands.size(), 3u);
  EXPECT_EQ(child->incomingCommands[0].blend, 2);
  EXPECT_FLOAT_EQ(child->incomingCommands[0].alpha, 0.5f);
  EXPECT_EQ(child->incomingCommands[0].bltOrder, 0);
  EXPECT_EQ(child->incomingCommands[1].alpha, 1.0f);
  EXPECT_EQ(child->incomingCommands[1].bltOrder, -1);
  EXPECT_EQ(child->incomingCommands[2].blend, 1);
  EXPECT_EQ(child->incomingCommands[2].shaderOrColor, 3);

  player->Update();
  EXPECT_TRUE(child->incomingCommands.empty());
  ASSERT_EQ(child->swappedCommands.size(), 3u);
  player->PrepareRender();
  ASSERT_EQ(child->renderCommands.size(), 3u);
  // Source width 0: scale 1 in x, 1 in y; the sprite sits at the layer's world position (1, 1).
  const auto& v = child->renderCommands[0].sprite.Vertices();
  EXPECT_FLOAT_EQ(v[0].x, 1 - 0.5f);
  EXPECT_FLOAT_EQ(v[0].y, 1 - 0.5f);
  EXPECT_FLOAT_EQ(v[3].x, 1 - 0.5f);  // zero source width
  EXPECT_FLOAT_EQ(v[3].y, 8 + 1 - 0.5f);
  EXPECT_EQ(child->renderCommands[0].sprite.Color(), 0x7FFFFFFFu);

  log->calls.clear();
  player->Render(0, 0);
  // The child's layout, then its queue: the order -1 blit first, whatever its place in the queue.
  const auto draws = Calls({"Render child", "SetBlend", "DrawPrimitiveUP"});
  const std::vector<std::string> want = {
      "Render child 4 5",           "SetBlend 4", "DrawPrimitiveUP 5 2 28 324", "SetBlend 1",
      "DrawPrimitiveUP 5 2 28 324", "SetBlend 2", "DrawPrimitiveUP 5 2 28 324"};
  auto at = std::search(draws.begin(), draws.end(), want.begin(), want.end());
  EXPECT_NE(at, draws.end()) << testing::PrintToString(draws);
}

// Updates with nothing queued hand nothing over, yet the commands handed over last time go at
// the next update, and a layer that queues again after quiet updates is handed over.
TEST_F(PlayerDrawing, LayerHandOverAcrossQuietUpdates) {
  Stage();
  std::shared_ptr<Act::Layer> child = player->GetLayer(2);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(Run("bottom.child.BitBlt(1, 2, 4, 4, resource.img, 0, 0, 4, 1);"));
    player->Update();
    EXPECT_TRUE(child->incomingCommands.empty());
    EXPECT_EQ(child->swappedCommands.size(), 1u);
    player->Update();
    EXPECT_TRUE(child->swappedCommands.empty());
    player->Update();
    EXPECT_TRUE(child->swappedCommands.empty());
  }
}

TEST_F(PlayerDrawing, FrameOrderOffsetsAndLifetimeOfCommands) {
  Stage();
  ASSERT_TRUE(
      Run("pl.BitBlt(10, 20, 8, 8, resource.img, 0, 0, 1, 1);"
          "pl.SetBltOrder(-1); pl.DrawLine(0, 0, 5, 5, 0xFFFFFFFF);"));
  ASSERT_EQ(Frame(100, 200), S_OK);
  const std::vector<std::string> want = {"DrawLine 103 204 108 209 4294967295", "Render child 104 205",
                                         "Render bottom 103 204", "Render top 113 224", "DrawPrimitiveUP 5 2 28 324"};
  EXPECT_EQ(Calls({"DrawLine", "Render", "DrawPrimitiveUP"}), want);
  EXPECT_EQ(Calls({"SetWorld", "SetProjection", "SetView"}),
            (std::vector<std::string>{"SetWorld", "SetProjection", "SetView"}));
  // The blit lands at (100 + 3 + 10, 200 + 4 + 20).
  const auto draws = rec.Draws();
  ASSERT_FALSE(draws.empty());
  const auto vertices = Act::test::RecordingActGraphics::SpriteVerticesOf(*draws.back());
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_FLOAT_EQ(vertices[0].x, 113 - 0.5f);
  EXPECT_FLOAT_EQ(vertices[0].y, 224 - 0.5f);

  // Drawn in every frame until the update after next.
  player->PrepareRender();
  log->calls.clear();
  player->Render(0, 0);
  EXPECT_EQ(Calls({"DrawLine", "DrawPrimitiveUP"}).size(), 2u);
  Frame();
  EXPECT_TRUE(Calls({"DrawLine", "DrawPrimitiveUP"}).empty());
}

TEST_F(PlayerDrawing, LineRunsShareOneBlendSetUp) {
  Stage();
  struct Case {
    const char* code;
    int blends, lines;
  };
  const Case cases[] = {
      {"pl.SetBlend(1, 1); pl.DrawLine(0,0,1,1,1); pl.DrawLine(0,0,1,1,2); pl.DrawLine(0,0,1,1,3);", 1, 3},
      {"pl.SetBlend(1, 1); pl.DrawLine(0,0,1,1,1); pl.SetBlend(2, 1); pl.DrawLine(0,0,1,1,2);"
       "pl.SetBlend(1, 1); pl.DrawLine(0,0,1,1,3);",
       3, 3},
      // An image ends a run.
      {"pl.DrawLine(0,0,1,1,1); pl.BitBlt(0,0,1,1,resource.img,0,0,0,1); pl.DrawLine(0,0,1,1,2);", 3, 2},
      // A run belongs to the pass of its first line.
      {"pl.SetBltOrder(-1); pl.DrawLine(0,0,1,1,1); pl.SetBltOrder(0); pl.DrawLine(0,0,1,1,2);", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    player->Update();
    ASSERT_TRUE(Run(c.code));
    Frame();
    EXPECT_EQ(Calls({"SetBlend"}).size(), size_t(c.blends));
    EXPECT_EQ(Calls({"DrawLine"}).size(), size_t(c.lines));
  }
  // Both lines of the last case come before the layouts.
  Frame(0, 0, false);
  const auto order = Calls({"DrawLine", "Render"});
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[1].rfind("DrawLine", 0), 0u);
}

TEST_F(PlayerDrawing, PixelShaderIndices) {
  Stage();
  EXPECT_EQ(Eval("pl.CreatePixelShader(null)"), "-1");
  EXPECT_EQ(Eval("pl.CreatePixelShader(\"no shader\")"), "-1");
  EXPECT_EQ(player->CreatePixelShader(kShader), 0);
  EXPECT_EQ(player->CreatePixelShader(kShader), 1);
  EXPECT_EQ(player->CreatePixelShader(kShader), 2);
  EXPECT_EQ(player->SetCurrentPixelShader(3), static_cast<int>(E_FAIL));
  EXPECT_EQ(player->SetCurrentPixelShader(-7), -1);  // any negative index means none
  EXPECT_EQ(player->SetCurrentPixelShader(1), -7);
  EXPECT_EQ(player->ReleasePixelShader(1), S_OK);  // the current one: none again
  EXPECT_EQ(player->SetCurrentPixelShader(2), -1);
  EXPECT_EQ(player->ReleasePixelShader(1), E_FAIL);
  EXPECT_EQ(player->ReleasePixelShader(3), E_FAIL);
  EXPECT_EQ(player->ReleasePixelShader(-1), E_FAIL);

  struct Case {
    const char* code;
    std::vector<std::string> shaders;  // after the act-wide one
  };
  const Case cases[] = {
      {"pl.BitBltPS(0,0,1,1,resource.img,0,0,0);", {"SetPixelShader ps", "SetPixelShader none"}},
      {"pl.BitBltPS(0,0,1,1,resource.img,0,0,1);", {}},  // a released entry changes nothing
      {"pl.BitBltPS(0,0,1,1,resource.img,0,0,9);", {"SetPixelShader none"}},
      {"pl.BitBlt(0,0,1,1,resource.img,0,0,0,1);", {"SetPixelShader none"}},
      // A line's colour is no shader index, even when it looks like one (and a shader already
      // cleared in this pass is not cleared again).
      {"pl.DrawLine(0,0,1,1,0); pl.SetBlend(5, 1); pl.DrawLine(0,0,1,1,2);", {"SetPixelShader none"}},
      {"pl.BitBltPS(0,0,1,1,resource.img,0,0,0); pl.BitBlt(0,0,1,1,resource.img,0,0,0,1);",
       {"SetPixelShader ps", "SetPixelShader none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    player->Update();
    ASSERT_TRUE(Run(c.code));
    Frame();
    std::vector<std::string> want = {"SetPixelShader ps"};  // the act-wide shader, index 2
    want.insert(want.end(), c.shaders.begin(), c.shaders.end());
    want.push_back("SetPixelShader none");  // cleared at the end of the frame
    EXPECT_EQ(Calls({"SetPixelShader"}), want);
  }
}

TEST_F(PlayerDrawing, RenderListVisibilityAndTheTemplateLayer) {
  Stage();
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : player->RenderList()) out.push_back(e.layer->stName);
    return out;
  };
  player->PrepareRender();
  EXPECT_EQ(names(), (std::vector<std::string>{"child", "bottom", "top"}));
  ASSERT_TRUE(Run("bottom.visible = false;"));
  player->PrepareRender();
  EXPECT_EQ(names(), (std::vector<std::string>{"top"}));
  *player->actPropertyRefs.templateLayerID = 3;
  player->PrepareRender();
  EXPECT_EQ(names(), (std::vector<std::string>{"child", "top"}));
  // Past its key frame a layer shows no layout and is not listed.
  ASSERT_TRUE(Run("bottom.visible = true;"));
  player->GetWorkingData()->layers[0]->keyFrames[0]->activeLength = 0;
  player->PrepareRender();
  EXPECT_EQ(names(), (std::vector<std::string>{"child", "bottom"}));
  // A hidden layer's queue is not prepared.
  ASSERT_TRUE(Run("top.BitBlt(0,0,1,1,resource.img,0,0,0,1); top.visible = false;"));
  player->Update();
  player->PrepareRender();
  EXPECT_TRUE(player->GetLayer(0)->renderCommands.empty());
  // A layout that draws its layer's queue itself: the player does not draw it again.
  ASSERT_TRUE(Run("top.visible = true;"));
  player->GetWorkingData()->layers[0]->keyFrames[0]->activeLength = 100;
  static_cast<FillLayout*>(player->GetActiveLayout(0))->drawsQueue = true;
  ASSERT_TRUE(Run("top.BitBlt(0,0,1,1,resource.img,0,0,0,1);"));
  Frame();
  EXPECT_TRUE(Calls({"DrawPrimitiveUP"}).empty());
  EXPECT_EQ(player->GetLayer(0)->renderCommands.size(), 1u);
}

TEST_F(PlayerDrawing, DeletedLayerDiesAtTheFirstUpdateAfterTheNextPrepare) {
  Stage();
  player->PrepareRender();
  std::weak_ptr<Act::Layer> bottom = player->GetLayer(1);
  ASSERT_TRUE(Run("pl.DeleteLayer(bottom);"));
  EXPECT_EQ(player->RenderList().size(), 1u);  // the entries of the subtree are gone at once
  player->Update();
  EXPECT_FALSE(bottom.expired());
  // While the act is hidden the list is not rebuilt, so nothing is released.
  act->data->visible = false;
  *player->actPropertyRefs.visible = false;
  player->PrepareRender();
  player->Update();
  EXPECT_FALSE(bottom.expired());
  *player->actPropertyRefs.visible = true;
  player->PrepareRender();
  EXPECT_FALSE(bottom.expired());
  player->Update();
  EXPECT_TRUE(bottom.expired());
}

// A resource whose render hook renders another player (a nested act stands in this way), and
// which counts its prepare hook.
class NestedRender : public Act::Resource {
 public:
  Player* inner = nullptr;
  int prepares = 0;
  bool Save(Act::IFileIO*) override { return false; }
  bool Load(Act::IFileIO*, int) override { return false; }
  Act::IPropertyBinder* GetBinder() override { return nullptr; }
  Act::HRESULT RegisterScriptClass(HSQUIRRELVM) override { return E_FAIL; }
  Act::HRESULT SetInTable(const Sqrat::Object&, const char*) override { return E_FAIL; }
  Act::HRESULT BindToTable(const Sqrat::Object&, const char*) override { return E_FAIL; }
  std::shared_ptr<Act::Resource> Clone() override { return nullptr; }
  std::string GetTextureName() override { return ""; }
  void OnPrepareRender() override {
    ++prepares;
    if (inner) inner->PrepareRender();
  }
  void OnPreRender() override {
    if (inner) inner->Render(0, 0);
  }
  void OnPostRender() override {}
  void OnUpdate(int) override {}
  void OnBeginStage(int) override {}
  void OnEndStage() override {}
};

TEST_F(PlayerDrawing, RenderTargetsClearDrawAtTheOffsetAndPutThePreviousTargetBack) {
  Stage();
  ASSERT_TRUE(Run("pl.SetRenderTarget(resource.rt);"));
  auto rt = std::dynamic_pointer_cast<Act::RenderTarget>(player->GetRenderTarget());
  ASSERT_TRUE(rt);
  EXPECT_EQ(rt->CurrentTexture().width, 32);  // LoadResources made its buffer

  // An inner act drawn into a target of its own from a resource of the outer act.
  ActTest::LoadedAct innerAct(kDrawAct);
  innerAct.data->LoadResources(nullptr);
  Player inner(innerAct.controller.get());
  Sqrat::Table innerTable(vm.vm());
  ASSERT_EQ(inner.Attach(innerTable, false), S_OK);
  ASSERT_EQ(inner.BeginStage(0), S_OK);
  auto innerTarget = std::dynamic_pointer_cast<Act::RenderTarget>(inner.GetWorkingData()->resources[1]);
  inner.SetRenderTarget(innerTarget);
  auto* nested = new NestedRender;
  nested->inner = &inner;
  player->GetWorkingController()->AddResource(nested->SelfRef());

  ASSERT_EQ(Frame(500, 600), S_OK);
  EXPECT_EQ(nested->prepares, 1);
  // Outer target, cleared to the canvas colour; inner target; outer again; the host's target.
  EXPECT_EQ(Calls({"SetRenderTarget", "Clear"}),
            (std::vector<std::string>{"SetRenderTarget 0 tex", "Clear 1", "SetRenderTarget 0 tex", "Clear 1",
                                      "SetRenderTarget 0 tex", "SetRenderTarget 0 none"}));
  // Drawn at the act's offset, whatever the host passed.
  EXPECT_NE(std::find(log->calls.begin(), log->calls.end(), "Render top 13 24"), log->calls.end());

  // A deleted target is not held: the act is drawn where it would be without one.
  inner.SetRenderTarget(nullptr);
  rt.reset();
  ASSERT_TRUE(Run("pl.DeleteResource(resource.rt);"));
  Frame(500, 600);
  EXPECT_TRUE(Calls({"SetRenderTarget"}).empty());
  EXPECT_NE(std::find(log->calls.begin(), log->calls.end(), "Render top 513 624"), log->calls.end());
  player->GetWorkingController()->DeleteResourceByID(nested->resourceID);
}

TEST_F(PlayerDrawing, SuspendedOrUnstagedActsDrawNothing) {
  Stage();
  ASSERT_TRUE(Run("pl.BitBlt(0, 0, 8, 8, resource.img, 0, 0, 1, 1);"));
  player->Update();
  player->PrepareRender();
  player->Suspend();
  log->calls.clear();
  EXPECT_EQ(player->Render(0, 0), S_OK);
  EXPECT_TRUE(log->calls.empty());
  player->Resume();
  EXPECT_EQ(Frame(), S_OK);
  EXPECT_TRUE(Calls({"DrawPrimitiveUP"}).empty());  // Resume empties the queues
  player->EndStage();
  EXPECT_EQ(player->PrepareRender(), S_OK);
  log->calls.clear();
  EXPECT_EQ(player->Render(0, 0), S_OK);
  EXPECT_TRUE(Calls({"Render"}).empty());
  // The process-wide switch draws the loaded document of an act that is not on stage.
  Player::SetRenderWhenNotStaged(true);
  player->PrepareRender();
  log->calls.clear();
  player->Render(0, 0);
  Player::SetRenderWhenNotStaged(false);
  EXPECT_EQ(Calls({"Render top"}).size(), 1u);
}

TEST_F(PlayerDrawing, NewResourcesAndSnapshots) {
  Stage();
  EXPECT_EQ(Eval("pl.CreateResource2D(\"\") == null"), "true");
  const size_t count = player->GetWorkingData()->resources.size();
  EXPECT_EQ(Eval("pl.CreateResource2D(\"img/none\") == null"), "true");
  EXPECT_EQ(player->GetWorkingData()->resources.size(), count);

  ASSERT_TRUE(Run("::snap <- pl.CreateBackbufferSnap();"));
  EXPECT_EQ(Eval("snap.image_width + \"x\" + snap.image_height"), "640x480");
  EXPECT_EQ(Eval("resource[snap.stName].stName == snap.stName"), "true");
  EXPECT_EQ(Eval("snap.stName.slice(0, 3)"), "res");

  // A layer snapshot: the text area's size, the layout alone at the target's origin.
  auto* top = static_cast<FillLayout*>(player->GetLayer(0)->keyFrames[0]->layout.get());
  top->textArea = true;
  top->width = 20;
  top->height = 10;
  log->calls.clear();
  ASSERT_TRUE(Run("::layerSnap <- pl.CreateLayerSnap(top);"));
  EXPECT_EQ(Eval("layerSnap.image_width + \"x\" + layerSnap.image_height"), "20x10");
  const std::vector<std::string> want = {"BeginScene",          "SetRenderTarget 0 tex",  "Clear 1", "Render top 0 0",
                                         "GetRenderTargetData", "SetRenderTarget 0 none", "EndScene"};
  EXPECT_EQ(Calls({"BeginScene", "SetRenderTarget", "Clear", "Render", "GetRenderTargetData", "EndScene"}), want);
  EXPECT_EQ(player->GetLayer(0)->parentID, -1);
  EXPECT_EQ(player->GetLayer(2)->parentID, 2);  // the child's parent link is back
  ASSERT_TRUE(Run("::childSnap <- pl.CreateLayerSnap(bottom.child);"));
  EXPECT_EQ(player->GetLayer(2)->parentID, 2);
  EXPECT_FALSE(player->GetLayer(2)->parent.expired());

  // A layer without key frames gives null; so does anything that is no layer.
  ASSERT_TRUE(Run("::bare <- pl.CreateLayer2D(\"bare\", false);"));
  player->GetLayer(3)->keyFrames.clear();
  EXPECT_EQ(Eval("pl.CreateLayerSnap(bare) == null"), "true");
  EXPECT_EQ(Eval("pl.CreateLayerSnap(pl) == null"), "true");

  // A scene that never begins: the debug text, and an empty target all the same.
  ASSERT_EQ(rec.Graphics().BeginScene(), S_OK);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Run("::late <- pl.CreateLayerSnap(top);"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Faild to create snapshot.\n"), std::string::npos);
  rec.Graphics().EndScene();
  EXPECT_EQ(Eval("late == null"), "false");
}

TEST_F(PlayerDrawing, ADrawThreadPreparesAndRendersWhileTheUpdateThreadQueuesAndRestages) {
  Stage();
  std::mutex loopLock;  // the game loop's lock: updates and prepares never overlap
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  Act::IGraphics* backEnd = &rec.Graphics();
  *Act::GetGraphicsRef() = backEnd;  // the log is single-threaded
  FillLayout::notes = nullptr;
  std::thread draw([&] {
    while (!stop.load()) {
      {
        std::lock_guard<std::mutex> loop(loopLock);
        player->PrepareRender();
      }
      player->Render(1, 2);
      frames.fetch_add(1);
    }
  });
  int waitsForAFrame = 0;
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> loop(loopLock);
      Run("pl.BitBlt(0, 0, 8, 8, resource.img, 0, 0, 1, 1); pl.DrawLine(0, 0, 4, 4, -1);"
          "top.BitBlt(0, 0, 4, 4, resource.img, 0, 0, 1, 1);");
      player->Update();
      if (i % 97 == 0) Run("pl.DeleteLayer(bottom);");
      if (i % 89 == 0) Run("pl.SetRenderTarget(resource.rt);");
      if (i % 13 == 0) {
        player->Suspend();
        player->Resume();
      }
      if (i % 31 == 0) {
        player->EndStage();
        player->BeginStage(0);
        if (auto img = Image()) img->texture = rec.MakeTexture(16, 16);
      }
    }
    // A lock taken again at once can keep the draw thread out for the whole run
    // on a busy machine: each stage waits (a generous while) for a frame drawn
    // from it.
    if (i % 31 == 0) {
      const int seen = frames.load();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (frames.load() == seen && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      waitsForAFrame += frames.load() != seen;
    }
  }
  stop.store(true);
  draw.join();
  EXPECT_EQ(waitsForAFrame, 33);  // every stage was drawn
}

}  // namespace
