/*
 * Supplies the texture-holder helpers, the pixel-to-clip matrix, creation of the built-in effect,
 * a basic resource factory and the hook that picks which factory MakeResourceFactory builds. The
 * basic factory's Initialize fetches the underlying device, builds the built-in effect whose pool
 * every later CreateEffect shares, and sets its view-projection and diffuse colour; Release drops
 * them in reverse order. Creation calls made without a device return empty holders or null. The
 * maker hook is a function pointer stored atomically and read once per MakeResourceFactory call.
 */
#include "platform/graphics/device/Resources.h"

#include "platform/graphics/device/D3D9Device.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace QV4 {

using namespace host::gpu;

// The empty pointer is a function-local static, so the returned reference stays valid after the
// call even when there is no holder.
const std::shared_ptr<host::gpu::Texture>& TextureRef::Texture() const {
  static const std::shared_ptr<host::gpu::Texture> none;
  return resource ? resource->texture : none;
}

// Each call returns the same holder, built on first use, whose texture is null.
std::shared_ptr<TextureResource> GetNullTexture() {
  static const auto holder = std::make_shared<TextureResource>();
  return holder;
}

bool IsNullTexture(const std::shared_ptr<TextureResource>& holder) { return !holder || !holder->texture; }
bool IsNullTexture(const TextureRef& ref) { return IsNullTexture(ref.resource); }

// The outputs are left untouched when there is no texture, so callers should initialise them.
void GetTextureSize(const std::shared_ptr<TextureResource>& holder, uint32_t* width, uint32_t* height) {
  if (IsNullTexture(holder)) return;
  if (width) *width = holder->texture->Width(0);
  if (height) *height = holder->texture->Height(0);
}

// Traced with translations in row 3: for an 800 x 600 target, pixel x 0.5 maps to clip x -1 and x
// 800.5 to +1, y 0.5 maps to +1, and depth 0 maps to 0.5.
Matrix PixelToClip(uint32_t width, uint32_t height) {
  Matrix t1, s, t2;
  t1(3, 0) = -0.5f;
  t1(3, 1) = -0.5f;
  s(0, 0) = 2.0f / float(width);
  s(1, 1) = -2.0f / float(height);
  s(2, 2) = 0.001f;
  t2(3, 0) = -1.0f;
  t2(3, 1) = 1.0f;
  t2(3, 2) = 0.5f;
  return t1 * s * t2;
}

// When compiling fails, the error is printed and the record is still returned with its pool, but
// with a null effect and every handle at kInvalid.
std::shared_ptr<BuiltinEffect> CreateBuiltinEffect(const std::shared_ptr<Device>& device) {
  auto b = std::make_shared<BuiltinEffect>();
  b->pool = std::make_shared<EffectPool>();
  std::string error;
  b->effect = Effect::Create(device, kBuiltinEffectSource, b->pool, &error);
  if (!b->effect) {
    std::fprintf(stderr, "built-in effect: %s\n", error.c_str());
    return b;
  }
  b->world = b->effect->GetParameterBySemantic("World");
  b->viewProjection = b->effect->GetParameterBySemantic("ViewProjection");
  b->worldViewProjection = b->effect->GetParameterBySemantic("WorldViewProjection");
  b->textureDiffuse0 = b->effect->GetParameterBySemantic("TextureDiffuse0");
  b->colorDiffuse0 = b->effect->GetParameterBySemantic("ColorDiffuse0");
  b->transformArray = b->effect->GetParameterBySemantic("TransformArray");
  return b;
}

namespace {

// The factory used until a full one is installed: no texture loading, no caching,
// no size policy; render targets are not recreated after a reset.
class BasicResourceFactory final : public ID3D9Resource {
 public:
  // Each step stops on a null; without device9_ the builtin_ record stays null, and CreateEffect
  // then returns null.
  void Initialize(std::shared_ptr<ID3D9Device> device) override {
    device_ = std::move(device);
    if (!device_) return;
    device9_ = device_->GetDevice9();
    if (!device9_) return;
    builtin_ = CreateBuiltinEffect(device9_);
    // The view-projection uses the back-buffer size at this moment, and the diffuse colour starts
    // as opaque white.
    if (builtin_->effect) {
      auto p = device9_->GetPresentParameters();
      builtin_->effect->SetMatrix(builtin_->viewProjection, PixelToClip(p.backBufferWidth, p.backBufferHeight));
      builtin_->effect->SetVector(builtin_->colorDiffuse0, {1, 1, 1, 1});
    }
  }
  void Release() override {
    builtin_.reset();
    device9_.reset();
    device_.reset();
  }
  // A holder is always returned; its object is null when there is no device.
  std::shared_ptr<BufferHolder> CreateIndexBuffer(uint32_t length, uint32_t bits) override {
    auto h = std::make_shared<BufferHolder>();
    if (device9_)
      h->object = device9_->CreateIndexBuffer(length, 0, bits == 16 ? FMT_INDEX16 : FMT_INDEX32, POOL_MANAGED);
    return h;
  }
  std::shared_ptr<BufferHolder> CreateVertexBuffer(uint32_t length) override {
    auto h = std::make_shared<BufferHolder>();
    if (device9_) h->object = device9_->CreateVertexBuffer(length, 0, 0, POOL_MANAGED);
    return h;
  }
  TextureRef CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) override {
    auto h = std::make_shared<TextureResource>();
    if (device9_) h->texture = device9_->CreateTexture(width, height, 1, USAGE_RENDERTARGET, format, POOL_DEFAULT);
    // No owner is attached to the reference.
    return {h, nullptr};
  }
  // Returns the shared null-texture holder and leaves every output pointer untouched.
  TextureRef LoadTexture(const char*, const Palette*, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override {
    return {GetNullTexture(), nullptr};
  }
  TextureRef CreateTexture(uint32_t width, uint32_t height, uint32_t format) override {
    auto h = std::make_shared<TextureResource>();
    if (device9_) h->texture = device9_->CreateTexture(width, height, 1, 0, format, POOL_MANAGED);
    return {h, nullptr};
  }
  std::shared_ptr<D3D9Effect::Resource> CreateEffect(const void* data, uint32_t length) override {
    if (!device9_ || !data || !builtin_) return nullptr;
    std::string error;
    // Compiled into the built-in effect's pool so that it shares that effect's parameters; the
    // record keeps builtin_ so the shared handles stay reachable.
    auto effect =
        Effect::Create(device9_, std::string_view(static_cast<const char*>(data), length), builtin_->pool, &error);
    if (!effect) {
      std::fprintf(stderr, "effect: %s\n", error.c_str());
      return nullptr;
    }
    auto r = std::make_shared<D3D9Effect::Resource>();
    r->effect = std::move(effect);
    r->builtin = builtin_;
    return r;
  }
  // Effect files hold HLSL, which nothing here compiles.
  std::shared_ptr<D3D9Effect::Resource> CreateEffectFromFile(const char*) override { return nullptr; }
  std::shared_ptr<D3D9InputLayout::Resource> CreateInputLayout(const VertexElement* elements) override {
    auto r = std::make_shared<D3D9InputLayout::Resource>();
    // The elements vector and count are never filled here; only the declaration is set.
    if (!device9_ || !elements) return r;
    size_t n = 0;
    while (elements[n].stream != 0xFF && n < kMaxElements) ++n;
    r->declaration = device9_->CreateVertexDeclaration(std::span(elements, n));
    return r;
  }

 private:
  std::shared_ptr<ID3D9Device> device_;
  std::shared_ptr<Device> device9_;
  std::shared_ptr<BuiltinEffect> builtin_;
};

// Null means no maker has been installed.
std::atomic<ResourceFactoryMaker> gMaker{nullptr};

}  // namespace

std::shared_ptr<ID3D9Resource> MakeBasicResourceFactory() { return std::make_shared<BasicResourceFactory>(); }

void SetResourceFactoryMaker(ResourceFactoryMaker maker) { gMaker = maker; }

// Loaded once, so the null check and the call both use the same value even if another thread
// changes the maker.
std::shared_ptr<ID3D9Resource> MakeResourceFactory() {
  ResourceFactoryMaker maker = gMaker.load();
  return maker ? maker() : MakeBasicResourceFactory();
}

}  // namespace QV4
