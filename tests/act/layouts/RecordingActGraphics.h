#pragma once
// Test helpers for everything that draws through the act graphics interface
// (layouts, text, tile maps):
// - RecordingActGraphics: the real act back end (CActDX_QVCommon) over the
//   recording device, published as the process-wide act graphics while it lives;
//   what reached the device is read back from the recording backend's log.
// - GraphicsCallLog: a pass-through IGraphics that writes one line per state,
//   texture and draw call, for tests of call order.
// Single-threaded test use only.
#include "act/layouts/core/Sprite.h"
#include "act/layouts/core/TextureHandle.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Act::test {

using RecordedEvent = host::gpu::RecordingBackend::Event;

class RecordingActGraphics {
 public:
  explicit RecordingActGraphics(std::uint32_t width = 640, std::uint32_t height = 480);
  ~RecordingActGraphics();
  RecordingActGraphics(const RecordingActGraphics&) = delete;
  RecordingActGraphics& operator=(const RecordingActGraphics&) = delete;

  // False when the device could not be made (the test should stop).
  bool Ok() const { return act_ != nullptr; }
  CActDX_QVCommon& Graphics() { return *act_; }
  host::gpu::Device& Device() { return *device9_; }

  // Waits until the device has replayed everything, then gives the log.
  host::gpu::RecordingBackend& Log();
  // The draw events of the log, in order.
  std::vector<const RecordedEvent*> Draws();
  void ClearLog();

  // A texture of the given size (A8R8G8B8, managed pool) in a new handle.
  TextureHandle MakeTexture(int width, int height);

  // The device texture id a draw ran with at `stage` (0: none).
  static std::uint32_t BoundTexture(const RecordedEvent& draw, std::uint32_t stage = 0);
  // The id of the texture in the handle's cell (0: none).
  static std::uint32_t IdOf(const TextureHandle& texture);
  // The vertices of a draw from memory, read as sprite vertices.
  static std::vector<SpriteVertex> SpriteVerticesOf(const RecordedEvent& draw);

 private:
  IGraphics* previous_ = nullptr;
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<host::gpu::Device> device9_;
  std::unique_ptr<CActDX_QVCommon> act_;
};

// Forwards every call to `inner` and logs the ones layouts make, e.g.
// "SetRenderState 27 1", "GetSamplerState 0 5", "SetTexture 0 tex", "SetTexture 0 none",
// "DrawPrimitiveUP 5 2 28 324", "SetDepth 0 0", "SetBlend 1", "SetAlphaBlend 1 0".
class GraphicsCallLog : public IGraphics {
 public:
  explicit GraphicsCallLog(IGraphics& inner) : inner_(inner) {}
  std::vector<std::string> calls;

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

 private:
  void Note(std::string line) { calls.push_back(std::move(line)); }
  IGraphics& inner_;
};

}  // namespace Act::test
