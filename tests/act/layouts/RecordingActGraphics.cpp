/*
 * Test graphics over a recording GPU backend. RecordingActGraphics creates a graphics object on a
 * recording device host and builds the act back end over its device. It publishes that back end
 * through GetGraphicsRef while it lives and restores the previous value when destroyed. Tests read
 * what reached the device from the backend's event log, which Log flushes first. GraphicsCallLog
 * wraps another IGraphics: each call appends one text line to `calls` and then forwards, returning
 * the inner result unchanged.
 */
#include "tests/act/layouts/RecordingActGraphics.h"

#include <cstring>

namespace Act::test {

namespace {

// The host reports the recording backend and a fixed display, and accepts any window placement, so
// no real display is needed.
QV4::DeviceHost RecordingHost() {
  QV4::DeviceHost h;
  h.backend = host::gpu::BackendKind::Recording;
  h.queryDisplay = [](host::gpu::DisplayInfo* out) {
    *out = host::gpu::DisplayInfo{1920, 1080, {{1280, 720}}};
    return true;
  };
  h.placeWindow = [](bool, std::uint32_t, std::uint32_t) { return true; };
  return h;
}

// Booleans in log lines are written as 1 or 0.
std::string Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

RecordingActGraphics::RecordingActGraphics(std::uint32_t width, std::uint32_t height) {
  graphics_ = QV4::CreateGraphics();
  graphics_->SetDeviceHost(RecordingHost());
  // When Initialize fails, the constructor stops with act_ null: Ok() is false, nothing is
  // published, and the destructor skips restoring.
  if (!graphics_->Initialize(nullptr, width, height, true)) return;
  device9_ = graphics_->GetDevice()->GetDevice9();
  act_ = std::make_unique<CActDX_QVCommon>(device9_, graphics_.get());
  // The previous global is kept so that the destructor can put it back.
  previous_ = *GetGraphicsRef();
  *GetGraphicsRef() = act_.get();
}

RecordingActGraphics::~RecordingActGraphics() {
  // The global is restored only while it still points at this back end, so a later replacement is
  // not undone; the back end is released before the device and graphics it was built over.
  if (act_ && *GetGraphicsRef() == act_.get()) *GetGraphicsRef() = previous_;
  act_.reset();
  device9_.reset();
  graphics_.reset();
}

host::gpu::RecordingBackend& RecordingActGraphics::Log() {
  // Finish makes the device replay all queued work, so the log is complete before it is read.
  device9_->Finish();
  return static_cast<host::gpu::RecordingBackend&>(device9_->GetBackend());
}

std::vector<const RecordedEvent*> RecordingActGraphics::Draws() {
  std::vector<const RecordedEvent*> out;
  // The pointers refer to events inside the log, so they should not be used after ClearLog.
  for (const auto& e : Log().events)
    if (e.type == RecordedEvent::Type::Draw) out.push_back(&e);
  return out;
}

void RecordingActGraphics::ClearLog() { Log().events.clear(); }

TextureHandle RecordingActGraphics::MakeTexture(int width, int height) {
  return TextureHandle::Over(act_->CreateTexture(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                                 host::gpu::FMT_A8R8G8B8, host::gpu::POOL_MANAGED, 0, 1));
}

std::uint32_t RecordingActGraphics::BoundTexture(const RecordedEvent& draw, std::uint32_t stage) {
  // The stage is not checked here; it must lie within the bindings' texture array.
  return draw.state.bindings.textures[stage];
}

std::uint32_t RecordingActGraphics::IdOf(const TextureHandle& texture) {
  auto object = texture.Get().Texture();
  // An empty handle gives 0, the same value BoundTexture uses for no texture.
  return object ? object->Id() : 0;
}

std::vector<SpriteVertex> RecordingActGraphics::SpriteVerticesOf(const RecordedEvent& draw) {
  // Only whole vertices are kept: if SpriteVertex were 20 bytes, 50 bytes of vertex data would
  // give 2 vertices.
  std::vector<SpriteVertex> out(draw.upVertices.size() / sizeof(SpriteVertex));
  // The raw bytes are copied whatever FVF the draw used; an empty result skips the copy.
  if (!out.empty()) std::memcpy(out.data(), draw.upVertices.data(), out.size() * sizeof(SpriteVertex));
  return out;
}

// ---- GraphicsCallLog ---------------------------------------------------------

HRESULT GraphicsCallLog::BeginScene() {
  // Each method notes its line before forwarding, so the line is recorded even when the inner call
  // fails.
  Note("BeginScene");
  return inner_.BeginScene();
}
HRESULT GraphicsCallLog::EndScene() {
  Note("EndScene");
  return inner_.EndScene();
}
HRESULT GraphicsCallLog::Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t argb, float z,
                               std::uint32_t stencil) {
  // Only the flags are logged; the count, rects, colour, depth and stencil pass through unlogged.
  Note("Clear " + std::to_string(flags));
  return inner_.Clear(count, rects, flags, argb, z, stencil);
}
HRESULT GraphicsCallLog::Present(const Rect* source, const Rect* dest, std::uint32_t window, const void* dirtyRegion,
                                 std::uint32_t flags) {
  Note("Present");
  return inner_.Present(source, dest, window, dirtyRegion, flags);
}
HRESULT GraphicsCallLog::DrawPrimitiveUP(std::uint32_t type, std::uint32_t count, const void* vertices,
                                         std::uint32_t stride, std::uint32_t fvf) {
  // The line gives type, count, stride and FVF in that order; the vertex pointer is not logged.
  Note("DrawPrimitiveUP " + std::to_string(type) + " " + std::to_string(count) + " " + std::to_string(stride) + " " +
       std::to_string(fvf));
  return inner_.DrawPrimitiveUP(type, count, vertices, stride, fvf);
}
void GraphicsCallLog::SetRenderTarget(const ResourceHandle& target, std::uint32_t index) {
  // Resources are logged only as present or absent: " tex" when the handle holds a texture, "
  // none" otherwise.
  Note("SetRenderTarget " + std::to_string(index) + (target.Texture() ? " tex" : " none"));
  inner_.SetRenderTarget(target, index);
}
std::shared_ptr<void> GraphicsCallLog::Lock() {
  Note("Lock");
  return inner_.Lock();
}
QV4::RestoreToken GraphicsCallLog::RegisterRestoreCallback(std::function<void()> onLost,
                                                           std::function<void()> onRestored) {
  Note("RegisterRestoreCallback");
  // Both callbacks are moved into the inner call, and the log keeps no copy.
  return inner_.RegisterRestoreCallback(std::move(onLost), std::move(onRestored));
}
HRESULT GraphicsCallLog::SetAlphaBlend(bool blend, bool alphaTest) {
  Note("SetAlphaBlend " + Flag(blend) + " " + Flag(alphaTest));
  return inner_.SetAlphaBlend(blend, alphaTest);
}
HRESULT GraphicsCallLog::SetDepth(bool test, bool write) {
  Note("SetDepth " + Flag(test) + " " + Flag(write));
  return inner_.SetDepth(test, write);
}
std::uint32_t GraphicsCallLog::SetRenderState(std::uint32_t state, std::uint32_t value) {
  // Set calls log their arguments, not the value the inner call returns.
  Note("SetRenderState " + std::to_string(state) + " " + std::to_string(value));
  return inner_.SetRenderState(state, value);
}
std::uint32_t GraphicsCallLog::SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
  Note("SetSamplerState " + std::to_string(sampler) + " " + std::to_string(type) + " " + std::to_string(value));
  return inner_.SetSamplerState(sampler, type, value);
}
std::uint32_t GraphicsCallLog::GetRenderState(std::uint32_t state) {
  // Reads are logged too, so a test sees them in order among the writes.
  Note("GetRenderState " + std::to_string(state));
  return inner_.GetRenderState(state);
}
std::uint32_t GraphicsCallLog::GetSamplerState(std::uint32_t sampler, std::uint32_t type) {
  Note("GetSamplerState " + std::to_string(sampler) + " " + std::to_string(type));
  return inner_.GetSamplerState(sampler, type);
}
void GraphicsCallLog::SetBlend(int kind) {
  Note("SetBlend " + std::to_string(kind));
  inner_.SetBlend(kind);
}
void GraphicsCallLog::SetTexture(const ResourceHandle& texture, std::uint32_t stage) {
  Note("SetTexture " + std::to_string(stage) + (texture.Texture() ? " tex" : " none"));
  inner_.SetTexture(texture, stage);
}
ResourceHandle GraphicsCallLog::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                              std::uint32_t pool, std::uint32_t usage, std::uint32_t levels) {
  // Only the size is logged; the format, pool, usage and levels pass through.
  Note("CreateTexture " + std::to_string(width) + " " + std::to_string(height));
  return inner_.CreateTexture(width, height, format, pool, usage, levels);
}
ResourceHandle GraphicsCallLog::LoadTexture(const char* path) {
  // A null path is logged as "(null)" and is still forwarded.
  Note(std::string("LoadTexture ") + (path ? path : "(null)"));
  return inner_.LoadTexture(path);
}
Size GraphicsCallLog::GetRenderTargetSize() {
  Note("GetRenderTargetSize");
  return inner_.GetRenderTargetSize();
}
Size GraphicsCallLog::GetTextureSize(const ResourceHandle& texture) {
  Note("GetTextureSize");
  return inner_.GetTextureSize(texture);
}
HRESULT GraphicsCallLog::GetRenderTargetData(const ResourceHandle& dest, const ResourceHandle& source) {
  Note("GetRenderTargetData");
  return inner_.GetRenderTargetData(dest, source);
}
bool GraphicsCallLog::CopyBackBuffer(const ResourceHandle& dest) {
  Note("CopyBackBuffer");
  return inner_.CopyBackBuffer(dest);
}
HRESULT GraphicsCallLog::UpdateTexture(const ResourceHandle& source, const ResourceHandle& dest) {
  Note("UpdateTexture");
  return inner_.UpdateTexture(source, dest);
}
std::shared_ptr<std::uint8_t> GraphicsCallLog::LockTexture(const ResourceHandle& texture, std::uint32_t level,
                                                           const Rect* rect, std::uint32_t flags,
                                                           std::uint32_t* pitch) {
  // Only the mip level is logged.
  Note("LockTexture " + std::to_string(level));
  return inner_.LockTexture(texture, level, rect, flags, pitch);
}

}  // namespace Act::test
