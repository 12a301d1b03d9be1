// Pixel tests of the graphics context on OpenGL (Mesa's software renderer headless).
#include "platform/graphics/device/Graphics.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace QV4 {
namespace {

using namespace host::gpu;

// Fixture for tests that really render and then read the pixels back. Open must run at the start
// of each test before any member is used, and TearDown releases everything in the reverse order.
class ContextPixelTest : public ::testing::Test {
 protected:
  // SDL video is started only if it is not already running, so several tests in one process share
  // it. The hidden window has the back buffer's size, and the graphics system is initialised on
  // it.
  void Open(uint32_t width, uint32_t height) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, int(width), int(height), SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    graphics_ = CreateGraphics();
    ASSERT_TRUE(graphics_->Initialize(window_, width, height, false));
    context_ = graphics_->GetContext();
    device9_ = graphics_->GetDevice()->GetDevice9();
  }
  // The context and device are dropped before the graphics system that made them, and the window
  // goes only after all three. window_ stays null if Open never made one.
  void TearDown() override {
    context_.reset();
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
  }
  std::vector<uint8_t> Read(const std::shared_ptr<Surface>& s, uint32_t* w) {
    std::vector<uint8_t> px;
    EXPECT_EQ(device9_->GetRenderTargetData(s, &px, w, nullptr), kOk);
    return px;
  }
  // Each pixel is four bytes, and rows are w pixels with no padding. The bytes are joined low byte
  // first: at w = 4, pixel (1,1) starts at byte (1*4+1)*4 = 20, and bytes 00 80 FF 80 give
  // 0x80FF8000.
  static uint32_t At(const std::vector<uint8_t>& px, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* p = px.data() + (size_t(y) * w + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  SDL_Window* window_ = nullptr;
  std::shared_ptr<Graphics> graphics_;
  std::shared_ptr<IGraphicsContext> context_;
  std::shared_ptr<Device> device9_;
};

TEST_F(ContextPixelTest, BlendKindsOnKnownColours) {
  Open(8, 8);
  auto target = graphics_->CreateRenderTarget(4, 4, FMT_A8R8G8B8);
  ASSERT_FALSE(IsNullTexture(target));
  context_->SetRenderTarget(0, target.resource);
  context_->SetZTest(false);
  context_->SetAlphaBlend(true);
  // Untextured draws take alpha from the (absent, hence white) texture unless the
  // stage says otherwise, as Direct3D's defaults do; callers modulate.
  device9_->SetTextureStageState(0, TSS_ALPHAOP, TOP_MODULATE);
  // Destination A255 R128 G64 B255; source A128 R255 G128 B0.
  struct Case {
    int kind;
    // Each expected value is traced with source alpha 128/255, about one half. Kind 1 gives red
    // 255·0.5 + 128·0.5 ≈ 0xC0. Kind 2 adds, so red 255·0.5 + 128 saturates at 0xFF. Kind 3
    // subtracts source from destination, so red is 128 − 128 = 0 and alpha 255 − 64 = 0xBF. Kind 4
    // multiplies, so green is 64·128/255 ≈ 0x20.
    uint32_t expect;
  } cases[] = {
      {0, 0x80FF8000}, {1, 0xBFC0607F}, {2, 0xFFFF80FF}, {3, 0xBF0000FF}, {4, 0x80802000},
  };
  for (const auto& c : cases) {
    context_->Clear(0xFF8040FF);
    context_->SetBlend(c.kind);
    context_->DrawRect(0, 0, 4, 4, 0x80FF8000, true);
    uint32_t w;
    auto px = Read(device9_->GetRenderTarget(0), &w);
    uint32_t got = At(px, w, 1, 1);
    // Each of the four channels is compared on its own with a tolerance of 2, which allows for
    // rounding: 128/255 is not exactly a half.
    for (int s = 0; s < 32; s += 8)
      EXPECT_NEAR(int((got >> s) & 255), int((c.expect >> s) & 255), 2)
          << "kind " << c.kind << " got " << std::hex << got;
  }
  context_->SetRenderTarget(0, GetNullTexture());
  EXPECT_EQ(device9_->GetRenderTarget(0), device9_->GetBackBuffer());
}

TEST_F(ContextPixelTest, RectangleOutlineCoversExactlyItsBorder) {
  Open(10, 8);
  context_->Clear(0xFF000000);
  // Corners (2,2) and (7,5) are both lit, so the third and fourth arguments are the far corner,
  // inclusive, and not a width and height.
  context_->DrawRect(2, 2, 7, 5, 0xFFFFFFFF, false);
  uint32_t w;
  auto px = Read(device9_->GetBackBuffer(), &w);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 10; ++x) {
      bool inside = x >= 2 && x <= 7 && y >= 2 && y <= 5;
      bool border = inside && (x == 2 || x == 7 || y == 2 || y == 5);
      // The lower-left corner ends one line and starts the next exactly on a pixel
      // centre; whether it is lit is the rasteriser's tie rule.
      if (x == 2 && y == 5) continue;
      EXPECT_EQ(At(px, w, x, y), border ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }
}

// The quad spans 2x2 units from the origin, and the world matrix moves it by (3,2). The expected
// pixels show that the default view-projection maps one unit to one pixel from the top-left, so
// texel (0,0) lands on pixel (3,2).
TEST_F(ContextPixelTest, MeshEffectPlacesBySpriteWorldThenViewProjection) {
  Open(8, 6);
  auto texture = graphics_->CreateTexture(2, 2, FMT_A8R8G8B8);
  LockedRect lr;
  ASSERT_EQ(texture.Texture()->LockRect(0, &lr), kOk);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Rows are copied one at a time at the lock's pitch, which may be more than the 8 bytes of two
  // texels.
  for (int y = 0; y < 2; ++y) std::memcpy(lr.bits + y * lr.pitch, texels + 2 * y, 8);
  texture.Texture()->UnlockRect(0);
  // A sprite's vertex buffer: position and uv, one quad as a strip.
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{0, 0, 0, 0, 0}, {2, 0, 0, 1, 0}, {0, 2, 0, 0, 1}, {2, 2, 0, 1, 1}};
  auto vb = graphics_->CreateVertexBuffer(sizeof quad);
  void* p;
  ASSERT_EQ(vb->object->Lock(0, 0, &p), kOk);
  std::memcpy(p, quad, sizeof quad);
  vb->object->Unlock();

  auto effect = context_->GetEffect();
  auto& builtin = *effect->builtin;
  Matrix world;
  world(3, 0) = 3;
  world(3, 1) = 2;
  context_->Clear(0xFF000000);
  context_->SetCullMode(CULL_NONE);
  // Point filtering keeps each texel one solid colour, with no mixing into its neighbours.
  context_->SetFilter(TEXF_POINT);
  uint32_t passes;
  effect->effect->Begin(&passes, host::gpu::Effect::kDoNotSaveState);
  effect->effect->BeginPass(kPassGeneralTex1);
  builtin.effect->SetMatrix(builtin.world, world);
  builtin.effect->SetVector(builtin.colorDiffuse0, {1, 1, 1, 1});
  builtin.effect->SetTexture(builtin.textureDiffuse0, texture.Texture());
  effect->effect->CommitChanges();
  context_->SetInputLayout(context_->GetDefaultInputLayout(0));
  context_->SetVertexBuffer(0, vb, sizeof(V));
  context_->DrawPrimitive(PT_TRIANGLESTRIP, 0, 2);
  effect->effect->EndPass();
  effect->effect->End();
  uint32_t w;
  auto px = Read(device9_->GetBackBuffer(), &w);
  EXPECT_EQ(At(px, w, 3, 2), 0xFFFF0000u);
  EXPECT_EQ(At(px, w, 4, 2), 0xFF00FF00u);
  EXPECT_EQ(At(px, w, 3, 3), 0xFF0000FFu);
  EXPECT_EQ(At(px, w, 4, 3), 0xFFFFFFFFu);
  EXPECT_EQ(At(px, w, 2, 2), 0xFF000000u);
  EXPECT_EQ(At(px, w, 5, 3), 0xFF000000u);
  EXPECT_EQ(At(px, w, 3, 4), 0xFF000000u);
}

// A device created with zero width and height takes its back buffer size from the window, 320x200
// here. The host sets no queryDisplay; creation still succeeds, and the screen size then reads
// zero.
TEST(DeviceWindowTest, ZeroSizeTakesTheWindowsClientArea) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr);
  {
    DeviceHost host;
    host.backend = BackendKind::Recording;
    auto device = std::make_shared<D3D9Device>(host);
    ASSERT_TRUE(device->Create(window, 0, 0, true));
    // Both start at 1, so a getter that wrote nothing would fail the checks.
    uint32_t w = 1, h = 1;
    device->GetBackBufferSize(&w, &h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 200u);
    device->GetScreenSize(&w, &h);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(h, 0u);
  }
  SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace QV4
