/*
 * Implements the CPU-side resources. Each resource reaches its device through a weak pointer and,
 * under the device mutex, records uploads, unbinds and destroys into the device's stream; a
 * resource whose device is gone records nothing. Destructors clear any matching entry in the
 * device's bound_ state and record a null binding before the destroy, then return the id to the
 * device's free list. Lock and LockRect hand out a pointer into the CPU bytes, and the matching
 * unlock records the changed range as an upload. The file also derives vertex elements and strides
 * from flexible vertex formats.
 */
#include "platform/host/gpu/Resources.h"
#include "platform/host/gpu/Device.h"

#include <algorithm>
#include <cstring>

namespace host::gpu {

// ---- Texture ---------------------------------------------------------------

Texture::Texture(std::weak_ptr<Device> device, uint32_t id, const TextureDesc& desc)
    : device_(std::move(device)), id_(id), desc_(desc), levels_(desc.levels) {}

Texture::~Texture() {
  if (auto d = device_.lock()) {
    std::lock_guard lock(d->mutex_);
    // Unbind on both sides first, so a texture that later reuses the id is not
    // sampled through this binding.
    for (uint32_t stage = 0; stage < kSamplerCount; ++stage)
      if (d->bound_.textures[stage] == this) {
        d->bound_.textures[stage] = nullptr;
        ++d->bindingStamp_;
        d->Record(Op::SetTexture, CmdBind{stage, 0, 0, 0});
      }
    // The destroy is recorded after the unbind, and the id joins the free list only afterwards,
    // still under the lock, so any reuse of the id is recorded after this destroy.
    d->Record(Op::DestroyTexture, CmdDestroy{id_});
    d->freeTextureIds_.push_back(id_);
  }
}

// Each level halves and is floored at 1: width 100 gives 50, 25, 12, 6, 3, 1, 1 for levels 1 to 7.
uint32_t Texture::Width(uint32_t level) const { return std::max(1u, desc_.width >> level); }
uint32_t Texture::Height(uint32_t level) const { return std::max(1u, desc_.height >> level); }

size_t Texture::LevelSize(uint32_t level) const {
  return size_t(FormatPitch(desc_.format, Width(level))) * FormatRows(desc_.format, Height(level));
}

void Texture::RecordUpload(Device& d, uint32_t level, uint32_t top, uint32_t bottom) {
  Level& l = levels_[level];
  const uint32_t pitch = FormatPitch(desc_.format, Width(level));
  // top and bottom count FormatRows units (block rows for compressed formats), so the byte range
  // starts at top * pitch.
  const uint32_t size = (bottom - top) * pitch;
  CmdUploadTexture c{id_, level, 0, top, Width(level), bottom - top, pitch, size};
  // Below kFlushBytes the bytes travel with the command. At or above it, the command holds a
  // reference to the level's buffer, which raises its use_count, so a later LockRect for writing
  // copies the buffer before handing it out.
  if (size < Device::kFlushBytes) {
    d.Record(Op::UploadTexture, c, l.bytes.get() + size_t(top) * pitch, size);
    return;
  }
  // As large as a whole batch: the GPU thread reads the level's own bytes instead
  // of a copy, and gets them at once, as it would a batch that size, so the bytes
  // are not held by a batch that waits for the end of the frame.
  d.Record(Op::UploadTextureShared, CmdUploadShared{c, new std::shared_ptr<const uint8_t[]>(l.bytes)});
  d.FlushLocked();
}

Result Texture::SetLevelBytes(uint32_t level, std::shared_ptr<uint8_t[]> bytes, size_t size) {
  auto d = device_.lock();
  // The size must equal LevelSize exactly: for a level with pitch 1024 and 256 rows, only 262144
  // bytes are accepted.
  if (!d || !bytes || IsRenderTarget() || level >= desc_.levels || size != LevelSize(level)) return kErrInvalidCall;
  std::lock_guard lock(d->mutex_);
  Level& l = levels_[level];
  // Refused while locked so the pointer LockRect handed out does not end up aimed at bytes that
  // were replaced.
  if (l.locked) return kErrInvalidCall;
  l.bytes = std::move(bytes);
  const bool block = IsCompressed(desc_.format);
  // Every row is uploaded. Compressed rows are 4-texel blocks, rounded up, so a height of 10 gives
  // 3 block rows.
  RecordUpload(*d, level, 0, block ? (Height(level) + 3) / 4 : Height(level));
  return kOk;
}

Result Texture::LockRect(uint32_t level, LockedRect* out, const Rect* rect, uint32_t flags) {
  auto d = device_.lock();
  if (!d || !out || IsRenderTarget() || level >= desc_.levels) return kErrInvalidCall;
  std::lock_guard lock(d->mutex_);
  Level& l = levels_[level];
  if (l.locked) return kErrInvalidCall;
  Rect r{0, 0, int32_t(Width(level)), int32_t(Height(level))};
  if (rect) {
    // right and bottom are exclusive. The rectangle must be non-empty and lie inside the level.
    if (rect->left < 0 || rect->top < 0 || rect->right > r.right || rect->bottom > r.bottom ||
        rect->left >= rect->right || rect->top >= rect->bottom)
      return kErrInvalidCall;
    r = *rect;
    if (IsCompressed(desc_.format)) {  // compressed locks cover whole blocks
      // left and top round down to a multiple of 4 (left 5 becomes 4). right and bottom stay as
      // given; UnlockRect rounds bottom up to a whole block row.
      r.left &= ~3;
      r.top &= ~3;
    }
  }
  uint32_t pitch = FormatPitch(desc_.format, Width(level));
  // bits points at the rectangle's first texel or block. For an uncompressed format with unit size
  // 4 and pitch 1024, left 2 and top 3 give offset 3 * 1024 + 8 = 3080.
  uint32_t rowOffset = IsCompressed(desc_.format) ? uint32_t(r.top) / 4 : uint32_t(r.top);
  uint32_t colOffset = IsCompressed(desc_.format) ? (uint32_t(r.left) / 4) * FormatUnitSize(desc_.format)
                                                  : uint32_t(r.left) * FormatUnitSize(desc_.format);
  if (!l.bytes) {
    l.bytes = std::make_shared<uint8_t[]>(LevelSize(level));
  } else if (!(flags & LOCK_READONLY) && l.bytes.use_count() > 1) {
    // The GPU thread may still read these bytes: write into a copy. (A count
    // seen above one may already be stale; the copy is then merely unneeded.)
    auto copy = std::make_shared_for_overwrite<uint8_t[]>(LevelSize(level));
    std::memcpy(copy.get(), l.bytes.get(), LevelSize(level));
    l.bytes = std::move(copy);
  }
  l.locked = true;
  l.lockRect = r;
  l.lockFlags = flags;
  out->pitch = pitch;
  out->bits = l.bytes.get() + size_t(rowOffset) * pitch + colOffset;
  return kOk;
}

Result Texture::UnlockRect(uint32_t level) {
  auto d = device_.lock();
  if (!d || level >= desc_.levels) return kErrInvalidCall;
  std::lock_guard lock(d->mutex_);
  Level& l = levels_[level];
  if (!l.locked) return kErrInvalidCall;
  l.locked = false;
  // A read-only lock records no upload.
  if (l.lockFlags & LOCK_READONLY) return kOk;
  // Whole rows of the locked rectangle go to the GPU, as they stand now: later
  // locks write into a copy (see LockRect) or the stream holds its own copy, so
  // they do not change what earlier recorded draws sample.
  bool block = IsCompressed(desc_.format);
  // Whole rows from top to bottom are uploaded even if the lock covered a few columns. A
  // compressed lock with top 4 and bottom 10 uploads block rows 1 and 2 (3 is exclusive).
  uint32_t top = block ? uint32_t(l.lockRect.top) / 4 : uint32_t(l.lockRect.top);
  uint32_t bottom = block ? (uint32_t(l.lockRect.bottom) + 3) / 4 : uint32_t(l.lockRect.bottom);
  RecordUpload(*d, level, top, bottom);
  return kOk;
}

uint32_t Surface::Width() const {
  if (texture_) return texture_->Width(level_);
  // Back-buffer and auto-depth surfaces report the device's back-buffer size, or 0 once the device
  // is gone.
  auto d = device_.lock();
  return d ? d->GetPresentParameters().backBufferWidth : 0;
}

uint32_t Surface::Height() const {
  if (texture_) return texture_->Height(level_);
  auto d = device_.lock();
  return d ? d->GetPresentParameters().backBufferHeight : 0;
}

std::shared_ptr<Surface> Surface::OfTexture(std::shared_ptr<Texture> texture, uint32_t level) {
  if (!texture || level >= texture->Levels()) return nullptr;
  auto device = texture->device_;
  // The surface holds its texture strongly, unlike a device binding.
  return std::shared_ptr<Surface>(new Surface(Kind::TextureLevel, std::move(texture), level, std::move(device)));
}

// ---- Buffer ----------------------------------------------------------------

Buffer::Buffer(std::weak_ptr<Device> device, uint32_t id, uint32_t length, bool index, uint32_t format, uint32_t fvf,
               uint32_t usage)
    : device_(std::move(device)),
      id_(id),
      length_(length),
      index_(index),
      format_(format),
      fvf_(fvf),
      usage_(usage),
      bytes_(length, 0) {}

Buffer::~Buffer() {
  if (auto d = device_.lock()) {
    std::lock_guard lock(d->mutex_);
    // Unbound on both sides first, so a buffer that later reuses the id is not
    // drawn from through this binding.
    for (uint32_t stream = 0; stream < kStreamCount; ++stream)
      if (d->bound_.streams[stream].buffer == this) {
        d->bound_.streams[stream] = {};
        d->Record(Op::SetStream, CmdBind{stream, 0, 0, 0});
      }
    d->Record(Op::DestroyBuffer, CmdDestroy{id_});
    d->freeBufferIds_.push_back(id_);
  }
}

Result Buffer::Lock(uint32_t offset, uint32_t size, void** out, uint32_t flags) {
  auto d = device_.lock();
  if (!d || !out) return kErrInvalidCall;
  std::lock_guard lock(d->mutex_);
  // offset equal to length_ passes; with size 0 it then locks zero bytes, and Unlock records
  // nothing.
  if (locked_ || offset > length_) return kErrInvalidCall;
  if (size == 0) size = length_ - offset;
  // The check compares against the room left after offset, which cannot overflow as offset + size
  // could.
  if (size > length_ - offset) return kErrInvalidCall;
  locked_ = true;
  lockOffset_ = offset;
  // A read-only lock stores size 0, which Unlock takes as nothing to upload.
  lockSize_ = (flags & LOCK_READONLY) ? 0 : size;
  *out = bytes_.data() + offset;
  return kOk;
}

Result Buffer::Unlock() {
  auto d = device_.lock();
  if (!d) return kErrInvalidCall;
  std::lock_guard lock(d->mutex_);
  if (!locked_) return kErrInvalidCall;
  locked_ = false;
  if (lockSize_)
    d->Record(Op::UploadBuffer, CmdUploadBuffer{id_, lockOffset_, lockSize_}, bytes_.data() + lockOffset_, lockSize_);
  return kOk;
}

VertexDeclaration::~VertexDeclaration() {
  if (auto d = device_.lock()) {
    std::lock_guard lock(d->mutex_);
    d->Record(Op::DestroyDecl, CmdDestroy{id_});
    d->freeDeclIds_.push_back(id_);
  }
}

Program::~Program() {
  if (auto d = device_.lock()) {
    std::lock_guard lock(d->mutex_);
    // bound_.program tracks what callers set, and recordedProgram_ tracks what the stream last
    // carried. Each is cleared on its own match, and only the second needs a recorded command.
    if (d->bound_.program == this) d->bound_.program = nullptr;
    if (d->recordedProgram_ == id_) {
      d->recordedProgram_ = 0;
      d->Record(Op::SetProgram, CmdBind{0, 0, 0, 0});
    }
    d->Record(Op::DestroyProgram, CmdDestroy{id_});
    d->freeProgramIds_.push_back(id_);
  }
}

uint32_t FloatsOf(ProgramDesc::UniformType t) {
  switch (t) {
    case ProgramDesc::UniformType::Float:
    case ProgramDesc::UniformType::Int:
      return 1;
    case ProgramDesc::UniformType::Vec2:
      return 2;
    case ProgramDesc::UniformType::Vec3:
      return 3;
    case ProgramDesc::UniformType::Vec4:
      return 4;
    case ProgramDesc::UniformType::Mat4:
      return 16;
  }
  return 0;
}

uint32_t ProgramDesc::ConstantFloats() const {
  uint32_t n = 0;
  // The count is the furthest uniform end, not a sum, so gaps and overlaps are allowed: a Vec4 at
  // offset 0 and a Mat4 at offset 4 give 4 + 16 = 20 floats.
  for (const auto& u : uniforms) n = std::max(n, u.offset + FloatsOf(u.type) * u.count);
  return n;
}

// ---- flexible vertex formats -----------------------------------------------

std::vector<VertexElement> ElementsOfFvf(uint32_t fvf) {
  std::vector<VertexElement> e;
  uint16_t off = 0;
  // Every element goes into stream 0 at the running offset. Elements are therefore packed in the
  // order added: position, blend weights, normal, point size, diffuse, specular, then texture
  // sets.
  auto add = [&](uint8_t type, uint8_t usage, uint8_t index, uint16_t size) {
    e.push_back(VertexElement{0, off, type, 0, usage, index});
    off += size;
  };
  switch (fvf & FVF_POSITION_MASK) {
    case FVF_XYZ:
      add(DECLTYPE_FLOAT3, DECLUSAGE_POSITION, 0, 12);
      break;
    case FVF_XYZRHW:
      add(DECLTYPE_FLOAT4, DECLUSAGE_POSITIONT, 0, 16);
      break;
    case FVF_XYZW:
      add(DECLTYPE_FLOAT4, DECLUSAGE_POSITION, 0, 16);
      break;
    default: {
      // XYZB1..B5: position then 1-5 blend weights.
      uint32_t pos = fvf & 0xE;
      if (pos >= 0x6 && pos <= 0xE) {
        add(DECLTYPE_FLOAT3, DECLUSAGE_POSITION, 0, 12);
        // Masked values 0x6, 0x8, 0xA, 0xC and 0xE give 1 to 5 weights. The element type stops at
        // four floats, while the offset still advances 4 bytes per weight.
        uint32_t weights = (pos - 0x4) / 2;
        add(uint8_t(DECLTYPE_FLOAT1 + std::min(weights, 4u) - 1), DECLUSAGE_BLENDWEIGHT, 0, uint16_t(4 * weights));
      }
    }
  }
  if (fvf & FVF_NORMAL) add(DECLTYPE_FLOAT3, DECLUSAGE_NORMAL, 0, 12);
  if (fvf & FVF_PSIZE) add(DECLTYPE_FLOAT1, DECLUSAGE_PSIZE, 0, 4);
  if (fvf & FVF_DIFFUSE) add(DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0, 4);
  if (fvf & FVF_SPECULAR) add(DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 1, 4);
  uint32_t texCount = (fvf & FVF_TEXCOUNT_MASK) >> FVF_TEXCOUNT_SHIFT;
  // At most eight sets are read, whatever the count field says.
  for (uint32_t i = 0; i < texCount && i < 8; ++i) {
    // Each set's size is two bits from bit 16: 0 two floats, 1 three, 2 four, 3 one.
    uint32_t code = (fvf >> (16 + 2 * i)) & 3;
    // For example, code 1 for set 0 (bit 16 set) gives a three-float texture coordinate of 12
    // bytes.
    uint32_t floats = code == 0 ? 2 : code == 1 ? 3 : code == 2 ? 4 : 1;
    add(uint8_t(DECLTYPE_FLOAT1 + floats - 1), DECLUSAGE_TEXCOORD, uint8_t(i), uint16_t(4 * floats));
  }
  return e;
}

uint32_t FvfStride(uint32_t fvf) {
  uint32_t size = 0;
  for (const auto& e : ElementsOfFvf(fvf)) {
    static const uint8_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8};
    // The stride is the furthest element end, which matches the packed offsets add produced. A
    // type past the end of the table adds no size.
    size = std::max<uint32_t>(size, e.offset + (e.type < sizeof sizes ? sizes[e.type] : 0));
  }
  return size;
}

}  // namespace host::gpu
