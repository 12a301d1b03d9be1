// Acts drawn by the player on Mesa's software renderer: queued blits over and under a layout,
// stretching, acts drawn into render targets and blitted by another act, and a layer snapshot
// that comes back after device loss.

#include <gtest/gtest.h>

#include <cstring>

#include "act/document/ImageResource.h"
#include "act/document/Player.h"
#include "act/document/RenderTarget.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/document/DrawingTestSupport.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/act/document/ScriptTestSupport.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"

namespace {

using namespace host::gpu;
using Act::Player;
using Act::ResourceHandle;
using Act::S_OK;

// Colours as packed A8R8G8B8 words, the layout Halves writes and ReadTarget returns. kGreen is
// also kPixelAct's fill colour: its color=-16711936 is 0xFF00FF00 read as a signed 32-bit int.
constexpr std::uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

// Drawn into its own 160 x 96 target, canvas black; a green 8 x 8 fill at (20, 30).
const char* kPixelAct = R"(act stName=pix canvasA=255 canvasR=0 canvasG=0 canvasB=0
layer layerID=1 stName=box resourceID=1
key beginFrame=0 activeLength=100 resourceID=1 layerX=20 layerY=30
layout FillLayout width=8 height=8 color=-16711936
resource ImageResource resourceID=1 stName=img
resource RenderTarget resourceID=2 stName=rt image_width=160 image_height=96
)";

// Each Stage adds an act, a player and a script table, and all of them stay alive until TearDown.
// Because of this, the references that Stage returns stay usable for the whole test.
class PlayerPixelTest : public Act::test::ActPixelFixture {
 protected:
  void SetUp() override {
    ActTest::RegisterDrawingTestClasses();
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    UseFlatStates();
  }
  // Order matters: the script tables go first, then the players, then the acts. Each player was
  // made from an act's controller, so it must be gone before that act. The device closes last,
  // after everything that made textures on it.
  void TearDown() override {
    tables_.clear();
    players_.clear();
    acts_.clear();
    CloseDevice();
  }

  // A staged act in the root table under `name`, drawn into its "rt" target.
  Player& Stage(const std::string& name) {
    // Each call loads a fresh copy of kPixelAct, so two staged players share no document data.
    acts_.push_back(std::make_unique<ActTest::LoadedAct>(kPixelAct));
    acts_.back()->data->LoadResources(nullptr);
    // Players are kept behind unique_ptr, so a returned Player& survives players_ growing on a
    // later Stage.
    players_.push_back(std::make_unique<Player>(acts_.back()->controller.get()));
    Player& p = *players_.back();
    Sqrat::Table table(vm_.vm());
    // The table is stored in the root table under `name`, which is how scripts reach `a.pl` and
    // `a.resource.img`.
    Sqrat::RootTable(vm_.vm()).SetValue(name.c_str(), table);
    tables_.push_back(table);
    EXPECT_EQ(p.Attach(table, false), S_OK);
    EXPECT_EQ(p.BeginStage(0), S_OK);
    // This walks the staged working copy's resources, not the loaded act's. "img" gets the
    // red/blue texture. "rt" becomes the player's target, which is where At reads pixels from.
    for (auto& r : p.GetWorkingData()->resources) {
      if (r->stName == "img") std::static_pointer_cast<Act::ImageResource>(r)->texture = Halves();
      if (r->stName == "rt") p.SetRenderTarget(std::static_pointer_cast<Act::RenderTarget>(r));
    }
    return p;
  }
  void Run(const std::string& code) {
    Act::SqratEx::LocalScript script(vm_.vm());
    script.CompileString(code, "test");
    script.Run(Sqrat::RootTable(vm_.vm()));
  }
  // 32 x 32: the left half red, the right half blue.
  Act::TextureHandle Halves() {
    ResourceHandle t = act_->CreateTexture(32, 32, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
    std::uint32_t pitch = 0;
    {
      // The lock lives only in this block, so the texture is unlocked before it is wrapped and
      // handed out.
      auto bits = act_->LockTexture(t, 0, nullptr, 0, &pitch);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const std::uint32_t c = x < 16 ? kRed : kBlue;
          // Rows are pitch bytes apart and each pixel is 4 bytes. For example, (16, 1) starts at
          // pitch + 64, the first blue pixel of row 1.
          std::memcpy(bits.get() + size_t(y) * pitch + size_t(x) * 4, &c, 4);
        }
    }
    return Act::TextureHandle::Over(t);
  }
  // Pass update = false to render a frame without advancing the player, for example to see what
  // survives a frame with no Update.
  void Frame(Player& p, bool update = true) {
    if (update) p.Update();
    p.PrepareRender();
    ASSERT_EQ(act_->BeginScene(), S_OK);
    p.Render(0, 0);
    act_->EndScene();
  }
  std::vector<std::uint32_t> Read(const ResourceHandle& target, std::uint32_t* width) {
    const std::uint32_t w = target.Texture()->Width(0), h = target.Texture()->Height(0);
    *width = w;
    return ReadTarget(target, w, h);
  }
  // Pixel (x, y) of the player's target.
  std::uint32_t At(Player& p, int x, int y) {
    std::uint32_t w = 0;
    const auto px = Read(p.GetRenderTarget()->CurrentTexture().Get(), &w);
    // Pixels are row-major. In the 160-wide target, (25, 35) is index 35 * 160 + 25 = 5625.
    return px[size_t(y) * w + size_t(x)];
  }

  ActTest::ScriptVM vm_;
  std::vector<std::unique_ptr<ActTest::LoadedAct>> acts_;
  std::vector<std::unique_ptr<Player>> players_;
  std::vector<Sqrat::Table> tables_;
};

// The blit covers x 10..25 and y 20..35, and source columns 0..15 are all red. The fill covers x
// 20..27 and y 30..37. So (25, 35) lies in both, (26, 36) lies only in the fill, and (9, 20) and
// (26, 20) lie just outside the blit.
TEST_F(PlayerPixelTest, QueuedBlitsShowUntilTheUpdateAfterNextAboveOrBelowTheLayout) {
  Player& p = Stage("a");
  Run("a.pl.BitBlt(10, 20, 16, 16, a.resource.img, 0, 0, 0, 1);");
  for (bool update : {true, false}) {
    Frame(p, update);
    EXPECT_EQ(At(p, 10, 20), kRed);
    EXPECT_EQ(At(p, 25, 35), kRed);  // order 0: over the layout
    EXPECT_EQ(At(p, 26, 36), kGreen);
    EXPECT_EQ(At(p, 9, 20), kBlack);
    EXPECT_EQ(At(p, 25, 20), kRed);
    EXPECT_EQ(At(p, 26, 20), kBlack);
  }
  Frame(p);
  EXPECT_EQ(At(p, 10, 20), kBlack);  // the update after next replaced it

  // Below the layout with a negative order, over it with order 0.
  Run("a.pl.SetBltOrder(-1); a.pl.BitBlt(10, 20, 16, 16, a.resource.img, 0, 0, 0, 1);");
  // (21, 31) lies in both the blit and the fill, so green here means the fill was drawn over the
  // order -1 blit.
  Frame(p);
  EXPECT_EQ(At(p, 21, 31), kGreen);
  Run("a.pl.SetBltOrder(0); a.pl.BitBlt(10, 20, 16, 16, a.resource.img, 0, 0, 0, 1);");
  Frame(p);
  EXPECT_EQ(At(p, 21, 31), kRed);
}

TEST_F(PlayerPixelTest, StretchBltScalesBySizesOverSource) {
  Player& p = Stage("a");
  // The box is hidden so that only the blit shows. The scale is 128 / 32 = 4 across and 64 / 32 =
  // 2 down. Red source column 15 lands on x 60..63, blue column 16 starts at x 64, and source row
  // 31 lands on y 62..63.
  Run("a.box.visible = false; a.pl.StretchBlt(0, 0, 128, 64, a.resource.img, 0, 0, 32, 32);");
  Frame(p);
  EXPECT_EQ(At(p, 0, 0), kRed);
  EXPECT_EQ(At(p, 63, 63), kRed);
  EXPECT_EQ(At(p, 64, 0), kBlue);
  EXPECT_EQ(At(p, 127, 63), kBlue);
  EXPECT_EQ(At(p, 128, 10), kBlack);
  EXPECT_EQ(At(p, 10, 64), kBlack);
}

TEST_F(PlayerPixelTest, AnActInATargetIsClearedDrawnAtItsOffsetAndBlittedByAnother) {
  Player& a = Stage("a");
  Player& b = Stage("b");
  Run("a.pl.offsetX = 5; a.pl.offsetY = 6; b.box.visible = false;");
  // The canvas colour: a blue-grey.
  a.GetWorkingData()->canvasB = 128;
  Frame(a);
  EXPECT_EQ(At(a, 0, 0), 0xFF000080u);
  EXPECT_EQ(At(a, 25, 36), kGreen);  // (20, 30) + offset
  EXPECT_EQ(At(a, 24, 35), 0xFF000080u);
  // Source (20, 31) maps to destination (0, 0), so a's green at (25, 36) shows at b's (5, 5) and
  // a's canvas at (4, 5). x = 20 lies beyond the 16-wide blit, so that pixel is b's own black
  // canvas.
  Run("b.pl.BitBlt(0, 0, 16, 16, a.resource.rt, 20, 31, 0, 1);");
  Frame(b);
  EXPECT_EQ(At(b, 5, 5), kGreen);
  EXPECT_EQ(At(b, 4, 5), 0xFF000080u);
  EXPECT_EQ(At(b, 20, 5), kBlack);
}

TEST_F(PlayerPixelTest, ALayerSnapshotComesBackAfterDeviceLossThroughEverySpriteSharingItsCell) {
  Player& p = Stage("a");
  auto* fill = static_cast<ActTest::FillLayout*>(p.GetLayer(0)->keyFrames[0]->layout.get());
  fill->textArea = true;
  fill->width = 12;
  fill->height = 6;
  Run("::snap <- a.pl.CreateLayerSnap(a.box);");
  std::shared_ptr<Act::RenderTarget> snap;
  for (auto& r : p.GetWorkingData()->resources)
    if (auto t = std::dynamic_pointer_cast<Act::RenderTarget>(r); t && t->image_width == 12) snap = t;
  ASSERT_TRUE(snap);
  std::uint32_t w = 0;
  EXPECT_EQ(Read(snap->CurrentTexture().Get(), &w)[0], kGreen);
  Act::Sprite sprite;
  ASSERT_TRUE(sprite.SetTexture(snap->CurrentTexture(), 0, 0, 12, 6));
  sprite.Transform(0, 0, 0);

  testing::internal::CaptureStdout();
  // A device reset stands for device loss. Its console output is captured and thrown away.
  ASSERT_TRUE(graphics_->Reset());
  testing::internal::GetCapturedStdout();
  // 5 * 12 + 11 is the snapshot's bottom-right pixel (11, 5). It is still green after the reset.
  EXPECT_EQ(Read(snap->CurrentTexture().Get(), &w)[5 * 12 + 11], kGreen);

  ResourceHandle target = act_->CreateTexture(16, 16, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  act_->SetDepth(false, false);
  act_->SetRenderState(RS_CULLMODE, CULL_NONE);
  // The 12 x 6 sprite, set up before the reset, is drawn at (2, 3) and covers x 2..13, y 3..8. So
  // (13, 8) is its last pixel and (14, 9) is cleared black.
  sprite.Render(2, 3, 0);
  act_->SetRenderTarget({}, 0);
  const auto px = Read(target, &w);
  EXPECT_EQ(px[3 * 16 + 2], kGreen);
  EXPECT_EQ(px[8 * 16 + 13], kGreen);
  EXPECT_EQ(px[9 * 16 + 14], kBlack);
}

}  // namespace
