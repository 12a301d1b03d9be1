// Texture handles: copies share one cell, so emptying or refilling it reaches
// every holder, sprites included, also while another thread reads it.
#include "act/layouts/core/Sprite.h"
#include "act/layouts/core/TextureHandle.h"
#include "tests/act/layouts/RecordingActGraphics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Act {
namespace {

using test::RecordingActGraphics;

// Create makes a bare managed texture resource, bypassing TextureHandle, so the tests can wrap or
// Put it themselves.
class TextureHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_.Ok()); }
  ResourceHandle Create(std::uint32_t w, std::uint32_t h) {
    return device_.Graphics().CreateTexture(w, h, host::gpu::FMT_A8R8G8B8, host::gpu::POOL_MANAGED, 0, 1);
  }
  RecordingActGraphics device_;
};

// Each default-constructed handle gets a distinct cell, so two empty handles do not share. Copying
// is what makes handles share a cell.
TEST_F(TextureHandleTest, EmptyHandlesHaveTheirOwnCell) {
  TextureHandle a, b;
  EXPECT_EQ(a.width, 0);
  EXPECT_EQ(a.height, 0);
  EXPECT_FALSE(a.HasTexture());
  EXPECT_TRUE(a.Get().IsEmpty());
  EXPECT_FALSE(a.SharesCellWith(b));
  TextureHandle copy = a;
  EXPECT_TRUE(copy.SharesCellWith(a));
}

// Over takes its size from the texture's top level (64x32), ignoring the 999 in the
// ResourceHandle. It keeps the texture alive after both ResourceHandles are dropped, and releases
// it only on Empty. An empty handle or a shader gives no texture.
TEST_F(TextureHandleTest, OverTakesTheTopLevelSizeAndItsOwnReference) {
  ResourceHandle texture = Create(64, 32);
  // The size the ResourceHandle reports is not what counts: the texture's top level is.
  ResourceHandle misreported = texture;
  misreported.width = 999;
  TextureHandle handle = TextureHandle::Over(misreported);
  EXPECT_EQ(handle.width, 64);
  EXPECT_EQ(handle.height, 32);
  EXPECT_EQ(handle.Get().Texture(), texture.Texture());

  std::weak_ptr<host::gpu::Texture> watch = texture.Texture();
  texture = {};
  misreported = {};
  EXPECT_FALSE(watch.expired());
  handle.Empty();
  EXPECT_TRUE(watch.expired());

  EXPECT_FALSE(TextureHandle::Over({}).HasTexture());
  ResourceHandle shader = device_.Graphics().CreatePixelShader("ps_2_0\nmov oC0, c0");
  ASSERT_TRUE(shader.Shader());
  EXPECT_FALSE(TextureHandle::Over(shader).HasTexture());
}

// Empty through the copy reaches the original and the sprite. Put through the original reaches the
// copy, and the sprite's next Render binds the fresh texture.
TEST_F(TextureHandleTest, EmptyAndPutReachEveryCopyAndSprite) {
  TextureHandle original = device_.MakeTexture(32, 32);
  TextureHandle copy = original;
  Sprite sprite;
  ASSERT_TRUE(sprite.SetTexture(copy, 0, 0, 32, 32));
  sprite.Transform(0, 0, 0);

  // Device loss empties the cell through any one holder.
  copy.Empty();
  EXPECT_FALSE(original.HasTexture());
  EXPECT_FALSE(sprite.Texture().HasTexture());

  // The reset puts a new texture in; everyone draws it.
  ResourceHandle fresh = Create(32, 32);
  original.Put(fresh);
  EXPECT_EQ(copy.Get().Texture(), fresh.Texture());
  device_.ClearLog();
  sprite.Render(0, 0, 0);
  auto draws = device_.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(RecordingActGraphics::BoundTexture(*draws[0]), fresh.Texture()->Id());
}

// The writer cycles through Put first, Put second and Empty 3000 times while this thread copies
// the handle. Every copy must hold null, first or second, never a mixed value.
TEST_F(TextureHandleTest, PutAndCopyOnTwoThreadsSeeWholeValues) {
  const ResourceHandle first = Create(8, 8), second = Create(16, 16);
  TextureHandle shared = TextureHandle::Over(first);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; ++i) {
      if (i % 3 == 0)
        shared.Put(first);
      else if (i % 3 == 1)
        shared.Put(second);
      else
        shared.Empty();
    }
    stop = true;
  });
  int seen = 0;
  // The seen == 0 test forces at least one read even if the writer finishes before the loop
  // starts.
  while (!stop || seen == 0) {
    TextureHandle copy = shared;
    const auto texture = copy.Get().Texture();
    ASSERT_TRUE(texture == nullptr || texture == first.Texture() || texture == second.Texture());
    ++seen;
  }
  writer.join();
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace Act
