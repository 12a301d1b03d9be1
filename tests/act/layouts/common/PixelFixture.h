#pragma once
// Layout drawing on Mesa's software renderer: a hidden window, the act back end published as
// the act graphics, a 64 x 64 render target to draw into and read back, and a 256 x 128
// texture whose every texel has its own colour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "act/layouts/core/TextureHandle.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"

namespace Act::test {

class PixelFixture : public ActPixelFixture {
 protected:
  static constexpr int kSize = 64;
  static constexpr std::uint32_t kBlack = 0xFF000000;
  // Red from x, green from y.
  static std::uint32_t Texel(int x, int y) { return 0xFF000040u | (std::uint32_t(x) << 16) | (std::uint32_t(y) << 8); }

  void SetUp() override {
    using namespace host::gpu;
    ASSERT_NO_FATAL_FAILURE(OpenDevice({.size = kSize}));
    act_->SetRenderState(RS_CULLMODE, CULL_NONE);
    texture = MakeTexture(256, 128, [](int x, int y) { return Texel(x, y); });
    target_ = act_->CreateTexture(kSize, kSize, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    ASSERT_FALSE(target_.IsEmpty());
  }
  void TearDown() override {
    texture = TextureHandle();
    target_ = {};
    CloseDevice();
  }

  TextureHandle MakeTexture(int w, int h, const std::function<std::uint32_t(int, int)>& colour) {
    using namespace host::gpu;
    ResourceHandle made = act_->CreateTexture(w, h, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
    std::uint32_t pitch = 0;
    {
      auto bits = act_->LockTexture(made, 0, nullptr, 0, &pitch);
      if (!bits) return {};
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const std::uint32_t c = colour(x, y);
          std::memcpy(bits.get() + std::size_t(y) * pitch + std::size_t(x) * 4, &c, 4);
        }
    }
    return TextureHandle::Over(made);
  }

  // Clears the target black, runs draw() into it and reads it back (row 0 on top).
  std::vector<std::uint32_t> DrawAndRead(const std::function<void()>& draw) {
    using namespace host::gpu;
    act_->SetRenderTarget(target_, 0);
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
    draw();
    std::vector<std::uint32_t> out = ReadTarget(target_, kSize, kSize);
    act_->SetRenderTarget({}, 0);
    return out;
  }
  static std::uint32_t At(const std::vector<std::uint32_t>& px, int x, int y) { return px[std::size_t(y) * kSize + x]; }

  CActDX_QVCommon& Act() { return *act_; }
  TextureHandle texture;

 private:
  ResourceHandle target_;
};

}  // namespace Act::test
