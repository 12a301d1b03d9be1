#pragma once
// QV4::D3D9Resource: the resource factory of the graphics system. It makes every
// device object that outlives a frame (textures loaded from files, plain and
// render-target textures, buffers, input layouts, effects) and hands each out in a
// shared holder whose last owner releases it.
//
// Loaded textures are cached by the name hash of their path, as weak references:
// one file loaded twice while the first result lives gives one texture, and the
// cache never keeps a texture nobody uses. Render targets are remembered the same
// way and made again, cleared, after a device reset, inside the holders handed out.
//
// Threads: the game calls the factory from one thread at a time (the UI thread at
// start-up, then the update thread); the device-loss callbacks run on the UI thread
// while the game threads are parked. A lock of its own still guards the cache and
// the render-target list, so a texture made on another thread (the act back end,
// a plug-in) cannot corrupt them. Lock order: this factory's lock, then the device's.
//
// Start-up installs it before the graphics system is initialised:
//   QV4::InstallResourceFactory();
//   graphics->Initialize(window, 1280, 720, true);
#include "platform/graphics/device/D3D9Device.h"
#include "platform/graphics/device/Resources.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace QV4 {

struct Palette;

// Texture capability bits the size policy looks at (D3DPTEXTURECAPS_* values).
inline constexpr uint32_t kTextureCapsPow2 = 0x2;
inline constexpr uint32_t kTextureCapsSquareOnly = 0x20;
inline constexpr uint32_t kTextureCapsNonPow2Conditional = 0x100;

// The texture capabilities of a device. OpenGL 3.3 takes textures of any size, so
// the stand-in device reports neither power-of-two nor square-only limits.
uint32_t QueryTextureCaps(const host::gpu::Device& device);

// Rewrites an image size into the size of the texture that holds it.
using TextureSizePolicy = std::function<void(uint32_t& width, uint32_t& height)>;
// POW2 and SQUAREONLY: square power of two; POW2: power of two per side;
// SQUAREONLY: square of the larger side; neither: unchanged. Sides of 0 and 1
// become 1 under the power-of-two policies.
TextureSizePolicy MakeTextureSizePolicy(uint32_t textureCaps);

// A cube texture holder; this system makes none, so it always holds nothing.
struct CubeTextureResource {
  std::shared_ptr<void> texture;
  uint16_t imageWidth = 0;
  uint16_t imageHeight = 0;
};
// One process-wide holder of no cube texture.
std::shared_ptr<CubeTextureResource> GetNullCubeTexture();

class D3D9Resource final : public ID3D9Resource {
 public:
  // textureCaps, when given, replaces what the device reports (tests inject limits).
  explicit D3D9Resource(std::optional<uint32_t> textureCaps = std::nullopt);
  ~D3D9Resource() override;
  D3D9Resource(const D3D9Resource&) = delete;
  D3D9Resource& operator=(const D3D9Resource&) = delete;

  // Takes the device, registers for device loss, chooses the size policy and
  // makes the built-in effect with its shared parameters set once.
  void Initialize(std::shared_ptr<ID3D9Device> device) override;
  // Drops the device, the loss registration and the built-in effect; the cache,
  // the size policy and the render-target list stay.
  void Release() override;

  std::shared_ptr<BufferHolder> CreateIndexBuffer(uint32_t length, uint32_t bits) override;
  std::shared_ptr<BufferHolder> CreateVertexBuffer(uint32_t length) override;
  TextureRef CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) override;
  // Loads a DDS (DXT1-5, kept compressed) or a QVBM, BMP or PNG image of the
  // package set. 8-bit images need a palette and are never cached, since their
  // texture depends on it. A failed load gives a holder of no texture and leaves
  // the image-size outputs as they were.
  TextureRef LoadTexture(const char* name, const Palette* palette, uint32_t* textureWidth, uint32_t* textureHeight,
                         uint32_t* imageWidth, uint32_t* imageHeight) override;
  using ID3D9Resource::LoadTexture;
  TextureRef CreateTexture(uint32_t width, uint32_t height, uint32_t format) override;
  std::shared_ptr<CubeTextureResource> CreateCubeTexture(uint32_t, uint32_t, uint32_t) const {
    return GetNullCubeTexture();
  }
  std::shared_ptr<D3D9Effect::Resource> CreateEffect(const void* data, uint32_t length) override;
  // Effect files hold HLSL and nothing here compiles it: always empty.
  std::shared_ptr<D3D9Effect::Resource> CreateEffectFromFile(const char* path) override;
  std::shared_ptr<D3D9InputLayout::Resource> CreateInputLayout(const host::gpu::VertexElement* elements) override;

  // An image or DDS file read straight from disk (any separator, any letter
  // case), not through the packages and not cached; for paths the game keeps
  // outside its packages.
  TextureRef LoadTextureFromDisk(const char* path, uint32_t* textureWidth = nullptr, uint32_t* textureHeight = nullptr);

  const std::shared_ptr<BuiltinEffect>& GetBuiltinEffect() const { return builtin_; }
  // Live entries of the cache and of the render-target list (dead ones are dropped first).
  size_t CachedTextureCount();
  size_t RenderTargetCount();

 private:
  struct RenderTargetEntry {
    std::weak_ptr<TextureResource> holder;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
  };
  struct Loaded {
    std::shared_ptr<host::gpu::Texture> texture;
    uint32_t imageWidth = 0, imageHeight = 0;
    uint32_t cacheKey = 0;
  };
  // Makes a texture from a whole file; the texture-size outputs receive the
  // size chosen for it as soon as it is known.
  bool LoadFromBytes(const std::vector<uint8_t>& file, uint32_t nameHash, const Palette* palette, Loaded& out,
                     uint32_t* textureWidth, uint32_t* textureHeight);
  void OnDeviceLost();
  void OnDeviceRestored();

  std::optional<uint32_t> capsOverride_;
  std::shared_ptr<ID3D9Device> device_;
  std::shared_ptr<host::gpu::Device> device9_;
  RestoreToken restoreToken_;
  std::shared_ptr<BuiltinEffect> builtin_;
  TextureSizePolicy sizePolicy_;  // set once by Initialize, then only read

  std::mutex mutex_;
  std::map<uint32_t, std::weak_ptr<TextureResource>> cache_;  // guarded by mutex_
  std::vector<RenderTargetEntry> renderTargets_;              // guarded by mutex_
};

// Makes graphics systems initialised from now on use D3D9Resource.
void InstallResourceFactory();

}  // namespace QV4
