#pragma once
// A hidden SDL window with an OpenGL device on it, for pixel tests.
#include "platform/host/gpu/Device.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace host::gpu::testing {

class GlDeviceTest : public ::testing::Test {
 protected:
  void Open(uint32_t width, uint32_t height, uint32_t windowW = 0, uint32_t windowH = 0) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, int(windowW ? windowW : width), int(windowH ? windowH : height),
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    DeviceOptions o;
    o.window = window_;
    o.params.backBufferWidth = width;
    o.params.backBufferHeight = height;
    o.params.backBufferFormat = FMT_X8R8G8B8;
    o.params.enableAutoDepthStencil = true;
    o.params.autoDepthStencilFormat = FMT_D24S8;
    o.params.windowed = true;
    o.params.presentationInterval = kPresentIntervalImmediate;
    std::string error;
    device_ = Device::Create(o, &error);
    ASSERT_NE(device_, nullptr) << error;
  }
  void TearDown() override {
    device_.reset();
    if (window_) SDL_DestroyWindow(window_);
    // The video subsystem stays up: quitting it unloads the GL driver, whose
    // own allocations would then show as leaks of unknown modules.
    SDL_QuitSubSystem(0);
  }
  // A8R8G8B8 value of one pixel of a surface read back.
  static uint32_t Pixel(const std::vector<uint8_t>& px, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = px.data() + (size_t(y) * width + x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  std::vector<uint8_t> ReadBack(const std::shared_ptr<Surface>& s, uint32_t* w = nullptr) {
    std::vector<uint8_t> px;
    uint32_t width = 0, height = 0;
    EXPECT_EQ(device_->GetRenderTargetData(s, &px, &width, &height), kOk);
    if (w) *w = width;
    return px;
  }

  SDL_Window* window_ = nullptr;
  std::shared_ptr<Device> device_;
};

// Pre-transformed, coloured vertex (x, y, z, rhw, ARGB).
struct ColorVertex {
  float x, y, z, rhw;
  uint32_t color;
};
// Pre-transformed, textured vertex.
struct TexVertex {
  float x, y, z, rhw;
  float u, v;
};

}  // namespace host::gpu::testing
