#pragma once
// The command stream between the recording threads and the GPU thread: a byte
// buffer of small fixed records, each followed by its variable bytes. Recording
// threads append under the device lock; the GPU thread reads a whole batch.
#include "platform/host/gpu/Types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace host::gpu {

struct ProgramDesc;

// A batch's bytes. Growing neither zero-fills (recorded commands overwrite the
// bytes anyway) nor copies byte by byte: the bytes in use move with one copy.
class CommandBytes {
 public:
  CommandBytes() = default;
  CommandBytes(CommandBytes&& other) noexcept
      : data_(std::move(other.data_)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  CommandBytes& operator=(CommandBytes&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
  }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Bytes past the old size are left as they are.
  void resize(size_t size) {
    if (size > capacity_) {
      std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
      if (size_) std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
      capacity_ = size;
    }
    size_ = size;
  }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

enum class Op : uint16_t {
  CreateTexture,
  UploadTexture,
  UploadTextureShared,
  DestroyTexture,
  CreateBuffer,
  UploadBuffer,
  DestroyBuffer,
  CreateDecl,
  DestroyDecl,
  CreateProgram,
  DestroyProgram,
  RenderState,
  SamplerState,
  StageState,
  Transform,
  SetViewport,
  SetTexture,
  SetRenderTarget,
  SetDepthStencil,
  SetDecl,
  SetFvf,
  SetStream,
  SetIndices,
  SetProgram,
  SetConstants,
  SetConstantRange,
  Clear,
  Draw,
  DrawIndexed,
  DrawUp,
  DrawIndexedUp,
  ReadBack,
  Present,
  Reset,
  ForceDefaults,
  StretchRect,
};

// Surface reference inside the stream.
struct SurfaceRef {
  uint32_t kind = 0;  // 0 none, else Surface::Kind
  uint32_t id = 0;    // texture id for texture levels
  uint32_t level = 0;
  bool operator==(const SurfaceRef&) const = default;
};
// Read-back of the window's picture instead of a surface.
inline constexpr uint32_t kWindowSurface = 0xFFFFFFFFu;

struct CmdCreateTexture {
  uint32_t id, width, height, levels, format, renderTarget;
};
struct CmdUploadTexture {
  uint32_t id, level, x, y, width, height, pitch, size;
};  // + bytes
// A large upload shares the texture's CPU copy instead of copying it into the stream:
// `level` owns a reference to the level's bytes (row 0 at the start), which the GPU
// thread drops once the rows are uploaded.
struct CmdUploadShared {
  CmdUploadTexture upload;
  std::shared_ptr<const uint8_t[]>* level;
};
struct CmdCreateBuffer {
  uint32_t id, length, index;
};  // index: 0, or FMT_INDEX16 / FMT_INDEX32
struct CmdUploadBuffer {
  uint32_t id, offset, size;
};  // + bytes
struct CmdCreateDecl {
  uint32_t id, count;
};  // + VertexElement[count]
struct CmdCreateProgram {
  uint32_t id;
  ProgramDesc* desc;
  void* status;
};
struct CmdDestroy {
  uint32_t id;
};
struct CmdState {
  uint32_t index, type, value;
};
struct CmdTransform {
  uint32_t type;
  Matrix matrix;
};
struct CmdBind {
  uint32_t slot, id, offset, stride;
};
struct CmdSurface {
  uint32_t index;
  SurfaceRef surface;
};
struct CmdConstants {
  uint32_t floats;
};  // + float[floats]
struct CmdConstantRange {
  uint32_t offset, floats;
};  // + float[floats], written over the block from offset
struct CmdClear {
  uint32_t flags, color;
  float z;
  uint32_t stencil;
};
struct CmdDraw {
  uint32_t type, start, count;
};
struct CmdDrawIndexed {
  uint32_t type;
  int32_t baseVertex;
  uint32_t minIndex, vertices, startIndex, count;
};
struct CmdDrawUp {
  uint32_t type, count, stride, vertexBytes, indexBytes, indexFormat, minIndex, vertices;
};  // + vertices, indices
struct CmdReadBack {
  SurfaceRef surface;
  void* request;
};
struct CmdReset {
  uint32_t width, height, autoDepth;
  uint32_t presentationInterval;
};
struct CmdStretch {
  SurfaceRef src;
  Rect srcRect;
  SurfaceRef dst;
  Rect dstRect;
  uint32_t filter;
};

class CommandWriter {
 public:
  template <class T>
  void Put(Op op, const T& payload, const void* extra = nullptr, uint32_t extraSize = 0, const void* extra2 = nullptr,
           uint32_t extra2Size = 0) {
    static_assert(std::is_trivially_copyable_v<T>);
    uint32_t size = Align(sizeof(T)) + Align(extraSize) + Align(extra2Size);
    // The buffer grows by doubling and is never shrunk, so appending is a copy. After a
    // batch was taken it starts at that batch's size, growing through no copies at all.
    if (used_ + 8 + size > bytes_.size())
      bytes_.resize(std::max<size_t>({bytes_.size() * 2, used_ + 8 + size + 4096, lastSize_}));
    uint8_t* p = bytes_.data() + used_;
    uint32_t header[2] = {static_cast<uint32_t>(op), size};
    std::memcpy(p, header, 8);
    std::memcpy(p + 8, &payload, sizeof(T));
    if (extraSize) std::memcpy(p + 8 + Align(sizeof(T)), extra, extraSize);
    if (extra2Size) std::memcpy(p + 8 + Align(sizeof(T)) + Align(extraSize), extra2, extra2Size);
    used_ += 8 + size;
    ++count_;
    PrefetchAhead();
  }
  size_t Size() const { return used_; }
  uint32_t Count() const { return count_; }
  bool Empty() const { return used_ == 0; }
  // The recorded bytes; the writer starts empty again.
  CommandBytes Take() {
    lastSize_ = std::min(bytes_.size(), kMaxStartSize);
    bytes_.resize(used_);
    used_ = 0;
    prefetched_ = 0;
    count_ = 0;
    return std::move(bytes_);
  }
  // Adopts a spent batch's storage when it is bigger than the current one.
  void Reuse(CommandBytes&& storage) {
    if (used_ == 0 && storage.capacity() > bytes_.capacity()) {
      bytes_ = std::move(storage);
      bytes_.resize(bytes_.capacity());
      prefetched_ = 0;
    }
  }
  static constexpr uint32_t Align(size_t n) { return static_cast<uint32_t>((n + 7) & ~size_t(7)); }

 private:
  // Reused storage was last read by the GPU thread, so its lines sit in another core's
  // cache: writing them stalls each store, and the device lock's release waits for every
  // one. Asking for the lines in writable state a little ahead of the writer keeps the
  // stores themselves cheap.
  static constexpr size_t kPrefetchAhead = 2048, kLine = 64;
  void PrefetchAhead() {
    const size_t until = std::min(used_ + kPrefetchAhead, bytes_.size());
    for (; prefetched_ + kLine <= until; prefetched_ += kLine) {
#if defined(__x86_64__) || defined(__i386__)
      asm volatile("prefetchw %0" ::"m"(bytes_.data()[prefetched_]));
#else
      __builtin_prefetch(bytes_.data() + prefetched_, 1);
#endif
    }
  }

  // A batch taken at Present can be any size; one taken at the flush threshold is
  // about that big. The storage that follows starts no bigger than this.
  static constexpr size_t kMaxStartSize = size_t(2) << 20;

  CommandBytes bytes_;
  size_t lastSize_ = 0;  // of the storage the last batch took
  size_t used_ = 0;
  size_t prefetched_ = 0;  // storage below this was asked for already
  uint32_t count_ = 0;
};

class CommandReader {
 public:
  explicit CommandReader(const CommandBytes& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool Next() {
    if (p_ >= end_) return false;
    uint32_t header[2];
    std::memcpy(header, p_, 8);
    op_ = static_cast<Op>(header[0]);
    body_ = p_ + 8;
    p_ = body_ + header[1];
    return true;
  }
  Op GetOp() const { return op_; }
  template <class T>
  T Get() const {
    T t;
    std::memcpy(&t, body_, sizeof(T));
    return t;
  }
  template <class T>
  const uint8_t* Extra() const {
    return body_ + CommandWriter::Align(sizeof(T));
  }
  template <class T>
  const uint8_t* Extra2(uint32_t extraSize) const {
    return body_ + CommandWriter::Align(sizeof(T)) + CommandWriter::Align(extraSize);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  const uint8_t* body_ = nullptr;
  Op op_{};
};

}  // namespace host::gpu
