// Nested acts on Mesa's software renderer: the nested act's pixels where the outer act's script
// blits the resource, and where an act layout draws the nested player.

#include <gtest/gtest.h>

#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/registry/LayoutClasses.h"
#include "script/sqrat/LocalScript.h"
#include "tests/act/document/DrawingTestSupport.h"
#include "tests/act/layouts/nested/NestedActs.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"

namespace {

using namespace host::gpu;
using Act::ResourceHandle;
using Act::S_OK;

constexpr std::uint32_t kBlack = 0xFF000000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;

// Canvas blue, a green 8 x 8 fill at (20, 30).
const char* kInner = R"(act stName=inner screenWidth=64 screenHeight=48 canvasA=255 canvasR=0 canvasG=0 canvasB=255
layer layerID=1 stName=box resourceID=1
key beginFrame=0 activeLength=1000 layerX=20 layerY=30 resourceID=1
layout FillLayout width=8 height=8 color=-16711936
resource RenderTarget resourceID=1 stName=rt image_width=8 image_height=8
)";

// Drawn into its own 160 x 96 target, canvas black; layer "show" at (100, 50) shows the
// nested act through an act layout.
std::string Outer(const std::string& inner, bool withLayout) {
  std::string text =
      "act stName=outer canvasA=255 canvasR=0 canvasG=0 canvasB=0\n"
      "resource ActFileResource resourceID=1 stName=nest\n"
      "descriptor stFilePath=\"" +
      inner +
      "\" stFileExt=act\n"
      "resource RenderTarget resourceID=2 stName=rt image_width=160 image_height=96\n";
  if (withLayout)
    text +=
        "layer layerID=1 stName=show resourceID=1\n"
        "key beginFrame=0 activeLength=1000 resourceID=1 layerX=100 layerY=50\n"
        "layout ActLayout\n";
  return text;
}

class NestedActPixelTest : public Act::test::ActPixelFixture {
 protected:
  void SetUp() override {
    ActTest::RegisterDrawingTestClasses();
    Act::RegisterLayoutClasses();
    ASSERT_NO_FATAL_FAILURE(OpenDevice());
    UseFlatStates();
  }
  void TearDown() override {
    acts_.reset();
    CloseDevice();
  }

  // The outer act staged and drawn into its "rt" target.
  Act::Player& Stage(bool withLayout) {
    Act::Player& p = acts_->Stage(acts_->Load(acts_->Write("outer", Outer(acts_->Write("inner", kInner), withLayout))));
    p.SetRenderTarget(ActTest::NestedActs::Resource<Act::RenderTarget>(p, "rt"));
    return p;
  }
  void Run(const std::string& code) {
    Act::SqratEx::LocalScript script(acts_->vm.vm());
    script.CompileString(code, "test");
    script.Run(Sqrat::RootTable(acts_->vm.vm()));
  }
  void Frame(Act::Player& p) {
    p.Update();
    p.PrepareRender();
    ASSERT_EQ(act_->BeginScene(), S_OK);
    p.Render(0, 0);
    act_->EndScene();
  }
  std::uint32_t At(const Act::TextureHandle& texture, int x, int y) {
    const ResourceHandle target = texture.Get();
    const std::uint32_t w = target.Texture()->Width(0), h = target.Texture()->Height(0);
    return ReadTarget(target, w, h)[size_t(y) * w + size_t(x)];
  }
  std::uint32_t At(Act::Player& p, int x, int y) { return At(p.GetRenderTarget()->CurrentTexture(), x, y); }

  std::unique_ptr<ActTest::NestedActs> acts_ = std::make_unique<ActTest::NestedActs>();
};

TEST_F(NestedActPixelTest, TheNestedActShowsWhereTheOuterScriptBlitsTheResource) {
  Act::Player& p = Stage(false);
  auto nest = ActTest::NestedActs::Resource<Act::ActFileResource>(p, "nest");
  ASSERT_TRUE(nest && nest->GetPlayer());
  Run("outer.pl.BitBlt(40, 10, 32, 32, outer.resource.nest, 16, 26, 0, 1);");
  Frame(p);
  // The nested target: its canvas and its fill.
  EXPECT_EQ(At(nest->CurrentTexture(), 0, 0), kBlue);
  EXPECT_EQ(At(nest->CurrentTexture(), 20, 30), kGreen);
  // Blitted from (16, 26): the fill lands at (44, 14) .. (51, 21).
  EXPECT_EQ(At(p, 40, 10), kBlue);
  EXPECT_EQ(At(p, 44, 14), kGreen);
  EXPECT_EQ(At(p, 51, 21), kGreen);
  EXPECT_EQ(At(p, 52, 22), kBlue);
  EXPECT_EQ(At(p, 39, 10), kBlack);
  EXPECT_EQ(At(p, 72, 10), kBlack);
}

TEST_F(NestedActPixelTest, AnActLayoutDrawsTheNestedActIntoTheOuterTargetAtItsLayer) {
  Act::Player& p = Stage(true);
  Frame(p);
  // The fill at (100, 50) + (20, 30); no nested canvas around it.
  EXPECT_EQ(At(p, 120, 80), kGreen);
  EXPECT_EQ(At(p, 127, 87), kGreen);
  EXPECT_EQ(At(p, 128, 88), kBlack);
  EXPECT_EQ(At(p, 119, 79), kBlack);
  EXPECT_EQ(At(p, 100, 50), kBlack);
  // The nested act still drew its own target.
  auto nest = ActTest::NestedActs::Resource<Act::ActFileResource>(p, "nest");
  EXPECT_EQ(At(nest->CurrentTexture(), 20, 30), kGreen);
  EXPECT_EQ(At(nest->CurrentTexture(), 0, 0), kBlue);
}

}  // namespace
