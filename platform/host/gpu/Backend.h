#pragma once
// What runs on the GPU thread: a backend replays recorded batches into its own
// copy of the device state and realises resources, clears, draws, read-backs
// and presents. The OpenGL backend draws; the recording backend only logs, so
// tests can check what reached the GPU side without any GL.
#include "platform/host/gpu/Commands.h"
#include "platform/host/gpu/PresentPath.h"
#include "platform/host/gpu/Resources.h"
#include "platform/host/gpu/State.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace host::gpu {

struct GpuBindings {
  std::array<uint32_t, kSamplerCount> textures{};
  struct Stream {
    uint32_t id = 0, offset = 0, stride = 0;
    bool operator==(const Stream&) const = default;
  };
  std::array<Stream, kStreamCount> streams{};
  uint32_t indices = 0;
  uint32_t decl = 0;
  uint32_t fvf = 0;
  uint32_t program = 0;
  std::array<SurfaceRef, 4> renderTargets{};
  SurfaceRef depth{};
  std::vector<float> constants;
};

struct GpuState {
  StateValues values;
  GpuBindings bindings;
};

// A draw as the GPU thread sees it; `up*` point into the batch for draws from memory.
struct DrawCall {
  enum class Kind { Arrays, Indexed, Up, IndexedUp } kind = Kind::Arrays;
  uint32_t type = 0;
  uint32_t primitives = 0;
  uint32_t start = 0;  // first vertex (arrays) or first index (indexed)
  int32_t baseVertex = 0;
  uint32_t minIndex = 0, vertices = 0;
  const uint8_t* upVertices = nullptr;
  uint32_t upVertexBytes = 0, upStride = 0;
  const uint8_t* upIndices = nullptr;
  uint32_t upIndexFormat = FMT_INDEX16;
};

// Filled by the GPU thread for a waiting reader.
struct ReadRequest {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // A8R8G8B8 in memory order, row 0 on top
  bool ok = false;
};
struct ProgramStatus {
  bool ok = false;
  std::string log;
};

// The shader models a device's programs can count on, as major << 8 | minor
// (0x200 is model 2.0; 0 none): what the renderer's limits reach of the
// vertex and pixel shader models of the desktop this was written for.
struct ShaderCaps {
  uint32_t vertexShaderVersion = 0;
  uint32_t pixelShaderVersion = 0;
  bool operator==(const ShaderCaps&) const = default;
};

// How the backend shows frames. The path and the renderer are fixed once Open
// has succeeded; the swap interval is the one in effect (what the surface's
// configuration let the presentation interval become; -1 on the read-back path
// or when the driver refused it) and follows Reset.
struct PresentInfo {
  PresentPath path = PresentPath::ReadBack;
  int swapInterval = -1;
  std::string renderer;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // On the GPU thread, before and after everything else.
  virtual bool Open(std::string* error) = 0;
  virtual void Close() = 0;
  // Draws the last presented frame again into the window and reads the window back
  // (tests of the letterboxed picture). Not every backend can.
  virtual void ReadWindow(ReadRequest* out) { out->ok = false; }
  // Known once Open has succeeded.
  virtual ShaderCaps Caps() const = 0;
  // Any thread, once Open has succeeded.
  virtual PresentInfo Presentation() const { return {}; }

  void Execute(const CommandBytes& batch);
  const GpuState& State() const { return state_; }
  const std::vector<VertexElement>* DeclElements(uint32_t id) const;

 protected:
  virtual void CreateTexture(const CmdCreateTexture& c) = 0;
  virtual void UploadTexture(const CmdUploadTexture& c, const uint8_t* bytes) = 0;
  virtual void DestroyTexture(uint32_t id) = 0;
  virtual void CreateBuffer(const CmdCreateBuffer& c) = 0;
  virtual void UploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) = 0;
  virtual void DestroyBuffer(uint32_t id) = 0;
  virtual void CreateProgram(uint32_t id, const ProgramDesc& desc, ProgramStatus* status) = 0;
  virtual void DestroyProgram(uint32_t id) = 0;
  virtual void Clear(const CmdClear& c) = 0;
  virtual void Draw(const DrawCall& d) = 0;
  virtual void ReadBack(const SurfaceRef& s, ReadRequest* out) = 0;
  virtual void Present() = 0;
  virtual void Reset(const CmdReset& c) = 0;
  virtual void StretchRect(const CmdStretch& c) = 0;

  GpuState state_;
  std::vector<std::vector<VertexElement>> decls_;       // by id
  std::vector<std::unique_ptr<ProgramDesc>> programs_;  // by id
};

std::unique_ptr<Backend> MakeRecordingBackend(ShaderCaps caps);
std::unique_ptr<Backend> MakeGlBackend(SDL_Window* window, const PresentParameters& params);

}  // namespace host::gpu
