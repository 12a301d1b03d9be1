// Text plotted by a CreateLayerString layer reaches the screen through the player's own
// prepare and draw steps, on Mesa's software renderer.

#include <gtest/gtest.h>

#include "act/document/Player.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "act/layouts/text/StringLayout.h"
#include "tests/act/document/PlayerScriptFixture.h"
#include "tests/act/document/PlayerStandIns.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"
#include "tools/qvact/ActText.h"

namespace Act {
namespace {

using namespace host::gpu;

constexpr std::uint32_t kWidth = 96, kHeight = 48;
constexpr std::uint32_t kGrey = 0xFF808080u;

class PlayerTextPixel : public test::ActPixelFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    qvact::RegisterActClasses();
  }
  void TearDown() override { CloseDevice(); }

  // The player's update, prepare and draw into a grey target; its pixels.
  std::vector<std::uint32_t> Frame(Player& player) {
    ResourceHandle target = act_->CreateTexture(kWidth, kHeight, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    EXPECT_FALSE(target.IsEmpty());
    player.Update();
    player.PrepareRender();
    act_->SetRenderTarget(target, 0);
    act_->Clear(0, nullptr, CLEAR_TARGET, kGrey, 1.0f, 0);
    EXPECT_EQ(act_->BeginScene(), S_OK);
    EXPECT_EQ(player.Render(0, 0), S_OK);
    act_->EndScene();
    act_->SetRenderTarget(ResourceHandle(), 0);
    return ReadTarget(target, kWidth, kHeight);
  }
};

// Inked pixels in columns [x0, x1) and rows [y0, y1): black ones (the default colour), red
// ones, and any other change of the grey background.
struct Ink {
  int black = 0, red = 0, other = 0;
};
Ink InkIn(const std::vector<std::uint32_t>& px, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
          std::uint32_t y1) {
  Ink ink;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::uint32_t c = px[size_t(y) * kWidth + x];
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (r < 32 && g < 32 && b < 32)
        ++ink.black;
      else if (r > 160 && g < 48 && b < 48)
        ++ink.red;
      else if ((c | 0xFF000000u) != kGrey)
        ++ink.other;
    }
  return ink;
}

TEST_F(PlayerTextPixel, TaggedJapaneseTextIsDrawnByThePlayer) {
  ActTest::LoadedAct act("act stName=main\n");
  ActTest::ScriptVM vm;
  {
    Player player(act.controller.get());
    Sqrat::Table table(vm.vm());
    ASSERT_TRUE(ActTest::Staged(player, table));
    // 赤\c[255,0,0]字 in code page 932, through the instance CreateLayerString returns.
    ASSERT_TRUE(ActTest::ScriptRuns(vm.vm(), table,
                                    "local t = pl.CreateLayerString(\"t\", false);"
                                    "::same <- t == this.t;"
                                    "t.layout.fontHeight = 24;"
                                    "t.layout.PushBack(\"\\x90\\xD4\\\\c[255,0,0]\\x8E\\x9A\");"));
    bool same = false;
    Sqrat::RootTable(vm.vm()).GetValue("same", same);
    EXPECT_TRUE(same);

    const auto px = Frame(player);
    const Ink first = InkIn(px, 0, 24, 0, 24), second = InkIn(px, 24, 48, 0, 24);
    EXPECT_GT(first.black, 20);
    EXPECT_EQ(first.red, 0);
    EXPECT_GT(second.red, 20);
    EXPECT_EQ(second.black, 0);
    // Nothing outside the two 24-pixel cells.
    const Ink right = InkIn(px, 48, kWidth, 0, kHeight), below = InkIn(px, 0, 48, 24, kHeight);
    EXPECT_EQ(right.black + right.red + right.other, 0);
    EXPECT_EQ(below.black + below.red + below.other, 0);

    // Drawn again from the cache: the same pixels, nothing rasterised.
    auto* layout = dynamic_cast<StringLayout*>(player.GetActiveLayout(0));
    ASSERT_NE(layout, nullptr);
    const int packX = layout->Cache().Pages().front()->packX;
    EXPECT_EQ(Frame(player), px);
    EXPECT_EQ(layout->Cache().Pages().front()->packX, packX);
    player.EndStage();
  }
}

}  // namespace
}  // namespace Act
