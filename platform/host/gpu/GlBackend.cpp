// The OpenGL 3.3 core backend. Everything here runs on the device's GPU thread,
// which owns the context.
//
// Direct3D's conventions are kept by three rules: every framebuffer is drawn
// upside down so that memory row 0 is the top row (textures, render targets and
// read-backs then match Direct3D byte for byte) and the picture is flipped once when
// blitted to the window's surface; every vertex program gets the half-pixel shift and the
// 0..1 depth range added after it; and front faces are counter-clockwise in GL
// terms because of the flip, which are Direct3D's clockwise ones.
#include "platform/host/gpu/Backend.h"
#include "platform/host/gpu/Dxt.h"
#include "platform/host/window/DisplayErrors.h"
#include "platform/host/window/FramePresenter.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xutil.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <poll.h>
#include <wayland-client.h>
#include <wayland-egl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace host::gpu {

namespace {

const char* kVertexPrelude = R"(#version 330 core
uniform vec4 qv_PixelFix;
void qv_user_main();
void main() {
    qv_user_main();
    vec4 p = gl_Position;
    p.y = -p.y;
    p.xy += qv_PixelFix.xy * p.w;
    p.z = 2.0 * p.z - p.w;
    gl_Position = p;
}
#define main qv_user_main
#line 1
)";

const char* kFragmentPrelude = R"(#version 330 core
out vec4 qv_FragColor;
uniform int qv_AlphaFunc;
uniform float qv_AlphaRef;
void qv_user_main();
void main() {
    qv_user_main();
    float a = floor(clamp(qv_FragColor.a, 0.0, 1.0) * 255.0 + 0.5);
    bool pass = true;
    if (qv_AlphaFunc == 1) pass = false;
    else if (qv_AlphaFunc == 2) pass = a < qv_AlphaRef;
    else if (qv_AlphaFunc == 3) pass = a == qv_AlphaRef;
    else if (qv_AlphaFunc == 4) pass = a <= qv_AlphaRef;
    else if (qv_AlphaFunc == 5) pass = a > qv_AlphaRef;
    else if (qv_AlphaFunc == 6) pass = a != qv_AlphaRef;
    else if (qv_AlphaFunc == 7) pass = a >= qv_AlphaRef;
    if (!pass) discard;
}
#define main qv_user_main
#line 1
)";

// Fixed-function emulation: one texture stage, vertex colour, lighting off.
const char* kFixedVertex = R"(
in vec4 inPosition;
in vec4 inColor0;
in vec4 inTexCoord0;
uniform int ff_Pretransformed;
uniform int ff_HasColor;
uniform mat4 ff_WorldViewProj;
uniform vec4 ff_Viewport;
out vec4 vColor;
out vec2 vTex;
void main() {
    if (ff_Pretransformed != 0) {
        float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;
        vec2 ndc = vec2((inPosition.x - ff_Viewport.x) / ff_Viewport.z * 2.0 - 1.0,
                        1.0 - (inPosition.y - ff_Viewport.y) / ff_Viewport.w * 2.0);
        gl_Position = vec4(ndc * w, inPosition.z * w, w);
    } else {
        gl_Position = ff_WorldViewProj * vec4(inPosition.xyz, 1.0);
    }
    vColor = ff_HasColor != 0 ? inColor0 : vec4(1.0);
    vTex = inTexCoord0.xy;
}
)";

const char* kFixedFragment = R"(
in vec4 vColor;
in vec2 vTex;
uniform sampler2D ff_Texture0;
uniform int ff_HasTexture;
uniform ivec4 ff_Color;   // op, arg1, arg2
uniform ivec4 ff_Alpha;
uniform vec4 ff_Factor;
vec4 Arg(int a, vec4 tex) {
    int sel = a & 15;
    vec4 v = sel == 2 ? tex : sel == 3 ? ff_Factor : vColor;
    if ((a & 16) != 0) v = vec4(1.0) - v;
    if ((a & 32) != 0) v = vec4(v.a);
    return v;
}
vec4 Op(int op, vec4 a, vec4 b) {
    if (op == 2) return a;
    if (op == 3) return b;
    if (op == 4) return a * b;
    if (op == 5) return a * b * 2.0;
    if (op == 6) return a * b * 4.0;
    if (op == 7) return a + b;
    if (op == 8) return a + b - vec4(0.5);
    if (op == 9) return (a + b - vec4(0.5)) * 2.0;
    if (op == 10) return a - b;
    if (op == 11) return a + b - a * b;
    return vColor;
}
void main() {
    // An unbound texture reads as opaque white, so untextured draws show vertex colour.
    vec4 tex = ff_HasTexture != 0 ? texture(ff_Texture0, vTex) : vec4(1.0);
    vec3 rgb = ff_Color.x == 1 ? vColor.rgb : Op(ff_Color.x, Arg(ff_Color.y, tex), Arg(ff_Color.z, tex)).rgb;
    float a = ff_Alpha.x == 1 ? vColor.a : Op(ff_Alpha.x, Arg(ff_Alpha.y, tex), Arg(ff_Alpha.z, tex)).a;
    qv_FragColor = clamp(vec4(rgb, a), 0.0, 1.0);
}
)";

struct AttribName {
  const char* name;
  int location;
};
const AttribName kAttribs[] = {
    {"inPosition", 0},   {"inBlendWeight", 1}, {"inBlendIndices", 2}, {"inNormal", 3},
    {"inColor0", 4},     {"inColor1", 5},      {"inPSize", 6},        {"inTangent", 7},
    {"inTexCoord0", 8},  {"inTexCoord1", 9},   {"inTexCoord2", 10},   {"inTexCoord3", 11},
    {"inTexCoord4", 12}, {"inTexCoord5", 13},  {"inTexCoord6", 14},   {"inTexCoord7", 15},
};

struct FormatInfo {
  GLint internal;
  GLenum format, type;
  GLint swizzle[4];
};

bool InfoOf(uint32_t f, FormatInfo* out) {
  const GLint rgba[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  const GLint rgb1[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ONE};
  auto set = [&](GLint internal, GLenum format, GLenum type, const GLint* sw) {
    *out = {internal, format, type, {sw[0], sw[1], sw[2], sw[3]}};
    return true;
  };
  switch (f) {
    case FMT_A8R8G8B8:
      return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rgba);
    case FMT_X8R8G8B8:
      return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rgb1);
    case FMT_A8B8G8R8:
      return set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, rgba);
    case FMT_X8B8G8R8:
      return set(GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, rgb1);
    case FMT_R5G6B5:
      return set(GL_RGB8, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, rgb1);
    case FMT_A1R5G5B5:
      return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, rgba);
    case FMT_X1R5G5B5:
      return set(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, rgb1);
    case FMT_A4R4G4B4:
      return set(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, rgba);
    case FMT_A8: {
      const GLint sw[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, sw);
    }
    case FMT_L8: {
      const GLint sw[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
      return set(GL_R8, GL_RED, GL_UNSIGNED_BYTE, sw);
    }
    case FMT_A8L8: {
      const GLint sw[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
      return set(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, sw);
    }
    default:
      // Compressed formats are decoded to A8R8G8B8 on upload.
      if (IsCompressed(f)) return set(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rgba);
      return false;
  }
}

GLenum BlendFactor(uint32_t b, bool source) {
  switch (b) {
    case BLEND_ZERO:
      return GL_ZERO;
    case BLEND_ONE:
      return GL_ONE;
    case BLEND_SRCCOLOR:
      return GL_SRC_COLOR;
    case BLEND_INVSRCCOLOR:
      return GL_ONE_MINUS_SRC_COLOR;
    case BLEND_SRCALPHA:
      return GL_SRC_ALPHA;
    case BLEND_INVSRCALPHA:
      return GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_DESTALPHA:
      return GL_DST_ALPHA;
    case BLEND_INVDESTALPHA:
      return GL_ONE_MINUS_DST_ALPHA;
    case BLEND_DESTCOLOR:
      return GL_DST_COLOR;
    case BLEND_INVDESTCOLOR:
      return GL_ONE_MINUS_DST_COLOR;
    case BLEND_SRCALPHASAT:
      return GL_SRC_ALPHA_SATURATE;
    case BLEND_BOTHSRCALPHA:
      return source ? GL_SRC_ALPHA : GL_ONE_MINUS_SRC_ALPHA;
    case BLEND_BOTHINVSRCALPHA:
      return source ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA;
    case BLEND_BLENDFACTOR:
      return GL_CONSTANT_COLOR;
    case BLEND_INVBLENDFACTOR:
      return GL_ONE_MINUS_CONSTANT_COLOR;
    default:
      return source ? GL_ONE : GL_ZERO;
  }
}

GLenum BlendEquation(uint32_t op) {
  switch (op) {
    case BLENDOP_SUBTRACT:
      return GL_FUNC_SUBTRACT;
    case BLENDOP_REVSUBTRACT:
      return GL_FUNC_REVERSE_SUBTRACT;
    case BLENDOP_MIN:
      return GL_MIN;
    case BLENDOP_MAX:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

GLenum CompareFunc(uint32_t c) {
  switch (c) {
    case CMP_NEVER:
      return GL_NEVER;
    case CMP_LESS:
      return GL_LESS;
    case CMP_EQUAL:
      return GL_EQUAL;
    case CMP_LESSEQUAL:
      return GL_LEQUAL;
    case CMP_GREATER:
      return GL_GREATER;
    case CMP_NOTEQUAL:
      return GL_NOTEQUAL;
    case CMP_GREATEREQUAL:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

GLenum PrimitiveMode(uint32_t t) {
  switch (t) {
    case PT_POINTLIST:
      return GL_POINTS;
    case PT_LINELIST:
      return GL_LINES;
    case PT_LINESTRIP:
      return GL_LINE_STRIP;
    case PT_TRIANGLESTRIP:
      return GL_TRIANGLE_STRIP;
    case PT_TRIANGLEFAN:
      return GL_TRIANGLE_FAN;
    default:
      return GL_TRIANGLES;
  }
}

GLint AddressMode(uint32_t a) {
  switch (a) {
    case TADDRESS_MIRROR:
      return GL_MIRRORED_REPEAT;
    case TADDRESS_CLAMP:
      return GL_CLAMP_TO_EDGE;
    case TADDRESS_BORDER:
      return GL_CLAMP_TO_BORDER;
    case TADDRESS_MIRRORONCE:
      return GL_CLAMP_TO_EDGE;
    default:
      return GL_REPEAT;
  }
}

struct AttribType {
  GLint size;
  GLenum type;
  GLboolean normalized;
};
AttribType AttribOf(uint8_t t) {
  switch (t) {
    case DECLTYPE_FLOAT1:
      return {1, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT2:
      return {2, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT3:
      return {3, GL_FLOAT, GL_FALSE};
    case DECLTYPE_FLOAT4:
      return {4, GL_FLOAT, GL_FALSE};
    case DECLTYPE_D3DCOLOR:
      return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case DECLTYPE_UBYTE4:
      return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case DECLTYPE_SHORT2:
      return {2, GL_SHORT, GL_FALSE};
    case DECLTYPE_SHORT4:
      return {4, GL_SHORT, GL_FALSE};
    case DECLTYPE_UBYTE4N:
      return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case DECLTYPE_SHORT2N:
      return {2, GL_SHORT, GL_TRUE};
    case DECLTYPE_SHORT4N:
      return {4, GL_SHORT, GL_TRUE};
    case DECLTYPE_USHORT2N:
      return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case DECLTYPE_USHORT4N:
      return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    default:
      return {0, GL_FLOAT, GL_FALSE};
  }
}

struct GlTexture {
  GLuint texture = 0;
  GLuint fbo = 0;
  GLuint depth = 0;
  uint32_t width = 0, height = 0, levels = 1, format = 0;
  bool renderTarget = false;
};

struct GlProgram {
  GLuint program = 0;
  std::vector<GLint> uniformLocations;  // per ProgramDesc uniform
  std::vector<uint32_t> samplerUnits;
  GLint pixelFix = -1, alphaFunc = -1, alphaRef = -1;
  // Last values sent, so unchanged uniforms are not sent again.
  float lastFix[2] = {-1, -1};
  int lastAlphaFunc = -1;
  float lastAlphaRef = -1;
  std::vector<float> lastConstants;
};

// The compositor's frame callbacks pace a Wayland surface's swaps in place of
// EGL's swap interval: the driver waits for them without end, and a compositor
// sends none to a window nobody sees (minimised, on another workspace), which
// would hold the GPU thread, and the close with it, as long as the window stays
// hidden. Here a wait ends after a while. Its own queue on SDL's connection: the
// UI thread's pump dispatches the default one. GPU thread only.
class FrameCallbacks {
 public:
  FrameCallbacks(wl_display* display, wl_surface* surface)
      : display_(display), queue_(wl_display_create_queue(display)) {
    surface_ = static_cast<wl_surface*>(wl_proxy_create_wrapper(surface));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(surface_), queue_);
  }
  ~FrameCallbacks() {
    if (pending_ != nullptr) wl_callback_destroy(pending_);
    wl_proxy_wrapper_destroy(surface_);
    wl_event_queue_destroy(queue_);
  }
  FrameCallbacks(const FrameCallbacks&) = delete;
  FrameCallbacks& operator=(const FrameCallbacks&) = delete;

  // Before a swap: with `paced`, waits for the last frame's callback and asks for
  // one for this frame (which the swap's commit carries).
  void BeforeSwap(bool paced) {
    if (paced) WaitForLast();
    if (pending_ != nullptr) wl_callback_destroy(pending_);
    pending_ = nullptr;
    if (!paced) return;
    pending_ = wl_surface_frame(surface_);
    wl_callback_add_listener(pending_, &kListener, this);
  }

 private:
  // A hidden window still gets ten frames a second.
  static constexpr std::chrono::milliseconds kLongestWait{100};

  // A lost connection is reported by the caller; here it only ends the wait.
  // Once the connection has failed nothing queued is dispatched any more, so a
  // queue with events in it refuses every prepared read: the failed dispatch,
  // not the deadline, has to end that loop.
  void WaitForLast() {
    const auto end = std::chrono::steady_clock::now() + kLongestWait;
    while (pending_ != nullptr && wl_display_get_error(display_) == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      if (wl_display_prepare_read_queue(display_, queue_) != 0) {
        if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
        continue;
      }
      wl_display_flush(display_);
      pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&readable, 1, int(left.count())) <= 0) {
        wl_display_cancel_read(display_);
        return;
      }
      if (wl_display_read_events(display_) != 0) return;
      if (wl_display_dispatch_queue_pending(display_, queue_) < 0) return;
    }
  }

  static void Done(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<FrameCallbacks*>(data);
    wl_callback_destroy(callback);
    if (self->pending_ == callback) self->pending_ = nullptr;
  }
  static constexpr wl_callback_listener kListener = {&Done};

  wl_display* display_;
  wl_event_queue* queue_;
  wl_surface* surface_;  // the window's surface, its events on queue_
  wl_callback* pending_ = nullptr;
};

class GlBackend final : public Backend {
 public:
  GlBackend(SDL_Window* window, const PresentParameters& params) : window_(window), params_(params) {}

  bool Open(std::string* error) override;
  void Close() override;
  void ReadWindow(ReadRequest* out) override;
  ShaderCaps Caps() const override { return caps_; }
  PresentInfo Presentation() const override {
    return {path_, swapInterval_.load(std::memory_order_relaxed), renderer_};
  }

 protected:
  void CreateTexture(const CmdCreateTexture& c) override;
  void UploadTexture(const CmdUploadTexture& c, const uint8_t* bytes) override;
  void DestroyTexture(uint32_t id) override;
  void CreateBuffer(const CmdCreateBuffer& c) override;
  void UploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) override;
  void DestroyBuffer(uint32_t id) override;
  void CreateProgram(uint32_t id, const ProgramDesc& desc, ProgramStatus* status) override;
  void DestroyProgram(uint32_t id) override;
  void Clear(const CmdClear& c) override;
  void Draw(const DrawCall& d) override;
  void ReadBack(const SurfaceRef& s, ReadRequest* out) override;
  void Present() override;
  void Reset(const CmdReset& c) override;
  void StretchRect(const CmdStretch& c) override;

 private:
  // A frame as the window shows it (read-back path).
  struct WindowFrame {
    GLuint fbo = 0, color = 0;
    int width = 0, height = 0;
  };

  bool Link(const std::string& vs, const std::string& fs, GlProgram* out, std::string* log);
  void LetterboxInto(GLuint fbo, int width, int height, bool rowsFromBottom);
  void MakeBackBuffer(uint32_t w, uint32_t h);
  GlTexture* TextureOf(uint32_t id) {
    return id && id < textures_.size() && textures_[id].texture ? &textures_[id] : nullptr;
  }
  // Binds the framebuffer of the current render target; false when there is none.
  bool BindTarget(uint32_t* width, uint32_t* height);
  bool BindSurface(const SurfaceRef& s, uint32_t* width, uint32_t* height);
  void ApplyRenderStates();
  void ApplySampler(uint32_t unit);
  void BindTextureUnit(uint32_t unit, GLuint texture);
  void SetupAttributes(const DrawCall& d, GLintptr upOffset);
  bool DropContext(std::string* error, const std::string& why);
  std::vector<EGLConfig> WindowConfigs() const;
  bool OpenSurface(std::string* why);
  bool OpenWaylandSurface(std::string* why);
  bool MakeSurfaceCurrent(EGLConfig config, void* native, std::string* why);
  void SetSwapInterval(uint32_t presentationInterval);
  bool FrameOnSurface();
  WindowFrame* FrameForWindow();
  void ReadFrame(const WindowFrame& frame, uint8_t* pixels);
  void PresentReadBack();

  SDL_Window* window_;
  PresentParameters params_;
  EGLDisplay eglDisplay_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  // The window on its X server, seen over the EGL display's own connection; none
  // when SDL's video is not on X11 or that display could not be had.
  Display* connection_ = nullptr;
  unsigned long xid_ = 0;
  // The window's Wayland surface when SDL's video is on Wayland, and the EGL
  // window of ours on it (SDL's own has an EGL surface of SDL's already).
  wl_display* wlDisplay_ = nullptr;
  wl_surface* wlSurface_ = nullptr;
  wl_egl_window* eglWindow_ = nullptr;
  std::unique_ptr<FrameCallbacks> frameCallbacks_;
  bool paced_ = false;  // by frame callbacks
  PresentPath path_ = PresentPath::ReadBack;
  std::string renderer_;
  // The window's own surface (surface path), the swap intervals its configuration
  // allows, and the one in effect (-1 when the driver refused it).
  EGLSurface surface_ = EGL_NO_SURFACE;
  SwapIntervalLimits swapLimits_;
  std::atomic<int> swapInterval_{-1};
  // Read-back path: the frame as the window shows it (letterboxed to the window's
  // size, rows from the top), and its pixels read back for the window.
  WindowFrame windowFrame_, backFrame_;
  std::vector<uint8_t> pixels_;
  // The window's size at the surface's last frame.
  int windowWidth_ = 0, windowHeight_ = 0;
  GLuint vao_ = 0;
  GLuint upVertexBuffer_ = 0, upIndexBuffer_ = 0;
  GLsizeiptr upVertexSize_ = 0, upVertexUsed_ = 0, upIndexSize_ = 0, upIndexUsed_ = 0;
  GlTexture backBuffer_;
  std::vector<GlTexture> textures_;
  std::vector<GLuint> buffers_;
  std::vector<uint32_t> indexFormats_;  // by buffer id, for index buffers
  std::vector<GlProgram> glPrograms_;
  GlProgram fixed_;
  GLint ffPretransformed_ = -1, ffHasColor_ = -1, ffWvp_ = -1, ffViewport_ = -1, ffHasTexture_ = -1, ffColor_ = -1,
        ffAlpha_ = -1, ffFactor_ = -1;
  GLuint samplers_[kSamplerCount] = {};
  std::array<std::array<uint32_t, kSamplerStateCount>, kSamplerCount> appliedSampler_{};
  GLuint boundTextures_[kSamplerCount] = {};
  GLuint currentProgram_ = 0;
  GLuint currentFbo_ = ~0u;
  uint32_t enabledAttribs_ = 0;
  std::unordered_map<uint32_t, std::vector<VertexElement>> fvfElements_;
  bool statesKnown_ = false;
  std::array<uint32_t, kRenderStateCount> appliedRender_{};
  Viewport appliedViewport_{~0u, ~0u, 0, 0, 0, 0};
  std::vector<uint8_t> scratch_;
  ShaderCaps caps_;
};

// The shader models whose limits the current context reaches. A renderer that
// could make no context for the programs, leaving only the software one, gives
// the hardware none.
ShaderCaps MeasureCaps(bool softwareOnly) {
  if (softwareOnly) return {};
  auto get = [](GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  };
  const GLint vertexUniforms = get(GL_MAX_VERTEX_UNIFORM_COMPONENTS);
  const GLint vertexInputs = get(GL_MAX_VERTEX_ATTRIBS);
  const GLint vertexTextures = get(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
  const GLint vertexOutputs = get(GL_MAX_VERTEX_OUTPUT_COMPONENTS);
  const GLint fragmentUniforms = get(GL_MAX_FRAGMENT_UNIFORM_COMPONENTS);
  const GLint fragmentTextures = get(GL_MAX_TEXTURE_IMAGE_UNITS);
  const GLint fragmentInputs = get(GL_MAX_FRAGMENT_INPUT_COMPONENTS);
  ShaderCaps caps;
  // Model 2.0: 256 vertex constants and 16 inputs; 32 pixel constants, 16
  // samplers and 10 inputs. Model 3.0 adds 4 vertex samplers and 12 vertex
  // outputs, and 224 pixel constants.
  if (vertexUniforms >= 256 * 4 && vertexInputs >= 16) {
    caps.vertexShaderVersion = vertexTextures >= 4 && vertexOutputs >= 12 * 4 ? 0x300 : 0x200;
  }
  if (fragmentUniforms >= 32 * 4 && fragmentTextures >= 16 && fragmentInputs >= 10 * 4) {
    caps.pixelShaderVersion = fragmentUniforms >= 224 * 4 ? 0x300 : 0x200;
  }
  return caps;
}

// The window's X server as EGL sees it, one for the process: over a connection
// of the GPU thread's own (SDL's is the UI thread's pump's), which stays open as
// long as the display stays initialised, that is for the process's life (see
// Close). Null when the server has no EGL display.
EGLDisplay ServerEglDisplay(const std::string& server, Display** connection) {
  struct Server {
    std::mutex mutex;
    std::string name;
    Display* connection = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
  };
  static auto* known = new Server;
  std::lock_guard lock(known->mutex);
  if (known->connection == nullptr) {
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11"))
      return EGL_NO_DISPLAY;
    Display* opened = XOpenDisplay(server.c_str());
    if (opened == nullptr) return EGL_NO_DISPLAY;
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, opened, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
      XCloseDisplay(opened);
      return EGL_NO_DISPLAY;
    }
    known->name = server;
    known->connection = opened;
    known->display = display;
  }
  // SDL's video talks to one server for the process's life.
  if (known->name != server) return EGL_NO_DISPLAY;
  *connection = known->connection;
  return known->display;
}

bool X11WindowOf(SDL_Window* window, unsigned long* xid, std::string* server) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  *xid = static_cast<unsigned long>(info.info.x11.window);
  *server = DisplayString(info.info.x11.display);
  return true;
}

bool WaylandWindowOf(SDL_Window* window, wl_display** display, wl_surface** surface) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) return false;
  *display = info.info.wl.display;
  *surface = info.info.wl.surface;
  return *display != nullptr && *surface != nullptr;
}

// SDL's Wayland connection as EGL sees it. The driver keeps its own event queue
// on that connection, so the GPU thread's swaps need nothing of the UI thread's
// pump. Initialised for the process's life, like the X server's (see Close).
EGLDisplay WaylandEglDisplay(wl_display* connection) {
  if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
      (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland") &&
       !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_KHR_platform_wayland")))
    return EGL_NO_DISPLAY;
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, connection, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return EGL_NO_DISPLAY;
  return display;
}

// The context is made without a surface and asked for its renderer before the
// window is ever given to the driver: on X11 a software renderer never gets it
// (see PresentPath.h), and its frames are read back and put on the window over the
// display's own connection, so a window that another client destroys is only an
// X error the display's handlers take. On X11 the context comes from the window's
// server, whose renderer is the one a surface would use; on Wayland from SDL's
// connection, and every renderer swaps the window's surface (no other client can
// destroy it, and nothing else would show the frames); elsewhere (SDL's
// offscreen video) from Mesa's surfaceless platform or the default display.
bool GlBackend::Open(std::string* error) {
  if (!window_) {
    if (error) *error = "no window";
    return false;
  }
  std::string complaint;
  const PresentChoice choice = ParsePresentChoice(std::getenv(kPresentPathVariable), &complaint);
  if (!complaint.empty()) std::fprintf(stderr, "%s\n", complaint.c_str());
  std::string server;
  if (X11WindowOf(window_, &xid_, &server)) {
    eglDisplay_ = ServerEglDisplay(server, &connection_);
  } else if (WaylandWindowOf(window_, &wlDisplay_, &wlSurface_)) {
    eglDisplay_ = WaylandEglDisplay(wlDisplay_);
    if (eglDisplay_ == EGL_NO_DISPLAY) {
      if (error) *error = "the Wayland window has no EGL display";
      return false;
    }
  }
  if (eglDisplay_ == EGL_NO_DISPLAY && choice == PresentChoice::Surface) {
    if (error) *error = std::string(kPresentPathVariable) + "=surface, but the window has no EGL display on X11";
    return false;
  }
  if (eglDisplay_ == EGL_NO_DISPLAY && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") &&
      epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    eglDisplay_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (eglDisplay_ != EGL_NO_DISPLAY && !eglInitialize(eglDisplay_, nullptr, nullptr)) eglDisplay_ = EGL_NO_DISPLAY;
  }
  if (eglDisplay_ == EGL_NO_DISPLAY) {
    eglDisplay_ = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (eglDisplay_ == EGL_NO_DISPLAY || !eglInitialize(eglDisplay_, nullptr, nullptr)) {
      if (error) *error = "no EGL display";
      eglDisplay_ = EGL_NO_DISPLAY;
      return false;
    }
  }
  const EGLint attributes[] = {
      EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  if (eglBindAPI(EGL_OPENGL_API)) {
    context_ = eglCreateContext(eglDisplay_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) {
      // A display that wants a configuration even for a context without a surface.
      const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      EGLConfig config = nullptr;
      EGLint count = 0;
      if (eglChooseConfig(eglDisplay_, wanted, &config, 1, &count) && count == 1)
        context_ = eglCreateContext(eglDisplay_, config, EGL_NO_CONTEXT, attributes);
    }
  }
  if (context_ != EGL_NO_CONTEXT && !eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
    eglDestroyContext(eglDisplay_, context_);
    context_ = EGL_NO_CONTEXT;
  }
  if (context_ == EGL_NO_CONTEXT) {
    if (error) *error = "no OpenGL 3.3 core context without a surface";
    return false;
  }
  const bool softwareOnly = false;
  if (epoxy_gl_version() < 33) {
    return DropContext(error, "OpenGL 3.3 or later is needed");
  }
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  renderer_ = renderer != nullptr ? renderer : "";
  if (wlSurface_ != nullptr && choice != PresentChoice::ReadBack) {
    std::string why;
    if (!OpenWaylandSurface(&why)) return DropContext(error, "the Wayland window's surface: " + why);
  } else if (connection_ != nullptr && DecidePresentPath(choice, renderer_) == PresentPath::Surface) {
    std::string why;
    if (!OpenSurface(&why)) {
      if (choice == PresentChoice::Surface) {
        return DropContext(error, std::string(kPresentPathVariable) + "=surface: " + why);
      }
      std::fprintf(stderr, "no GL surface on the window (%s): frames are read back\n", why.c_str());
    }
  }
  // Frames read back go on the window through the presenter; a window it cannot
  // draw on would stay black, so the device fails instead.
  if (path_ == PresentPath::ReadBack && !display::CanPresent(window_)) {
    if (xid_ != 0) return DropContext(error, "the window's visual cannot show the frames");
    return DropContext(
        error, std::string("frames read back reach no window of SDL's \"") + SDL_GetCurrentVideoDriver() + "\" video");
  }
  caps_ = MeasureCaps(softwareOnly);
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &upVertexBuffer_);
  glGenBuffers(1, &upIndexBuffer_);
  glGenSamplers(kSamplerCount, samplers_);
  for (uint32_t i = 0; i < kSamplerCount; ++i) glBindSampler(i, samplers_[i]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  std::string log;
  if (!Link(kFixedVertex, kFixedFragment, &fixed_, &log)) {
    if (error) *error = "fixed-function program: " + log;
    return false;
  }
  ffPretransformed_ = glGetUniformLocation(fixed_.program, "ff_Pretransformed");
  ffHasColor_ = glGetUniformLocation(fixed_.program, "ff_HasColor");
  ffWvp_ = glGetUniformLocation(fixed_.program, "ff_WorldViewProj");
  ffViewport_ = glGetUniformLocation(fixed_.program, "ff_Viewport");
  ffHasTexture_ = glGetUniformLocation(fixed_.program, "ff_HasTexture");
  ffColor_ = glGetUniformLocation(fixed_.program, "ff_Color");
  ffAlpha_ = glGetUniformLocation(fixed_.program, "ff_Alpha");
  ffFactor_ = glGetUniformLocation(fixed_.program, "ff_Factor");
  glUseProgram(fixed_.program);
  glUniform1i(glGetUniformLocation(fixed_.program, "ff_Texture0"), 0);
  currentProgram_ = fixed_.program;
  return true;
}

// Open's failures once its context is current: the context goes, with the reason.
bool GlBackend::DropContext(std::string* error, const std::string& why) {
  if (error) *error = why;
  eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(eglDisplay_, context_);
  context_ = EGL_NO_CONTEXT;
  return false;
}

void GlBackend::Close() {
  if (context_ == EGL_NO_CONTEXT) return;
  // The driver's threads finish what was queued before the context goes.
  glFinish();
  eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(eglDisplay_, surface_);
  surface_ = EGL_NO_SURFACE;
  frameCallbacks_.reset();
  if (eglWindow_ != nullptr) wl_egl_window_destroy(eglWindow_);
  eglWindow_ = nullptr;
  eglDestroyContext(eglDisplay_, context_);
  context_ = EGL_NO_CONTEXT;
  // The display stays initialised: ending it would unload the driver, whose
  // allocations the leak checker then could not tell from the program's.
  eglReleaseThread();
  // SDL keeps per-thread data for threads it did not start; this one ends now.
  SDL_TLSCleanup();
}

bool GlBackend::Link(const std::string& vs, const std::string& fs, GlProgram* out, std::string* log) {
  auto compile = [&](GLenum kind, const char* prelude, const std::string& body) -> GLuint {
    GLuint s = glCreateShader(kind);
    const char* parts[2] = {prelude, body.c_str()};
    glShaderSource(s, 2, parts, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
      char buf[2048];
      glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
      *log += buf;
      glDeleteShader(s);
      return 0;
    }
    return s;
  };
  GLuint v = compile(GL_VERTEX_SHADER, kVertexPrelude, vs);
  GLuint f = compile(GL_FRAGMENT_SHADER, kFragmentPrelude, fs);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return false;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  for (const auto& a : kAttribs) glBindAttribLocation(p, a.location, a.name);
  glBindFragDataLocation(p, 0, "qv_FragColor");
  glLinkProgram(p);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char buf[2048];
    glGetProgramInfoLog(p, sizeof buf, nullptr, buf);
    *log += buf;
    glDeleteProgram(p);
    return false;
  }
  out->program = p;
  out->pixelFix = glGetUniformLocation(p, "qv_PixelFix");
  out->alphaFunc = glGetUniformLocation(p, "qv_AlphaFunc");
  out->alphaRef = glGetUniformLocation(p, "qv_AlphaRef");
  return true;
}

void GlBackend::MakeBackBuffer(uint32_t w, uint32_t h) {
  if (backBuffer_.texture) {
    glDeleteTextures(1, &backBuffer_.texture);
    glDeleteRenderbuffers(1, &backBuffer_.depth);
    glDeleteFramebuffers(1, &backBuffer_.fbo);
  }
  backBuffer_ = GlTexture{};
  backBuffer_.width = w;
  backBuffer_.height = h;
  backBuffer_.renderTarget = true;
  glGenTextures(1, &backBuffer_.texture);
  glBindTexture(GL_TEXTURE_2D, backBuffer_.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glGenRenderbuffers(1, &backBuffer_.depth);
  glBindRenderbuffer(GL_RENDERBUFFER, backBuffer_.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(w), GLsizei(h));
  glGenFramebuffers(1, &backBuffer_.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, backBuffer_.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer_.texture, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, backBuffer_.depth);
  currentFbo_ = backBuffer_.fbo;
  boundTextures_[0] = ~0u;  // the texture binding of unit 0 changed above
  glActiveTexture(GL_TEXTURE0);
}

void GlBackend::Reset(const CmdReset& c) {
  params_.backBufferWidth = c.width;
  params_.backBufferHeight = c.height;
  if (c.presentationInterval != params_.presentationInterval) {
    params_.presentationInterval = c.presentationInterval;
    if (surface_ != EGL_NO_SURFACE) SetSwapInterval(c.presentationInterval);
  }
  MakeBackBuffer(c.width, c.height);
  // Render-target contents do not survive a reset.
  for (auto& t : textures_) {
    if (!t.renderTarget || !t.fbo) continue;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  currentFbo_ = ~0u;
  statesKnown_ = false;
}

void GlBackend::CreateTexture(const CmdCreateTexture& c) {
  if (textures_.size() <= c.id) textures_.resize(c.id + 1);
  FormatInfo info;
  if (!InfoOf(c.format, &info)) return;
  GlTexture& t = textures_[c.id];
  t = GlTexture{};
  t.width = c.width;
  t.height = c.height;
  t.levels = c.levels;
  t.format = c.format;
  t.renderTarget = c.renderTarget != 0;
  glGenTextures(1, &t.texture);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t.texture);
  boundTextures_[0] = t.texture;
  for (uint32_t l = 0; l < c.levels; ++l)
    glTexImage2D(GL_TEXTURE_2D, GLint(l), info.internal, GLsizei(std::max(1u, c.width >> l)),
                 GLsizei(std::max(1u, c.height >> l)), 0, info.format, info.type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(c.levels - 1));
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, info.swizzle);
  if (t.renderTarget) {
    glGenRenderbuffers(1, &t.depth);
    glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, GLsizei(c.width), GLsizei(c.height));
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    currentFbo_ = t.fbo;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    // A new render target starts cleared, as Direct3D's default pool gives it.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    statesKnown_ = false;
  }
}

void GlBackend::UploadTexture(const CmdUploadTexture& c, const uint8_t* bytes) {
  GlTexture* t = TextureOf(c.id);
  if (!t || c.level >= t->levels) return;
  FormatInfo info;
  InfoOf(t->format, &info);
  uint32_t levelW = std::max(1u, t->width >> c.level), levelH = std::max(1u, t->height >> c.level);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, t->texture);
  boundTextures_[0] = t->texture;
  if (IsCompressed(t->format)) {
    uint32_t top = c.y * 4;
    if (top >= levelH) return;
    uint32_t rows = std::min(c.height * 4, levelH - top);
    scratch_.resize(size_t(levelW) * rows * 4);
    DecodeDxt(t->format, bytes, levelW, c.height, rows, scratch_.data());
    glTexSubImage2D(GL_TEXTURE_2D, GLint(c.level), 0, GLint(top), GLsizei(levelW), GLsizei(rows), info.format,
                    info.type, scratch_.data());
    return;
  }
  uint32_t unit = FormatUnitSize(t->format);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(c.pitch / unit));
  glTexSubImage2D(GL_TEXTURE_2D, GLint(c.level), GLint(c.x), GLint(c.y), GLsizei(c.width), GLsizei(c.height),
                  info.format, info.type, bytes);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void GlBackend::DestroyTexture(uint32_t id) {
  GlTexture* t = TextureOf(id);
  if (!t) return;
  for (auto& b : boundTextures_)
    if (b == t->texture) b = ~0u;
  if (t->fbo) {
    if (currentFbo_ == t->fbo) currentFbo_ = ~0u;
    glDeleteFramebuffers(1, &t->fbo);
    glDeleteRenderbuffers(1, &t->depth);
  }
  glDeleteTextures(1, &t->texture);
  *t = GlTexture{};
}

void GlBackend::CreateBuffer(const CmdCreateBuffer& c) {
  if (buffers_.size() <= c.id) buffers_.resize(c.id + 1);
  if (indexFormats_.size() <= c.id) indexFormats_.resize(c.id + 1);
  indexFormats_[c.id] = c.index;
  glGenBuffers(1, &buffers_[c.id]);
  // Index buffers are filled through GL_ARRAY_BUFFER too, so the VAO's element
  // binding is not disturbed.
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[c.id]);
  glBufferData(GL_ARRAY_BUFFER, c.length, nullptr, GL_STATIC_DRAW);
}

void GlBackend::UploadBuffer(const CmdUploadBuffer& c, const uint8_t* bytes) {
  if (c.id >= buffers_.size() || !buffers_[c.id]) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[c.id]);
  glBufferSubData(GL_ARRAY_BUFFER, c.offset, c.size, bytes);
}

void GlBackend::DestroyBuffer(uint32_t id) {
  if (id >= buffers_.size() || !buffers_[id]) return;
  glDeleteBuffers(1, &buffers_[id]);
  buffers_[id] = 0;
}

void GlBackend::CreateProgram(uint32_t id, const ProgramDesc& desc, ProgramStatus* status) {
  if (glPrograms_.size() <= id) glPrograms_.resize(id + 1);
  GlProgram p;
  status->ok = Link(desc.vertex, desc.fragment, &p, &status->log);
  if (!status->ok) return;
  for (const auto& u : desc.uniforms) p.uniformLocations.push_back(glGetUniformLocation(p.program, u.name.c_str()));
  glUseProgram(p.program);
  for (const auto& s : desc.samplers) {
    glUniform1i(glGetUniformLocation(p.program, s.name.c_str()), GLint(s.unit));
    p.samplerUnits.push_back(s.unit);
  }
  glUseProgram(currentProgram_);
  glPrograms_[id] = std::move(p);
}

void GlBackend::DestroyProgram(uint32_t id) {
  if (id >= glPrograms_.size() || !glPrograms_[id].program) return;
  if (currentProgram_ == glPrograms_[id].program) {
    glUseProgram(0);
    currentProgram_ = 0;
  }
  glDeleteProgram(glPrograms_[id].program);
  glPrograms_[id] = GlProgram{};
}

bool GlBackend::BindSurface(const SurfaceRef& s, uint32_t* w, uint32_t* h) {
  GLuint fbo = 0;
  if (s.kind == uint32_t(Surface::Kind::BackBuffer)) {
    fbo = backBuffer_.fbo;
    *w = backBuffer_.width;
    *h = backBuffer_.height;
  } else if (s.kind == uint32_t(Surface::Kind::TextureLevel)) {
    GlTexture* t = TextureOf(s.id);
    if (!t || !t->fbo) return false;
    fbo = t->fbo;
    *w = t->width;
    *h = t->height;
  } else {
    return false;
  }
  if (fbo != currentFbo_) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    currentFbo_ = fbo;
  }
  return true;
}

bool GlBackend::BindTarget(uint32_t* w, uint32_t* h) { return BindSurface(state_.bindings.renderTargets[0], w, h); }

void GlBackend::ApplyRenderStates() {
  const auto& r = state_.values.render;
  auto changed = [&](std::initializer_list<uint32_t> states) {
    if (!statesKnown_) return true;
    for (uint32_t s : states)
      if (appliedRender_[s] != r[s]) return true;
    return false;
  };
  if (changed({RS_ALPHABLENDENABLE, RS_SRCBLEND, RS_DESTBLEND, RS_BLENDOP, RS_SEPARATEALPHABLENDENABLE,
               RS_SRCBLENDALPHA, RS_DESTBLENDALPHA, RS_BLENDOPALPHA, RS_BLENDFACTOR})) {
    if (r[RS_ALPHABLENDENABLE]) {
      glEnable(GL_BLEND);
      bool separate = r[RS_SEPARATEALPHABLENDENABLE] != 0;
      glBlendEquationSeparate(BlendEquation(r[RS_BLENDOP]),
                              BlendEquation(separate ? r[RS_BLENDOPALPHA] : r[RS_BLENDOP]));
      glBlendFuncSeparate(BlendFactor(r[RS_SRCBLEND], true), BlendFactor(r[RS_DESTBLEND], false),
                          BlendFactor(separate ? r[RS_SRCBLENDALPHA] : r[RS_SRCBLEND], true),
                          BlendFactor(separate ? r[RS_DESTBLENDALPHA] : r[RS_DESTBLEND], false));
      uint32_t f = r[RS_BLENDFACTOR];
      glBlendColor(((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f, (f >> 24) / 255.0f);
    } else {
      glDisable(GL_BLEND);
    }
  }
  // Render state 0 is unused by the device; its slot in appliedRender_ remembers
  // whether a depth buffer was bound when depth state was last applied.
  bool depthBound = state_.bindings.depth.kind != 0;
  if (changed({RS_ZENABLE, RS_ZFUNC, RS_ZWRITEENABLE}) || appliedRender_[0] != uint32_t(depthBound)) {
    if (r[RS_ZENABLE] && depthBound) {
      glEnable(GL_DEPTH_TEST);
      glDepthFunc(CompareFunc(r[RS_ZFUNC]));
      glDepthMask(r[RS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
    } else {
      glDisable(GL_DEPTH_TEST);
      glDepthMask(GL_FALSE);
    }
    appliedRender_[0] = depthBound;
  }
  if (changed({RS_CULLMODE})) {
    // The picture is drawn upside down, so Direct3D's clockwise is GL's counter-clockwise.
    glFrontFace(GL_CCW);
    if (r[RS_CULLMODE] == CULL_CCW) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_BACK);
    } else if (r[RS_CULLMODE] == CULL_CW) {
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
    } else {
      glDisable(GL_CULL_FACE);
    }
  }
  if (changed({RS_COLORWRITEENABLE})) {
    uint32_t m = r[RS_COLORWRITEENABLE];
    glColorMask(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
  }
  if (changed({RS_FILLMODE})) {
    glPolygonMode(GL_FRONT_AND_BACK, r[RS_FILLMODE] == FILL_POINT       ? GL_POINT
                                     : r[RS_FILLMODE] == FILL_WIREFRAME ? GL_LINE
                                                                        : GL_FILL);
  }
  if (!statesKnown_) glDisable(GL_SCISSOR_TEST);
  uint32_t keep0 = appliedRender_[0];
  appliedRender_ = r;
  appliedRender_[0] = keep0;
  statesKnown_ = true;
  const Viewport& vp = state_.values.viewport;
  if (!(vp == appliedViewport_)) {
    glViewport(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
    glDepthRange(vp.minZ, vp.maxZ);
    appliedViewport_ = vp;
  }
}

void GlBackend::ApplySampler(uint32_t unit) {
  const auto& s = state_.values.sampler[unit];
  auto& a = appliedSampler_[unit];
  if (a == s) return;
  GLuint smp = samplers_[unit];
  GLint mag = s[SAMP_MAGFILTER] >= TEXF_LINEAR ? GL_LINEAR : GL_NEAREST;
  bool minLinear = s[SAMP_MINFILTER] >= TEXF_LINEAR;
  GLint min;
  switch (s[SAMP_MIPFILTER]) {
    case TEXF_POINT:
      min = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
      break;
    case TEXF_LINEAR:
    case TEXF_ANISOTROPIC:
      min = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
      break;
    default:
      min = minLinear ? GL_LINEAR : GL_NEAREST;
      break;
  }
  glSamplerParameteri(smp, GL_TEXTURE_MAG_FILTER, mag);
  glSamplerParameteri(smp, GL_TEXTURE_MIN_FILTER, min);
  glSamplerParameteri(smp, GL_TEXTURE_WRAP_S, AddressMode(s[SAMP_ADDRESSU]));
  glSamplerParameteri(smp, GL_TEXTURE_WRAP_T, AddressMode(s[SAMP_ADDRESSV]));
  uint32_t c = s[SAMP_BORDERCOLOR];
  float border[4] = {((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, (c >> 24) / 255.0f};
  glSamplerParameterfv(smp, GL_TEXTURE_BORDER_COLOR, border);
  a = s;
}

void GlBackend::BindTextureUnit(uint32_t unit, GLuint texture) {
  if (boundTextures_[unit] == texture) return;
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, texture);
  glActiveTexture(GL_TEXTURE0);
  boundTextures_[unit] = texture;
}

void GlBackend::SetupAttributes(const DrawCall& d, GLintptr upOffset) {
  const std::vector<VertexElement>* elements = nullptr;
  const auto& b = state_.bindings;
  if (b.decl) {
    elements = DeclElements(b.decl);
  } else {
    auto it = fvfElements_.find(b.fvf);
    if (it == fvfElements_.end()) it = fvfElements_.emplace(b.fvf, ElementsOfFvf(b.fvf)).first;
    elements = &it->second;
  }
  uint32_t enabled = 0;
  if (elements) {
    bool up = d.kind == DrawCall::Kind::Up || d.kind == DrawCall::Kind::IndexedUp;
    GLuint lastBuffer = ~0u;
    for (const auto& e : *elements) {
      int loc = AttributeLocation(e.usage, e.usageIndex);
      AttribType at = AttribOf(e.type);
      if (loc < 0 || at.size == 0) continue;
      GLuint buffer;
      GLsizei stride;
      GLintptr offset;
      if (up) {
        if (e.stream != 0) continue;
        buffer = upVertexBuffer_;
        stride = GLsizei(d.upStride);
        offset = upOffset + e.offset;
      } else {
        const auto& s = b.streams[e.stream];
        if (!s.id || s.id >= buffers_.size() || !buffers_[s.id]) continue;
        buffer = buffers_[s.id];
        stride = GLsizei(s.stride);
        offset = GLintptr(s.offset) + e.offset;
      }
      if (buffer != lastBuffer) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        lastBuffer = buffer;
      }
      glVertexAttribPointer(GLuint(loc), at.size, at.type, at.normalized, stride,
                            reinterpret_cast<const void*>(offset));
      enabled |= 1u << loc;
    }
  }
  uint32_t diff = enabled ^ enabledAttribs_;
  for (uint32_t i = 0; diff; ++i, diff >>= 1) {
    if (!(diff & 1)) continue;
    if (enabled & (1u << i))
      glEnableVertexAttribArray(i);
    else
      glDisableVertexAttribArray(i);
  }
  enabledAttribs_ = enabled;
}

void GlBackend::Clear(const CmdClear& c) {
  uint32_t w, h;
  if (!BindTarget(&w, &h)) return;
  ApplyRenderStates();
  const Viewport& vp = state_.values.viewport;
  bool partial = vp.x != 0 || vp.y != 0 || vp.width < w || vp.height < h;
  if (partial) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
  }
  GLbitfield mask = 0;
  if (c.flags & CLEAR_TARGET) {
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(((c.color >> 16) & 255) / 255.0f, ((c.color >> 8) & 255) / 255.0f, (c.color & 255) / 255.0f,
                 (c.color >> 24) / 255.0f);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (c.flags & CLEAR_ZBUFFER) {
    glDepthMask(GL_TRUE);
    glClearDepth(c.z);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (c.flags & CLEAR_STENCIL) {
    glStencilMask(0xFF);
    glClearStencil(GLint(c.stencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  glClear(mask);
  if (partial) glDisable(GL_SCISSOR_TEST);
  statesKnown_ = false;  // masks changed
}

void GlBackend::Draw(const DrawCall& d) {
  uint32_t w, h;
  if (!BindTarget(&w, &h)) return;
  ApplyRenderStates();
  const auto& v = state_.values;
  const auto& b = state_.bindings;
  GlProgram* prog = &fixed_;
  bool fixed = true;
  if (b.program && b.program < glPrograms_.size() && glPrograms_[b.program].program) {
    prog = &glPrograms_[b.program];
    fixed = false;
  }
  if (currentProgram_ != prog->program) {
    glUseProgram(prog->program);
    currentProgram_ = prog->program;
  }
  const Viewport& vp = v.viewport;
  float fix[2] = {1.0f / float(vp.width), 1.0f / float(vp.height)};
  if (fix[0] != prog->lastFix[0] || fix[1] != prog->lastFix[1]) {
    glUniform4f(prog->pixelFix, fix[0], fix[1], 0, 0);
    prog->lastFix[0] = fix[0];
    prog->lastFix[1] = fix[1];
  }
  int alphaFunc = v.render[RS_ALPHATESTENABLE] ? int(v.render[RS_ALPHAFUNC]) : int(CMP_ALWAYS);
  float alphaRef = float(v.render[RS_ALPHAREF] & 255);
  if (alphaFunc != prog->lastAlphaFunc || alphaRef != prog->lastAlphaRef) {
    glUniform1i(prog->alphaFunc, alphaFunc);
    glUniform1f(prog->alphaRef, alphaRef);
    prog->lastAlphaFunc = alphaFunc;
    prog->lastAlphaRef = alphaRef;
  }
  if (fixed) {
    bool pre = false, color = false;
    if (b.decl) {
      if (auto* el = DeclElements(b.decl))
        for (const auto& e : *el) {
          pre |= e.usage == DECLUSAGE_POSITIONT;
          color |= e.usage == DECLUSAGE_COLOR && e.usageIndex == 0;
        }
    } else {
      pre = (b.fvf & FVF_POSITION_MASK) == FVF_XYZRHW;
      color = (b.fvf & FVF_DIFFUSE) != 0;
    }
    glUniform1i(ffPretransformed_, pre);
    glUniform1i(ffHasColor_, color);
    if (!pre) {
      Matrix wvp = v.world * v.view * v.projection;
      glUniformMatrix4fv(ffWvp_, 1, GL_FALSE, wvp.m.data());
    }
    glUniform4f(ffViewport_, float(vp.x), float(vp.y), float(vp.width), float(vp.height));
    GlTexture* t = TextureOf(b.textures[0]);
    const auto& st = v.stage[0];
    glUniform1i(ffHasTexture_, t != nullptr);
    glUniform4i(ffColor_, GLint(st[TSS_COLOROP]), GLint(st[TSS_COLORARG1]), GLint(st[TSS_COLORARG2]), 0);
    glUniform4i(ffAlpha_, GLint(st[TSS_ALPHAOP]), GLint(st[TSS_ALPHAARG1]), GLint(st[TSS_ALPHAARG2]), 0);
    uint32_t f = v.render[RS_TEXTUREFACTOR];
    glUniform4f(ffFactor_, ((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f,
                (f >> 24) / 255.0f);
    if (t) {
      ApplySampler(0);
      BindTextureUnit(0, t->texture);
    }
  } else {
    const ProgramDesc& desc = *programs_[b.program];
    if (prog->lastConstants != b.constants) {
      for (size_t i = 0; i < desc.uniforms.size(); ++i) {
        const auto& u = desc.uniforms[i];
        GLint loc = prog->uniformLocations[i];
        if (loc < 0) continue;
        uint32_t need = u.offset + FloatsOf(u.type) * u.count;
        if (need > b.constants.size()) continue;
        const float* f = b.constants.data() + u.offset;
        GLsizei n = GLsizei(u.count);
        switch (u.type) {
          case ProgramDesc::UniformType::Float:
            glUniform1fv(loc, n, f);
            break;
          case ProgramDesc::UniformType::Vec2:
            glUniform2fv(loc, n, f);
            break;
          case ProgramDesc::UniformType::Vec3:
            glUniform3fv(loc, n, f);
            break;
          case ProgramDesc::UniformType::Vec4:
            glUniform4fv(loc, n, f);
            break;
          case ProgramDesc::UniformType::Mat4:
            glUniformMatrix4fv(loc, n, GL_FALSE, f);
            break;
          case ProgramDesc::UniformType::Int:
            glUniform1i(loc, GLint(f[0]));
            break;
        }
      }
      prog->lastConstants = b.constants;
    }
    for (uint32_t unit : prog->samplerUnits) {
      if (unit >= kSamplerCount) continue;
      GlTexture* t = TextureOf(b.textures[unit]);
      ApplySampler(unit);
      BindTextureUnit(unit, t ? t->texture : 0);
    }
  }

  GLenum mode = PrimitiveMode(d.type);
  GLsizei count = GLsizei(VertexCountOf(d.type, d.primitives));
  switch (d.kind) {
    case DrawCall::Kind::Arrays:
      SetupAttributes(d, 0);
      glDrawArrays(mode, GLint(d.start), count);
      break;
    case DrawCall::Kind::Indexed: {
      if (!b.indices || b.indices >= buffers_.size() || !buffers_[b.indices]) return;
      SetupAttributes(d, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[b.indices]);
      bool wide = indexFormats_.size() > b.indices && indexFormats_[b.indices] == FMT_INDEX32;
      GLintptr first = GLintptr(d.start) * (wide ? 4 : 2);
      glDrawElementsBaseVertex(mode, count, wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                               reinterpret_cast<const void*>(first), d.baseVertex);
      break;
    }
    case DrawCall::Kind::Up:
    case DrawCall::Kind::IndexedUp: {
      // Draws from memory stream through one buffer, orphaned when full.
      GLsizeiptr bytes = d.upVertexBytes;
      glBindBuffer(GL_ARRAY_BUFFER, upVertexBuffer_);
      if (upVertexUsed_ + bytes > upVertexSize_) {
        upVertexSize_ = std::max<GLsizeiptr>(upVertexSize_ * 2, std::max<GLsizeiptr>(bytes, 1 << 20));
        glBufferData(GL_ARRAY_BUFFER, upVertexSize_, nullptr, GL_STREAM_DRAW);
        upVertexUsed_ = 0;
      }
      GLintptr at = upVertexUsed_;
      glBufferSubData(GL_ARRAY_BUFFER, at, bytes, d.upVertices);
      upVertexUsed_ += (bytes + 15) & ~GLsizeiptr(15);
      SetupAttributes(d, at);
      if (d.kind == DrawCall::Kind::Up) {
        glDrawArrays(mode, 0, count);
        break;
      }
      GLsizeiptr ibytes = count * (d.upIndexFormat == FMT_INDEX32 ? 4 : 2);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, upIndexBuffer_);
      if (upIndexUsed_ + ibytes > upIndexSize_) {
        upIndexSize_ = std::max<GLsizeiptr>(upIndexSize_ * 2, std::max<GLsizeiptr>(ibytes, 1 << 18));
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, upIndexSize_, nullptr, GL_STREAM_DRAW);
        upIndexUsed_ = 0;
      }
      GLintptr iat = upIndexUsed_;
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, iat, ibytes, d.upIndices);
      upIndexUsed_ += (ibytes + 15) & ~GLsizeiptr(15);
      glDrawElements(mode, count, d.upIndexFormat == FMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                     reinterpret_cast<const void*>(iat));
      break;
    }
  }
}

void GlBackend::ReadBack(const SurfaceRef& s, ReadRequest* out) {
  uint32_t w, h;
  if (!BindSurface(s, &w, &h)) return;
  out->width = w;
  out->height = h;
  out->pixels.resize(size_t(w) * h * 4);
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, out->pixels.data());
  out->ok = true;
}

void GlBackend::StretchRect(const CmdStretch& c) {
  uint32_t w, h;
  if (!BindSurface(c.src, &w, &h)) return;
  GLuint src = currentFbo_;
  if (!BindSurface(c.dst, &w, &h)) return;
  GLuint dst = currentFbo_;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
  glDisable(GL_SCISSOR_TEST);
  // Both surfaces keep row 0 on top, so rectangles copy as they are.
  glBlitFramebuffer(c.srcRect.left, c.srcRect.top, c.srcRect.right, c.srcRect.bottom, c.dstRect.left, c.dstRect.top,
                    c.dstRect.right, c.dstRect.bottom, GL_COLOR_BUFFER_BIT,
                    c.filter >= TEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, dst);
  currentFbo_ = dst;
}

// The display's configurations that OpenGL can draw into a window with, in
// EGL's order. Single-sampled: the frame is blitted into the window's surface,
// scaled when letterboxed.
std::vector<EGLConfig> GlBackend::WindowConfigs() const {
  EGLint count = 0;
  eglGetConfigs(eglDisplay_, nullptr, 0, &count);
  std::vector<EGLConfig> configs(size_t(std::max(count, 0)));
  eglGetConfigs(eglDisplay_, configs.data(), count, &count);
  configs.resize(size_t(std::max(count, 0)));
  std::erase_if(configs, [this](EGLConfig config) {
    EGLint surfaces = 0, renderables = 0, samples = 0;
    eglGetConfigAttrib(eglDisplay_, config, EGL_SURFACE_TYPE, &surfaces);
    eglGetConfigAttrib(eglDisplay_, config, EGL_RENDERABLE_TYPE, &renderables);
    eglGetConfigAttrib(eglDisplay_, config, EGL_SAMPLES, &samples);
    return !(surfaces & EGL_WINDOW_BIT) || !(renderables & EGL_OPENGL_BIT) || samples != 0;
  });
  return configs;
}

// The window's visual decides the surface's configuration: the window was made
// for GL by SDL, whose visual may be one that no configuration names (a
// DirectColor twin of a TrueColor one, say); a configuration whose visual has the
// same depth and channels then draws the same pixels.
bool GlBackend::OpenSurface(std::string* why) {
  path_ = PresentPath::Surface;
  // A window that is already gone shows nothing on either path.
  if (display::WindowGone(SDL_GetWindowID(window_))) return true;
  XWindowAttributes window;
  if (XGetWindowAttributes(connection_, xid_, &window) == 0) {
    if (display::WindowGone(SDL_GetWindowID(window_))) return true;
    path_ = PresentPath::ReadBack;
    *why = "the window's attributes could not be read";
    return false;
  }
  auto sameChannels = [&](VisualID id) {
    XVisualInfo wanted{};
    wanted.visualid = id;
    int found = 0;
    XVisualInfo* info = XGetVisualInfo(connection_, VisualIDMask, &wanted, &found);
    const bool same = info != nullptr && found > 0 && info->depth == window.depth &&
                      info->red_mask == window.visual->red_mask && info->green_mask == window.visual->green_mask &&
                      info->blue_mask == window.visual->blue_mask;
    if (info != nullptr) XFree(info);
    return same;
  };
  EGLConfig chosen = nullptr, twin = nullptr;
  for (EGLConfig config : WindowConfigs()) {
    EGLint native = 0;
    eglGetConfigAttrib(eglDisplay_, config, EGL_NATIVE_VISUAL_ID, &native);
    const auto visual = VisualID(native);
    if (visual == window.visual->visualid) {
      chosen = config;
      break;
    }
    if (twin == nullptr && visual != 0 && sameChannels(visual)) twin = config;
  }
  if (chosen == nullptr) chosen = twin;
  char code[64];
  if (chosen == nullptr) {
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(window.visual->visualid));
    *why = std::string("no EGL configuration for the window's visual ") + code;
    path_ = PresentPath::ReadBack;
    return false;
  }
  ::Window native = xid_;
  if (!MakeSurfaceCurrent(chosen, &native, why)) {
    path_ = PresentPath::ReadBack;
    return false;
  }
  return true;
}

// An opaque configuration: one with alpha would let the desktop show through
// where the frame's alpha is below one.
bool GlBackend::OpenWaylandSurface(std::string* why) {
  path_ = PresentPath::Surface;
  EGLConfig chosen = nullptr, withAlpha = nullptr;
  for (EGLConfig config : WindowConfigs()) {
    auto get = [&](EGLint attribute) {
      EGLint value = 0;
      eglGetConfigAttrib(eglDisplay_, config, attribute, &value);
      return value;
    };
    if (get(EGL_RED_SIZE) != 8 || get(EGL_GREEN_SIZE) != 8 || get(EGL_BLUE_SIZE) != 8) continue;
    if (get(EGL_ALPHA_SIZE) == 0) {
      chosen = config;
      break;
    }
    if (withAlpha == nullptr) withAlpha = config;
  }
  if (chosen == nullptr) chosen = withAlpha;
  if (chosen == nullptr) {
    *why = "no EGL configuration of 8-bit red, green and blue for a window";
    return false;
  }
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(window_, &width, &height);
  eglWindow_ = wl_egl_window_create(wlSurface_, std::max(width, 1), std::max(height, 1));
  if (eglWindow_ == nullptr) {
    *why = "no EGL window could be made on it";
    return false;
  }
  windowWidth_ = std::max(width, 1);
  windowHeight_ = std::max(height, 1);
  frameCallbacks_ = std::make_unique<FrameCallbacks>(wlDisplay_, wlSurface_);
  if (!MakeSurfaceCurrent(chosen, eglWindow_, why)) {
    frameCallbacks_.reset();
    wl_egl_window_destroy(eglWindow_);
    eglWindow_ = nullptr;
    return false;
  }
  return true;
}

// The window's surface on `native` (what the display's platform takes for a
// window) made current, with the presentation interval's swap interval.
bool GlBackend::MakeSurfaceCurrent(EGLConfig config, void* native, std::string* why) {
  surface_ = eglCreatePlatformWindowSurfaceEXT(eglDisplay_, config, native, nullptr);
  if (surface_ == EGL_NO_SURFACE || !eglMakeCurrent(eglDisplay_, surface_, surface_, context_)) {
    char code[32];
    std::snprintf(code, sizeof code, "EGL error 0x%x", unsigned(eglGetError()));
    *why = std::string("the window's surface could not be made current: ") + code;
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(eglDisplay_, surface_);
    surface_ = EGL_NO_SURFACE;
    return false;
  }
  // The context was first made current without a window, which left the default
  // framebuffer's draw and read buffers at none.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  eglGetConfigAttrib(eglDisplay_, config, EGL_MIN_SWAP_INTERVAL, &swapLimits_.min);
  eglGetConfigAttrib(eglDisplay_, config, EGL_MAX_SWAP_INTERVAL, &swapLimits_.max);
  SetSwapInterval(params_.presentationInterval);
  return true;
}

// A driver silently clamps the interval to what the surface's configuration
// allows (some allow only 1, so "immediate" would still wait): the clamped one is
// asked for and reported, and the difference said.
void GlBackend::SetSwapInterval(uint32_t presentationInterval) {
  const int wanted = SwapIntervalOf(presentationInterval);
  const int interval = SwapIntervalInEffect(wanted, swapLimits_);
  // On Wayland the driver never waits: the frame callbacks pace the swaps.
  paced_ = frameCallbacks_ != nullptr && interval > 0;
  const int driverInterval = frameCallbacks_ != nullptr ? 0 : interval;
  if (!eglSwapInterval(eglDisplay_, driverInterval)) {
    std::fprintf(stderr, "swap interval %d refused: EGL error 0x%x\n", driverInterval, unsigned(eglGetError()));
    swapInterval_.store(-1, std::memory_order_relaxed);
    return;
  }
  if (interval != wanted) {
    std::fprintf(stderr, "swap interval %d in effect for %d: the window's EGL configuration allows %d to %d\n",
                 interval, wanted, int(swapLimits_.min), int(swapLimits_.max));
  }
  swapInterval_.store(interval, std::memory_order_relaxed);
}

// The frame letterboxed into a window-sized framebuffer, cleared around it.
void GlBackend::LetterboxInto(GLuint fbo, int width, int height, bool rowsFromBottom) {
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, backBuffer_.fbo);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  Rect r = Letterbox(backBuffer_.width, backBuffer_.height, uint32_t(width), uint32_t(height));
  // The back buffer's row 0 is its top, and so is a framebuffer's; a window
  // surface's rows count from the bottom.
  const GLint top = rowsFromBottom ? height - r.top : r.top;
  const GLint bottom = rowsFromBottom ? height - r.bottom : r.bottom;
  bool same = uint32_t(r.right - r.left) == backBuffer_.width && uint32_t(r.bottom - r.top) == backBuffer_.height;
  glBlitFramebuffer(0, 0, GLint(backBuffer_.width), GLint(backBuffer_.height), r.left, top, r.right, bottom,
                    GL_COLOR_BUFFER_BIT, same ? GL_NEAREST : GL_LINEAR);
  glBindFramebuffer(GL_FRAMEBUFFER, backBuffer_.fbo);
  currentFbo_ = backBuffer_.fbo;
  statesKnown_ = false;
}

// The frame into the window surface's back buffer, letterboxed. No server grab:
// a window that another client destroys is the hardware driver's to survive,
// and the pump's notice of it stops the frames.
bool GlBackend::FrameOnSurface() {
  if (surface_ == EGL_NO_SURFACE) return false;
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(window_, &ww, &wh);
  if (ww <= 0 || wh <= 0) return false;
  if (display::WindowGone(SDL_GetWindowID(window_))) return false;
  // A Wayland surface's buffers keep the size they were made with until told.
  if (eglWindow_ != nullptr && (ww != windowWidth_ || wh != windowHeight_))
    wl_egl_window_resize(eglWindow_, ww, wh, 0, 0);
  LetterboxInto(0, ww, wh, true);
  windowWidth_ = ww;
  windowHeight_ = wh;
  return true;
}

// The frame as the window shows it, letterboxed into the window-sized
// framebuffer where the sizes differ; null when there is no window to show it.
GlBackend::WindowFrame* GlBackend::FrameForWindow() {
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(window_, &ww, &wh);
  if (ww <= 0 || wh <= 0) return nullptr;
  // A window that another client destroyed is never drawn into again.
  if (display::WindowGone(SDL_GetWindowID(window_))) return nullptr;
  // A frame of the window's size is read straight from the back buffer.
  if (uint32_t(ww) == backBuffer_.width && uint32_t(wh) == backBuffer_.height) {
    backFrame_ = {backBuffer_.fbo, 0, ww, wh};
    return &backFrame_;
  }
  WindowFrame& frame = windowFrame_;
  if (ww != frame.width || wh != frame.height) {
    if (frame.fbo == 0) {
      glGenFramebuffers(1, &frame.fbo);
      glGenRenderbuffers(1, &frame.color);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, frame.color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, ww, wh);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, frame.color);
    frame.width = ww;
    frame.height = wh;
  }
  // Both keep row 0 on top, so the frame reads back in the window's row order.
  LetterboxInto(frame.fbo, ww, wh, false);
  return &frame;
}

void GlBackend::ReadFrame(const WindowFrame& frame, uint8_t* pixels) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.fbo);
  glReadPixels(0, 0, frame.width, frame.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels);
  if (currentFbo_ != ~0u) glBindFramebuffer(GL_READ_FRAMEBUFFER, currentFbo_);
}

// The read waits for the renderer to finish the frame. Software renderers are
// the only ones that take this path unforced, and with them nothing is gained by
// reading later: reading into a pixel buffer object, copying the frame and
// drawing with it as a texture each wait, as soon as they are issued, for the
// frame to be drawn. Only a second back buffer would let this thread go on
// meanwhile, and the back buffer keeps its contents from frame to frame.
void GlBackend::PresentReadBack() {
  WindowFrame* frame = FrameForWindow();
  if (frame == nullptr) return;
  pixels_.resize(size_t(frame->width) * size_t(frame->height) * 4);
  ReadFrame(*frame, pixels_.data());
  display::PutFrame(window_, pixels_.data(), frame->width, frame->height);
}

void GlBackend::Present() {
  if (path_ == PresentPath::Surface) {
    if (!FrameOnSurface()) return;
    if (frameCallbacks_ != nullptr) {
      frameCallbacks_->BeforeSwap(paced_);
      // The UI thread may be held where the connection's failure never reaches it
      // (see display::EndIfConnectionLost), so the frames report it as well.
      if (wl_display_get_error(wlDisplay_) != 0) display::EndForLostConnection();
    }
    eglSwapBuffers(eglDisplay_, surface_);
    return;
  }
  PresentReadBack();
}

void GlBackend::ReadWindow(ReadRequest* out) {
  if (path_ == PresentPath::ReadBack) {
    WindowFrame* frame = FrameForWindow();
    if (frame == nullptr) return;
    out->width = uint32_t(frame->width);
    out->height = uint32_t(frame->height);
    out->pixels.resize(size_t(frame->width) * size_t(frame->height) * 4);
    ReadFrame(*frame, out->pixels.data());
    out->ok = true;
    return;
  }
  if (!FrameOnSurface()) return;
  // The surface's back buffer, unswapped; its rows count from the bottom.
  const size_t pitch = size_t(windowWidth_) * 4;
  out->width = uint32_t(windowWidth_);
  out->height = uint32_t(windowHeight_);
  out->pixels.resize(pitch * size_t(windowHeight_));
  std::vector<uint8_t> rows(out->pixels.size());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadPixels(0, 0, windowWidth_, windowHeight_, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, currentFbo_);
  for (int y = 0; y < windowHeight_; ++y)
    std::memcpy(out->pixels.data() + size_t(y) * pitch, rows.data() + size_t(windowHeight_ - 1 - y) * pitch, pitch);
  out->ok = true;
}

}  // namespace

std::unique_ptr<Backend> MakeGlBackend(SDL_Window* window, const PresentParameters& params) {
  return std::make_unique<GlBackend>(window, params);
}

}  // namespace host::gpu
