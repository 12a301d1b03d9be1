#pragma once
// Act::CActDX_QVCommon: the act drawing interfaces over the graphics device. It
// keeps the default render target and the back buffer ("swap chain") across
// device resets, loads textures through the graphics system and hands out
// textures, render targets and pixel shaders as ResourceHandles.
#include "platform/actgraphics/ActGraphics.h"
#include "platform/graphics/device/Resources.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>

namespace Act {

class CActDX_QVCommon : public IGraphics, public IGraphics3D, public IGraphicsShape, public IGraphicsShader {
 public:
  // `graphics` may be null: then LoadTexture gives empty handles and no restore
  // callbacks are registered (the caller keeps the kept surfaces current).
  CActDX_QVCommon(std::shared_ptr<host::gpu::Device> device, QV4::IGraphics* graphics);
  ~CActDX_QVCommon() override;
  CActDX_QVCommon(const CActDX_QVCommon&) = delete;
  CActDX_QVCommon& operator=(const CActDX_QVCommon&) = delete;

  // IGraphics
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t argb, float z,
                std::uint32_t stencil) override;
  HRESULT Present(const Rect* source, const Rect* dest, std::uint32_t window, const void* dirtyRegion,
                  std::uint32_t flags) override;
  HRESULT DrawPrimitiveUP(std::uint32_t type, std::uint32_t count, const void* vertices, std::uint32_t stride,
                          std::uint32_t fvf) override;
  void SetRenderTarget(const ResourceHandle& target, std::uint32_t index) override;
  std::shared_ptr<void> Lock() override;
  QV4::RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) override;
  HRESULT SetAlphaBlend(bool blend, bool alphaTest) override;
  HRESULT SetDepth(bool test, bool write) override;
  std::uint32_t SetRenderState(std::uint32_t state, std::uint32_t value) override;
  std::uint32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) override;
  std::uint32_t GetRenderState(std::uint32_t state) override;
  std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type) override;
  void SetBlend(int kind) override;
  void SetTexture(const ResourceHandle& texture, std::uint32_t stage) override;
  ResourceHandle CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format, std::uint32_t pool,
                               std::uint32_t usage, std::uint32_t levels) override;
  ResourceHandle LoadTexture(const char* path) override;
  Size GetRenderTargetSize() override;
  Size GetTextureSize(const ResourceHandle& texture) override;
  HRESULT GetRenderTargetData(const ResourceHandle& dest, const ResourceHandle& source) override;
  bool CopyBackBuffer(const ResourceHandle& dest) override;
  HRESULT UpdateTexture(const ResourceHandle& source, const ResourceHandle& dest) override;
  std::shared_ptr<std::uint8_t> LockTexture(const ResourceHandle& texture, std::uint32_t level, const Rect* rect,
                                            std::uint32_t flags, std::uint32_t* pitch) override;

  // IGraphics3D
  HRESULT SetProjection(const Matrix* m) override;
  HRESULT GetProjection(Matrix* m) override;
  HRESULT SetView(const Matrix* m) override;
  HRESULT GetView(Matrix* m) override;
  HRESULT SetWorld(const Matrix* m) override;
  HRESULT GetWorld(Matrix* m) override;

  // IGraphicsShape
  void DrawLine(float x1, float y1, float x2, float y2, std::uint32_t argb) override;
  void DrawRect(float x1, float y1, float x2, float y2, std::uint32_t argb) override;
  void FillRect(float x1, float y1, float x2, float y2, std::uint32_t argb) override;

  // IGraphicsShader
  HRESULT SetPixelShader(const ResourceHandle& shader) override;
  ResourceHandle CreatePixelShader(const char* assembly) override;

  std::shared_ptr<host::gpu::Device> Device() const { return device_.lock(); }
  QV4::IGraphics* Graphics() const { return graphics_; }

 protected:
  // A handle on a loaded texture that keeps the graphics system's reference with it.
  static ResourceHandle HandleOf(QV4::TextureRef ref, std::uint32_t width, std::uint32_t height);

 private:
  void DropSurfaces();
  void FetchSurfaces();
  std::shared_ptr<host::gpu::Surface> DefaultTarget();
  std::shared_ptr<host::gpu::Surface> SwapChain();
  HRESULT SetTransform(std::uint32_t type, const Matrix* m);
  HRESULT GetTransform(std::uint32_t type, Matrix* m);
  // A drawer sets the same blend and depth states before every quad: a set is skipped,
  // without the device lock, when the device's states are known to be those already.
  // `done` holds the device's state-change count after the call last ran (high 48 bits)
  // and that call's arguments (low 16 bits).
  bool AlreadySet(const std::atomic<std::uint64_t>& done, std::uint64_t args) const;
  void NoteSet(std::atomic<std::uint64_t>& done, std::uint64_t args) const;

  // Not owned: the graphics system keeps the device, and once it has let it go
  // every operation does nothing (the start-up object outlives the device).
  std::weak_ptr<host::gpu::Device> device_;
  QV4::IGraphics* graphics_;
  // The device's state-change count (null without a device); it outlives the device.
  std::shared_ptr<const host::gpu::Device::StateCounter> stateChanges_;
  // Atomic, as any thread may draw: every value stored is true whenever the count
  // equals its high bits, so no ordering between threads is needed.
  static constexpr std::uint64_t kNotSet = ~std::uint64_t{0};
  std::atomic<std::uint64_t> alphaBlendSet_{kNotSet};
  std::atomic<std::uint64_t> depthSet_{kNotSet};
  std::atomic<std::uint64_t> blendSet_{kNotSet};
  // The restore callbacks run on the UI thread while the draw thread presents.
  std::mutex surfacesMutex_;
  std::shared_ptr<host::gpu::Surface> defaultTarget_;
  std::shared_ptr<host::gpu::Surface> swapChain_;
  // A semaphore rather than a mutex: the token may be dropped on another thread
  // than the one that took it.
  std::binary_semaphore drawLock_{1};
  QV4::RestoreToken restoreToken_;
};

// The program's back end: textures below a "user_map" folder are user files read
// straight from the disk, never from the packages.
class CActDX_QVCommon_QV027 : public CActDX_QVCommon {
 public:
  using CActDX_QVCommon::CActDX_QVCommon;
  ResourceHandle LoadTexture(const char* path) override;
};

}  // namespace Act
