// A chip map on Mesa's software renderer: an upright chip and a chip turned a quarter turn,
// each texel of their cuts on its own pixel, scrolled by the layer's position.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"

namespace Act {
namespace {

using namespace host::gpu;

constexpr std::uint32_t kBlack = 0xFF000000;
constexpr int kSize = 64;

// Every texel its own colour: red from x, green from y.
std::uint32_t Texel(int x, int y) { return 0xFF000040u | (std::uint32_t(x) << 16) | (std::uint32_t(y) << 8); }

class ChipMapPixels : public ::testing::Test {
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
    target_ = act_->CreateTexture(kSize, kSize, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    ASSERT_FALSE(target_.IsEmpty());

    auto table = std::make_shared<ChipData>();
    auto chip = [&](int id, int left, int top) {
      ChipInfo c;
      c.chipID = id;
      c.textureID = 4;
      c.left = static_cast<int16_t>(left);
      c.top = static_cast<int16_t>(top);
      c.width = 8;
      c.height = 4;
      table->Insert(std::move(c));
    };
    chip(1, 64, 32);
    chip(2, 100, 50);
    auto sheet = std::make_shared<TextureResourceInfo>();
    sheet->resourceID = 4;
    sheet->texture = TextureHandle::Over(texture);
    table->textures.push_back(sheet);
    table->loadFlags.assign(1, false);
    resource_ = new ChipResource;
    resource_->stChipFile = "map.chip";
    resource_->chipData = table;
    layer_ = Layer::Create();
    layer_->AssociateResource(resource_->SelfRef());
    resource_->DetachSelf();
  }
  void TearDown() override {
    layer_->DetachSelf();
    layer_.reset();
    *GetGraphicsRef() = previous_;
    target_ = {};
    act_.reset();
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }

  std::vector<std::uint32_t> DrawAndRead(Map2DLayout& map) {
    act_->SetRenderTarget(target_, 0);
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
    EXPECT_EQ(map.Update(), S_OK);
    EXPECT_EQ(map.Render(0, 0), S_OK);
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

  SDL_Window* window_ = nullptr;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<Device> device9_;
  std::unique_ptr<CActDX_QVCommon> act_;
  IGraphics* previous_ = nullptr;
  ResourceHandle target_;
  ChipResource* resource_ = nullptr;
  std::shared_ptr<Layer> layer_;
};

TEST_F(ChipMapPixels, UprightAndTurnedChipsLandOnTheirPixels) {
  Map2DLayout map;
  Map2DLayout::_ upright;
  upright.chipID = 1;
  upright.left = 2;
  upright.top = 3;
  Map2DLayout::_ turned;
  turned.chipID = 2;
  turned.left = 30;
  turned.top = 10;
  turned.rotation = 90;
  map.records = {upright, turned};
  layer_->dst_x = 1;  // the whole map moves with its layer
  ASSERT_EQ(map.SetLayer(layer_), S_OK);
  const auto px = DrawAndRead(map);
  int wrong = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t expect = kBlack;
      // Upright: texel (64 + a, 32 + b) at (3 + a, 3 + b).
      if (x >= 3 && x < 11 && y >= 3 && y < 7) expect = Texel(64 + x - 3, 32 + y - 3);
      // A quarter turn clockwise about the chip's centre (4, 2): texel (100 + a, 50 + b) at
      // (31 + 4 + 2 - 1 - b, 10 + 2 - 4 + a).
      if (x >= 33 && x < 37 && y >= 8 && y < 16) expect = Texel(100 + (y - 8), 50 + (36 - x));
      if (px[std::size_t(y) * kSize + x] != expect && ++wrong <= 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") is " << std::hex << px[std::size_t(y) * kSize + x]
                      << ", expected " << expect;
    }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Act
