#pragma once
// Base of the fixtures that draw through the act back end on Mesa's software renderer: a
// hidden window, the graphics system over it and CActDX_QVCommon over its device, published
// as the process-wide act graphics while open; render targets read back as ARGB pixels.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/device/Resources.h"

namespace Act::test {

// How ActPixelFixture::OpenDevice makes the device.
struct PixelDeviceOptions {
  int size = 64;  // the window and back buffer are size x size
  // Run before the graphics system is made and undone once it is: e.g.
  // QV4::InstallResourceFactory, so textures load from packages and the disk.
  void (*installFactory)() = nullptr;
  // The program's back end, which reads "user_map" textures straight from the disk.
  bool userMapTextures = false;
  // Made the process-wide act graphics while open.
  bool publish = true;
};

// A derived SetUp calls OpenDevice (under ASSERT_NO_FATAL_FAILURE, or checks
// HasFatalFailure) and its TearDown calls CloseDevice once whatever it made over the device
// is gone; the destructor closes what is still open. Single-threaded test use only.
class ActPixelFixture : public ::testing::Test {
 protected:
  ~ActPixelFixture() override { CloseDevice(); }

  void OpenDevice(const PixelDeviceOptions& options = {}) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    window_ = SDL_CreateWindow("test", 0, 0, options.size, options.size, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    if (options.installFactory) options.installFactory();
    graphics_ = QV4::CreateGraphics();
    const bool made = graphics_->Initialize(window_, options.size, options.size, false);
    if (options.installFactory) QV4::SetResourceFactoryMaker(nullptr);
    ASSERT_TRUE(made);
    device9_ = graphics_->GetDevice()->GetDevice9();
    if (options.userMapTextures)
      act_ = std::make_unique<CActDX_QVCommon_QV027>(device9_, graphics_.get());
    else
      act_ = std::make_unique<CActDX_QVCommon>(device9_, graphics_.get());
    if (options.publish) {
      previous_ = *GetGraphicsRef();
      *GetGraphicsRef() = act_.get();
      published_ = true;
    }
  }

  void CloseDevice() {
    if (published_) *GetGraphicsRef() = previous_;
    published_ = false;
    act_.reset();
    device9_.reset();
    graphics_.reset();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
  }

  // Depth off, no culling and point sampling at stage 0: each texel lands on its own pixel.
  void UseFlatStates() {
    using namespace host::gpu;
    act_->SetDepth(false, false);
    act_->SetRenderState(RS_CULLMODE, CULL_NONE);
    act_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_POINT);
    act_->SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);
  }

  // The top-left w x h pixels of a render target, row by row: copied to system memory with
  // GetRenderTargetData, then locked (all zero when the copy cannot be locked).
  std::vector<std::uint32_t> ReadTarget(const ResourceHandle& target, std::uint32_t w, std::uint32_t h) {
    using namespace host::gpu;
    ResourceHandle copy = act_->CreateTexture(w, h, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 1);
    EXPECT_EQ(act_->GetRenderTargetData(copy, target), S_OK);
    std::uint32_t pitch = 0;
    auto bits = act_->LockTexture(copy, 0, nullptr, LOCK_READONLY, &pitch);
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    if (bits)
      for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(&out[std::size_t(y) * w], bits.get() + std::size_t(y) * pitch, std::size_t(w) * 4);
    return out;
  }

  SDL_Window* window_ = nullptr;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<host::gpu::Device> device9_;
  std::unique_ptr<CActDX_QVCommon> act_;

 private:
  IGraphics* previous_ = nullptr;
  bool published_ = false;
};

}  // namespace Act::test
