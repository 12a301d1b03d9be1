// A sprite on Mesa's software renderer: point-sampled, every texel of the cut
// lands on its own pixel, unrotated and turned a quarter turn.
#include "act/layouts/core/Sprite.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Act {
namespace {

using namespace host::gpu;

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr int kSize = 64;

// Every texel its own colour: red from x, green from y.
std::uint32_t Texel(int x, int y) { return 0xFF000040u | (std::uint32_t(x) << 16) | (std::uint32_t(y) << 8); }

class SpritePixelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, kSize, kSize, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    graphics_ = QV4::CreateGraphics();
    ASSERT_TRUE(graphics_->Initialize(window_, kSize, kSize, false));
    device9_ = graphics_->GetDevice()->GetDevice9();
    act_ = std::make_unique<CActDX_QVCommon>(device9_, graphics_.get());
    previous_ = *GetGraphicsRef();
    *GetGraphicsRef() = act_.get();
    act_->SetDepth(false, false);
    act_->SetRenderState(RS_CULLMODE, CULL_NONE);
    act_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_POINT);
    act_->SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);

    ResourceHandle texture = act_->CreateTexture(256, 128, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
    ASSERT_FALSE(texture.IsEmpty());
    std::uint32_t pitch = 0;
    {
      auto bits = act_->LockTexture(texture, 0, nullptr, 0, &pitch);
      ASSERT_TRUE(bits);
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256; ++x) {
          const std::uint32_t c = Texel(x, y);
          std::memcpy(bits.get() + std::size_t(y) * pitch + std::size_t(x) * 4, &c, 4);
        }
    }
    texture_ = TextureHandle::Over(texture);
    target_ = act_->CreateTexture(kSize, kSize, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    ASSERT_FALSE(target_.IsEmpty());
  }
  void TearDown() override {
    *GetGraphicsRef() = previous_;
    texture_ = TextureHandle();
    target_ = {};
    act_.reset();
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  std::vector<std::uint32_t> DrawAndRead(Sprite& sprite) {
    act_->SetRenderTarget(target_, 0);
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
    sprite.Render(10, 20, 0);
    ResourceHandle copy = act_->CreateTexture(kSize, kSize, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 1);
    EXPECT_EQ(act_->GetRenderTargetData(copy, target_), S_OK);
    act_->SetRenderTarget({}, 0);
    std::uint32_t pitch = 0;
    auto bits = act_->LockTexture(copy, 0, nullptr, LOCK_READONLY, &pitch);
    std::vector<std::uint32_t> out(std::size_t(kSize) * kSize);
    if (bits)
      for (int y = 0; y < kSize; ++y)
        std::memcpy(&out[std::size_t(y) * kSize], bits.get() + std::size_t(y) * pitch, kSize * 4);
    return out;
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

  SDL_Window* window_ = nullptr;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<Device> device9_;
  std::unique_ptr<CActDX_QVCommon> act_;
  IGraphics* previous_ = nullptr;
  TextureHandle texture_;
  ResourceHandle target_;
};

TEST_F(SpritePixelTest, EachTexelOfTheCutLandsOnItsPixel) {
  Sprite sprite;
  ASSERT_TRUE(sprite.SetTexture(texture_, 64, 32, 32, 16));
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
  ASSERT_TRUE(sprite.SetTexture(texture_, 64, 32, 32, 16));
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
