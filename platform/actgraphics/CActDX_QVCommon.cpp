/*
 * Implements the act drawing interfaces on top of a host GPU device that is held weakly, so once
 * the device is gone the device-bound calls return a failure code, zero or an empty handle, or do
 * nothing. The constructor fetches the default render target and back buffer, and registers
 * restore callbacks that drop and refetch them around a device reset. Sequences of device calls
 * that must stay together run under the device's own mutex. Three state setters skip repeated work
 * by comparing a remembered state-change count. Textures, render targets and shaders leave as
 * ResourceHandles that own what they wrap, and a file-scope pointer holds one process-wide back
 * end.
 */
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/actgraphics/PixelShaderAsm.h"

#include "act/binding/PackageFileIO.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/resources/D3D9Resource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace Act {

using namespace host::gpu;

namespace {

// Every list element is evaluated, left to right, before the loop runs, so all device calls in a
// list are issued even after one fails; the first non-kOk result is returned, or S_OK when all
// succeed.
HRESULT FirstFailure(std::initializer_list<Result> results) {
  for (Result r : results)
    if (r != kOk) return r;
  return S_OK;
}

// True only for a 32-bit ARGB or XRGB texture that is not a render target, which
// GetRenderTargetData needs because it copies four bytes per pixel into the locked destination.
bool IsLockableArgb(const Texture& t) {
  return !t.IsRenderTarget() && (t.Format() == FMT_A8R8G8B8 || t.Format() == FMT_X8R8G8B8);
}

}  // namespace

CActDX_QVCommon::CActDX_QVCommon(std::shared_ptr<host::gpu::Device> device, QV4::IGraphics* graphics)
    : device_(device), graphics_(graphics), stateChanges_(device ? device->StateChanges() : nullptr) {
  FetchSurfaces();
  if (graphics_) {
    // The lost callback drops the kept surfaces so they are not held across the reset, and the
    // restored callback fetches the new ones; both capture this, which is why the token is a
    // member.
    restoreToken_ = RegisterRestoreCallback(
        [this] {
          std::fputs("Device Lost\n", stdout);
          DropSurfaces();
        },
        [this] {
          std::fputs("Device Reset\n", stdout);
          FetchSurfaces();
        });
  }
}

CActDX_QVCommon::~CActDX_QVCommon() {
  // Unregister first, so no callback can run against a half-destroyed object.
  restoreToken_.reset();
  DropSurfaces();
}

void CActDX_QVCommon::DropSurfaces() {
  // The same mutex guards both accessors, so the reset callbacks and a drawing thread never touch
  // the two pointers at once.
  std::lock_guard lock(surfacesMutex_);
  defaultTarget_.reset();
  swapChain_.reset();
}

void CActDX_QVCommon::FetchSurfaces() {
  // The device calls run before the mutex is taken, so the lock covers only the two assignments.
  const auto device = device_.lock();
  if (!device) return;
  auto target = device->GetRenderTarget(0);
  auto back = device->GetBackBuffer();
  std::lock_guard lock(surfacesMutex_);
  defaultTarget_ = std::move(target);
  swapChain_ = std::move(back);
}

std::shared_ptr<Surface> CActDX_QVCommon::DefaultTarget() {
  std::lock_guard lock(surfacesMutex_);
  return defaultTarget_;
}

std::shared_ptr<Surface> CActDX_QVCommon::SwapChain() {
  std::lock_guard lock(surfacesMutex_);
  return swapChain_;
}

// ---- scene -------------------------------------------------------------------

HRESULT CActDX_QVCommon::BeginScene() {
  const auto device = device_.lock();
  return device ? device->BeginScene() : E_FAIL;
}

HRESULT CActDX_QVCommon::EndScene() {
  const auto device = device_.lock();
  return device ? device->EndScene() : E_FAIL;
}

HRESULT CActDX_QVCommon::Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t argb, float z,
                               std::uint32_t stencil) {
  const auto device = device_.lock();
  if (!device) return E_FAIL;
  // A count of zero clears the whole current viewport in one call; a non-zero count with null
  // rects is rejected.
  if (count == 0) return device->Clear(flags, argb, z, stencil);
  if (!rects) return kErrInvalidCall;
  // The device clears its viewport, so each rectangle becomes the viewport in turn.
  std::lock_guard lock(device->Mutex());
  const Viewport saved = device->GetViewport();
  Result result = kOk;
  // Each rectangle is clipped to the saved viewport. Example: viewport 0,0 at 640x480 and rect
  // {-10,20,700,100} give left 0, top 20, right 640, bottom 100, so the viewport becomes 0,20 at
  // 640x80; a rect wholly outside is skipped.
  for (std::uint32_t i = 0; i < count; ++i) {
    const int32_t left = std::max<int32_t>(rects[i].left, int32_t(saved.x));
    const int32_t top = std::max<int32_t>(rects[i].top, int32_t(saved.y));
    const int32_t right = std::min<int32_t>(rects[i].right, int32_t(saved.x + saved.width));
    const int32_t bottom = std::min<int32_t>(rects[i].bottom, int32_t(saved.y + saved.height));
    if (left >= right || top >= bottom) continue;
    Viewport vp = saved;
    vp.x = uint32_t(left);
    vp.y = uint32_t(top);
    vp.width = uint32_t(right - left);
    vp.height = uint32_t(bottom - top);
    // The first failure stops the loop and is returned after the original viewport is put back.
    if ((result = device->SetViewport(vp)) != kOk) break;
    if ((result = device->Clear(flags, argb, z, stencil)) != kOk) break;
  }
  // Runs on every path out of the loop; its own result is not reported.
  device->SetViewport(saved);
  return result;
}

HRESULT CActDX_QVCommon::Present(const Rect*, const Rect*, std::uint32_t, const void*, std::uint32_t) {
  // Fails with E_FAIL while the back buffer is dropped, between the lost callback and the restored
  // one.
  const auto device = device_.lock();
  // The device shows the whole back buffer in its own window: rectangles, window
  // and dirty region have nothing to select here.
  if (!device || !SwapChain()) return E_FAIL;
  const Result result = device->Present();
  if (result == D3DERR_DEVICELOST) {
    // The host posts to the main window only when no such message waits yet.
    std::shared_ptr<QV4::D3D9Device> owner = graphics_ ? graphics_->GetDevice() : nullptr;
    // Prefers the device of this object's graphics system and falls back to the first D3D9 device;
    // when neither exists the loss is only returned.
    if (owner)
      owner->PostDeviceLost();
    else if (QV4::D3D9Device* first = QV4::GetFirstD3D9Device())
      first->PostDeviceLost();
  }
  return result;
}

HRESULT CActDX_QVCommon::DrawPrimitiveUP(std::uint32_t type, std::uint32_t count, const void* vertices,
                                         std::uint32_t stride, std::uint32_t fvf) {
  const auto device = device_.lock();
  // Returns 0 whether or not the device exists or the draw succeeds.
  if (!device) return 0;
  // One lock across both calls: another thread's vertex format must not slip in between.
  std::lock_guard lock(device->Mutex());
  device->SetFVF(fvf);
  // A program counts as ours when its first uniform is named kShaderMarkerUniform; any other
  // program, or none, draws without these constants.
  if (auto program = device->GetProgram();
      program && !program->Desc().uniforms.empty() && program->Desc().uniforms[0].name == kShaderMarkerUniform) {
    // A pixel shader of ours draws with the vertex stage the fixed-function path would use.
    const Matrix wvp =
        device->GetTransform(TS_WORLD) * device->GetTransform(TS_VIEW) * device->GetTransform(TS_PROJECTION);
    const Viewport vp = device->GetViewport();
    // Float layout: 0-15 the world*view*projection matrix in that multiplication order, 16-19
    // viewport x, y, width, height, 20 set for pre-transformed XYZRHW positions, and 21 set when
    // vertices carry a diffuse colour.
    float constants[kShaderConstantFloats];
    std::copy(wvp.m.begin(), wvp.m.end(), constants);
    constants[16] = float(vp.x);
    constants[17] = float(vp.y);
    constants[18] = float(vp.width);
    constants[19] = float(vp.height);
    constants[20] = (fvf & FVF_POSITION_MASK) == FVF_XYZRHW ? 1.0f : 0.0f;
    constants[21] = (fvf & FVF_DIFFUSE) ? 1.0f : 0.0f;
    device->SetProgramConstants(constants, kShaderConstantFloats);
  }
  device->DrawPrimitiveUP(type, count, vertices, stride);
  return 0;
}

void CActDX_QVCommon::SetRenderTarget(const ResourceHandle& target, std::uint32_t index) {
  const auto device = device_.lock();
  if (!device) return;
  // A handle holding a texture binds that texture's level 0 surface at the given index.
  if (auto texture = target.Texture()) {
    // The device refuses a texture that cannot be drawn into and keeps its target.
    device->SetRenderTarget(index, Surface::OfTexture(std::move(texture), 0));
    return;
  }
  // An empty handle rebinds the kept default target at index 0 and binds null at any other index.
  device->SetRenderTarget(index, index == 0 ? DefaultTarget() : nullptr);
}

std::shared_ptr<void> CActDX_QVCommon::Lock() {
  // Blocks until any earlier token has been destroyed. The returned pointer carries no data of its
  // own, and its deleter releases the semaphore, so the lock lasts until the last copy of the
  // token goes.
  drawLock_.acquire();
  return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { drawLock_.release(); });
}

QV4::RestoreToken CActDX_QVCommon::RegisterRestoreCallback(std::function<void()> onLost,
                                                           std::function<void()> onRestored) {
  // Without a graphics system an empty token is returned and both callbacks are dropped.
  if (!graphics_) return {};
  return graphics_->RegisterRestoreCallback(std::move(onLost), std::move(onRestored));
}

// ---- states ------------------------------------------------------------------

bool CActDX_QVCommon::AlreadySet(const std::atomic<std::uint64_t>& done, std::uint64_t args) const {
  // Example: a count of 5 and args 3 pack to 0x50003, and any later state change moves the count
  // so the comparison fails. kNotSet has low bits 0xFFFF, which no args value here reaches, so a
  // fresh record never matches.
  if (!stateChanges_) return false;
  return done.load(std::memory_order_relaxed) == (stateChanges_->load(std::memory_order_acquire) << 16 | args);
}

// Does nothing without a counter, so without a device every call takes the full path.
void CActDX_QVCommon::NoteSet(std::atomic<std::uint64_t>& done, std::uint64_t args) const {
  // Called under the device lock right after the sets, so the count names the states just set.
  if (stateChanges_) done.store(stateChanges_->load(std::memory_order_acquire) << 16 | args, std::memory_order_relaxed);
}

HRESULT CActDX_QVCommon::SetAlphaBlend(bool blend, bool alphaTest) {
  // Bit 0 is blend and bit 1 is alpha test, so the four combinations pack into args 0..3.
  const std::uint64_t args = (blend ? 1u : 0u) | (alphaTest ? 2u : 0u);
  if (AlreadySet(alphaBlendSet_, args)) return S_OK;
  const auto device = device_.lock();
  if (!device) return E_FAIL;
  std::lock_guard lock(device->Mutex());
  const HRESULT result = FirstFailure({device->SetRenderState(RS_ALPHABLENDENABLE, blend ? 1 : 0),
                                       device->SetRenderState(RS_ALPHATESTENABLE, alphaTest ? 1 : 0),
                                       device->SetTextureStageState(0, TSS_ALPHAOP, TOP_MODULATE)});
  // Only a fully successful set is recorded, so after any failure the next call with the same
  // arguments reaches the device again.
  if (result == S_OK) NoteSet(alphaBlendSet_, args);
  return result;
}

HRESULT CActDX_QVCommon::SetDepth(bool test, bool write) {
  const std::uint64_t args = (test ? 1u : 0u) | (write ? 2u : 0u);
  if (AlreadySet(depthSet_, args)) return S_OK;
  const auto device = device_.lock();
  if (!device) return E_FAIL;
  std::lock_guard lock(device->Mutex());
  const HRESULT result = FirstFailure(
      {device->SetRenderState(RS_ZENABLE, test ? 1 : 0), device->SetRenderState(RS_ZWRITEENABLE, write ? 1 : 0)});
  if (result == S_OK) NoteSet(depthSet_, args);
  return result;
}

std::uint32_t CActDX_QVCommon::SetRenderState(std::uint32_t state, std::uint32_t value) {
  const auto device = device_.lock();
  if (!device) return 0;
  std::lock_guard lock(device->Mutex());
  // The old value is read under the same lock as the set, so the value returned is exactly the one
  // this set replaced; without a device the result is 0.
  const std::uint32_t old = GetRenderState(state);
  device->SetRenderState(state, value);
  return old;
}

std::uint32_t CActDX_QVCommon::SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) {
  const auto device = device_.lock();
  if (!device) return 0;
  std::lock_guard lock(device->Mutex());
  const std::uint32_t old = GetSamplerState(sampler, type);
  device->SetSamplerState(sampler, type, value);
  return old;
}

std::uint32_t CActDX_QVCommon::GetRenderState(std::uint32_t state) {
  const auto device = device_.lock();
  return device ? device->GetRenderState(state) : 0;
}

std::uint32_t CActDX_QVCommon::GetSamplerState(std::uint32_t sampler, std::uint32_t type) {
  const auto device = device_.lock();
  return device ? device->GetSamplerState(sampler, type) : 0;
}

void CActDX_QVCommon::SetBlend(int kind) {
  // Kinds outside 1..5 all mean the default factors.
  const std::uint64_t args = kind >= 1 && kind <= 5 ? std::uint64_t(kind) : 0;
  if (AlreadySet(blendSet_, args)) return;
  const auto device = device_.lock();
  if (!device) return;
  struct Factors {
    std::uint32_t op, source, dest;
  };
  Factors f{BLENDOP_ADD, BLEND_ONE, BLEND_ZERO};
  switch (kind) {
    case 1:
      f = {BLENDOP_ADD, BLEND_SRCALPHA, BLEND_INVSRCALPHA};
      break;
    case 2:
      f = {BLENDOP_ADD, BLEND_SRCALPHA, BLEND_ONE};
      break;
    case 3:
      f = {BLENDOP_REVSUBTRACT, BLEND_SRCALPHA, BLEND_ONE};
      break;
    case 4:
      f = {BLENDOP_ADD, BLEND_ZERO, BLEND_SRCCOLOR};
      break;
    case 5:
      f = {BLENDOP_ADD, BLEND_DESTCOLOR, BLEND_ONE};
      break;
    default:
      break;
  }
  std::lock_guard lock(device->Mutex());
  device->SetRenderState(RS_BLENDOP, f.op);
  device->SetRenderState(RS_SRCBLEND, f.source);
  device->SetRenderState(RS_DESTBLEND, f.dest);
  // Runs whatever the three device calls returned, so the record is written on every pass that
  // reaches the device.
  NoteSet(blendSet_, args);
}

void CActDX_QVCommon::SetTexture(const ResourceHandle& texture, std::uint32_t stage) {
  const auto device = device_.lock();
  // Passes the handle's texture as is, so an empty handle passes null for the stage.
  if (device) device->SetTexture(stage, texture.Texture());
}

// ---- textures ----------------------------------------------------------------

ResourceHandle CActDX_QVCommon::CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                              std::uint32_t pool, std::uint32_t usage, std::uint32_t levels) {
  const auto device = device_.lock();
  if (!device) return {};
  // The device takes levels and usage before format and pool, unlike this method's own order; the
  // handle records the requested width and height.
  auto texture = device->CreateTexture(width, height, levels, usage, format, pool);
  if (!texture) return {};
  return {width, height, std::move(texture)};
}

ResourceHandle CActDX_QVCommon::HandleOf(QV4::TextureRef ref, std::uint32_t width, std::uint32_t height) {
  if (QV4::IsNullTexture(ref)) return {};
  // The handle's texture pointer shares ownership with the whole reference, so
  // the cache entry and the graphics system stay alive as long as the handle.
  auto keep = std::make_shared<QV4::TextureRef>(std::move(ref));
  // Aliasing constructor: the stored pointer is the reference's texture, while the count is shared
  // with keep, so the last copy of the handle destroys the TextureRef.
  std::shared_ptr<Texture> texture(keep, keep->Texture().get());
  return {width, height, std::move(texture)};
}

ResourceHandle CActDX_QVCommon::LoadTexture(const char* path) {
  if (!graphics_ || !path) return {};
  std::uint32_t width = 0, height = 0;
  // The graphics system fills width and height; a null reference makes HandleOf return an empty
  // handle, and the sizes are then discarded.
  auto ref = graphics_->LoadTexture(path, nullptr, &width, &height);
  return HandleOf(std::move(ref), width, height);
}

Size CActDX_QVCommon::GetRenderTargetSize() {
  const auto device = device_.lock();
  if (!device) return {};
  // Falls back to the back buffer when nothing is bound at index 0; pixel sizes are cast to
  // signed.
  auto surface = device->GetRenderTarget(0);
  if (!surface) surface = device->GetBackBuffer();
  if (!surface) return {};
  return {int32_t(surface->Width()), int32_t(surface->Height())};
}

Size CActDX_QVCommon::GetTextureSize(const ResourceHandle& handle) {
  auto texture = handle.Texture();
  if (!texture) return {};
  // Only level 0 is reported; an empty handle gives a default Size.
  return {int32_t(texture->Width(0)), int32_t(texture->Height(0))};
}

HRESULT CActDX_QVCommon::GetRenderTargetData(const ResourceHandle& dest, const ResourceHandle& source) {
  const auto device = device_.lock();
  auto src = source.Texture();
  auto dst = dest.Texture();
  if (!device || !src || !dst) return E_FAIL;
  if (!src->IsRenderTarget() || !IsLockableArgb(*dst) || dst->Width(0) != src->Width(0) ||
      dst->Height(0) != src->Height(0))
    return kErrInvalidCall;
  // The size read back is checked again after the read, because the device reports it separately
  // from the textures' own sizes.
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  const Result read = device->GetRenderTargetData(Surface::OfTexture(src, 0), &pixels, &width, &height);
  if (read != kOk) return read;
  if (width != dst->Width(0) || height != dst->Height(0) || pixels.size() < size_t(width) * height * 4)
    return kErrInvalidCall;
  LockedRect locked;
  const Result lock = dst->LockRect(0, &locked);
  if (lock != kOk) return lock;
  // Read-back rows are packed at width*4 bytes, while locked rows are pitch bytes apart; for
  // example, width 100 copies 400 bytes into each row even when rows start 512 bytes apart.
  for (std::uint32_t y = 0; y < height; ++y)
    std::memcpy(locked.bits + size_t(y) * locked.pitch, pixels.data() + size_t(y) * width * 4, size_t(width) * 4);
  return dst->UnlockRect(0);
}

bool CActDX_QVCommon::CopyBackBuffer(const ResourceHandle& dest) {
  const auto device = device_.lock();
  if (dest.IsEmpty()) return false;
  if (!device) return false;
  auto back = device->GetBackBuffer();
  if (!back) return false;
  const auto width = int32_t(back->Width()), height = int32_t(back->Height());
  auto texture = dest.Texture();
  // A handle that is not empty but holds no texture returns true without copying.
  if (!texture) return true;
  // The copy leaves out the last column and row, as the game has always had it.
  const Rect rect{0, 0, width - 1, height - 1};
  // Equal source and destination rectangles with no filter copy the pixels one to one.
  return device->StretchRect(back, &rect, Surface::OfTexture(std::move(texture), 0), &rect, TEXF_NONE) == kOk;
}

HRESULT CActDX_QVCommon::UpdateTexture(const ResourceHandle& source, const ResourceHandle& dest) {
  const auto device = device_.lock();
  auto src = source.Texture();
  auto dst = dest.Texture();
  if (!device || !src || !dst) return E_FAIL;
  // Render targets keep no texels on this side to copy from or into.
  if (src->IsRenderTarget() || dst->IsRenderTarget() || src->Format() != dst->Format() || src == dst)
    return kErrInvalidCall;
  // Direct3D pairs the destination's levels with the source's from the top level
  // of matching size down.
  std::uint32_t first = 0;
  while (first < src->Levels() && src->Width(first) != dst->Width(0)) ++first;
  // Example: a 256x256 source with 9 levels and a 64x64 destination with 3 levels give first 2,
  // leaving 7 levels for the 3 needed, so source levels 2, 3 and 4 fill destination levels 0, 1
  // and 2. A width with no match, a different height or too few remaining levels is rejected.
  if (first == src->Levels() || src->Height(first) != dst->Height(0) || src->Levels() - first < dst->Levels())
    return kErrInvalidCall;
  for (std::uint32_t level = 0; level < dst->Levels(); ++level) {
    LockedRect from, to;
    // The source is locked first; if the destination lock then fails, the source level is unlocked
    // before returning, so no level stays locked.
    if (src->LockRect(first + level, &from, nullptr, LOCK_READONLY) != kOk) return kErrInvalidCall;
    const Result r = dst->LockRect(level, &to);
    if (r != kOk) {
      src->UnlockRect(first + level);
      return r;
    }
    // Row count and bytes per row come from the destination format, and each lock supplies its own
    // pitch, since the two may differ.
    const std::uint32_t rows = FormatRows(dst->Format(), dst->Height(level));
    const std::uint32_t bytes = FormatPitch(dst->Format(), dst->Width(level));
    for (std::uint32_t y = 0; y < rows; ++y)
      std::memcpy(to.bits + size_t(y) * to.pitch, from.bits + size_t(y) * from.pitch, bytes);
    dst->UnlockRect(level);
    src->UnlockRect(first + level);
  }
  return S_OK;
}

std::shared_ptr<std::uint8_t> CActDX_QVCommon::LockTexture(const ResourceHandle& handle, std::uint32_t level,
                                                           const Rect* rect, std::uint32_t flags,
                                                           std::uint32_t* pitch) {
  auto texture = handle.Texture();
  if (!texture) return {};
  LockedRect locked;
  // A failed lock gives an empty pointer, and pitch is written only on success.
  if (texture->LockRect(level, &locked, rect, flags) != kOk) return {};
  if (pitch) *pitch = locked.pitch;
  // The pointer addresses the locked level; its deleter keeps the texture alive and unlocks that
  // level when the last copy goes.
  return std::shared_ptr<std::uint8_t>(
      locked.bits, [texture = std::move(texture), level](std::uint8_t*) { texture->UnlockRect(level); });
}

// ---- transforms ----------------------------------------------------------------

HRESULT CActDX_QVCommon::SetTransform(std::uint32_t type, const Matrix* m) {
  const auto device = device_.lock();
  // A null matrix is rejected with E_INVALIDARG before the device is checked, so that error is
  // returned even without a device.
  if (!m) return E_INVALIDARG;
  return device ? device->SetTransform(type, *m) : E_FAIL;
}

HRESULT CActDX_QVCommon::GetTransform(std::uint32_t type, Matrix* m) {
  const auto device = device_.lock();
  if (!m) return E_INVALIDARG;
  if (!device) return E_FAIL;
  *m = device->GetTransform(type);
  return S_OK;
}

// Each named transform forwards to the generic pair with its own TS_ slot.
HRESULT CActDX_QVCommon::SetProjection(const Matrix* m) { return SetTransform(TS_PROJECTION, m); }
HRESULT CActDX_QVCommon::GetProjection(Matrix* m) { return GetTransform(TS_PROJECTION, m); }
HRESULT CActDX_QVCommon::SetView(const Matrix* m) { return SetTransform(TS_VIEW, m); }
HRESULT CActDX_QVCommon::GetView(Matrix* m) { return GetTransform(TS_VIEW, m); }
HRESULT CActDX_QVCommon::SetWorld(const Matrix* m) { return SetTransform(TS_WORLD, m); }
HRESULT CActDX_QVCommon::GetWorld(Matrix* m) { return GetTransform(TS_WORLD, m); }

// ---- shapes --------------------------------------------------------------------

namespace {

// Screen-space position with reciprocal w plus one packed colour, matching kShapeFvf; rhw is 1 and
// z is 0 for every shape vertex.
struct ShapeVertex {
  float x, y, z, rhw;
  std::uint32_t colour;
};
static_assert(sizeof(ShapeVertex) == 20);
constexpr std::uint32_t kShapeFvf = FVF_XYZRHW | FVF_DIFFUSE;

// Half a pixel back, so pixel centres fall on the edges' sample points.
ShapeVertex At(float x, float y, std::uint32_t colour) { return {x - 0.5f, y - 0.5f, 0.0f, 1.0f, colour}; }

}  // namespace

void CActDX_QVCommon::DrawLine(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  const ShapeVertex v[2] = {At(x1, y1, argb), At(x2, y2, argb)};
  // Goes through DrawPrimitiveUP, so the vertex format is set and, with a marked shader bound, its
  // constants are uploaded for this line too.
  DrawPrimitiveUP(PT_LINELIST, 1, v, sizeof v[0], kShapeFvf);
}

void CActDX_QVCommon::DrawRect(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  // Four separate one-line draws, each taking the device lock on its own, so another thread's draw
  // can fall between two edges.
  DrawLine(x1, y1, x1, y2, argb);
  DrawLine(x2, y1, x2, y2, argb);
  DrawLine(x1, y1, x2, y1, argb);
  DrawLine(x1, y2, x2, y2, argb);
}

void CActDX_QVCommon::FillRect(float x1, float y1, float x2, float y2, std::uint32_t argb) {
  // The strip order top-left, top-right, bottom-left, bottom-right yields two triangles that cover
  // the rectangle.
  const ShapeVertex v[4] = {At(x1, y1, argb), At(x2, y1, argb), At(x1, y2, argb), At(x2, y2, argb)};
  DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0], kShapeFvf);
}

// ---- pixel shaders ---------------------------------------------------------------

HRESULT CActDX_QVCommon::SetPixelShader(const ResourceHandle& shader) {
  const auto device = device_.lock();
  if (!device) return E_FAIL;
  // Passes the handle's shader as is, null for an empty handle, and returns the device's result.
  return device->SetProgram(shader.Shader());
}

ResourceHandle CActDX_QVCommon::CreatePixelShader(const char* assembly) {
  const auto device = device_.lock();
  if (!assembly || !device) return {};
  // The assembly is first translated into a program description; translator and device errors both
  // go to stderr and give an empty handle.
  ProgramDesc desc;
  std::string error;
  if (!MakePixelShaderProgram(assembly, &desc, &error)) {
    std::fprintf(stderr, "pixel shader refused: %s\n", error.c_str());
    return {};
  }
  auto program = device->CreateProgram(desc, &error);
  if (!program) {
    std::fprintf(stderr, "pixel shader refused: %s\n", error.c_str());
    return {};
  }
  // Shader handles carry no size, so width and height are 0.
  return {0, 0, std::move(program)};
}

// ---- the program's back end ----------------------------------------------------------

ResourceHandle CActDX_QVCommon_QV027::LoadTexture(const char* path) {
  if (!path) return {};
  const std::string_view p(path);
  if (p.find("user_map/") == std::string_view::npos && p.find("\\user_map\\") == std::string_view::npos)
    return CActDX_QVCommon::LoadTexture(path);
  if (!Graphics()) return {};
  // The disk loader belongs to D3D9Resource; a resource of any other type gives an empty handle.
  auto resource = std::dynamic_pointer_cast<QV4::D3D9Resource>(Graphics()->GetResource());
  if (!resource) return {};
  std::uint32_t width = 0, height = 0;
  auto ref = resource->LoadTextureFromDisk(path, &width, &height);
  return HandleOf(std::move(ref), width, height);
}

// ---- the process-wide back end -------------------------------------------------------

namespace {
IGraphics* g_graphics = nullptr;
}

// Returns the slot itself, so a caller can replace the process-wide back end.
IGraphics** GetGraphicsRef() { return &g_graphics; }
IGraphics* GetGraphics() { return g_graphics; }

// Gives a null token when no back end is installed; otherwise it blocks as Lock does.
std::shared_ptr<void> LockGraphics() { return g_graphics ? g_graphics->Lock() : nullptr; }

bool CreateActGraphics(std::shared_ptr<host::gpu::Device> device, QV4::IGraphics* graphics) {
  if (device) {
    // The GPU device of the first D3D9 device, when there is one, replaces the argument.
    if (QV4::D3D9Device* first = QV4::GetFirstD3D9Device())
      if (auto device9 = first->GetDevice9()) device = std::move(device9);
    // Function-local static: built on the first call that has a device and destroyed at process
    // exit; later calls keep that first object, ignore their arguments and point g_graphics at it
    // again.
    static CActDX_QVCommon backEnd(device, graphics);
    g_graphics = &backEnd;
  }
  // Runs on every call, with or without a device, and the function always reports success.
  InstallPackageFileFactories();
  return true;
}

}  // namespace Act
