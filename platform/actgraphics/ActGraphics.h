#pragma once
// The act framework's drawing interfaces. Acts, layouts and plug-ins draw only
// through these, reached through the one process-wide pointer (GetGraphics).
// Numbers passed as states, formats, pools, primitive types and vertex formats
// are Direct3D 9's (see platform/host/gpu/Types.h); colours are 32-bit ARGB.
//
// Threads: any thread may call any operation (the device serialises them). The
// drawing lock (Lock) is the one lock of this layer; it is not recursive.
#include "platform/graphics/device/D3D9Device.h"
#include "platform/host/gpu/Device.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace QV4 {
class IGraphics;
}

namespace Act {

using HRESULT = std::uint32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = 0x80004005u;
inline constexpr HRESULT E_INVALIDARG = 0x80070057u;
inline constexpr HRESULT D3DERR_DEVICELOST = host::gpu::kErrDeviceLost;
inline constexpr HRESULT D3DERR_DEVICENOTRESET = host::gpu::kErrDeviceNotReset;

inline bool Failed(HRESULT hr) { return static_cast<std::int32_t>(hr) < 0; }

using Rect = host::gpu::Rect;      // left, top, right, bottom; right and bottom exclusive
using Matrix = host::gpu::Matrix;  // row-major, row vectors

// A texture, render target or pixel shader passed by value. Copies share the
// object; the last copy releases it. Width and height are 0 when the operation
// that made the handle gives none.
struct ResourceHandle {
  using Object = std::variant<std::monostate, std::shared_ptr<host::gpu::Texture>, std::shared_ptr<host::gpu::Program>>;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Object object;

  bool IsEmpty() const { return !Texture() && !Shader(); }
  // The object when it is of that kind, else null.
  std::shared_ptr<host::gpu::Texture> Texture() const {
    auto* t = std::get_if<std::shared_ptr<host::gpu::Texture>>(&object);
    return t ? *t : nullptr;
  }
  std::shared_ptr<host::gpu::Program> Shader() const {
    auto* s = std::get_if<std::shared_ptr<host::gpu::Program>>(&object);
    return s ? *s : nullptr;
  }
};

// A size that may be unknown: (-1, -1) when there is nothing to measure.
struct Size {
  std::int32_t width = -1;
  std::int32_t height = -1;
  bool operator==(const Size&) const = default;
};

class IGraphics {
 public:
  virtual ~IGraphics() = default;
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  // `count` rectangles (none: the whole viewport), flags 1 target, 2 depth, 4 stencil.
  virtual HRESULT Clear(std::uint32_t count, const Rect* rects, std::uint32_t flags, std::uint32_t argb, float z,
                        std::uint32_t stencil) = 0;
  // Shows the frame. A lost device answers D3DERR_DEVICELOST and the device-lost
  // message (0x10017) goes to the main window once until it is taken.
  virtual HRESULT Present(const Rect* source, const Rect* dest, std::uint32_t window, const void* dirtyRegion,
                          std::uint32_t flags) = 0;
  // Sets the vertex format and draws from memory; always 0.
  virtual HRESULT DrawPrimitiveUP(std::uint32_t type, std::uint32_t count, const void* vertices, std::uint32_t stride,
                                  std::uint32_t fvf) = 0;
  // A render-target texture as target `index` (another texture is refused and the
  // target stays); a handle holding no texture sets the back buffer at index 0 and
  // no target at any other index.
  virtual void SetRenderTarget(const ResourceHandle& target, std::uint32_t index) = 0;
  // Takes the drawing lock; it is released when the last copy of the token goes
  // (on any thread). A thread holding a token must not take another.
  virtual std::shared_ptr<void> Lock() = 0;
  // Called around a device reset; dropping the token unregisters them.
  virtual QV4::RestoreToken RegisterRestoreCallback(std::function<void()> onLost, std::function<void()> onRestored) = 0;
  virtual HRESULT SetAlphaBlend(bool blend, bool alphaTest) = 0;
  virtual HRESULT SetDepth(bool test, bool write) = 0;
  // Set operations return the value they replaced; Get operations give 0 for an unknown state.
  virtual std::uint32_t SetRenderState(std::uint32_t state, std::uint32_t value) = 0;
  virtual std::uint32_t SetSamplerState(std::uint32_t sampler, std::uint32_t type, std::uint32_t value) = 0;
  virtual std::uint32_t GetRenderState(std::uint32_t state) = 0;
  virtual std::uint32_t GetSamplerState(std::uint32_t sampler, std::uint32_t type) = 0;
  // 1 alpha, 2 additive, 3 subtractive, 4 multiply, 5 destination x source + destination, other: opaque.
  virtual void SetBlend(int kind) = 0;
  virtual void SetTexture(const ResourceHandle& texture, std::uint32_t stage) = 0;
  // Usage 1 with pool 0 makes a render target. Levels 0: the whole chain.
  virtual ResourceHandle CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                                       std::uint32_t pool, std::uint32_t usage, std::uint32_t levels) = 0;
  virtual ResourceHandle LoadTexture(const char* path) = 0;
  virtual Size GetRenderTargetSize() = 0;
  virtual Size GetTextureSize(const ResourceHandle& texture) = 0;
  // Reads a render-target texture into a lockable texture of the same size.
  virtual HRESULT GetRenderTargetData(const ResourceHandle& dest, const ResourceHandle& source) = 0;
  // Copies the back buffer without its last column and row into a render-target texture.
  virtual bool CopyBackBuffer(const ResourceHandle& dest) = 0;
  // Copies every level the two textures share (same sizes and format).
  virtual HRESULT UpdateTexture(const ResourceHandle& source, const ResourceHandle& dest) = 0;
  // The locked texels of one level; the level stays locked until the last copy goes.
  virtual std::shared_ptr<std::uint8_t> LockTexture(const ResourceHandle& texture, std::uint32_t level,
                                                    const Rect* rect, std::uint32_t flags, std::uint32_t* pitch) = 0;
};

class IGraphics3D {
 public:
  virtual ~IGraphics3D() = default;
  virtual HRESULT SetProjection(const Matrix* m) = 0;
  virtual HRESULT GetProjection(Matrix* m) = 0;
  virtual HRESULT SetView(const Matrix* m) = 0;
  virtual HRESULT GetView(Matrix* m) = 0;
  virtual HRESULT SetWorld(const Matrix* m) = 0;
  virtual HRESULT GetWorld(Matrix* m) = 0;
};

// Pixel coordinates; the caller's texture, blend and render states apply.
class IGraphicsShape {
 public:
  virtual ~IGraphicsShape() = default;
  virtual void DrawLine(float x1, float y1, float x2, float y2, std::uint32_t argb) = 0;
  virtual void DrawRect(float x1, float y1, float x2, float y2, std::uint32_t argb) = 0;
  // Covers pixels x1 .. x2 - 1 and y1 .. y2 - 1.
  virtual void FillRect(float x1, float y1, float x2, float y2, std::uint32_t argb) = 0;
};

class IGraphicsShader {
 public:
  virtual ~IGraphicsShader() = default;
  // An empty handle (or one holding no shader) returns to fixed-function drawing.
  virtual HRESULT SetPixelShader(const ResourceHandle& shader) = 0;
  virtual ResourceHandle CreatePixelShader(const char* assembly) = 0;
};

// The process-wide act graphics (null until start-up sets it).
IGraphics** GetGraphicsRef();
IGraphics* GetGraphics();
// The act graphics lock (none when no back end is installed, as in tools and tests).
std::shared_ptr<void> LockGraphics();

// Builds the one back end over the device (the first QV4::D3D9Device's, when
// there is one) and publishes it, when `device` is not null; always installs
// the act file factories (package reads, plain-file writes). Returns true.
bool CreateActGraphics(std::shared_ptr<host::gpu::Device> device, QV4::IGraphics* graphics);

}  // namespace Act
