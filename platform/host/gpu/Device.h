#pragma once
// host::gpu::Device: the one rendering device of the process, modelled on a
// Direct3D 9 device created multithreaded.
//
// Threads: any thread may call any operation; one device-wide lock serialises
// them (Mutex()). No operation touches OpenGL: they change the CPU-side state and
// resources and append commands to a batch. A GPU thread owned by the device holds
// the GL context and runs batches in submission order. Present hands the frame over
// and waits only while the previous frame is still on the GPU thread; read-backs
// and program creation wait for the GPU thread to reach them.
#include "platform/host/gpu/Backend.h"
#include "platform/host/gpu/Resources.h"
#include "platform/host/gpu/State.h"
#include "platform/host/gpu/Types.h"

#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

struct SDL_Window;

namespace host::gpu {

class StateBlock;

// The device-wide lock: recursive, and cheap when taken again by the thread that
// holds it (drawers hold it around a whole draw while every call takes it again).
// Taking it free and releasing it uncontended are one atomic instruction each,
// inline: drawers that stand alone (a sprite's Render) take it once per draw.
class DeviceLock {
 public:
  void lock() {
    const void* me = ThreadTag();
    // Only this thread can have stored its own tag, so a relaxed read is enough.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) WaitForIt();
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  void unlock() {
    if (--depth_ == 0) {
      owner_.store(nullptr, std::memory_order_relaxed);
      if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
    }
  }
  // Whether the calling thread holds the lock (for checks by callers of locked forms).
  bool HeldHere() const { return owner_.load(std::memory_order_relaxed) == ThreadTag(); }

 private:
  enum : int { kFree = 0, kHeld = 1, kContended = 2 };
  // The address of a thread-local: distinct for every running thread, read without a call.
  static const void* ThreadTag() {
    static thread_local const char tag = 0;
    return &tag;
  }
  // Marks the lock contended (so its holder wakes a waiter) and sleeps until it is free.
  void WaitForIt() {
    while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
      state_.wait(kContended, std::memory_order_relaxed);
  }

  std::atomic<int> state_{kFree};
  std::atomic<const void*> owner_{nullptr};
  int depth_ = 0;  // guarded by the lock
};

enum class BackendKind { OpenGL, Recording };

struct DeviceOptions {
  BackendKind backend = BackendKind::OpenGL;
  SDL_Window* window = nullptr;  // the frames' window; needed by the OpenGL backend
  PresentParameters params;
  // What the recording backend reports as its shader models.
  ShaderCaps recordingCaps{0x300, 0x300};
};

// Callers that issue several calls for one draw may hold Mutex() around them: the
// lock is recursive, and holding it once is cheaper than taking it per call.
class Device : public std::enable_shared_from_this<Device> {
 public:
  // Starts the GPU thread and opens the backend there; null (with the reason) on failure.
  static std::shared_ptr<Device> Create(const DeviceOptions& options, std::string* error = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The shader models the renderer's limits reach; fixed for the device's life.
  ShaderCaps GetShaderCaps() const { return caps_; }
  // How frames reach the window: the path chosen when the device was made, and the
  // swap interval the last Reset set on it.
  PresentInfo GetPresentInfo() const { return backend_->Presentation(); }

  // Presentation and loss.
  PresentParameters GetPresentParameters() const;
  Result TestCooperativeLevel() const;
  // Applies new present parameters: states back to their defaults, bindings cleared,
  // the back buffer resized. Render-target contents are lost.
  Result Reset(const PresentParameters& params);
  // Loss emulation: the device reports itself lost until the next Reset.
  void SimulateLoss();
  bool IsLost() const;
  Result BeginScene();
  Result EndScene();
  Result Present();
  Result Clear(uint32_t flags, uint32_t argb, float z, uint32_t stencil);

  // Device-wide states. Redundant sets record nothing.
  Result SetRenderState(uint32_t state, uint32_t value);
  uint32_t GetRenderState(uint32_t state) const;
  Result SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value);
  uint32_t GetSamplerState(uint32_t sampler, uint32_t type) const;
  Result SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value);
  uint32_t GetTextureStageState(uint32_t stage, uint32_t type) const;
  Result SetTransform(uint32_t type, const Matrix& m);
  Matrix GetTransform(uint32_t type) const;
  Result SetViewport(const Viewport& vp);
  Viewport GetViewport() const;

  // Bindings.
  Result SetTexture(uint32_t stage, const std::shared_ptr<Texture>& texture);
  std::shared_ptr<Texture> GetTexture(uint32_t stage) const;
  // Index 0 also sets the viewport to the whole surface; null at index 0 is refused.
  Result SetRenderTarget(uint32_t index, std::shared_ptr<Surface> surface);
  std::shared_ptr<Surface> GetRenderTarget(uint32_t index) const;
  Result SetDepthStencilSurface(std::shared_ptr<Surface> surface);
  std::shared_ptr<Surface> GetDepthStencilSurface() const;
  // The back buffer and the automatic depth buffer; the same objects for the device's life.
  std::shared_ptr<Surface> GetBackBuffer() const { return backBuffer_; }
  std::shared_ptr<Surface> GetAutoDepthStencil() const { return autoDepth_; }
  Result SetVertexDeclaration(const std::shared_ptr<VertexDeclaration>& decl);
  std::shared_ptr<VertexDeclaration> GetVertexDeclaration() const;
  // A flexible vertex format replaces the declaration, as in Direct3D.
  Result SetFVF(uint32_t fvf);
  uint32_t GetFVF() const;
  Result SetStreamSource(uint32_t stream, const std::shared_ptr<Buffer>& buffer, uint32_t offset, uint32_t stride);
  std::shared_ptr<Buffer> GetStreamSource(uint32_t stream, uint32_t* offset = nullptr,
                                          uint32_t* stride = nullptr) const;
  Result SetIndices(const std::shared_ptr<Buffer>& buffer);
  std::shared_ptr<Buffer> GetIndices() const;
  // A program replaces the fixed-function emulation until set back to null.
  Result SetProgram(const std::shared_ptr<Program>& program);
  std::shared_ptr<Program> GetProgram() const;
  // The uniform block of the bound program, laid out as its ProgramDesc says.
  Result SetProgramConstants(const float* values, uint32_t count);
  // Changes whenever a texture binding or the uniform block changes (effects use it
  // to skip commits that would change nothing). Read under Mutex().
  uint64_t BindingStamp() const { return bindingStamp_; }
  // Counts the changes of render, sampler and stage states (a reset counts too; the
  // device counts once more as it goes). Read without Mutex(): a caller that saw the
  // states it wants at one count knows they still hold while the count is the same, and
  // may skip sets that would change nothing without locking. Outlives the device.
  using StateCounter = std::atomic<uint64_t>;
  std::shared_ptr<const StateCounter> StateChanges() const { return stateChanges_; }

  // Draws, recorded with the state current now.
  Result DrawPrimitive(uint32_t type, uint32_t startVertex, uint32_t primitiveCount);
  Result DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                              uint32_t startIndex, uint32_t primitiveCount);
  Result DrawPrimitiveUP(uint32_t type, uint32_t primitiveCount, const void* vertices, uint32_t stride);
  Result DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t numVertices, uint32_t primitiveCount,
                                const void* indices, uint32_t indexFormat, const void* vertices, uint32_t stride);

  // Resources.
  std::shared_ptr<Texture> CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                         uint32_t format, uint32_t pool);
  std::shared_ptr<Buffer> CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool);
  std::shared_ptr<Buffer> CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool);
  std::shared_ptr<VertexDeclaration> CreateVertexDeclaration(std::span<const VertexElement> elements);
  // Compiles on the GPU thread and waits; null with the log on failure.
  //
  // Program conventions: sources are GLSL 3.30 bodies without a #version line.
  // Vertex inputs are named inPosition, inBlendWeight, inBlendIndices, inNormal,
  // inColor0, inColor1, inTexCoord0..7. A vertex program writes gl_Position in
  // Direct3D clip space; the device adds the half-pixel offset, the top-left origin
  // and the 0..1 depth range. A fragment program writes qv_FragColor; the device
  // adds the alpha test.
  std::shared_ptr<Program> CreateProgram(const ProgramDesc& desc, std::string* error = nullptr);
  // Captures every state and binding now (Direct3D's state block of all states).
  std::shared_ptr<StateBlock> CreateStateBlock();

  // Copies a rectangle of one render target (or the back buffer) into another,
  // scaled with TEXF_POINT or TEXF_LINEAR; null rectangles mean whole surfaces.
  Result StretchRect(const std::shared_ptr<Surface>& src, const Rect* srcRect, const std::shared_ptr<Surface>& dst,
                     const Rect* dstRect, uint32_t filter);

  // Read-back: waits for the GPU thread. Pixels are A8R8G8B8 bytes, row 0 on top.
  Result GetRenderTargetData(const std::shared_ptr<Surface>& surface, std::vector<uint8_t>* pixels, uint32_t* width,
                             uint32_t* height);
  // The window's picture of the last presented frame (letterboxing included).
  Result ReadWindow(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height);

  // Hands the recorded commands to the GPU thread / and waits until they have run.
  void Flush();
  void Finish();
  // Commands recorded and not yet handed over.
  uint32_t PendingCommands() const {
    std::lock_guard lock(mutex_);
    return writer_.Count();
  }

  struct GpuStats {
    double lastFrameMs = 0;  // GPU-thread time spent on the last presented frame
    uint64_t frames = 0;
  };
  GpuStats GetGpuStats() const;
  // The backend (tests read the recording backend's log after Finish()).
  Backend& GetBackend() { return *backend_; }

  DeviceLock& Mutex() const { return mutex_; }

  // The calls one draw is made of, in forms for a caller that holds Mutex() (a drawer
  // holding it around its whole draw): the same checks, bindings and records as the
  // calls above, without taking the lock again. Bindings name the objects raw; the
  // caller keeps them alive while they are bound, as with the calls above.
  Result SetProgramLocked(Program* program) {
    assert(mutex_.HeldHere());
    bound_.program = program;
    return kOk;
  }
  Result SetTextureLocked(uint32_t stage, Texture* texture) {
    assert(mutex_.HeldHere());
    if (stage >= kSamplerCount) return kErrInvalidCall;
    if (bound_.textures[stage] == texture) return kOk;
    bound_.textures[stage] = texture;
    ++bindingStamp_;
    Record(Op::SetTexture, CmdBind{stage, texture ? texture->Id() : 0, 0, 0});
    return kOk;
  }
  Result SetVertexDeclarationLocked(const std::shared_ptr<VertexDeclaration>& decl) {
    assert(mutex_.HeldHere());
    if (bound_.decl == decl && bound_.fvf == 0) return kOk;
    Record(Op::SetDecl, CmdBind{0, decl ? decl->Id() : 0, 0, 0});
    bound_.decl = decl;
    bound_.fvf = 0;
    return kOk;
  }
  Result SetStreamSourceLocked(uint32_t stream, Buffer* buffer, uint32_t offset, uint32_t stride) {
    assert(mutex_.HeldHere());
    if (stream >= kStreamCount || (buffer && buffer->IsIndex())) return kErrInvalidCall;
    auto& s = bound_.streams[stream];
    if (s.buffer == buffer && s.offset == offset && s.stride == stride) return kOk;
    Record(Op::SetStream, CmdBind{stream, buffer ? buffer->Id() : 0, offset, stride});
    s = {buffer, offset, stride};
    return kOk;
  }
  Result SetProgramConstantsLocked(const float* values, uint32_t count) {
    assert(mutex_.HeldHere());
    if (bound_.constants.size() == count &&
        (count == 0 || std::memcmp(bound_.constants.data(), values, count * sizeof(float)) == 0))
      return kOk;
    bound_.constants.assign(values, values + count);
    ++bindingStamp_;
    Record(Op::SetConstants, CmdConstants{count}, values, count * uint32_t(sizeof(float)));
    return kOk;
  }
  // Writes count floats over the bound uniform block from offset and records just those
  // (a caller that knows which part of the block changed). Refused when the block is
  // shorter: the whole block is set with SetProgramConstants then.
  Result SetProgramConstantRangeLocked(uint32_t offset, const float* values, uint32_t count) {
    assert(mutex_.HeldHere());
    if (size_t(offset) + count > bound_.constants.size()) return kErrInvalidCall;
    std::memcpy(bound_.constants.data() + offset, values, count * sizeof(float));
    ++bindingStamp_;
    Record(Op::SetConstantRange, CmdConstantRange{offset, count}, values, count * uint32_t(sizeof(float)));
    return kOk;
  }
  Result DrawPrimitiveLocked(uint32_t type, uint32_t start, uint32_t count) {
    assert(mutex_.HeldHere());
    if (lost_) return kOk;
    if (Result r = CheckDraw(); r != kOk) return r;
    if (VertexCountOf(type, count) == 0) return kErrInvalidCall;
    Record(Op::Draw, CmdDraw{type, start, count});
    return kOk;
  }

 private:
  friend class Texture;
  friend class Buffer;
  friend class VertexDeclaration;
  friend class Program;
  friend class StateBlock;
  Device() = default;

  // Recorded bytes after which a batch goes to the GPU thread without waiting for
  // Present, so the GPU thread works while the frame is still being recorded.
  static constexpr size_t kFlushBytes = 1u << 20;
  template <class T>
  void Record(Op op, const T& payload, const void* extra = nullptr, uint32_t extraSize = 0,
              const void* extra2 = nullptr, uint32_t extra2Size = 0) {
    writer_.Put(op, payload, extra, extraSize, extra2, extra2Size);
    if (writer_.Size() >= kFlushBytes) SubmitLocked();
  }
  uint32_t NewId(std::vector<uint32_t>& freeIds, uint32_t& next);
  void ResetBindingsLocked();
  SurfaceRef RefOf(const Surface* s) const;
  // A draw needs a layout; its program goes into the stream before it.
  Result CheckDraw() {
    if (!bound_.decl && bound_.fvf == 0) return kErrInvalidCall;
    RecordProgramLocked();
    return kOk;
  }
  void RecordProgramLocked() {
    const uint32_t id = bound_.program ? bound_.program->Id() : 0;
    if (id == recordedProgram_) return;
    Record(Op::SetProgram, CmdBind{0, id, 0, 0});
    recordedProgram_ = id;
  }
  void StateChangedLocked() { stateChanges_->fetch_add(1, std::memory_order_release); }
  // Stores the command's value in slot, counts the change and records it; nothing when slot
  // holds that value already.
  void ChangeStateLocked(uint32_t& slot, Op op, const CmdState& command);
  void FlushLocked();
  uint64_t SubmitLocked();
  void WaitFor(uint64_t seq);
  void ThreadMain(std::shared_ptr<std::promise<bool>> opened, std::string* error);

  ShaderCaps caps_;  // written once, before Create returns

  // Everything below is guarded by mutex_ unless it says otherwise.
  mutable DeviceLock mutex_;
  PresentParameters params_;
  bool lost_ = false;
  bool inScene_ = false;
  StateValues state_;
  struct Bound {
    // Raw: binding a texture costs no reference count; a texture unbinds itself
    // when it is released.
    std::array<Texture*, kSamplerCount> textures{};
    // Raw as well: a draw's stream costs no reference count; a buffer unbinds
    // itself when it is released.
    struct Stream {
      Buffer* buffer = nullptr;
      uint32_t offset = 0, stride = 0;
    };
    std::array<Stream, kStreamCount> streams;
    std::shared_ptr<Buffer> indices;
    std::shared_ptr<VertexDeclaration> decl;
    uint32_t fvf = 0;
    Program* program = nullptr;  // raw, as textures
    std::array<std::shared_ptr<Surface>, 4> renderTargets;
    std::shared_ptr<Surface> depth;
    std::vector<float> constants;
  } bound_;
  std::shared_ptr<Surface> backBuffer_, autoDepth_;
  CommandWriter writer_;
  std::vector<uint32_t> freeTextureIds_, freeBufferIds_, freeDeclIds_, freeProgramIds_;
  uint32_t nextTextureId_ = 1, nextBufferId_ = 1, nextDeclId_ = 1, nextProgramId_ = 1;
  uint32_t recordedProgram_ = 0;  // the program the stream last named
  uint64_t bindingStamp_ = 0;
  // Bumped (release) under mutex_ after every state write; read anywhere.
  std::shared_ptr<StateCounter> stateChanges_ = std::make_shared<StateCounter>(0);
  uint64_t submitted_ = 0;
  uint64_t lastPresentSeq_ = 0;

  // GPU thread hand-over, guarded by queueMutex_.
  std::mutex queueMutex_;
  std::condition_variable queueCv_;  // GPU thread waits for work
  std::condition_variable doneCv_;   // recorders wait for completion
  struct Batch {
    uint64_t seq;
    CommandBytes bytes;
  };
  std::deque<Batch> queue_;
  std::vector<CommandBytes> spare_;
  uint64_t completed_ = 0;
  bool stop_ = false;

  std::unique_ptr<Backend> backend_;  // used only on the GPU thread after Create
  std::thread thread_;
  std::atomic<double> lastFrameMs_{0};
  std::atomic<uint64_t> frames_{0};
};

// Direct3D's state block of all states: Capture takes the device's current states
// and bindings, Apply sets them again.
class StateBlock {
 public:
  void Capture();
  void Apply();

 private:
  friend class Device;
  explicit StateBlock(std::weak_ptr<Device> device) : device_(std::move(device)) {}
  std::weak_ptr<Device> device_;
  StateValues values_;
  std::array<std::shared_ptr<Texture>, kSamplerCount> textures_;
  struct Stream {
    std::shared_ptr<Buffer> buffer;
    uint32_t offset = 0, stride = 0;
  };
  std::array<Stream, kStreamCount> streams_;
  std::shared_ptr<Buffer> indices_;
  std::shared_ptr<VertexDeclaration> decl_;
  uint32_t fvf_ = 0;
  std::shared_ptr<Program> program_;
  std::vector<float> constants_;
};

}  // namespace host::gpu
