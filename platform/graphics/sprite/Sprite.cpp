#include "platform/graphics/sprite/Sprite.h"

#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/mesh/Mesh.h"

#include <cstring>
#include <mutex>

namespace QV4 {

using namespace host::gpu;

namespace {

// Every texture the graphics system hands out is owned by a Graphics.
IGraphics* OwnerOf(const TextureRef& texture) { return static_cast<Graphics*>(texture.owner.get()); }

}  // namespace

const TextureRef& Sprite::NullTexture() {
  static const TextureRef none{GetNullTexture(), nullptr};
  return none;
}

const std::shared_ptr<BufferHolder>& Sprite::NullVertexBuffer() {
  static const std::shared_ptr<BufferHolder> none = GetNullVertexBuffer();
  return none;
}

std::shared_ptr<const SpriteSource> SpriteSource::Make(const TextureRef& texture) {
  auto source = std::make_shared<SpriteSource>();
  source->texture = texture;
  GetTextureSize(texture.resource, &source->width, &source->height);
  source->graphics = OwnerOf(texture);
  if (source->graphics) source->context = source->graphics->GetContext();
  if (const auto& context = source->context) {
    const auto& deviceContext = context->GetDeviceContext();
    source->device = deviceContext ? deviceContext->GetDevice9().get() : nullptr;
    source->layout = context->GetDefaultInputLayout(0).get();
    source->effect = context->GetEffect();
  }
  return source;
}

void Sprite::Setup(const TextureRef& texture, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   float originX, float originY) {
  Setup(SpriteSource::Make(texture), x, y, width, height, originX, originY);
}

void Sprite::Setup(std::shared_ptr<const SpriteSource> source, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height, float originX, float originY) {
  source_ = std::move(source);
  device_ = source_->device;
  layout_ = source_->layout;
  effect_.reset();
  ownEffect_ = false;
  vertexBuffer_.reset();
  pass_ = 0;
  color_ = {1, 1, 1, 1};
  world_ = Matrix::Identity();
  // Without an owner there is no graphics system to make the quad with.
  IGraphics* graphics = source_->graphics;
  if (!graphics) return;

  const float w = float(source_->width), h = float(source_->height);
  // The sums are integers before the division, as the quad was always built.
  const float u0 = float(x) / w, u1 = float(std::int64_t(x) + width) / w;
  const float v0 = float(y) / h, v1 = float(std::int64_t(y) + height) / h;
  const float left = -originX, top = -originY;
  const float right = float(width) - originX, bottom = float(height) - originY;
  const SpriteVertex quad[4] = {
      {left, top, 0, u0, v0}, {right, top, 0, u1, v0}, {left, bottom, 0, u0, v1}, {right, bottom, 0, u1, v1}};
  // Creating, locking and filling take the device lock once instead of three times.
  std::unique_lock<DeviceLock> lock;
  if (device_) lock = std::unique_lock<DeviceLock>(device_->Mutex());
  auto holder = graphics->CreateVertexBuffer(sizeof quad);
  if (holder && holder->object) {
    void* p = nullptr;
    if (holder->object->Lock(0, 0, &p, kLockNoSysLock) == kOk && p) {
      std::memcpy(p, quad, sizeof quad);
      holder->object->Unlock();
    }
    vertexBuffer_ = std::move(holder);
  }
}

void Sprite::SetEffect(std::shared_ptr<D3D9Effect::Resource> effect, std::uint32_t pass) {
  effect_ = std::move(effect);
  ownEffect_ = true;
  pass_ = pass;
}

// Straight at the device: the context's calls would only forward there.
void Sprite::DrawGeometry() {
  if (!device_ || !layout_) return;
  static const std::shared_ptr<Buffer> noBuffer;
  device_->SetVertexDeclaration(layout_->declaration);
  device_->SetStreamSource(0, vertexBuffer_ ? vertexBuffer_->object : noBuffer, 0, sizeof(SpriteVertex));
  device_->DrawPrimitive(PT_TRIANGLESTRIP, 0, 2);
}

void Sprite::Draw(const Matrix& world) {
  if (!IsDrawable()) return;
  const D3D9Effect::Resource& resource = *GetEffect();
  Effect& effect = *resource.effect;
  const BuiltinEffect& shared = *resource.builtin;
  // One device lock around the whole draw; the effect and the device are reached
  // through their forms for a holder of the lock.
  std::lock_guard lock(device_->Mutex());
  // The shared values are set before the pass begins, so the commit the pass
  // makes carries them: no commit of its own is needed.
  shared.effect->SetMatrix(shared.world, world);
  shared.effect->SetVector(shared.colorDiffuse0, color_);
  static const std::shared_ptr<Texture> none;
  shared.effect->SetTexture(shared.textureDiffuse0,
                            source_->texture.resource ? source_->texture.resource->texture : none);
  Device& device = *device_;
  Buffer* quad = vertexBuffer_->object.get();
  const auto& layout = layout_->declaration;
  if (effect.DrawPassLocked(pass_, [&] {
        device.SetVertexDeclarationLocked(layout);
        device.SetStreamSourceLocked(0, quad, 0, sizeof(SpriteVertex));
        device.DrawPrimitiveLocked(PT_TRIANGLESTRIP, 0, 2);
      }))
    return;
  // An effect begun by someone else, or a pass it does not have: the calls one by one.
  effect.Begin(nullptr, Effect::kDoNotSaveState);
  effect.BeginPass(pass_);
  DrawGeometry();
  effect.EndPass();
  effect.End();
}

}  // namespace QV4
