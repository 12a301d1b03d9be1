/*
 * Front end of the device. Recording threads call its methods under mutex_; they validate
 * arguments, keep a CPU-side copy of state and bindings in state_ and bound_, and append a record
 * to writer_ only when something really changes. SubmitLocked turns the writer's bytes into a
 * numbered batch and queues it under queueMutex_. The GPU thread in ThreadMain replays each batch
 * through the backend and publishes the finished number in completed_ through doneCv_. Calls that
 * need the GPU's answer, or must limit frames in flight, submit and then wait for their number
 * outside mutex_. Spent storage comes back to the writer through spare_.
 */
#include "platform/host/gpu/Device.h"

#include <chrono>
#include <cstring>

namespace host::gpu {

namespace {
// True when index falls outside a table of count entries.
bool Bad(uint32_t index, uint32_t count) { return index >= count; }
}  // namespace

std::shared_ptr<Device> Device::Create(const DeviceOptions& options, std::string* error) {
  std::shared_ptr<Device> d(new Device());
  d->params_ = options.params;
  if (options.backend == BackendKind::OpenGL) {
    d->backend_ = MakeGlBackend(options.window, options.params);
  } else {
    d->backend_ = MakeRecordingBackend(options.recordingCaps);
  }
  const auto& p = d->params_;
  // The CPU copy of state starts from the same defaults the backend applies on the Reset record
  // below, so both sides agree from the first batch.
  d->state_ = StateValues::Defaults(p.enableAutoDepthStencil, p.backBufferWidth, p.backBufferHeight);
  d->backBuffer_.reset(new Surface(Surface::Kind::BackBuffer, nullptr, 0, d));
  d->autoDepth_.reset(new Surface(Surface::Kind::AutoDepth, nullptr, 0, d));
  d->ResetBindingsLocked();
  CmdReset reset{p.backBufferWidth, p.backBufferHeight, p.enableAutoDepthStencil ? 1u : 0u, p.presentationInterval};
  // This Reset is recorded before the thread exists and reaches the backend with the first Flush
  // after Open.
  d->writer_.Put(Op::Reset, reset);

  // The promise reports whether Open succeeded. openError lives on this stack, and the thread may
  // write it because this function blocks on the future before using it.
  auto opened = std::make_shared<std::promise<bool>>();
  auto result = opened->get_future();
  std::string openError;
  d->thread_ = std::thread(&Device::ThreadMain, d.get(), opened, &openError);
  // On failure ThreadMain has already returned. Setting stop_ and joining only reaps the thread.
  if (!result.get()) {
    if (error) *error = openError;
    {
      std::lock_guard lock(d->queueMutex_);
      d->stop_ = true;
    }
    d->queueCv_.notify_all();
    d->thread_.join();
    return nullptr;
  }
  // The GPU thread has opened the backend and then only waits for batches.
  d->caps_ = d->backend_->Caps();
  // This submits the initial Reset.
  d->Flush();
  return d;
}

Device::~Device() {
  {
    std::lock_guard lock(mutex_);
    // Drop bindings first: their destructors record into this device only while
    // it can still be locked through a weak pointer, which is no longer the case.
    bound_ = Bound{};
    StateChangedLocked();
    // Pending records, including the cleared bindings, go out as one last batch before the thread
    // is told to stop.
    if (!writer_.Empty()) SubmitLocked();
  }
  {
    std::lock_guard lock(queueMutex_);
    stop_ = true;
  }
  queueCv_.notify_all();
  // ThreadMain leaves only on an empty queue, so every batch submitted above still runs before
  // Close.
  if (thread_.joinable()) thread_.join();
}

void Device::ThreadMain(std::shared_ptr<std::promise<bool>> opened, std::string* error) {
  if (!backend_->Open(error)) {
    opened->set_value(false);
    return;
  }
  opened->set_value(true);
  using Clock = std::chrono::steady_clock;
  // This accumulates backend time across all batches until one ends a frame.
  double frameMs = 0;
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(queueMutex_);
      // The wait wakes for work or for stop. Work is taken first, so stop_ ends the loop only
      // after the queue has drained.
      queueCv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) break;
      batch = std::move(queue_.front());
      queue_.pop_front();
    }
    auto t0 = Clock::now();
    backend_->Execute(batch.bytes);
    frameMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // A batch that ends a frame ends with Present.
    bool presented = false;
    {
      // A second pass finds the last record. A frame counts only when Present is the final record
      // of a batch, which Device::Present ensures by submitting right after recording it.
      CommandReader r(batch.bytes);
      Op last{};
      while (r.Next()) last = r.GetOp();
      presented = last == Op::Present;
    }
    if (presented) {
      lastFrameMs_.store(frameMs, std::memory_order_relaxed);
      frames_.fetch_add(1, std::memory_order_relaxed);
      frameMs = 0;
    }
    {
      std::lock_guard lock(queueMutex_);
      // completed_ changes under queueMutex_ so that WaitFor's predicate sees it. Batches run in
      // submission order, so it only grows.
      completed_ = batch.seq;
      batch.bytes.clear();
      // Cleared storage keeps its capacity. Up to four buffers wait for reuse, and any beyond that
      // are freed here.
      if (spare_.size() < 4) spare_.push_back(std::move(batch.bytes));
    }
    doneCv_.notify_all();
  }
  backend_->Close();
}

uint64_t Device::SubmitLocked() {
  // This needs mutex_ held. The returned number is what WaitFor takes. The writer adopts a spare
  // only when it is larger than its own storage.
  Batch b{++submitted_, writer_.Take()};
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(b));
    if (!spare_.empty()) {
      writer_.Reuse(std::move(spare_.back()));
      spare_.pop_back();
    }
  }
  queueCv_.notify_one();
  return submitted_;
}

void Device::FlushLocked() {
  // Only a non-empty writer becomes a batch, so a second flush queues nothing.
  if (!writer_.Empty()) SubmitLocked();
}

void Device::WaitFor(uint64_t seq) {
  std::unique_lock lock(queueMutex_);
  // This returns at once for seq 0 or for any batch already done.
  doneCv_.wait(lock, [&] { return completed_ >= seq; });
}

void Device::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

void Device::Finish() {
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    // The wait happens after mutex_ is released, so other threads can keep recording while this
    // one waits.
    FlushLocked();
    seq = submitted_;
  }
  WaitFor(seq);
}

Device::GpuStats Device::GetGpuStats() const {
  return {lastFrameMs_.load(std::memory_order_relaxed), frames_.load(std::memory_order_relaxed)};
}

// Freed ids are handed out again, last freed first, before any new id is taken.
uint32_t Device::NewId(std::vector<uint32_t>& freeIds, uint32_t& next) {
  if (!freeIds.empty()) {
    uint32_t id = freeIds.back();
    freeIds.pop_back();
    return id;
  }
  return next++;
}

void Device::ResetBindingsLocked() {
  bound_ = Bound{};
  // These are the default bindings that the backend's Reset case mirrors.
  bound_.renderTargets[0] = backBuffer_;
  if (params_.enableAutoDepthStencil) bound_.depth = autoDepth_;
}

SurfaceRef Device::RefOf(const Surface* s) const {
  // A null surface becomes the all-zero none reference. Texture levels also carry their texture's
  // id.
  if (!s) return {};
  SurfaceRef r{static_cast<uint32_t>(s->GetKind()), 0, s->Level()};
  if (s->GetTexture()) r.id = s->GetTexture()->Id();
  return r;
}

// ---- presentation ----------------------------------------------------------

PresentParameters Device::GetPresentParameters() const {
  std::lock_guard lock(mutex_);
  return params_;
}

Result Device::TestCooperativeLevel() const {
  std::lock_guard lock(mutex_);
  return lost_ ? kErrDeviceNotReset : kOk;
}

bool Device::IsLost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

// While lost, Clear, draws and StretchRect succeed without recording and Present fails, until
// Reset clears the flag.
void Device::SimulateLoss() {
  std::lock_guard lock(mutex_);
  lost_ = true;
}

Result Device::Reset(const PresentParameters& params) {
  std::lock_guard lock(mutex_);
  // A zero-sized back buffer is refused before anything changes.
  if (params.backBufferWidth == 0 || params.backBufferHeight == 0) return kErrInvalidCall;
  params_ = params;
  state_ = StateValues::Defaults(params.enableAutoDepthStencil, params.backBufferWidth, params.backBufferHeight);
  StateChangedLocked();
  ResetBindingsLocked();
  inScene_ = false;
  lost_ = false;
  // The backend's Reset case zeroes its program binding, so the recorded program is forgotten here
  // too.
  recordedProgram_ = 0;
  ++bindingStamp_;
  Record(Op::Reset, CmdReset{params.backBufferWidth, params.backBufferHeight, params.enableAutoDepthStencil ? 1u : 0u,
                             params.presentationInterval});
  // The flush makes the backend resize before anything recorded later.
  FlushLocked();
  return kOk;
}

Result Device::BeginScene() {
  std::lock_guard lock(mutex_);
  // Scenes do not nest; this flag is their only effect here.
  if (inScene_) return kErrInvalidCall;
  inScene_ = true;
  return kOk;
}

Result Device::EndScene() {
  std::lock_guard lock(mutex_);
  if (!inScene_) return kErrInvalidCall;
  inScene_ = false;
  return kOk;
}

Result Device::Present() {
  uint64_t previous, seq;
  {
    std::lock_guard lock(mutex_);
    if (lost_) return kErrDeviceLost;
    // Present has no payload; an empty CmdDestroy fills the record.
    Record(Op::Present, CmdDestroy{0});
    // Submitting at once makes Present the last record of its batch, which is how ThreadMain
    // counts frames.
    seq = SubmitLocked();
    previous = lastPresentSeq_;
    lastPresentSeq_ = seq;
  }
  // At most one frame in flight: the frame before this one must be done.
  WaitFor(previous);
  return kOk;
}

Result Device::Clear(uint32_t flags, uint32_t argb, float z, uint32_t stencil) {
  std::lock_guard lock(mutex_);
  // A lost device ignores clears but still reports success.
  if (lost_) return kOk;
  Record(Op::Clear, CmdClear{flags, argb, z, stencil});
  return kOk;
}

// ---- states ----------------------------------------------------------------

void Device::ChangeStateLocked(uint32_t& slot, Op op, const CmdState& command) {
  // Setting a value equal to the current one records nothing.
  if (slot == command.value) return;
  slot = command.value;
  StateChangedLocked();
  Record(op, command);
}

Result Device::SetRenderState(uint32_t s, uint32_t value) {
  std::lock_guard lock(mutex_);
  if (Bad(s, kRenderStateCount)) return kErrInvalidCall;
  // Render states have no index, so 0 fills that field.
  ChangeStateLocked(state_.render[s], Op::RenderState, CmdState{0, s, value});
  return kOk;
}

uint32_t Device::GetRenderState(uint32_t s) const {
  std::lock_guard lock(mutex_);
  return Bad(s, kRenderStateCount) ? 0 : state_.render[s];
}

Result Device::SetSamplerState(uint32_t sampler, uint32_t type, uint32_t value) {
  std::lock_guard lock(mutex_);
  if (Bad(sampler, kSamplerCount) || Bad(type, kSamplerStateCount)) return kErrInvalidCall;
  ChangeStateLocked(state_.sampler[sampler][type], Op::SamplerState, CmdState{sampler, type, value});
  return kOk;
}

uint32_t Device::GetSamplerState(uint32_t sampler, uint32_t type) const {
  std::lock_guard lock(mutex_);
  if (Bad(sampler, kSamplerCount) || Bad(type, kSamplerStateCount)) return 0;
  return state_.sampler[sampler][type];
}

Result Device::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value) {
  std::lock_guard lock(mutex_);
  if (Bad(stage, kStageCount) || Bad(type, kStageStateCount)) return kErrInvalidCall;
  ChangeStateLocked(state_.stage[stage][type], Op::StageState, CmdState{stage, type, value});
  return kOk;
}

uint32_t Device::GetTextureStageState(uint32_t stage, uint32_t type) const {
  std::lock_guard lock(mutex_);
  if (Bad(stage, kStageCount) || Bad(type, kStageStateCount)) return 0;
  return state_.stage[stage][type];
}

Result Device::SetTransform(uint32_t type, const Matrix& m) {
  std::lock_guard lock(mutex_);
  Matrix* slot = type == TS_WORLD        ? &state_.world
                 : type == TS_VIEW       ? &state_.view
                 : type == TS_PROJECTION ? &state_.projection
                                         : nullptr;
  if (!slot) return kOk;  // texture transforms are not emulated
  // An unchanged matrix records nothing.
  if (*slot == m) return kOk;
  *slot = m;
  Record(Op::Transform, CmdTransform{type, m});
  return kOk;
}

Matrix Device::GetTransform(uint32_t type) const {
  std::lock_guard lock(mutex_);
  if (type == TS_WORLD) return state_.world;
  if (type == TS_VIEW) return state_.view;
  if (type == TS_PROJECTION) return state_.projection;
  return Matrix::Identity();
}

Result Device::SetViewport(const Viewport& vp) {
  std::lock_guard lock(mutex_);
  // Zero-sized viewports are refused.
  if (vp.width == 0 || vp.height == 0) return kErrInvalidCall;
  if (state_.viewport == vp) return kOk;
  state_.viewport = vp;
  Record(Op::SetViewport, vp);
  return kOk;
}

Viewport Device::GetViewport() const {
  std::lock_guard lock(mutex_);
  return state_.viewport;
}

// ---- bindings --------------------------------------------------------------

Result Device::SetTexture(uint32_t stage, const std::shared_ptr<Texture>& texture) {
  std::lock_guard lock(mutex_);
  return SetTextureLocked(stage, texture.get());
}

std::shared_ptr<Texture> Device::GetTexture(uint32_t stage) const {
  std::lock_guard lock(mutex_);
  if (Bad(stage, kSamplerCount) || !bound_.textures[stage]) return nullptr;
  // Bindings keep raw pointers, so shared ownership is recovered through weak_from_this.
  return bound_.textures[stage]->weak_from_this().lock();
}

Result Device::SetRenderTarget(uint32_t index, std::shared_ptr<Surface> surface) {
  std::lock_guard lock(mutex_);
  // Only four targets exist, and target 0 cannot be unbound.
  if (Bad(index, 4) || (index == 0 && !surface)) return kErrInvalidCall;
  if (surface) {
    if (surface->GetKind() == Surface::Kind::AutoDepth) return kErrInvalidCall;
    // A texture level is a valid target only when its texture was created as a render target.
    if (surface->GetKind() == Surface::Kind::TextureLevel && !surface->GetTexture()->IsRenderTarget())
      return kErrInvalidCall;
  }
  if (index == 0) {
    // Binding target 0 resets the viewport to the whole surface with depth 0 to 1. For example, a
    // 256x128 target gives 0, 0, 256, 128. The viewport is recorded before the target, and only
    // when it differs.
    Viewport vp{0, 0, surface->Width(), surface->Height(), 0.0f, 1.0f};
    if (!(state_.viewport == vp)) {
      state_.viewport = vp;
      Record(Op::SetViewport, vp);
    }
  }
  Record(Op::SetRenderTarget, CmdSurface{index, RefOf(surface.get())});
  bound_.renderTargets[index] = std::move(surface);
  return kOk;
}

std::shared_ptr<Surface> Device::GetRenderTarget(uint32_t index) const {
  std::lock_guard lock(mutex_);
  return Bad(index, 4) ? nullptr : bound_.renderTargets[index];
}

Result Device::SetDepthStencilSurface(std::shared_ptr<Surface> surface) {
  std::lock_guard lock(mutex_);
  // The back buffer cannot serve as depth.
  if (surface && surface->GetKind() == Surface::Kind::BackBuffer) return kErrInvalidCall;
  // The same surface records nothing.
  if (bound_.depth == surface) return kOk;
  Record(Op::SetDepthStencil, CmdSurface{0, RefOf(surface.get())});
  bound_.depth = std::move(surface);
  return kOk;
}

std::shared_ptr<Surface> Device::GetDepthStencilSurface() const {
  std::lock_guard lock(mutex_);
  return bound_.depth;
}

Result Device::SetVertexDeclaration(const std::shared_ptr<VertexDeclaration>& decl) {
  std::lock_guard lock(mutex_);
  return SetVertexDeclarationLocked(decl);
}

std::shared_ptr<VertexDeclaration> Device::GetVertexDeclaration() const {
  std::lock_guard lock(mutex_);
  return bound_.decl;
}

Result Device::SetFVF(uint32_t fvf) {
  std::lock_guard lock(mutex_);
  // An FVF replaces any declaration. The declaration is unbound and recorded as id 0 first. The
  // call is a no-op only when the FVF matches and no declaration is bound.
  if (bound_.fvf == fvf && !bound_.decl) return kOk;
  if (bound_.decl) {
    bound_.decl.reset();
    Record(Op::SetDecl, CmdBind{0, 0, 0, 0});
  }
  bound_.fvf = fvf;
  Record(Op::SetFvf, CmdBind{0, fvf, 0, 0});
  return kOk;
}

uint32_t Device::GetFVF() const {
  std::lock_guard lock(mutex_);
  return bound_.fvf;
}

Result Device::SetStreamSource(uint32_t stream, const std::shared_ptr<Buffer>& buffer, uint32_t offset,
                               uint32_t stride) {
  std::lock_guard lock(mutex_);
  return SetStreamSourceLocked(stream, buffer.get(), offset, stride);
}

std::shared_ptr<Buffer> Device::GetStreamSource(uint32_t stream, uint32_t* offset, uint32_t* stride) const {
  std::lock_guard lock(mutex_);
  if (Bad(stream, kStreamCount)) return nullptr;
  if (offset) *offset = bound_.streams[stream].offset;
  if (stride) *stride = bound_.streams[stream].stride;
  // Streams keep a raw buffer pointer, so shared ownership is recovered through weak_from_this.
  Buffer* buffer = bound_.streams[stream].buffer;
  return buffer ? buffer->weak_from_this().lock() : nullptr;
}

Result Device::SetIndices(const std::shared_ptr<Buffer>& buffer) {
  std::lock_guard lock(mutex_);
  // Only index buffers may be bound as indices.
  if (buffer && !buffer->IsIndex()) return kErrInvalidCall;
  if (bound_.indices == buffer) return kOk;
  Record(Op::SetIndices, CmdBind{0, buffer ? buffer->Id() : 0, 0, 0});
  bound_.indices = buffer;
  return kOk;
}

std::shared_ptr<Buffer> Device::GetIndices() const {
  std::lock_guard lock(mutex_);
  return bound_.indices;
}

// The program reaches the stream with the next draw, so an effect that ends and
// begins again between two draws records nothing.
Result Device::SetProgram(const std::shared_ptr<Program>& program) {
  std::lock_guard lock(mutex_);
  return SetProgramLocked(program.get());
}

std::shared_ptr<Program> Device::GetProgram() const {
  std::lock_guard lock(mutex_);
  return bound_.program ? bound_.program->weak_from_this().lock() : nullptr;
}

Result Device::SetProgramConstants(const float* values, uint32_t count) {
  std::lock_guard lock(mutex_);
  return SetProgramConstantsLocked(values, count);
}

// ---- draws -----------------------------------------------------------------

Result Device::DrawPrimitive(uint32_t type, uint32_t start, uint32_t count) {
  std::lock_guard lock(mutex_);
  return DrawPrimitiveLocked(type, start, count);
}

Result Device::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t numVertices,
                                    uint32_t startIndex, uint32_t count) {
  std::lock_guard lock(mutex_);
  if (lost_) return kOk;
  if (Result r = CheckDraw(); r != kOk) return r;
  // An indexed draw needs bound indices and at least one vertex's worth of primitives.
  if (!bound_.indices || VertexCountOf(type, count) == 0) return kErrInvalidCall;
  uint32_t indexSize = bound_.indices->Format() == FMT_INDEX32 ? 4 : 2;
  // The indices read must fit inside the buffer. With 32-bit indices, startIndex 10 and 6 indices
  // need (10 + 6) * 4 = 64 bytes. The 64-bit arithmetic keeps the sum from wrapping.
  if ((uint64_t(startIndex) + VertexCountOf(type, count)) * indexSize > bound_.indices->Length())
    return kErrInvalidCall;
  Record(Op::DrawIndexed, CmdDrawIndexed{type, baseVertex, minIndex, numVertices, startIndex, count});
  return kOk;
}

Result Device::DrawPrimitiveUP(uint32_t type, uint32_t count, const void* vertices, uint32_t stride) {
  std::lock_guard lock(mutex_);
  if (lost_) return kOk;
  if (Result r = CheckDraw(); r != kOk) return r;
  uint32_t n = VertexCountOf(type, count);
  if (n == 0 || !vertices || stride == 0) return kErrInvalidCall;
  // The vertices are copied into the stream, so the caller's memory may change once this call
  // returns.
  uint32_t bytes = n * stride;
  Record(Op::DrawUp, CmdDrawUp{type, count, stride, bytes, 0, 0, 0, n}, vertices, bytes);
  // Direct3D unbinds stream 0 after a draw from memory.
  if (bound_.streams[0].buffer) {
    // The unbinding is recorded too, so the backend's stream 0 matches.
    bound_.streams[0] = {};
    Record(Op::SetStream, CmdBind{0, 0, 0, 0});
  }
  return kOk;
}

Result Device::DrawIndexedPrimitiveUP(uint32_t type, uint32_t minIndex, uint32_t numVertices, uint32_t count,
                                      const void* indices, uint32_t indexFormat, const void* vertices,
                                      uint32_t stride) {
  std::lock_guard lock(mutex_);
  if (lost_) return kOk;
  if (Result r = CheckDraw(); r != kOk) return r;
  uint32_t n = VertexCountOf(type, count);
  if (n == 0 || !vertices || !indices || stride == 0 || numVertices == 0) return kErrInvalidCall;
  uint32_t indexSize = indexFormat == FMT_INDEX32 ? 4 : 2;
  // Vertices from index 0 through minIndex + numVertices - 1 are copied, so every index in range
  // stays valid in the copy. For example, minIndex 4, numVertices 10 and stride 32 copy 448 bytes.
  uint32_t vbytes = (minIndex + numVertices) * stride;
  Record(Op::DrawIndexedUp, CmdDrawUp{type, count, stride, vbytes, n * indexSize, indexFormat, minIndex, numVertices},
         vertices, vbytes, indices, n * indexSize);
  if (bound_.streams[0].buffer) {
    bound_.streams[0] = {};
    Record(Op::SetStream, CmdBind{0, 0, 0, 0});
  }
  // A draw from memory also unbinds the index buffer, and records that.
  if (bound_.indices) {
    bound_.indices.reset();
    Record(Op::SetIndices, CmdBind{0, 0, 0, 0});
  }
  return kOk;
}

// ---- resources -------------------------------------------------------------

std::shared_ptr<Texture> Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                                               uint32_t format, uint32_t pool) {
  // Sizes are limited to 16384 per side. A format whose unit size is 0 is refused.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || FormatUnitSize(format) == 0) return nullptr;
  // Render targets must use the default pool and an uncompressed format.
  if ((usage & USAGE_RENDERTARGET) && (pool != POOL_DEFAULT || IsCompressed(format))) return nullptr;
  uint32_t maxLevels = 1;
  // This counts the levels of a full chain, halving each side down to 1. For 256x64: 256x64,
  // 128x32, 64x16, 32x8, 16x4, 8x2, 4x1, 2x1 and 1x1 make 9 levels.
  for (uint32_t w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++maxLevels;
  // A levels value of 0, or one past the full chain, means the full chain.
  if (levels == 0 || levels > maxLevels) levels = maxLevels;
  if (usage & USAGE_RENDERTARGET) levels = 1;
  // Validation runs without the lock; the lock covers only the id and the record.
  std::lock_guard lock(mutex_);
  uint32_t id = NewId(freeTextureIds_, nextTextureId_);
  TextureDesc desc{width, height, levels, usage, format, pool};
  std::shared_ptr<Texture> t(new Texture(weak_from_this(), id, desc));
  Record(Op::CreateTexture,
         CmdCreateTexture{id, width, height, levels, format, (usage & USAGE_RENDERTARGET) ? 1u : 0u});
  return t;
}

std::shared_ptr<Buffer> Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool) {
  if (length == 0) return nullptr;
  std::lock_guard lock(mutex_);
  uint32_t id = NewId(freeBufferIds_, nextBufferId_);
  std::shared_ptr<Buffer> b(new Buffer(weak_from_this(), id, length, false, 0, fvf, usage));
  Record(Op::CreateBuffer, CmdCreateBuffer{id, length, 0});
  return b;
}

std::shared_ptr<Buffer> Device::CreateIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool) {
  if (length == 0 || (format != FMT_INDEX16 && format != FMT_INDEX32)) return nullptr;
  std::lock_guard lock(mutex_);
  uint32_t id = NewId(freeBufferIds_, nextBufferId_);
  std::shared_ptr<Buffer> b(new Buffer(weak_from_this(), id, length, true, format, 0, usage));
  Record(Op::CreateBuffer, CmdCreateBuffer{id, length, format});
  return b;
}

std::shared_ptr<VertexDeclaration> Device::CreateVertexDeclaration(std::span<const VertexElement> elements) {
  std::vector<VertexElement> list;
  for (const auto& e : elements) {
    // An element with stream 0xFF ends the list, and anything after it is ignored.
    if (e.stream == 0xFF) break;  // end marker
    if (e.stream >= kStreamCount || e.type > DECLTYPE_USHORT4N) return nullptr;
    list.push_back(e);
  }
  // An empty list, or one longer than kMaxElements, is refused.
  if (list.empty() || list.size() > kMaxElements) return nullptr;
  std::lock_guard lock(mutex_);
  uint32_t id = NewId(freeDeclIds_, nextDeclId_);
  std::shared_ptr<VertexDeclaration> d(new VertexDeclaration(weak_from_this(), id, list));
  Record(Op::CreateDecl, CmdCreateDecl{id, uint32_t(list.size())}, list.data(),
         uint32_t(list.size() * sizeof(VertexElement)));
  return d;
}

std::shared_ptr<Program> Device::CreateProgram(const ProgramDesc& desc, std::string* error) {
  // The Program keeps a shared copy. The record carries a separate heap copy, which the backend's
  // program table takes ownership of.
  auto shared = std::make_shared<const ProgramDesc>(desc);
  ProgramStatus status;
  std::shared_ptr<Program> p;
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    uint32_t id = NewId(freeProgramIds_, nextProgramId_);
    p.reset(new Program(weak_from_this(), id, shared));
    // status lives on this stack. Waiting for the batch before reading it keeps the pointer valid
    // while the GPU thread fills it.
    Record(Op::CreateProgram, CmdCreateProgram{id, new ProgramDesc(desc), &status});
    seq = SubmitLocked();
  }
  WaitFor(seq);
  if (!status.ok) {
    if (error) *error = status.log;
    return nullptr;  // its destructor queues the deletion of the failed program
  }
  return p;
}

std::shared_ptr<StateBlock> Device::CreateStateBlock() {
  std::shared_ptr<StateBlock> b(new StateBlock(weak_from_this()));
  // A block starts out holding the device's state at the moment it is created.
  b->Capture();
  return b;
}

Result Device::StretchRect(const std::shared_ptr<Surface>& src, const Rect* srcRect,
                           const std::shared_ptr<Surface>& dst, const Rect* dstRect, uint32_t filter) {
  // Both sides must be the back buffer or a level of a render-target texture.
  auto isTarget = [](const std::shared_ptr<Surface>& s) {
    return s && (s->GetKind() == Surface::Kind::BackBuffer ||
                 (s->GetKind() == Surface::Kind::TextureLevel && s->GetTexture()->IsRenderTarget()));
  };
  if (!isTarget(src) || !isTarget(dst)) return kErrInvalidCall;
  std::lock_guard lock(mutex_);
  auto whole = [](const Surface& s) { return Rect{0, 0, int32_t(s.Width()), int32_t(s.Height())}; };
  // A rectangle must be non-empty and inside the surface, with right and bottom exclusive.
  auto inside = [](const Rect& r, const Surface& s) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= int32_t(s.Width()) &&
           r.bottom <= int32_t(s.Height());
  };
  Rect sr = srcRect ? *srcRect : whole(*src);
  Rect dr = dstRect ? *dstRect : whole(*dst);
  // Copying a surface onto itself is refused.
  if (!inside(sr, *src) || !inside(dr, *dst) || src == dst) return kErrInvalidCall;
  // Validation comes before the loss check, so invalid calls still fail while the device is lost.
  if (lost_) return kOk;
  Record(Op::StretchRect, CmdStretch{RefOf(src.get()), sr, RefOf(dst.get()), dr, filter});
  return kOk;
}

// ---- read-back -------------------------------------------------------------

Result Device::GetRenderTargetData(const std::shared_ptr<Surface>& surface, std::vector<uint8_t>* pixels,
                                   uint32_t* width, uint32_t* height) {
  if (!surface || surface->GetKind() == Surface::Kind::AutoDepth) return kErrInvalidCall;
  if (surface->GetKind() == Surface::Kind::TextureLevel && !surface->GetTexture()->IsRenderTarget())
    return kErrInvalidCall;
  ReadRequest request;
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    // The request lives on this stack; the wait below keeps it alive while the GPU thread fills
    // it.
    Record(Op::ReadBack, CmdReadBack{RefOf(surface.get()), &request});
    seq = SubmitLocked();
  }
  WaitFor(seq);
  if (!request.ok) return kErrFail;
  if (width) *width = request.width;
  if (height) *height = request.height;
  if (pixels) *pixels = std::move(request.pixels);
  return kOk;
}

Result Device::ReadWindow(std::vector<uint8_t>* pixels, uint32_t* width, uint32_t* height) {
  ReadRequest request;
  uint64_t seq;
  {
    std::lock_guard lock(mutex_);
    // The marker kind asks for the window's picture instead of a surface.
    Record(Op::ReadBack, CmdReadBack{SurfaceRef{kWindowSurface, 0, 0}, &request});
    seq = SubmitLocked();
  }
  WaitFor(seq);
  if (!request.ok) return kErrFail;
  if (width) *width = request.width;
  if (height) *height = request.height;
  if (pixels) *pixels = std::move(request.pixels);
  return kOk;
}

// ---- state blocks ----------------------------------------------------------

void StateBlock::Capture() {
  auto d = device_.lock();
  // A block whose device is gone captures nothing.
  if (!d) return;
  std::lock_guard lock(d->mutex_);
  values_ = d->state_;
  for (uint32_t i = 0; i < kSamplerCount; ++i)
    textures_[i] = d->bound_.textures[i] ? d->bound_.textures[i]->weak_from_this().lock() : nullptr;
  for (uint32_t i = 0; i < kStreamCount; ++i)
    streams_[i] = {d->bound_.streams[i].buffer ? d->bound_.streams[i].buffer->weak_from_this().lock() : nullptr,
                   d->bound_.streams[i].offset, d->bound_.streams[i].stride};
  indices_ = d->bound_.indices;
  decl_ = d->bound_.decl;
  fvf_ = d->bound_.fvf;
  program_ = d->bound_.program ? d->bound_.program->weak_from_this().lock() : nullptr;
  constants_ = d->bound_.constants;
}

void StateBlock::Apply() {
  auto d = device_.lock();
  if (!d) return;
  std::lock_guard lock(d->mutex_);
  // Values are replayed through the public setters, which record only those that differ from the
  // device's current ones.
  for (uint32_t s = 0; s < kRenderStateCount; ++s) d->SetRenderState(s, values_.render[s]);
  for (uint32_t i = 0; i < kSamplerCount; ++i)
    for (uint32_t t = 0; t < kSamplerStateCount; ++t) d->SetSamplerState(i, t, values_.sampler[i][t]);
  for (uint32_t i = 0; i < kStageCount; ++i)
    for (uint32_t t = 0; t < kStageStateCount; ++t) d->SetTextureStageState(i, t, values_.stage[i][t]);
  d->SetTransform(TS_WORLD, values_.world);
  d->SetTransform(TS_VIEW, values_.view);
  d->SetTransform(TS_PROJECTION, values_.projection);
  d->SetViewport(values_.viewport);
  for (uint32_t i = 0; i < kSamplerCount; ++i) d->SetTexture(i, textures_[i]);
  for (uint32_t i = 0; i < kStreamCount; ++i)
    d->SetStreamSource(i, streams_[i].buffer, streams_[i].offset, streams_[i].stride);
  d->SetIndices(indices_);
  // A declaration wins over an FVF. Otherwise the FVF is set, which also unbinds any declaration.
  if (decl_)
    d->SetVertexDeclaration(decl_);
  else
    d->SetFVF(fvf_);
  d->SetProgram(program_);
  d->SetProgramConstants(constants_.data(), uint32_t(constants_.size()));
}

}  // namespace host::gpu
