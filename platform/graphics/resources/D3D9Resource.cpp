/*
 * Implements the resource factory: each Create and Load call makes a device object and wraps it in
 * a shared holder. When the device is missing or creation fails, the holder comes back empty.
 * Initialize must run first: it stores the device, registers the loss and restore callbacks, and
 * sets the size policy that render targets and non-DDS images pass through. LoadTexture reads a
 * package file, LoadFromBytes turns the bytes into a texture, and the result is cached as a weak
 * reference keyed by name hash. Render targets are listed as weak references so OnDeviceLost and
 * OnDeviceRestored can drop and remake the textures inside their holders; mutex_ guards both the
 * cache and that list.
 */
#include "platform/graphics/resources/D3D9Resource.h"

#include "platform/files/DiskPath.h"
#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/files/PathHash.h"
#include "platform/graphics/image/DdsImage.h"
#include "platform/graphics/image/ImageData.h"
#include "platform/graphics/image/Palette.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace QV4 {

using namespace host::gpu;

// Reports no capability bits, so unless the constructor was given caps, MakeTextureSizePolicy
// returns the policy that leaves sizes unchanged.
uint32_t QueryTextureCaps(const Device&) { return 0; }

namespace {

// Returns the smallest power of two not below a, starting from 1: 300 gives 512, while 0 and 1
// give 1. Doubling stops at 0x80000000, so anything above that gives 0x80000000 rather than
// wrapping to 0.
uint32_t CeilPow2(uint32_t a) {
  uint32_t p = 1;
  while (p < a && p < 0x80000000u) p <<= 1;
  return p;
}

// Reads a whole file through a reader that is already open.
bool ReadAll(FileReader& reader, std::vector<uint8_t>& out) {
  // An empty file fails, and so does a failed seek to the start. The seek makes reading begin at
  // byte 0 whatever the reader's position was.
  const uint32_t size = reader.GetSize();
  if (size == 0 || reader.Seek(0, kSeekBegin) != 0) return false;
  out.resize(size);
  uint32_t done = 0;
  // A read may return fewer bytes than asked, so the loop continues. A read that moves no bytes
  // fails instead of looping forever.
  while (done < size) {
    if (!reader.Read(out.data() + done, size - done) || reader.LastCount() == 0) return false;
    done += reader.LastCount();
  }
  return true;
}

// The path goes through ResolveDiskPath before opening. An empty file is reported as a failure,
// just like a missing one.
bool ReadDiskFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(ResolveDiskPath(path), std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !out.empty();
}

// The failure result: a holder that exists but has no texture, with a null second member.
TextureRef NullRef() { return {std::make_shared<TextureResource>(), nullptr}; }

}  // namespace

// With both bits, 300 x 100 becomes 512 x 128 and then 512 x 512; with only the square bit it
// becomes 300 x 300. kTextureCapsNonPow2Conditional is not looked at.
TextureSizePolicy MakeTextureSizePolicy(uint32_t caps) {
  const bool pow2 = (caps & kTextureCapsPow2) != 0;
  const bool square = (caps & kTextureCapsSquareOnly) != 0;
  if (pow2 && square)
    return [](uint32_t& w, uint32_t& h) {
      w = CeilPow2(w);
      h = CeilPow2(h);
      w = h = std::max(w, h);
    };
  if (pow2)
    return [](uint32_t& w, uint32_t& h) {
      w = CeilPow2(w);
      h = CeilPow2(h);
    };
  if (square) return [](uint32_t& w, uint32_t& h) { w = h = std::max(w, h); };
  return [](uint32_t&, uint32_t&) {};
}

std::shared_ptr<CubeTextureResource> GetNullCubeTexture() {
  // Initialised once on the first call, even if first calls are concurrent; every caller shares
  // this one empty holder.
  static const auto holder = std::make_shared<CubeTextureResource>();
  return holder;
}

D3D9Resource::D3D9Resource(std::optional<uint32_t> textureCaps) : capsOverride_(textureCaps) {}

D3D9Resource::~D3D9Resource() { Release(); }

void D3D9Resource::Initialize(std::shared_ptr<ID3D9Device> device) {
  device_ = std::move(device);
  // Without a device nothing below runs, so sizePolicy_ stays empty and CreateRenderTarget and
  // LoadFromBytes refuse every request.
  if (!device_) return;
  device9_ = device_->GetDevice9();
  if (!device9_) return;
  // The factory owns the callbacks' target; the token it keeps unregisters them
  // before the factory goes.
  restoreToken_ = device_->RegisterRestoreCallback([this] { OnDeviceLost(); }, [this] { OnDeviceRestored(); });
  // A caps value given to the constructor wins over what the device reports.
  sizePolicy_ = MakeTextureSizePolicy(capsOverride_ ? *capsOverride_ : QueryTextureCaps(*device9_));

  builtin_ = CreateBuiltinEffect(device9_);
  if (builtin_->effect) {
    uint32_t w = 0, h = 0;
    device_->GetScreenSize(&w, &h);
    if (w == 0 || h == 0) {  // a device attached from elsewhere has no requested size
      device_->GetBackBufferSize(&w, &h);
    }
    // The view-projection is set only when a size is known; the diffuse colour always starts
    // white.
    if (w && h) builtin_->effect->SetMatrix(builtin_->viewProjection, PixelToClip(w, h));
    builtin_->effect->SetVector(builtin_->colorDiffuse0, {1, 1, 1, 1});
  }
}

void D3D9Resource::Release() {
  // The restore token goes first, so the callbacks, which use device9_, are unregistered before
  // the device is dropped.
  restoreToken_.reset();
  builtin_.reset();
  device9_.reset();
  device_.reset();
}

std::shared_ptr<BufferHolder> D3D9Resource::CreateIndexBuffer(uint32_t length, uint32_t bits) {
  auto h = std::make_shared<BufferHolder>();
  // A bits value of 16 picks 16-bit indices and any other value picks 32-bit. Without a device the
  // holder has no object.
  if (device9_)
    h->object = device9_->CreateIndexBuffer(length, 0, bits == 16 ? FMT_INDEX16 : FMT_INDEX32, POOL_MANAGED);
  return h;
}

std::shared_ptr<BufferHolder> D3D9Resource::CreateVertexBuffer(uint32_t length) {
  auto h = std::make_shared<BufferHolder>();
  if (device9_) h->object = device9_->CreateVertexBuffer(length, 0, 0, POOL_MANAGED);
  return h;
}

TextureRef D3D9Resource::CreateTexture(uint32_t width, uint32_t height, uint32_t format) {
  auto h = std::make_shared<TextureResource>();
  // Plain textures skip the size policy and are not put on the render-target list, so a device
  // reset does not remake them here.
  if (device9_) h->texture = device9_->CreateTexture(width, height, 1, 0, format, POOL_MANAGED);
  return {h, nullptr};
}

TextureRef D3D9Resource::CreateRenderTarget(uint32_t width, uint32_t height, uint32_t format) {
  // Before Initialize there is neither a device nor a size policy.
  if (!device9_ || !sizePolicy_) return NullRef();
  // The adjusted size is the one created and remembered, so a remade target keeps it: 300 x 100
  // under a square power-of-two policy becomes 512 x 512.
  sizePolicy_(width, height);
  auto texture = device9_->CreateTexture(width, height, 1, USAGE_RENDERTARGET, format, POOL_DEFAULT);
  if (!texture) return NullRef();
  auto h = std::make_shared<TextureResource>();
  h->texture = std::move(texture);
  std::lock_guard lock(mutex_);
  // Expired entries are pruned on every add, so the list grows only with live targets.
  std::erase_if(renderTargets_, [](const RenderTargetEntry& e) { return e.holder.expired(); });
  renderTargets_.push_back({h, format, width, height});
  return {h, nullptr};
}

// Holders stay with their users and only the textures inside them are dropped. Each entry keeps
// its format and size for the remake.
void D3D9Resource::OnDeviceLost() {
  std::lock_guard lock(mutex_);
  std::erase_if(renderTargets_, [](const RenderTargetEntry& e) { return e.holder.expired(); });
  for (auto& e : renderTargets_)
    if (auto h = e.holder.lock()) h->texture.reset();
}

void D3D9Resource::OnDeviceRestored() {
  std::lock_guard lock(mutex_);
  std::erase_if(renderTargets_, [](const RenderTargetEntry& e) { return e.holder.expired(); });
  for (auto& e : renderTargets_) {
    auto h = e.holder.lock();
    if (!h) continue;
    // A new default-pool texture starts cleared; one that cannot be made stays
    // null and is tried again after the next reset.
    h->texture =
        device9_ ? device9_->CreateTexture(e.width, e.height, 1, USAGE_RENDERTARGET, e.format, POOL_DEFAULT) : nullptr;
  }
}

bool D3D9Resource::LoadFromBytes(const std::vector<uint8_t>& file, uint32_t nameHash, const Palette* palette,
                                 Loaded& out, uint32_t* textureWidth, uint32_t* textureHeight) {
  // There are two paths: DDS data keeps its own size and levels, and anything else goes through
  // LoadImage and the size policy. Both paths need Initialize to have set the device and the
  // policy.
  if (!device9_ || !sizePolicy_) return false;
  const std::span<const uint8_t> bytes(file);

  // DDS files keep their blocks: the texture is made in the compressed format,
  // every stored mip level included, at the file's own size.
  DdsImage dds;
  if (LoadDdsImage(dds, bytes)) {
    if (textureWidth) *textureWidth = dds.width;
    if (textureHeight) *textureHeight = dds.height;
    const uint32_t format = static_cast<uint32_t>(dds.format);
    auto texture = device9_->CreateTexture(dds.width, dds.height, uint32_t(dds.levels.size()), 0, format, POOL_MANAGED);
    // A texture whose level count differs from the file's is refused rather than partly filled.
    if (!texture || texture->Levels() != dds.levels.size()) return false;
    for (uint32_t level = 0; level < texture->Levels(); ++level) {
      LockedRect locked;
      // A level that cannot be locked is skipped and keeps whatever the texture was created with.
      if (texture->LockRect(level, &locked) != kOk) continue;
      const auto blocks = dds.LevelBlocks(level);
      const size_t rowBytes = FormatPitch(format, texture->Width(level));
      const size_t rows = FormatRows(format, texture->Height(level));
      // Rows are copied one at a time at the locked pitch, and only while a whole source row
      // remains, so short level data copies only its complete rows.
      for (size_t r = 0; r < rows && (r + 1) * rowBytes <= blocks.size(); ++r)
        std::memcpy(locked.bits + r * locked.pitch, blocks.data() + r * rowBytes, rowBytes);
      texture->UnlockRect(level);
    }
    out = {std::move(texture), dds.width, dds.height, nameHash};
    return true;
  }

  ImageData image;
  if (!LoadImage(image, bytes, palette)) return false;
  uint32_t w = uint32_t(image.width), h = uint32_t(image.height);
  // The outputs get the policy size while out keeps the image size: a 300 x 200 picture under the
  // power-of-two policy gives a 512 x 256 texture that reports 300 x 200.
  sizePolicy_(w, h);
  if (textureWidth) *textureWidth = w;
  if (textureHeight) *textureHeight = h;
  // An 8-bit image needs a palette and becomes A1R5G5B5 for palette kind 16, otherwise A8R8G8B8. A
  // 16-bit image becomes A1R5G5B5, and every other depth stays A8R8G8B8.
  uint32_t format = FMT_A8R8G8B8;
  if (image.depth == 8) {
    if (!palette) return false;
    if (palette->kind == 16) format = FMT_A1R5G5B5;
  } else if (image.depth == 16) {
    format = FMT_A1R5G5B5;
  }
  auto texture = device9_->CreateTexture(w, h, 1, 0, format, POOL_MANAGED);
  if (!texture) return false;
  // A picture whose rows already have the texture's layout becomes the texture's
  // own copy as it is: a 2048 x 2048 picture is not copied twice more.
  const bool sameLayout = image.depth != 8 && image.pitch == image.width && uint32_t(image.pitch) == w &&
                          uint32_t(image.height) == h && image.ByteSize() == size_t(FormatPitch(format, w)) * h;
  // These are read before the pixels are moved out of image below.
  const uint32_t imageWidth = uint32_t(image.width), imageHeight = uint32_t(image.height);
  LockedRect locked;
  if (sameLayout) {
    const size_t size = image.ByteSize();
    // The pixel buffer is handed over rather than copied, so image holds no pixels after this.
    texture->SetLevelBytes(0, std::shared_ptr<uint8_t[]>(std::move(image.pixels)), size);
  } else if (texture->LockRect(0, &locked) == kOk) {
    // Otherwise ConvertPixels writes into the locked level at the level's pitch, using the palette
    // for 8-bit images.
    ConvertPixels(image, locked.pitch, locked.bits, palette);
    texture->UnlockRect(0);
  }
  // A cache key of 0 marks an 8-bit result, which LoadTexture then leaves out of the cache.
  out = {std::move(texture), imageWidth, imageHeight, image.depth == 8 ? 0u : nameHash};
  return true;
}

TextureRef D3D9Resource::LoadTexture(const char* name, const Palette* palette, uint32_t* textureWidth,
                                     uint32_t* textureHeight, uint32_t* imageWidth, uint32_t* imageHeight) {
  // A null name, or a name that hashes to 0, skips the cache lookup.
  const uint32_t key = name ? GetFileNameHash(name) : 0;
  if (key != 0) {
    std::shared_ptr<TextureResource> cached;
    {
      // The lock covers only the lookup; the file is read and decoded without it. Two threads
      // loading one name at once therefore both load it, and the later one replaces the cache
      // entry.
      std::lock_guard lock(mutex_);
      auto it = cache_.find(key);
      if (it != cache_.end()) cached = it->second.lock();
    }
    // 8-bit images are never cached, so a hit never ignores a palette.
    if (cached) {
      // On a hit the texture size comes from the cached holder, and the image size is the one
      // stored when it was loaded.
      GetTextureSize(cached, textureWidth, textureHeight);
      if (imageWidth) *imageWidth = cached->imageWidth;
      if (imageHeight) *imageHeight = cached->imageHeight;
      return {cached, nullptr};
    }
  }

  PackageFileReader reader;
  std::vector<uint8_t> file;
  Loaded loaded;
  // Any failure, a null name included, gives the empty-holder result and leaves the image-size
  // outputs untouched.
  if (!name || !reader.OpenFromPackage(name, GetPackageFileSystem()) || !ReadAll(reader, file) ||
      !LoadFromBytes(file, reader.GetNameHash(), palette, loaded, textureWidth, textureHeight))
    return NullRef();
  // Frees the file bytes before the holder is built, since the texture no longer needs them.
  file = {};

  auto holder = std::make_shared<TextureResource>();
  holder->texture = std::move(loaded.texture);
  holder->imageWidth = uint16_t(loaded.imageWidth);
  holder->imageHeight = uint16_t(loaded.imageHeight);
  if (loaded.cacheKey != 0) {
    std::lock_guard lock(mutex_);
    // Dead entries of other names go at the same time, so the map stays as
    // large as the set of live textures plus this one.
    std::erase_if(cache_, [](const auto& e) { return e.second.expired(); });
    // Stored under the hash the package reader reported, not under the key computed for the
    // lookup.
    cache_[loaded.cacheKey] = holder;
  }
  if (imageWidth) *imageWidth = loaded.imageWidth;
  if (imageHeight) *imageHeight = loaded.imageHeight;
  return {holder, nullptr};
}

TextureRef D3D9Resource::LoadTextureFromDisk(const char* path, uint32_t* textureWidth, uint32_t* textureHeight) {
  std::vector<uint8_t> file;
  Loaded loaded;
  // A name hash of 0 means the result is never cached, and with no palette passed, 8-bit images
  // fail here.
  if (!path || !ReadDiskFile(path, file) || !LoadFromBytes(file, 0, nullptr, loaded, textureWidth, textureHeight))
    return NullRef();
  auto holder = std::make_shared<TextureResource>();
  holder->texture = std::move(loaded.texture);
  holder->imageWidth = uint16_t(loaded.imageWidth);
  holder->imageHeight = uint16_t(loaded.imageHeight);
  return {holder, nullptr};
}

std::shared_ptr<D3D9Effect::Resource> D3D9Resource::CreateEffect(const void* data, uint32_t length) {
  // Needs the built-in effect's pool, because the new effect is created into it. The resource also
  // holds the built-in effect, which keeps it alive as long as this one. Compile errors are
  // discarded and failure gives null.
  if (!device9_ || !data || !builtin_ || !builtin_->pool) return nullptr;
  std::string error;
  auto effect =
      Effect::Create(device9_, std::string_view(static_cast<const char*>(data), length), builtin_->pool, &error);
  if (!effect) return nullptr;
  auto r = std::make_shared<D3D9Effect::Resource>();
  r->effect = std::move(effect);
  r->builtin = builtin_;
  return r;
}

std::shared_ptr<D3D9Effect::Resource> D3D9Resource::CreateEffectFromFile(const char*) { return nullptr; }

std::shared_ptr<D3D9InputLayout::Resource> D3D9Resource::CreateInputLayout(const VertexElement* elements) {
  auto r = std::make_shared<D3D9InputLayout::Resource>();
  // Without a device or elements the holder comes back with no declaration.
  if (!device9_ || !elements) return r;
  size_t n = 0;
  while (n < kMaxElements && elements[n].stream != 0xFF) ++n;
  r->declaration = device9_->CreateVertexDeclaration(std::span(elements, n));
  return r;
}

size_t D3D9Resource::CachedTextureCount() {
  std::lock_guard lock(mutex_);
  // Dead entries are pruned first, so the count covers only textures still alive.
  std::erase_if(cache_, [](const auto& e) { return e.second.expired(); });
  return cache_.size();
}

size_t D3D9Resource::RenderTargetCount() {
  std::lock_guard lock(mutex_);
  std::erase_if(renderTargets_, [](const RenderTargetEntry& e) { return e.holder.expired(); });
  return renderTargets_.size();
}

void InstallResourceFactory() {
  // The maker passes no caps override, so QueryTextureCaps decides the size policy.
  SetResourceFactoryMaker([]() -> std::shared_ptr<ID3D9Resource> { return std::make_shared<D3D9Resource>(); });
}

}  // namespace QV4
