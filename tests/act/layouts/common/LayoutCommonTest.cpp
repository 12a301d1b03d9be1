// The helpers every document-reading layout shares: the layer guard, image typing, alias
// clean-up and the hand-over from Update to Render.
#include "act/layouts/common/LayoutCommon.h"

#include <gtest/gtest.h>

#include "act/document/IFSMeshResource.h"
#include "act/document/RenderTarget.h"
#include "tests/act/layouts/common/LayoutFixture.h"

namespace Act {
namespace {

using test::HeldResource;

// An expired weak pointer fails with E_FAIL, a hidden layer stops with S_OK so skipping it is not
// reported as a failure, and only a visible layer lets Proceed return true, with Get handing back
// that same layer.
TEST(LayerGuard, GoneFailsInvisibleSucceedsWithoutWork) {
  std::weak_ptr<Layer> weak;
  {
    LayerGuard guard(weak);
    EXPECT_FALSE(guard.Proceed());
    EXPECT_EQ(guard.Result(), E_FAIL);
  }
  std::shared_ptr<Layer> layer = Layer::Create();
  weak = layer;
  layer->visible = false;
  {
    LayerGuard guard(weak);
    EXPECT_FALSE(guard.Proceed());
    EXPECT_EQ(guard.Result(), S_OK);
  }
  layer->visible = true;
  {
    LayerGuard guard(weak);
    EXPECT_TRUE(guard.Proceed());
    EXPECT_EQ(guard.Get(), layer);
  }
  // The layer is detached at the end, as the fixture's TearDown does for its own layer.
  layer->DetachSelf();
}

// AsImage returns the same pointer for an ImageResource and for a RenderTarget, which is derived
// from it; a mesh or an empty pointer gives null.
TEST(ImageTyping, ImagesAndEveryKindDerivedFromThem) {
  test::RecordingActGraphics device;
  ASSERT_TRUE(device.Ok());
  auto image = HeldResource(new ImageResource);
  auto target = HeldResource(new RenderTarget);
  auto mesh = HeldResource(new IFSMeshResource);
  EXPECT_EQ(AsImage(image), image.get());
  EXPECT_EQ(AsImage(target), target.get());
  EXPECT_EQ(AsImage(mesh), nullptr);
  EXPECT_EQ(AsImage(std::shared_ptr<Resource>()), nullptr);

  image->texture = device.MakeTexture(4, 4);
  EXPECT_TRUE(ImageTexture(*image).SharesCellWith(image->texture));
  // For a render target, ImageTexture is checked against CurrentTexture after CreateBuffer, not
  // against the texture field used for the plain image.
  target->CreateBuffer(8, 8, 21);
  EXPECT_TRUE(ImageTexture(*target).SharesCellWith(target->CurrentTexture()));
  EXPECT_TRUE(ImageTexture(*target).HasTexture());
}

// ClearAliasesInto nulls only the alias pointers that fall inside the byte range [object, object +
// size) and leaves the others pointing where they were.
TEST(LayoutAliases, OnlyThoseIntoTheObjectAreCleared) {
  std::shared_ptr<Layer> layer = Layer::Create();
  SpriteFields mine, other;
  mine.PointAliases(*layer);
  // Only colorG points into other, so the first clear must drop it and keep alpha, which still
  // points into mine.
  layer->colorG = &other.colorG;
  ClearAliasesInto(*layer, &other, sizeof other - 1);  // colorB is past the range
  EXPECT_EQ(layer->colorG, nullptr);
  EXPECT_EQ(layer->alpha, &mine.alpha);
  ClearAliasesInto(*layer, &mine, sizeof mine);
  // The aliases are read through the AliasPtr base. After the full-size clear of mine, each one
  // listed is null, including colorB, which was outside the short range above.
  const AliasPtr& a = *layer;
  for (const void* p :
       {static_cast<const void*>(a.roll_x), static_cast<const void*>(a.cos_z), static_cast<const void*>(a.alpha),
        static_cast<const void*>(a.blend), static_cast<const void*>(a.colorR), static_cast<const void*>(a.colorB)})
    EXPECT_EQ(p, nullptr);
  layer->DetachSelf();
}

// Take hands Render its own shared_ptr. Publishing 2 afterwards leaves the 1 it holds alive and
// unchanged, and only the next Take sees 2. Take before any Publish gives null.
TEST(DrawHandOff, RenderKeepsTheStateItTookWhileUpdatePublishesTheNext) {
  DrawHandOff<int> handOff;
  EXPECT_EQ(handOff.Take(), nullptr);
  handOff.Publish(std::make_shared<const int>(1));
  std::shared_ptr<const int> drawing = handOff.Take();
  handOff.Publish(std::make_shared<const int>(2));
  EXPECT_EQ(*drawing, 1);
  EXPECT_EQ(*handOff.Take(), 2);
}

}  // namespace
}  // namespace Act
