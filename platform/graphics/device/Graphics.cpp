/*
 * Builds and holds the graphics stack. Initialize or Attach makes a D3D9Device from the stored
 * host, then a resource factory bound to it, then a GraphicsContext built from this object; the
 * context needs both the device and the factory to exist first. Most other methods forward to the
 * device or the factory and return empty or false when it is absent. Textures handed out keep this
 * object alive. Mesh and take loading goes through function pointers installed process-wide, and a
 * separate global records the current graphics together with its device and factory.
 */
#include "platform/graphics/device/Graphics.h"

#include <atomic>

namespace QV4 {

std::shared_ptr<Graphics> CreateGraphics() { return std::make_shared<Graphics>(); }

bool Graphics::Initialize(SDL_Window* window, uint32_t width, uint32_t height, bool vsync) {
  // device_ is assigned only after Create succeeds, so on failure the members keep whatever they
  // held before the call.
  auto device = std::make_shared<D3D9Device>(host_);
  if (!device->Create(window, width, height, vsync)) return false;
  device_ = device;
  // The factory is set up before the context because GraphicsContext::Create creates its effect
  // and input layouts through this object's factory.
  resource_ = MakeResourceFactory();
  resource_->Initialize(device_);
  auto context = std::make_shared<GraphicsContext>();
  context->Create(*this);
  context_ = context;
  return true;
}

bool Graphics::Attach(std::shared_ptr<host::gpu::Device> existing) {
  auto device = std::make_shared<D3D9Device>(host_);
  // This is the same sequence as Initialize, except that the device adopts an existing device
  // rather than creating one.
  if (!device->AttachDevice(std::move(existing))) return false;
  device_ = device;
  resource_ = MakeResourceFactory();
  resource_->Initialize(device_);
  auto context = std::make_shared<GraphicsContext>();
  context->Create(*this);
  context_ = context;
  return true;
}

void Graphics::Release() {
  // The factory is told to release before the pointers are dropped, and the device is reset last,
  // after the context that uses it.
  if (resource_) resource_->Release();
  resource_.reset();
  context_.reset();
  device_.reset();
}

RestoreToken Graphics::RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) {
  // Without a device the token is empty, so no callback is registered.
  return device_ ? device_->RegisterRestoreCallback(std::move(onLost), std::move(onRestored)) : nullptr;
}
bool Graphics::Reset() { return device_ && device_->Reset(); }
void Graphics::NotifyLost() {
  if (device_) device_->NotifyLost();
}
void Graphics::NotifyRestore() {
  if (device_) device_->NotifyRestore();
}
bool Graphics::SetFullscreen(bool on) { return device_ && device_->SetFullscreen(on); }
bool Graphics::ToggleFullscreen() { return device_ && device_->ToggleFullscreen(); }
bool Graphics::IsFullscreen() const { return device_ && device_->IsFullscreen(); }
void Graphics::GetScreenSize(uint32_t* width, uint32_t* height) const {
  if (device_) device_->GetScreenSize(width, height);
}
void Graphics::GetBackBufferSize(uint32_t* width, uint32_t* height) const {
  if (device_) device_->GetBackBufferSize(width, height);
}

TextureRef Graphics::Owned(TextureRef ref) {
  // Each returned texture holds a reference to this object, which keeps the factory and device
  // alive while the texture exists.
  ref.owner = shared_from_this();
  return ref;
}

TextureRef Graphics::LoadTexture(const char* name, const Palette* palette, uint32_t* tw, uint32_t* th, uint32_t* iw,
                                 uint32_t* ih) {
  // Before initialization, or after Release, this returns the shared null texture with no owner.
  if (!resource_) return TextureRef{GetNullTexture(), nullptr};
  return Owned(resource_->LoadTexture(name, palette, tw, th, iw, ih));
}

TextureRef Graphics::CreateTexture(uint32_t width, uint32_t height, uint32_t format) {
  if (!resource_) return TextureRef{GetNullTexture(), nullptr};
  return Owned(resource_->CreateTexture(width, height, format));
}

TextureRef Graphics::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) {
  if (!resource_) return TextureRef{GetNullTexture(), nullptr};
  return Owned(resource_->CreateRenderTarget(width, height, format));
}

std::shared_ptr<BufferHolder> Graphics::CreateVertexBuffer(uint32_t length) {
  return resource_ ? resource_->CreateVertexBuffer(length) : nullptr;
}

std::shared_ptr<BufferHolder> Graphics::CreateIndexBuffer(uint32_t length) {
  // The index format is fixed at 16 bits, so indices cannot exceed that range.
  return resource_ ? resource_->CreateIndexBuffer(length, 16) : nullptr;
}

std::shared_ptr<D3D9Effect::Resource> Graphics::CreateEffect(const void* data, uint32_t length) {
  return resource_ ? resource_->CreateEffect(data, length) : nullptr;
}

std::shared_ptr<D3D9Effect::Resource> Graphics::CreateEffectFromFile(const char* path) {
  return resource_ ? resource_->CreateEffectFromFile(path) : nullptr;
}

std::shared_ptr<D3D9InputLayout::Resource> Graphics::CreateInputLayout(const host::gpu::VertexElement* elements) {
  return resource_ ? resource_->CreateInputLayout(elements) : nullptr;
}

namespace {
CurrentGraphics gCurrent;
// These are atomic so that installing the loaders on one thread and loading on another need no
// lock; a null loader makes loading return empty.
std::atomic<MeshLoader> gMeshLoader{nullptr};
std::atomic<TakeLoader> gTakeLoader{nullptr};
}  // namespace

void SetMeshLoaders(MeshLoader mesh, TakeLoader take) {
  gMeshLoader = mesh;
  gTakeLoader = take;
}

std::shared_ptr<_Mesh> Graphics::LoadMesh(const char* name) {
  MeshLoader loader = gMeshLoader.load();
  // The mesh loader receives this object as its graphics, and that requires this object to be
  // owned by a shared_ptr.
  return loader ? loader(shared_from_this(), name) : nullptr;
}

std::shared_ptr<_Take> Graphics::LoadTake(const char* name) {
  TakeLoader loader = gTakeLoader.load();
  return loader ? loader(name) : nullptr;
}

void SetCurrentGraphics(const std::shared_ptr<IGraphics>& graphics) {
  if (!graphics) {
    gCurrent = CurrentGraphics{};
    return;
  }
  // The device and factory are captured at this moment, so a later Initialize on the same graphics
  // does not update them here.
  gCurrent = CurrentGraphics{graphics, graphics->GetDevice(), graphics->GetResource()};
}

const CurrentGraphics& GetCurrentGraphics() { return gCurrent; }

}  // namespace QV4
