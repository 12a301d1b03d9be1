#pragma once
// Resources of the device stand-in. Each is a CPU-side object that any thread may
// create, fill and release; the GPU thread owns the matching GL object, made,
// filled and deleted by commands recorded in order with the draws that use it.
#include "platform/host/gpu/Types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host::gpu {

class Device;

struct LockedRect {
  uint32_t pitch = 0;
  uint8_t* bits = nullptr;
};

struct TextureDesc {
  uint32_t width = 0, height = 0, levels = 1;
  uint32_t usage = 0;
  uint32_t format = FMT_A8R8G8B8;
  uint32_t pool = POOL_MANAGED;
};

// A 2-D texture with its mip levels. Lockable textures (everything but render
// targets) keep their texels on the CPU; Unlock sends the changed rows to the GPU.
// A texture bound to the device is not kept alive by the binding: releasing it
// unbinds it (draws already recorded still sample it).
class Texture : public std::enable_shared_from_this<Texture> {
 public:
  ~Texture();
  const TextureDesc& Desc() const { return desc_; }
  uint32_t Width(uint32_t level = 0) const;
  uint32_t Height(uint32_t level = 0) const;
  uint32_t Levels() const { return desc_.levels; }
  uint32_t Format() const { return desc_.format; }
  bool IsRenderTarget() const { return (desc_.usage & USAGE_RENDERTARGET) != 0; }

  // `rect` null locks the whole level. Fails (kErrInvalidCall) for render targets,
  // a bad level, a rectangle outside the level or a second lock of the same level.
  Result LockRect(uint32_t level, LockedRect* out, const Rect* rect = nullptr, uint32_t flags = 0);
  Result UnlockRect(uint32_t level);
  // Replaces a whole level with `bytes` (FormatPitch x FormatRows of the level,
  // rows packed) without copying them, and sends them to the GPU: the loader's
  // way to hand over a decoded picture. Fails for render targets, a bad level, a
  // locked level or a size that does not match.
  Result SetLevelBytes(uint32_t level, std::shared_ptr<uint8_t[]> bytes, size_t size);

  uint32_t Id() const { return id_; }

 private:
  friend class Device;
  friend class Surface;
  Texture(std::weak_ptr<Device> device, uint32_t id, const TextureDesc& desc);
  std::weak_ptr<Device> device_;
  uint32_t id_;
  TextureDesc desc_;
  // Level bytes are made (cleared) on the first lock. Large uploads share them
  // with the GPU thread until it has read them; a lock for writing copies them
  // first while they are still shared.
  struct Level {
    std::shared_ptr<uint8_t[]> bytes;  // null for render targets and until first used
    bool locked = false;
    Rect lockRect;
    uint32_t lockFlags = 0;
  };
  size_t LevelSize(uint32_t level) const;
  void RecordUpload(Device& d, uint32_t level, uint32_t top, uint32_t bottom);
  std::vector<Level> levels_;  // guarded by the device lock while locking
};

// What a render-target or depth binding names: the device's back buffer, its own
// depth buffer, or one level of a texture.
class Surface {
 public:
  enum class Kind : uint32_t { BackBuffer = 1, AutoDepth = 2, TextureLevel = 3 };
  Kind GetKind() const { return kind_; }
  const std::shared_ptr<Texture>& GetTexture() const { return texture_; }
  uint32_t Level() const { return level_; }
  uint32_t Width() const;
  uint32_t Height() const;

  static std::shared_ptr<Surface> OfTexture(std::shared_ptr<Texture> texture, uint32_t level = 0);

 private:
  friend class Device;
  Surface(Kind kind, std::shared_ptr<Texture> texture, uint32_t level, std::weak_ptr<Device> device)
      : kind_(kind), texture_(std::move(texture)), level_(level), device_(std::move(device)) {}
  Kind kind_;
  std::shared_ptr<Texture> texture_;
  uint32_t level_;
  std::weak_ptr<Device> device_;
};

// Vertex or index bytes. Lock returns a pointer into the CPU copy; Unlock sends the
// locked range to the GPU. A vertex buffer bound as a stream is not kept alive by
// the binding: releasing it unbinds it, as a released texture is unbound.
class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  ~Buffer();
  uint32_t Length() const { return length_; }
  bool IsIndex() const { return index_; }
  uint32_t Format() const { return format_; }  // FMT_INDEX16 / FMT_INDEX32 for index buffers
  uint32_t Fvf() const { return fvf_; }
  uint32_t Usage() const { return usage_; }

  // `size` 0 locks from `offset` to the end.
  Result Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags = 0);
  Result Unlock();
  // Reads of the CPU copy (tests, mesh tools).
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  uint32_t Id() const { return id_; }

 private:
  friend class Device;
  Buffer(std::weak_ptr<Device> device, uint32_t id, uint32_t length, bool index, uint32_t format, uint32_t fvf,
         uint32_t usage);
  std::weak_ptr<Device> device_;
  uint32_t id_;
  uint32_t length_;
  bool index_;
  uint32_t format_;
  uint32_t fvf_;
  uint32_t usage_;
  std::vector<uint8_t> bytes_;
  bool locked_ = false;
  uint32_t lockOffset_ = 0, lockSize_ = 0;
};
using VertexBuffer = Buffer;
using IndexBuffer = Buffer;

// An input layout: which stream and offset feed which shader input.
class VertexDeclaration {
 public:
  ~VertexDeclaration();
  const std::vector<VertexElement>& Elements() const { return elements_; }
  uint32_t Id() const { return id_; }

 private:
  friend class Device;
  VertexDeclaration(std::weak_ptr<Device> device, uint32_t id, std::vector<VertexElement> elements)
      : device_(std::move(device)), id_(id), elements_(std::move(elements)) {}
  std::weak_ptr<Device> device_;
  uint32_t id_;
  std::vector<VertexElement> elements_;
};

// Declaration elements equal to a flexible vertex format (all in stream 0).
std::vector<VertexElement> ElementsOfFvf(uint32_t fvf);
// Byte size of one vertex of a flexible vertex format.
uint32_t FvfStride(uint32_t fvf);

// One GLSL program pair with the layout of its uniform block. Shader sources are
// written against the device's program conventions (see Device::CreateProgram).
struct ProgramDesc {
  std::string vertex;
  std::string fragment;
  enum class UniformType : uint32_t { Float, Vec2, Vec3, Vec4, Mat4, Int };
  struct Uniform {
    std::string name;
    UniformType type = UniformType::Vec4;
    uint32_t count = 1;   // array length
    uint32_t offset = 0;  // in floats, inside the constants a pass sends
  };
  std::vector<Uniform> uniforms;
  struct Sampler {
    std::string name;
    uint32_t unit = 0;
  };
  std::vector<Sampler> samplers;
  uint32_t ConstantFloats() const;
};
uint32_t FloatsOf(ProgramDesc::UniformType type);

// Like textures, a bound program is not kept alive by the binding.
class Program : public std::enable_shared_from_this<Program> {
 public:
  ~Program();
  const ProgramDesc& Desc() const { return *desc_; }
  uint32_t Id() const { return id_; }

 private:
  friend class Device;
  Program(std::weak_ptr<Device> device, uint32_t id, std::shared_ptr<const ProgramDesc> desc)
      : device_(std::move(device)), id_(id), desc_(std::move(desc)) {}
  std::weak_ptr<Device> device_;
  uint32_t id_;
  std::shared_ptr<const ProgramDesc> desc_;
};

}  // namespace host::gpu
