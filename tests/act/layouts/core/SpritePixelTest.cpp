// A sprite on Mesa's software renderer: point-sampled, every texel of the cut
// lands on its own pixel, unrotated and turned a quarter turn.
#include "act/layouts/core/Sprite.h"
#include "tests/act/layouts/common/PixelFixture.h"

#include <gtest/gtest.h>

namespace Act {
namespace {

class SpritePixelTest : public test::PixelFixture {
 protected:
  void SetUp() override {
    PixelFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(texture.HasTexture());
    UseFlatStates();
  }

  std::vector<std::uint32_t> DrawAndRead(Sprite& sprite) {
    return PixelFixture::DrawAndRead([&] { sprite.Render(10, 20, 0); });
  }

  // Compares the whole target with where(x, y): the texel expected there, or
  // (-1, -1) for background.
  template <class Where>
  void ExpectPixels(const std::vector<std::uint32_t>& px, Where where) {
    int wrong = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const auto [tx, ty] = where(x, y);
        const std::uint32_t expect = tx < 0 ? kBlack : Texel(tx, ty);
        if (px[std::size_t(y) * kSize + x] != expect && ++wrong <= 5)
          ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << px[std::size_t(y) * kSize + x]
                        << ", expected " << expect;
      }
    EXPECT_EQ(wrong, 0);
  }
};

TEST_F(SpritePixelTest, EachTexelOfTheCutLandsOnItsPixel) {
  Sprite sprite;
  ASSERT_TRUE(sprite.SetTexture(texture, 64, 32, 32, 16));
  sprite.Transform(0, 0, 0);
  auto px = DrawAndRead(sprite);
  EXPECT_EQ(px[20 * kSize + 10], Texel(64, 32));
  EXPECT_EQ(px[35 * kSize + 41], Texel(95, 47));
  ExpectPixels(px, [](int x, int y) {
    const bool inside = x >= 10 && x < 42 && y >= 20 && y < 36;
    return inside ? std::pair{64 + x - 10, 32 + y - 20} : std::pair{-1, -1};
  });
}

TEST_F(SpritePixelTest, RollOfNinetyAboutTheCentreTurnsItClockwise) {
  Sprite sprite;
  ASSERT_TRUE(sprite.SetTexture(texture, 64, 32, 32, 16));
  sprite.Rotate(0, 0, 90, 16, 8, 0);
  sprite.Transform(0, 0, 0);
  auto px = DrawAndRead(sprite);
  // Texel (a, b) of the cut goes to pixel (33 - b, 12 + a): the top-left corner
  // ends at the top right.
  EXPECT_EQ(px[12 * kSize + 33], Texel(64, 32));
  EXPECT_EQ(px[43 * kSize + 18], Texel(95, 47));
  ExpectPixels(px, [](int x, int y) {
    const bool inside = x >= 18 && x < 34 && y >= 12 && y < 44;
    return inside ? std::pair{64 + (y - 12), 32 + (33 - x)} : std::pair{-1, -1};
  });
}

}  // namespace
}  // namespace Act
