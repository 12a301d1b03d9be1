#pragma once
// QV4::GraphicsContext: the drawing interface of the graphics system. Render
// states, blend kinds, filters, render targets, buffers and draw calls over the
// device; the mesh effect "TecMesh" and three default input layouts.
//
// Threads: used by the draw thread (and the UI thread at start-up); the device's
// lock serialises it against resource work on other threads. Render states are
// device state: whatever a caller sets stays set until changed or until a reset.
#include "platform/graphics/device/D3D9Device.h"
#include "platform/graphics/device/Resources.h"

#include <memory>
#include <vector>

namespace QV4 {

class Graphics;

// The device work of the context; survives device loss through a restore callback
// that empties and refills its default surface holders.
class ID3D9DeviceContext {
 public:
  virtual ~ID3D9DeviceContext() = default;
};

class D3D9DeviceContext : public ID3D9DeviceContext {
 public:
  ~D3D9DeviceContext() override;
  void Initialize(std::shared_ptr<D3D9Device> device);
  void Release();
  const std::shared_ptr<host::gpu::Device>& GetDevice9() const { return device9_; }
  // The state block of all states, recorded at Initialize and after each reset; null while lost.
  std::shared_ptr<host::gpu::StateBlock> GetStateBlock() const { return stateBlock_; }
  bool BeginScene();
  uint32_t EndScene();
  bool Present();
  void Clear(uint32_t argb);
  // The same holders for the context's life; only the surfaces inside change.
  const std::shared_ptr<SurfaceHolder>& GetDefaultRenderTarget() const { return defaultTarget_; }
  const std::shared_ptr<SurfaceHolder>& GetDefaultDepthStencil() const { return defaultDepth_; }
  // An empty texture holder selects the default render target.
  void SetRenderTarget(uint32_t index, const std::shared_ptr<TextureResource>& texture);
  void SetRenderTarget(uint32_t index, const std::shared_ptr<SurfaceHolder>& surface);
  void SetInputLayout(const std::shared_ptr<D3D9InputLayout::Resource>& layout);
  void SetIndexBuffer(const std::shared_ptr<BufferHolder>& buffer);
  void SetVertexBuffer(uint32_t stream, const std::shared_ptr<BufferHolder>& buffer, uint32_t stride);
  void SetAlphaTest(bool on);
  void SetAlphaBlend(bool on);
  void SetZTest(bool on);
  void SetZWrite(bool on);
  void SetBlend(int kind);
  void SetFilter(uint32_t filter);
  void SetCullMode(uint32_t mode);
  void DrawLine(float x1, float y1, float x2, float y2, uint32_t argb);
  void DrawRect(float x1, float y1, float x2, float y2, uint32_t argb, bool filled);
  void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t count);
  void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                            uint32_t startIndex, uint32_t count);

 private:
  void OnLost();
  void OnRestore();
  void PrepareScreenDraw();
  std::shared_ptr<D3D9Device> device_;
  std::shared_ptr<host::gpu::Device> device9_;
  std::shared_ptr<host::gpu::StateBlock> stateBlock_;
  std::shared_ptr<SurfaceHolder> defaultTarget_ = std::make_shared<SurfaceHolder>();
  std::shared_ptr<SurfaceHolder> defaultDepth_ = std::make_shared<SurfaceHolder>();
  RestoreToken token_;
};

class IGraphicsContext {
 public:
  virtual ~IGraphicsContext() = default;
  // The same holder for the context's life.
  virtual const std::shared_ptr<D3D9DeviceContext>& GetDeviceContext() const = 0;
  virtual bool BeginScene() = 0;
  virtual uint32_t EndScene() = 0;
  virtual bool Present() = 0;
  virtual void Clear(uint32_t argb) = 0;
  virtual std::shared_ptr<SurfaceHolder> GetDefaultRenderTarget() const = 0;
  virtual std::shared_ptr<SurfaceHolder> GetDefaultDepthStencil() const = 0;
  virtual std::shared_ptr<D3D9Effect::Resource> GetEffect() const = 0;
  virtual const std::shared_ptr<D3D9InputLayout::Resource>& GetDefaultInputLayout(uint32_t index) const = 0;
  virtual void SetRenderTarget(uint32_t index, const std::shared_ptr<TextureResource>& texture) = 0;
  virtual void SetRenderTarget(uint32_t index, const std::shared_ptr<SurfaceHolder>& surface) = 0;
  virtual void SetInputLayout(const std::shared_ptr<D3D9InputLayout::Resource>& layout) = 0;
  virtual void SetIndexBuffer(const std::shared_ptr<BufferHolder>& buffer) = 0;
  virtual void SetVertexBuffer(uint32_t stream, const std::shared_ptr<BufferHolder>& buffer, uint32_t stride) = 0;
  virtual void SetAlphaTest(bool on) = 0;
  virtual void SetAlphaBlend(bool on) = 0;
  virtual void SetZTest(bool on) = 0;
  virtual void SetZWrite(bool on) = 0;
  virtual void SetBlend(int kind) = 0;
  virtual void SetFilter(uint32_t filter) = 0;
  virtual void SetCullMode(uint32_t mode) = 0;
  virtual void SetViewProjection(const host::gpu::Matrix& matrix) = 0;
  virtual void DrawLine(float x1, float y1, float x2, float y2, uint32_t argb) = 0;
  virtual void DrawRect(float x1, float y1, float x2, float y2, uint32_t argb, bool filled) = 0;
  virtual void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t count) = 0;
  virtual void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                                    uint32_t startIndex, uint32_t count) = 0;
};

// Blend kinds of SetBlend.
enum BlendKind : int { kBlendOpaque = 0, kBlendAlpha = 1, kBlendAdd = 2, kBlendSubtract = 3, kBlendMultiply = 4 };
// Passes of the mesh effect, in order.
enum MeshPass : uint32_t { kPassGeneralTex1 = 0, kPassGeneralTex0 = 1, kPassSkinTex1 = 2, kPassSkinTex0 = 3 };

class GraphicsContext : public IGraphicsContext, public std::enable_shared_from_this<GraphicsContext> {
 public:
  // Builds the device context, the mesh effect and the default input layouts for a
  // graphics object that has its device and factory.
  void Create(Graphics& graphics);

  const std::shared_ptr<D3D9DeviceContext>& GetDeviceContext() const override { return context_; }
  bool BeginScene() override { return context_->BeginScene(); }
  uint32_t EndScene() override { return context_->EndScene(); }
  bool Present() override { return context_->Present(); }
  void Clear(uint32_t argb) override { context_->Clear(argb); }
  std::shared_ptr<SurfaceHolder> GetDefaultRenderTarget() const override { return context_->GetDefaultRenderTarget(); }
  std::shared_ptr<SurfaceHolder> GetDefaultDepthStencil() const override { return context_->GetDefaultDepthStencil(); }
  std::shared_ptr<D3D9Effect::Resource> GetEffect() const override { return effect_; }
  const std::shared_ptr<D3D9InputLayout::Resource>& GetDefaultInputLayout(uint32_t index) const override;
  void SetRenderTarget(uint32_t index, const std::shared_ptr<TextureResource>& texture) override {
    context_->SetRenderTarget(index, texture);
  }
  void SetRenderTarget(uint32_t index, const std::shared_ptr<SurfaceHolder>& surface) override {
    context_->SetRenderTarget(index, surface);
  }
  void SetInputLayout(const std::shared_ptr<D3D9InputLayout::Resource>& layout) override {
    context_->SetInputLayout(layout);
  }
  void SetIndexBuffer(const std::shared_ptr<BufferHolder>& buffer) override { context_->SetIndexBuffer(buffer); }
  void SetVertexBuffer(uint32_t stream, const std::shared_ptr<BufferHolder>& buffer, uint32_t stride) override {
    context_->SetVertexBuffer(stream, buffer, stride);
  }
  void SetAlphaTest(bool on) override { context_->SetAlphaTest(on); }
  void SetAlphaBlend(bool on) override { context_->SetAlphaBlend(on); }
  void SetZTest(bool on) override { context_->SetZTest(on); }
  void SetZWrite(bool on) override { context_->SetZWrite(on); }
  void SetBlend(int kind) override { context_->SetBlend(kind); }
  void SetFilter(uint32_t filter) override { context_->SetFilter(filter); }
  void SetCullMode(uint32_t mode) override { context_->SetCullMode(mode); }
  void SetViewProjection(const host::gpu::Matrix& matrix) override;
  void DrawLine(float x1, float y1, float x2, float y2, uint32_t argb) override {
    context_->DrawLine(x1, y1, x2, y2, argb);
  }
  void DrawRect(float x1, float y1, float x2, float y2, uint32_t argb, bool filled) override {
    context_->DrawRect(x1, y1, x2, y2, argb, filled);
  }
  void DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t count) override {
    context_->DrawPrimitive(type, startVertex, count);
  }
  void DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                            uint32_t startIndex, uint32_t count) override {
    context_->DrawIndexedPrimitive(type, baseVertex, minIndex, vertices, startIndex, count);
  }

 private:
  std::shared_ptr<D3D9DeviceContext> context_ = std::make_shared<D3D9DeviceContext>();
  std::shared_ptr<D3D9Effect::Resource> effect_;
  std::vector<std::shared_ptr<D3D9InputLayout::Resource>> layouts_;
};

}  // namespace QV4
