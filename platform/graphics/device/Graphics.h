#pragma once
// QV4::Graphics: the one object through which the rest of the system reaches
// graphics. It owns the device, the resource factory and the drawing context and
// forwards device and resource operations to them. One is made at start-up and
// published as the current graphics.
//
// Start-up, on the UI thread:
//   auto graphics = QV4::CreateGraphics();
//   graphics->SetDeviceHost(host);            // UI-thread runner, device-lost poster
//   if (!graphics->Initialize(window, 1280, 720, true)) { /* start-up failure */ }
//   QV4::SetCurrentGraphics(graphics);
#include "platform/graphics/device/D3D9Device.h"
#include "platform/graphics/device/GraphicsContext.h"
#include "platform/graphics/device/Resources.h"

#include <memory>
#include <string>

struct SDL_Window;

namespace QV4 {

class _Mesh;
class _Take;

class IGraphics {
 public:
  virtual ~IGraphics() = default;
  virtual bool Attach(std::shared_ptr<host::gpu::Device> device) = 0;
  virtual bool Initialize(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) = 0;
  virtual void Release() = 0;
  virtual std::shared_ptr<D3D9Device> GetDevice() const = 0;
  virtual std::shared_ptr<ID3D9Resource> GetResource() const = 0;
  virtual std::shared_ptr<IGraphicsContext> GetContext() const = 0;
  virtual RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) = 0;
  virtual bool Reset() = 0;
  virtual void NotifyLost() = 0;
  virtual void NotifyRestore() = 0;
  virtual bool SetFullscreen(bool on) = 0;
  virtual bool ToggleFullscreen() = 0;
  virtual bool IsFullscreen() const = 0;
  virtual void GetScreenSize(uint32_t* width, uint32_t* height) const = 0;
  virtual void GetBackBufferSize(uint32_t* width, uint32_t* height) const = 0;
  virtual TextureRef LoadTexture(const char* name, const Palette* palette = nullptr, uint32_t* textureWidth = nullptr,
                                 uint32_t* textureHeight = nullptr, uint32_t* imageWidth = nullptr,
                                 uint32_t* imageHeight = nullptr) = 0;
  virtual TextureRef CreateTexture(uint32_t width, uint32_t height, uint32_t format) = 0;
  virtual TextureRef CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) = 0;
  virtual std::shared_ptr<BufferHolder> CreateVertexBuffer(uint32_t length) = 0;
  virtual std::shared_ptr<BufferHolder> CreateIndexBuffer(uint32_t length) = 0;
  virtual std::shared_ptr<D3D9Effect::Resource> CreateEffect(const void* data, uint32_t length) = 0;
  virtual std::shared_ptr<D3D9Effect::Resource> CreateEffectFromFile(const char* path) = 0;
  virtual std::shared_ptr<D3D9InputLayout::Resource> CreateInputLayout(const host::gpu::VertexElement* elements) = 0;
  virtual std::shared_ptr<_Mesh> LoadMesh(const char* name) = 0;
  virtual std::shared_ptr<_Take> LoadTake(const char* name) = 0;
};

class Graphics : public IGraphics, public std::enable_shared_from_this<Graphics> {
 public:
  // Used by the next Initialize: how device messages reach the UI thread, and the rest.
  void SetDeviceHost(DeviceHost host) { host_ = std::move(host); }

  bool Attach(std::shared_ptr<host::gpu::Device> device) override;
  // Creates device, resource factory and context; false (with nothing created) when
  // the device cannot be made.
  bool Initialize(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) override;
  void Release() override;
  std::shared_ptr<D3D9Device> GetDevice() const override { return device_; }
  std::shared_ptr<ID3D9Resource> GetResource() const override { return resource_; }
  std::shared_ptr<IGraphicsContext> GetContext() const override { return context_; }
  // Operations below do nothing and return empty or false before a successful Initialize.
  RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) override;
  bool Reset() override;
  void NotifyLost() override;
  void NotifyRestore() override;
  bool SetFullscreen(bool on) override;
  bool ToggleFullscreen() override;
  bool IsFullscreen() const override;
  void GetScreenSize(uint32_t* width, uint32_t* height) const override;
  void GetBackBufferSize(uint32_t* width, uint32_t* height) const override;
  TextureRef LoadTexture(const char* name, const Palette* palette = nullptr, uint32_t* textureWidth = nullptr,
                         uint32_t* textureHeight = nullptr, uint32_t* imageWidth = nullptr,
                         uint32_t* imageHeight = nullptr) override;
  TextureRef CreateTexture(uint32_t width, uint32_t height, uint32_t format) override;
  TextureRef CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) override;
  std::shared_ptr<BufferHolder> CreateVertexBuffer(uint32_t length) override;
  // Always 16-bit indices.
  std::shared_ptr<BufferHolder> CreateIndexBuffer(uint32_t length) override;
  std::shared_ptr<D3D9Effect::Resource> CreateEffect(const void* data, uint32_t length) override;
  std::shared_ptr<D3D9Effect::Resource> CreateEffectFromFile(const char* path) override;
  std::shared_ptr<D3D9InputLayout::Resource> CreateInputLayout(const host::gpu::VertexElement* elements) override;
  // Through the installed loaders (SetMeshLoaders); empty when none is installed or the load fails.
  std::shared_ptr<_Mesh> LoadMesh(const char* name) override;
  std::shared_ptr<_Take> LoadTake(const char* name) override;

 private:
  TextureRef Owned(TextureRef ref);
  DeviceHost host_;
  std::shared_ptr<D3D9Device> device_;
  std::shared_ptr<ID3D9Resource> resource_;
  std::shared_ptr<GraphicsContext> context_;
};

std::shared_ptr<Graphics> CreateGraphics();

// How LoadMesh and LoadTake load: the mesh library installs these
// (InstallMeshLoaders), so this library does not depend on it. Each returns
// the loaded object or empty.
using MeshLoader = std::shared_ptr<_Mesh> (*)(const std::shared_ptr<IGraphics>& graphics, const char* name);
using TakeLoader = std::shared_ptr<_Take> (*)(const char* name);
void SetMeshLoaders(MeshLoader mesh, TakeLoader take);

// The process-wide current graphics with its device and factory kept beside it.
struct CurrentGraphics {
  std::shared_ptr<IGraphics> graphics;
  std::shared_ptr<D3D9Device> device;
  std::shared_ptr<ID3D9Resource> resource;
};
// Written only at start-up and shut-down; null clears all three.
void SetCurrentGraphics(const std::shared_ptr<IGraphics>& graphics);
const CurrentGraphics& GetCurrentGraphics();

}  // namespace QV4
