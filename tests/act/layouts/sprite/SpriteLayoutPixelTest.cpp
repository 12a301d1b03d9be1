// A sprite layer drawn on Mesa's software renderer: the cut of an image at the layer's world
// position, and a render target shown like any image.
#include <gtest/gtest.h>

#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/document/RenderTarget.h"
#include "act/layouts/sprite/SpriteLayout.h"
#include "tests/act/layouts/common/PixelFixture.h"

namespace Act {
namespace {

// Every test's layout sits on a layer of the fixture's device, so the pixels read back are what
// this sprite drew.
class SpriteLayoutPixelTest : public test::PixelFixture {
 protected:
  // Each test gets a fresh root layer; its layout is made later, in Show, once a resource is
  // attached.
  void SetUp() override {
    PixelFixture::SetUp();
    layer = Layer::Create();
  }
  void TearDown() override {
    // The layout goes first so nothing still points at the layer while it is detached and
    // released.
    layout.reset();
    layer->DetachSelf();
    layer.reset();  // and its resource with its texture, before the device goes
    PixelFixture::TearDown();
  }
  template <class T>
  std::shared_ptr<T> Show(T* resource) {
    // The resource's self-reference becomes the returned shared pointer before its self link is
    // dropped, so the test and the layer hold it; the layout is made after the association, so
    // SetLayer already sees the resource.
    std::shared_ptr<T> held = std::static_pointer_cast<T>(resource->SelfRef());
    resource->DetachSelf();
    layer->AssociateResource(held);
    layout = std::make_shared<SpriteLayout>();
    layout->SetLayer(layer);
    return held;
  }

  std::shared_ptr<Layer> layer;
  std::shared_ptr<SpriteLayout> layout;
};

TEST_F(SpriteLayoutPixelTest, ImageCutLandsAtTheWorldPositionPlusRenderOffset) {
  auto image = Show(new ImageResource);
  image->texture = texture;
  image->src_x = 64;
  image->src_y = 32;
  image->src_width = 32;
  image->src_height = 16;
  // World position (6, 15) plus Render's (4, 5) puts the cut's top-left corner at (10, 20).
  layer->dst_x = 6;
  layer->dst_y = 15;
  ASSERT_EQ(layout->Update(), S_OK);
  const auto px = DrawAndRead([&] { EXPECT_EQ(layout->Render(4, 5), S_OK); });
  int wrong = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      // The 32 x 16 cut covers x 10 to 41 and y 20 to 35; each pixel there should be the texel at
      // the same offset from (64, 32), and every other pixel black.
      const bool inside = x >= 10 && x < 42 && y >= 20 && y < 36;
      const std::uint32_t expect = inside ? Texel(64 + x - 10, 32 + y - 20) : kBlack;
      // Only the first five mismatches are reported, but all of them are counted.
      if (At(px, x, y) != expect && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << At(px, x, y) << ", expected " << expect;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(SpriteLayoutPixelTest, RenderTargetShowsLikeAnImage) {
  auto target = Show(new RenderTarget);
  ASSERT_TRUE(target->CreateBuffer(16, 8, 21));
  // The clear below paints the target's current texture, which the sprite then draws as its image.
  const ResourceHandle buffer = target->CurrentTexture().Get();
  ASSERT_FALSE(buffer.IsEmpty());
  Act().SetRenderTarget(buffer, 0);
  Act().Clear(0, nullptr, host::gpu::CLEAR_TARGET, 0xFF20C040, 1, 0);
  Act().SetRenderTarget({}, 0);
  target->src_width = 16;
  target->src_height = 8;
  layer->dst_x = 30;
  layer->dst_y = 40;
  layout->alpha = 1;
  ASSERT_EQ(layout->Update(), S_OK);
  const auto px = DrawAndRead([&] { EXPECT_EQ(layout->Render(0, 0), S_OK); });
  // The 16 x 8 image at (30, 40) fills x 30 to 45 and y 40 to 47; the last three checks sit one
  // pixel past each edge.
  EXPECT_EQ(At(px, 30, 40), 0xFF20C040u);
  EXPECT_EQ(At(px, 45, 47), 0xFF20C040u);
  EXPECT_EQ(At(px, 29, 40), kBlack);
  EXPECT_EQ(At(px, 46, 47), kBlack);
  EXPECT_EQ(At(px, 30, 48), kBlack);
}

}  // namespace
}  // namespace Act
