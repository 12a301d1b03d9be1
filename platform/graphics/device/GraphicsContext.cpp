/*
 * Wraps the low-level device for drawing. D3D9DeviceContext checks for a device on every call,
 * caches the back buffer, the depth surface and a state block, and through a restore callback
 * drops them when the device is lost and fetches them again after a reset. GraphicsContext::Create
 * initializes that wrapper from the graphics' device, then builds the mesh effect and three vertex
 * input layouts through the graphics' factory. Immediate-mode screen drawing and multi-state
 * changes hold the device mutex so their state settings are not interleaved with other threads'
 * calls.
 */
#include "platform/graphics/device/GraphicsContext.h"

#include "platform/graphics/device/Graphics.h"

namespace QV4 {

using namespace host::gpu;

namespace {
// The object inside a holder without copying the shared pointer (no reference-count
// traffic on the drawing path).
template <class H>
auto& ObjectOf(const std::shared_ptr<H>& holder) {
  // A missing holder yields a reference to this static empty object, so the device call receives
  // an empty value without a shared_ptr copy.
  static const decltype(holder->object) none;
  return holder ? holder->object : none;
}
}  // namespace

D3D9DeviceContext::~D3D9DeviceContext() { Release(); }

void D3D9DeviceContext::Initialize(std::shared_ptr<D3D9Device> device) {
  // Without a device, the context stays uninitialized, and every later call does nothing because
  // device9_ is null.
  if (!device || !device->GetDevice9()) return;
  device_ = std::move(device);
  device9_ = device_->GetDevice9();
  stateBlock_ = device9_->CreateStateBlock();
  // Only the object inside each holder changes here and in OnRestore, so code that kept a holder
  // sees the restored surface.
  defaultTarget_->object = device9_->GetBackBuffer();
  defaultDepth_->object = device9_->GetAutoDepthStencil();
  // The callbacks capture this; Release drops the token first so they are unregistered before the
  // members they touch are cleared.
  token_ = device_->RegisterRestoreCallback([this] { OnLost(); }, [this] { OnRestore(); });
}

// Both may run twice in a row (a failed reset runs the lost callbacks again).
void D3D9DeviceContext::OnLost() {
  defaultTarget_->object.reset();
  defaultDepth_->object.reset();
  stateBlock_.reset();
}

void D3D9DeviceContext::OnRestore() {
  if (!device9_) return;
  stateBlock_ = device9_->CreateStateBlock();
  defaultTarget_->object = device9_->GetBackBuffer();
  defaultDepth_->object = device9_->GetAutoDepthStencil();
}

void D3D9DeviceContext::Release() {
  token_.reset();
  defaultTarget_->object.reset();
  defaultDepth_->object.reset();
  stateBlock_.reset();
  device9_.reset();
  device_.reset();
}

bool D3D9DeviceContext::BeginScene() { return device9_ && device9_->BeginScene() == kOk; }
uint32_t D3D9DeviceContext::EndScene() { return device9_ ? device9_->EndScene() : kErrInvalidCall; }

bool D3D9DeviceContext::Present() {
  if (!device9_) return false;
  if (device9_->Present() == kOk) return true;
  // A failed Present sends the device's reset message, which resets only when the cooperative
  // level allows it; the frame still reports false.
  device_->Reset();
  return false;
}

void D3D9DeviceContext::Clear(uint32_t argb) {
  // This clears colour and depth together, with depth set to 1.0 and stencil to 0.
  if (device9_) device9_->Clear(CLEAR_TARGET | CLEAR_ZBUFFER, argb, 1.0f, 0);
}

void D3D9DeviceContext::SetRenderTarget(uint32_t index, const std::shared_ptr<TextureResource>& texture) {
  if (!device9_) return;
  // The null texture selects the cached back buffer; any other texture renders into its top mip
  // level.
  if (IsNullTexture(texture)) {
    device9_->SetRenderTarget(index, defaultTarget_->object);
    return;
  }
  device9_->SetRenderTarget(index, Surface::OfTexture(texture->texture, 0));
}

void D3D9DeviceContext::SetRenderTarget(uint32_t index, const std::shared_ptr<SurfaceHolder>& surface) {
  if (device9_) device9_->SetRenderTarget(index, ObjectOf(surface));
}

void D3D9DeviceContext::SetInputLayout(const std::shared_ptr<D3D9InputLayout::Resource>& layout) {
  static const std::shared_ptr<VertexDeclaration> none;
  // A null layout sets an empty declaration rather than leaving the previous one bound.
  if (device9_) device9_->SetVertexDeclaration(layout ? layout->declaration : none);
}

void D3D9DeviceContext::SetIndexBuffer(const std::shared_ptr<BufferHolder>& buffer) {
  if (device9_) device9_->SetIndices(ObjectOf(buffer));
}

void D3D9DeviceContext::SetVertexBuffer(uint32_t stream, const std::shared_ptr<BufferHolder>& buffer, uint32_t stride) {
  if (device9_) device9_->SetStreamSource(stream, ObjectOf(buffer), 0, stride);
}

void D3D9DeviceContext::SetAlphaTest(bool on) {
  if (device9_) device9_->SetRenderState(RS_ALPHATESTENABLE, on);
}
void D3D9DeviceContext::SetAlphaBlend(bool on) {
  if (device9_) device9_->SetRenderState(RS_ALPHABLENDENABLE, on);
}
void D3D9DeviceContext::SetZTest(bool on) {
  if (device9_) device9_->SetRenderState(RS_ZENABLE, on);
}
void D3D9DeviceContext::SetZWrite(bool on) {
  if (device9_) device9_->SetRenderState(RS_ZWRITEENABLE, on);
}

void D3D9DeviceContext::SetBlend(int kind) {
  // Each row gives the blend op, the source factor and the destination factor. Kind 0 is opaque
  // (src*1 + dst*0), 1 is alpha blending, 2 is additive, 3 subtracts the alpha-weighted source
  // from the destination, and 4 multiplies the destination by the source colour.
  static const uint32_t table[5][3] = {
      {BLENDOP_ADD, BLEND_ONE, BLEND_ZERO},      {BLENDOP_ADD, BLEND_SRCALPHA, BLEND_INVSRCALPHA},
      {BLENDOP_ADD, BLEND_SRCALPHA, BLEND_ONE},  {BLENDOP_REVSUBTRACT, BLEND_SRCALPHA, BLEND_ONE},
      {BLENDOP_ADD, BLEND_ZERO, BLEND_SRCCOLOR},
  };
  // Kinds outside 0..4 leave the blend state unchanged.
  if (!device9_ || kind < 0 || kind > 4) return;
  // The three states are set under one lock so that another thread cannot draw with a mixed blend
  // setup.
  std::lock_guard lock(device9_->Mutex());
  device9_->SetRenderState(RS_BLENDOP, table[kind][0]);
  device9_->SetRenderState(RS_SRCBLEND, table[kind][1]);
  device9_->SetRenderState(RS_DESTBLEND, table[kind][2]);
}

void D3D9DeviceContext::SetFilter(uint32_t filter) {
  if (!device9_) return;
  std::lock_guard lock(device9_->Mutex());
  // One filter value is applied to magnification, minification and mip selection on sampler 0
  // only.
  device9_->SetSamplerState(0, SAMP_MAGFILTER, filter);
  device9_->SetSamplerState(0, SAMP_MINFILTER, filter);
  device9_->SetSamplerState(0, SAMP_MIPFILTER, filter);
}

void D3D9DeviceContext::SetCullMode(uint32_t mode) {
  if (device9_) device9_->SetRenderState(RS_CULLMODE, mode);
}

void D3D9DeviceContext::PrepareScreenDraw() {
  // Callers must have checked device9_ and must hold its mutex. This unbinds the program and
  // texture and selects pretransformed positions with a diffuse colour.
  device9_->SetProgram(nullptr);
  device9_->SetTexture(0, nullptr);
  device9_->SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
}

namespace {
// The field order matches FVF_XYZRHW | FVF_DIFFUSE: screen x, y, z, the reciprocal w (always 1
// here), then the ARGB colour.
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t color;
};
}  // namespace

void D3D9DeviceContext::DrawLine(float x1, float y1, float x2, float y2, uint32_t argb) {
  if (!device9_) return;
  std::lock_guard lock(device9_->Mutex());
  PrepareScreenDraw();
  ScreenVertex v[2] = {{x1, y1, 0, 1, argb}, {x2, y2, 0, 1, argb}};
  device9_->DrawPrimitiveUP(PT_LINELIST, 1, v, sizeof(ScreenVertex));
}

void D3D9DeviceContext::DrawRect(float x1, float y1, float x2, float y2, uint32_t argb, bool filled) {
  if (!device9_) return;
  std::lock_guard lock(device9_->Mutex());
  PrepareScreenDraw();
  if (filled) {
    // The strip order is top-left, top-right, bottom-left, bottom-right, which forms two triangles
    // that cover the rectangle.
    ScreenVertex v[4] = {{x1, y1, 0, 1, argb}, {x2, y1, 0, 1, argb}, {x1, y2, 0, 1, argb}, {x2, y2, 0, 1, argb}};
    device9_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex));
  } else {
    // The first corner is repeated at the end to close the outline, so five vertices give four
    // line segments.
    ScreenVertex v[5] = {
        {x1, y1, 0, 1, argb}, {x2, y1, 0, 1, argb}, {x2, y2, 0, 1, argb}, {x1, y2, 0, 1, argb}, {x1, y1, 0, 1, argb}};
    device9_->DrawPrimitiveUP(PT_LINESTRIP, 4, v, sizeof(ScreenVertex));
  }
}

void D3D9DeviceContext::DrawPrimitive(uint32_t type, uint32_t start, uint32_t count) {
  if (device9_) device9_->DrawPrimitive(type, start, count);
}

void D3D9DeviceContext::DrawIndexedPrimitive(uint32_t type, int32_t baseVertex, uint32_t minIndex, uint32_t vertices,
                                             uint32_t startIndex, uint32_t count) {
  if (device9_) device9_->DrawIndexedPrimitive(type, baseVertex, minIndex, vertices, startIndex, count);
}

// ---- GraphicsContext ----------------------------------------------------------

void GraphicsContext::Create(Graphics& graphics) {
  context_->Initialize(graphics.GetDevice());
  // The length excludes the terminating zero of the source text.
  effect_ = graphics.CreateEffect(kMeshEffectSource, uint32_t(std::char_traits<char>::length(kMeshEffectSource)));
  static const VertexElement kEnd{0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0};
  // Layout 0 interleaves the position and the texture coordinate in stream 0, with the coordinate
  // after the three position floats at offset 12. Layout 1 moves the texture coordinate to stream
  // 1. Layout 2 adds three blend-weight floats and four byte indices in stream 2, with the indices
  // at offset 12. kEnd closes each list.
  const VertexElement layouts[3][5] = {
      {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0}, {0, 12, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0}, kEnd},
      {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0}, {1, 0, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0}, kEnd},
      {{0, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_POSITION, 0},
       {1, 0, DECLTYPE_FLOAT2, 0, DECLUSAGE_TEXCOORD, 0},
       {2, 0, DECLTYPE_FLOAT3, 0, DECLUSAGE_BLENDWEIGHT, 0},
       {2, 12, DECLTYPE_UBYTE4, 0, DECLUSAGE_BLENDINDICES, 0},
       kEnd},
  };
  layouts_.resize(3);
  for (int i = 0; i < 3; ++i) layouts_[i] = graphics.CreateInputLayout(layouts[i]);
}

const std::shared_ptr<D3D9InputLayout::Resource>& GraphicsContext::GetDefaultInputLayout(uint32_t index) const {
  static const std::shared_ptr<D3D9InputLayout::Resource> none;
  // An out-of-range index returns a reference to a static empty pointer, which stays valid for the
  // life of the program.
  return index < layouts_.size() ? layouts_[index] : none;
}

void GraphicsContext::SetViewProjection(const Matrix& matrix) {
  // The call does nothing until the mesh effect has been built with its built-in effect.
  if (effect_ && effect_->builtin && effect_->builtin->effect)
    effect_->builtin->effect->SetMatrix(effect_->builtin->viewProjection, matrix);
}

}  // namespace QV4
