#include "act/document/RenderTarget.h"

#include "act/layouts/core/Sprite.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

constexpr uint32_t kPoolDefault = 0;
constexpr uint32_t kPoolSystemMemory = 2;
constexpr uint32_t kUsageRenderTarget = 1;

// Puts a system-memory copy back into a render target by drawing it, for a back end that cannot
// copy texels into a render target directly: through a managed texture, texel for pixel.
void DrawBackInto(IGraphics& graphics, const ResourceHandle& saved, const ResourceHandle& target, int width,
                  int height) {
  using namespace host::gpu;
  const ResourceHandle staging = graphics.CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                        host::gpu::FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
  if (!staging.Texture() || Failed(graphics.UpdateTexture(saved, staging))) return;
  Sprite sprite;
  if (!sprite.SetTexture(TextureHandle::Over(staging), 0.0f, 0.0f, static_cast<float>(width),
                         static_cast<float>(height)))
    return;
  sprite.Transform(0.0f, 0.0f, 0.0f);
  const uint32_t depth = graphics.SetRenderState(RS_ZENABLE, 0);
  const uint32_t blend = graphics.SetRenderState(RS_ALPHABLENDENABLE, 0);
  const uint32_t cull = graphics.SetRenderState(RS_CULLMODE, CULL_NONE);
  const uint32_t mag = graphics.SetSamplerState(0, SAMP_MAGFILTER, TEXF_POINT);
  const uint32_t min = graphics.SetSamplerState(0, SAMP_MINFILTER, TEXF_POINT);
  graphics.SetRenderTarget(target, 0);
  sprite.RenderTo(graphics, 0.0f, 0.0f, 0.0f);
  graphics.SetRenderTarget(ResourceHandle(), 0);
  graphics.SetSamplerState(0, SAMP_MINFILTER, min);
  graphics.SetSamplerState(0, SAMP_MAGFILTER, mag);
  graphics.SetRenderState(RS_CULLMODE, cull);
  graphics.SetRenderState(RS_ALPHABLENDENABLE, blend);
  graphics.SetRenderState(RS_ZENABLE, depth);
}

}  // namespace

void RenderTarget::OnDeviceLost(RestoreSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.lock);
  slot.bufferCell->Empty();
  slot.cell->Empty();
}

void RenderTarget::OnDeviceReset(RestoreSlot& slot, const std::shared_ptr<TextureCell>& backup) {
  std::lock_guard<std::mutex> lock(slot.lock);
  IGraphics* graphics = GetGraphics();
  // The image size as it is now: a script may have changed it since the buffer was made or a
  // file loaded. The game threads are parked, so it does not change under this read.
  int width = slot.width, height = slot.height;
  if (slot.owner) {
    std::lock_guard<std::mutex> ownerLock(slot.owner->lock);
    if (const RenderTarget* target = slot.owner->target) {
      width = target->image_width;
      height = target->image_height;
    }
  }
  if (!graphics || width <= 0 || height <= 0) return;
  // Always the 32-bit format, whatever the buffer was first made with.
  const ResourceHandle made = graphics->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                      host::gpu::FMT_A8R8G8B8, kPoolDefault, kUsageRenderTarget, 1);
  if (!made.Texture()) return;
  // The backup has the buffer's size; a buffer of another size starts empty.
  const ResourceHandle saved = backup->Get();
  if (saved.Texture() && width == slot.bufferWidth && height == slot.bufferHeight &&
      Failed(graphics->UpdateTexture(saved, made)))
    DrawBackInto(*graphics, saved, made, width, height);
  slot.cell->Put(made);
}

Binder<RenderTarget>& RenderTarget::StaticBinder() {
  static Binder<RenderTarget> binder("RenderTarget", ".?AVCActRenderTarget@@",
                                     [](Binder<RenderTarget>& b) { DeclareImageProperties(b); });
  return binder;
}

RenderTarget::RenderTarget(const RenderTarget& other) : ImageResource() { CopyFrom(other); }

RenderTarget::~RenderTarget() {
  if (sizeLink_) {
    std::lock_guard<std::mutex> lock(sizeLink_->lock);
    sizeLink_->target = nullptr;
  }
}

RenderTarget& RenderTarget::operator=(const RenderTarget& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

void RenderTarget::CopyFrom(const RenderTarget& other) {
  // Both handles under their locks: the draw thread may be reading either.
  std::scoped_lock lock(textureLock, other.textureLock);
  ImageResource::operator=(other);
  captureRequested.store(other.captureRequested.load());
  backbufferSnap.store(other.backbufferSnap.load());
  backupTexture = other.backupTexture;
  restoreToken = other.restoreToken;
  restoreSlot_.reset();  // the shared registration restores what the source shows
  bufferWidth = other.bufferWidth;
  bufferHeight = other.bufferHeight;
}

bool RenderTarget::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool RenderTarget::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  autoSourceRect = false;
  return true;
}

HRESULT RenderTarget::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<RenderTarget>(vm); data && data->current.initialised)
    return S_OK;
  try {
    SqratEx::FlexibleClass<RenderTarget> cls(vm, "RenderTarget");
    cls.Func(
           "LoadTexture",
           +[](RenderTarget* self, const std::string& baseDir) { return self->LoadTexture(baseDir.c_str()); })
        .Func(
            "SetCapture", +[](RenderTarget* self) { self->SetCapture(); })
        .Func(
            "CreateBuffer",
            +[](RenderTarget* self, int w, int h, int format) { return self->CreateBuffer(w, h, format); });
    cls.Var("resourceID", &Resource::resourceID)
        .Var("stName", &Resource::stName)
        .Var("image_width", &ImageResource::image_width)
        .Var("image_height", &ImageResource::image_height)
        .Var("src_x", &ImageResource::src_x)
        .Var("src_y", &ImageResource::src_y)
        .Var("src_width", &ImageResource::src_width)
        .Var("src_height", &ImageResource::src_height);
  } catch (const Sqrat::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

std::shared_ptr<Resource> RenderTarget::Clone() {
  try {
    auto* copy = new RenderTarget(*this);
    return copy->SelfRef();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TextureHandle RenderTarget::CurrentTexture() const {
  std::lock_guard<std::mutex> lock(textureLock);
  return texture;
}

bool RenderTarget::LoadTexture(const char* baseDir) {
  std::lock_guard<std::mutex> lock(textureLock);
  const bool loaded = ImageResource::LoadTexture(baseDir);
  // The registration stays; from now on it restores the texture the target shows instead of
  // the buffer's old cell, which nothing shows any more.
  if (restoreSlot_) {
    // In a cell of its own: a loss empties it and a reset fills it with the new buffer, neither
    // of which may reach the descriptor, which keeps the file's texture for the next load.
    TextureHandle own(texture.width, texture.height, nullptr);
    own.Put(texture.Get());
    texture = own;
    std::lock_guard<std::mutex> slotLock(restoreSlot_->lock);
    restoreSlot_->cell = texture.Cell();
    restoreSlot_->width = image_width;
    restoreSlot_->height = image_height;
  }
  return loaded;
}

bool RenderTarget::ReleaseTexture() {
  std::lock_guard<std::mutex> lock(textureLock);
  return ImageResource::ReleaseTexture();
}

bool RenderTarget::CreateBuffer(int width, int height, int format) {
  ReleaseTexture();
  src_x = 0.0f;
  src_y = 0.0f;
  src_width = static_cast<float>(width);
  src_height = static_cast<float>(height);
  image_width = width;
  image_height = height;
  autoSourceRect = false;
  // A backup of another size cannot be given back to this buffer.
  if (width != bufferWidth || height != bufferHeight) backupTexture = TextureHandle();
  bufferWidth = width;
  bufferHeight = height;

  IGraphics* graphics = GetGraphics();
  TextureHandle made;
  if (graphics && width > 0 && height > 0)
    made = TextureHandle::Over(graphics->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                                       static_cast<uint32_t>(format), kPoolDefault, kUsageRenderTarget,
                                                       1));
  {
    std::lock_guard<std::mutex> lock(textureLock);
    texture = made;
  }
  if (graphics) {
    if (!sizeLink_) {
      sizeLink_ = std::make_shared<SizeLink>();
      sizeLink_->target = this;
    }
    auto slot = std::make_shared<RestoreSlot>();
    slot->owner = sizeLink_;
    slot->cell = slot->bufferCell = made.Cell();
    slot->width = slot->bufferWidth = width;
    slot->height = slot->bufferHeight = height;
    std::shared_ptr<TextureCell> backup = backupTexture.Cell();
    restoreToken = graphics->RegisterRestoreCallback([slot] { OnDeviceLost(*slot); },
                                                     [slot, backup] { OnDeviceReset(*slot, backup); });
    restoreSlot_ = std::move(slot);
  } else {
    restoreToken.reset();
    restoreSlot_.reset();
  }
  return true;
}

bool RenderTarget::PrepareBackbufferSnap() {
  captureRequested.store(false);
  if (CurrentTexture().HasTexture()) return true;
  stTextureName.clear();
  IGraphics* graphics = GetGraphics();
  Size size;
  // The back buffer's size, whatever target the draw thread has bound at this moment.
  if (auto* common = dynamic_cast<CActDX_QVCommon*>(graphics)) {
    if (std::shared_ptr<host::gpu::Device> device = common->Device())
      if (std::shared_ptr<host::gpu::Surface> back = device->GetBackBuffer())
        size = Size{static_cast<int32_t>(back->Width()), static_cast<int32_t>(back->Height())};
  }
  if (size.width < 0 && graphics) size = graphics->GetRenderTargetSize();
  CreateBuffer(size.width, size.height, static_cast<int>(host::gpu::FMT_A8R8G8B8));
  backbufferSnap.store(true);
  return true;
}

bool RenderTarget::BackupContents() {
  IGraphics* graphics = GetGraphics();
  if (!graphics) return true;
  const TextureHandle current = CurrentTexture();
  if (!backupTexture.HasTexture() && bufferWidth > 0 && bufferHeight > 0) {
    // Into the shared cell, so the device functions registered with it see the copy.
    backupTexture.Put(graphics->CreateTexture(static_cast<uint32_t>(bufferWidth), static_cast<uint32_t>(bufferHeight),
                                              host::gpu::FMT_A8R8G8B8, kPoolSystemMemory, 0, 1));
    backupTexture.width = bufferWidth;
    backupTexture.height = bufferHeight;
  }
  const ResourceHandle source = current.Get();
  const ResourceHandle dest = backupTexture.Get();
  if (source.Texture() && dest.Texture()) graphics->GetRenderTargetData(dest, source);
  return true;
}

void RenderTarget::OnPreRender() {
  if (!backbufferSnap.load() || !captureRequested.exchange(false)) return;
  IGraphics* graphics = GetGraphics();
  const ResourceHandle target = CurrentTexture().Get();
  if (graphics && target.Texture()) graphics->CopyBackBuffer(target);
}

}  // namespace Act
