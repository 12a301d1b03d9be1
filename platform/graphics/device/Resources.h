#pragma once
// The shared holders in which the graphics system hands out device objects, and
// the interface of its resource factory. A holder's last owner releases the object.
#include "platform/host/gpu/Device.h"
#include "platform/host/gpu/Effect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace QV4 {

// One device object (buffer or surface); null when creation failed or the device is lost.
template <class T>
struct ComResource {
  std::shared_ptr<T> object;
  T* get() const { return object.get(); }
  explicit operator bool() const { return object != nullptr; }
};
using SurfaceHolder = ComResource<host::gpu::Surface>;
using BufferHolder = ComResource<host::gpu::Buffer>;

// A texture with the size of the image it was loaded from (0 when not loaded from a file).
struct TextureResource {
  std::shared_ptr<host::gpu::Texture> texture;
  uint16_t imageWidth = 0;
  uint16_t imageHeight = 0;
};

// What every texture operation returns: the holder and an owner reference that keeps
// the graphics system alive while the texture is in use.
struct TextureRef {
  std::shared_ptr<TextureResource> resource;
  std::shared_ptr<void> owner;
  const std::shared_ptr<host::gpu::Texture>& Texture() const;
};

// A holder of no texture.
std::shared_ptr<TextureResource> GetNullTexture();
bool IsNullTexture(const std::shared_ptr<TextureResource>& holder);
bool IsNullTexture(const TextureRef& ref);
// Level-0 size into the outputs given; nothing when the holder has no texture.
void GetTextureSize(const std::shared_ptr<TextureResource>& holder, uint32_t* width, uint32_t* height);

// The effect pool and the built-in effect that declares the shared parameters, with
// the handles the drawers set them through.
struct BuiltinEffect {
  std::shared_ptr<host::gpu::EffectPool> pool;
  std::shared_ptr<host::gpu::Effect> effect;
  int world = host::gpu::Effect::kInvalid;
  int viewProjection = host::gpu::Effect::kInvalid;
  int worldViewProjection = host::gpu::Effect::kInvalid;
  int textureDiffuse0 = host::gpu::Effect::kInvalid;
  int colorDiffuse0 = host::gpu::Effect::kInvalid;
  int transformArray = host::gpu::Effect::kInvalid;
};
// Makes the pool and the built-in effect "TecDummy" and fetches the six handles by semantic.
std::shared_ptr<BuiltinEffect> CreateBuiltinEffect(const std::shared_ptr<host::gpu::Device>& device);
// The matrix that maps pixel coordinates of a width x height target to clip space
// with Direct3D's half-pixel offset: T(-0.5, -0.5, 0) S(2/W, -2/H, 0.001) T(-1, 1, 0.5).
host::gpu::Matrix PixelToClip(uint32_t width, uint32_t height);

// Descriptions of the two built-in effects, in the effect framework's own text.
extern const char* const kBuiltinEffectSource;
extern const char* const kMeshEffectSource;

namespace D3D9Effect {
struct Resource {
  std::shared_ptr<host::gpu::Effect> effect;
  std::shared_ptr<BuiltinEffect> builtin;  // the factory's record, for the shared parameters
};
}  // namespace D3D9Effect

namespace D3D9InputLayout {
struct Resource {
  std::shared_ptr<host::gpu::VertexDeclaration> declaration;
  std::vector<host::gpu::VertexElement> elements;
  uint32_t count = 0;
};
}  // namespace D3D9InputLayout

class ID3D9Device;
struct Palette;

// The resource factory of the graphics system.
class ID3D9Resource {
 public:
  virtual ~ID3D9Resource() = default;
  virtual void Initialize(std::shared_ptr<ID3D9Device> device) = 0;
  virtual void Release() = 0;
  // 16 bits gives 16-bit indices, anything else 32-bit.
  virtual std::shared_ptr<BufferHolder> CreateIndexBuffer(uint32_t length, uint32_t bits) = 0;
  virtual std::shared_ptr<BufferHolder> CreateVertexBuffer(uint32_t length) = 0;
  virtual TextureRef CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) = 0;
  virtual TextureRef LoadTexture(const char* name, const Palette* palette, uint32_t* textureWidth,
                                 uint32_t* textureHeight, uint32_t* imageWidth, uint32_t* imageHeight) = 0;
  TextureRef LoadTexture(const char* name, uint32_t* textureWidth = nullptr, uint32_t* textureHeight = nullptr,
                         uint32_t* imageWidth = nullptr, uint32_t* imageHeight = nullptr) {
    return LoadTexture(name, nullptr, textureWidth, textureHeight, imageWidth, imageHeight);
  }
  virtual TextureRef CreateTexture(uint32_t width, uint32_t height, uint32_t format) = 0;
  virtual std::shared_ptr<D3D9Effect::Resource> CreateEffect(const void* data, uint32_t length) = 0;
  virtual std::shared_ptr<D3D9Effect::Resource> CreateEffectFromFile(const char* path) = 0;
  // Elements up to the end marker (stream 0xFF).
  virtual std::shared_ptr<D3D9InputLayout::Resource> CreateInputLayout(const host::gpu::VertexElement* elements) = 0;
};

// The factory a graphics system makes in Initialize. Until a full factory is
// installed, a basic one serves: buffers, plain and render-target textures,
// effects and input layouts, but no texture loading.
using ResourceFactoryMaker = std::shared_ptr<ID3D9Resource> (*)();
void SetResourceFactoryMaker(ResourceFactoryMaker maker);
std::shared_ptr<ID3D9Resource> MakeResourceFactory();
std::shared_ptr<ID3D9Resource> MakeBasicResourceFactory();

}  // namespace QV4
