// Frames on a real X server (Xvfb) through both presentation paths: read back
// and put on the window, and swapped on the window's own surface. The machine's
// renderer is Mesa's software one, which reads back unless the environment forces
// the surface. Its own executable: SDL's video driver is chosen once per process,
// and the other pixel tests run on the offscreen one.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <epoxy/egl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/gpu/Device.h"
#include "platform/host/window/Window.h"
#include "tests/support/XServerSuite.h"

namespace host::gpu {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

class WindowPresent : public testsupport::XServerSuite {
 protected:
  void SetUp() override {
    XServerSuite::SetUp();
    if (IsSkipped()) return;
    viewer_ = XOpenDisplay(server_->Name().c_str());
    ASSERT_NE(viewer_, nullptr);
  }
  void TearDown() override {
    device_.reset();
    window_.Destroy();
    unsetenv(kPresentPathVariable);
    if (viewer_ != nullptr) XCloseDisplay(viewer_);
  }

  // A 32 x 16 window, shown, with a device of a 32 x 8 back buffer on it: the
  // window letterboxes the frame between bars of four rows (or a window of the
  // frame's size). `variable` is QV_PRESENT's value, null for none.
  void Open(const char* variable, uint32_t interval = kPresentIntervalImmediate, int windowHeight = 16) {
    windowHeight_ = windowHeight;
    if (variable != nullptr)
      setenv(kPresentPathVariable, variable, 1);
    else
      unsetenv(kPresentPathVariable);
    ASSERT_TRUE(window_.Create({"present", 32, windowHeight, true},
                               [](WindowId, std::uint32_t, WParam, LParam) -> LResult { return 0; }));
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWindowWMInfo(window_.GetSdlWindow(), &info), SDL_TRUE);
    xid_ = info.info.x11.window;
    const auto end = std::chrono::steady_clock::now() + 10s;
    XWindowAttributes attributes{};
    while (std::chrono::steady_clock::now() < end &&
           (XGetWindowAttributes(viewer_, xid_, &attributes) == 0 || attributes.map_state != IsViewable)) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(attributes.map_state, IsViewable);
    DeviceOptions o;
    o.window = window_.GetSdlWindow();
    o.params.backBufferWidth = 32;
    o.params.backBufferHeight = 8;
    o.params.backBufferFormat = FMT_X8R8G8B8;
    o.params.windowed = true;
    o.params.presentationInterval = interval;
    std::string error;
    device_ = Device::Create(o, &error);
    ASSERT_NE(device_, nullptr) << error;
  }

  // The top half of the frame red, the bottom half blue.
  void DrawFrame() {
    device_->SetViewport({0, 0, 32, 8, 0, 1});
    device_->Clear(CLEAR_TARGET, kBlue, 1.0f, 0);
    device_->SetViewport({0, 0, 32, 4, 0, 1});
    device_->Clear(CLEAR_TARGET, kRed, 1.0f, 0);
    device_->SetViewport({0, 0, 32, 8, 0, 1});
  }

  // The colour that window row `y` must show.
  uint32_t Expected(int y) const {
    const int bar = (windowHeight_ - 8) / 2;
    return y < bar || y >= bar + 8 ? kBlack : y < bar + 4 ? kRed : kBlue;
  }

  // The rows of the window as the server shows them, each by its middle pixel.
  std::vector<uint32_t> WindowRows() {
    std::vector<uint32_t> rows;
    XImage* image = XGetImage(viewer_, xid_, 0, 0, 32, unsigned(windowHeight_), AllPlanes, ZPixmap);
    if (image == nullptr) return rows;
    for (int y = 0; y < windowHeight_; ++y) rows.push_back(0xFF000000u | uint32_t(XGetPixel(image, 16, y) & 0xFFFFFFu));
    XDestroyImage(image);
    return rows;
  }

  // The swap intervals that the server's EGL configurations for GL windows allow,
  // as this test's own connection finds them: those of the one the device chose
  // when all agree. False when they do not (or there is no EGL display).
  bool SwapLimitsOfWindows(SwapIntervalLimits* limits) {
    EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, viewer_, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    EGLint count = 0;
    eglGetConfigs(display, nullptr, 0, &count);
    std::vector<EGLConfig> configs(size_t(std::max(count, 0)));
    eglGetConfigs(display, configs.data(), count, &count);
    bool found = false;
    for (EGLint i = 0; i < count; ++i) {
      EGLint type = 0, renderable = 0, min = 0, max = 0;
      eglGetConfigAttrib(display, configs[size_t(i)], EGL_SURFACE_TYPE, &type);
      eglGetConfigAttrib(display, configs[size_t(i)], EGL_RENDERABLE_TYPE, &renderable);
      eglGetConfigAttrib(display, configs[size_t(i)], EGL_MIN_SWAP_INTERVAL, &min);
      eglGetConfigAttrib(display, configs[size_t(i)], EGL_MAX_SWAP_INTERVAL, &max);
      if (!(type & EGL_WINDOW_BIT) || !(renderable & EGL_OPENGL_BIT)) continue;
      if (found && (min != limits->min || max != limits->max)) return false;
      *limits = {min, max};
      found = true;
    }
    return found;
  }

  // Presents the frame until the window shows it (a swap may reach the server only
  // with a later request); false after twenty seconds, a bound only a stuck
  // surface reaches, however loaded the machine.
  bool PresentUntilShown() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    do {
      DrawFrame();
      if (device_->Present() != kOk) return false;
      device_->Finish();
      const std::vector<uint32_t> rows = WindowRows();
      bool shown = rows.size() == size_t(windowHeight_);
      for (int y = 0; shown && y < windowHeight_; ++y) shown = rows[size_t(y)] == Expected(y);
      if (shown) return true;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  Display* viewer_ = nullptr;
  Window window_;
  int windowHeight_ = 16;
  unsigned long xid_ = 0;
  std::shared_ptr<Device> device_;
};

// Each path shows the letterboxed frame the right way up on the window, reads
// the window back the same way, and leaves the back buffer to screenshots.
TEST_F(WindowPresent, EachPathShowsTheFrameAndReadsItBack) {
  struct Case {
    const char* variable;
    int windowHeight;
    PresentPath path;
  };
  const Case cases[] = {
      {nullptr, 16, PresentPath::ReadBack},
      {nullptr, 8, PresentPath::ReadBack},  // the frame's own size: nothing to letterbox
      {"readback", 16, PresentPath::ReadBack},
      {"sideways", 16, PresentPath::ReadBack},  // unknown: the renderer chooses
      {"surface", 16, PresentPath::Surface},
      {"surface", 8, PresentPath::Surface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + ", window height " +
                 std::to_string(c.windowHeight));
    Open(c.variable, kPresentIntervalImmediate, c.windowHeight);
    const PresentInfo info = device_->GetPresentInfo();
    EXPECT_EQ(info.path, c.path) << info.renderer;
    EXPECT_TRUE(IsSoftwareRenderer(info.renderer)) << info.renderer;
    if (c.path == PresentPath::ReadBack) EXPECT_EQ(info.swapInterval, -1);

    EXPECT_TRUE(PresentUntilShown());
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    ASSERT_EQ(device_->ReadWindow(&pixels, &width, &height), kOk);
    ASSERT_EQ(width, 32u);
    ASSERT_EQ(height, uint32_t(c.windowHeight));
    for (int y = 0; y < c.windowHeight; ++y) {
      const uint8_t* p = pixels.data() + (size_t(y) * width + 16) * 4;
      const uint32_t colour = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
      EXPECT_EQ(colour, Expected(y)) << "window row " << y;
    }
    ASSERT_EQ(device_->GetRenderTargetData(device_->GetBackBuffer(), &pixels, &width, &height), kOk);
    ASSERT_EQ(height, 8u);
    EXPECT_EQ(pixels[2], 0xFF);                                 // top left red
    EXPECT_EQ(pixels[(size_t(7) * width + 31) * 4 + 0], 0xFF);  // bottom right blue
    device_.reset();
    window_.Destroy();
  }
}

// The surface swaps with the interval the device was made with, as far as the
// window's EGL configuration allows it (some allow only 1), and reports the one in
// effect; a reset with another interval changes it.
TEST_F(WindowPresent, TheSurfaceSwapsWithThePresentationIntervalTheConfigurationAllows) {
  struct Case {
    uint32_t interval;
    int swapInterval;
  };
  const Case cases[] = {
      {kPresentIntervalOne, 1},
      {kPresentIntervalImmediate, 0},
      {kPresentIntervalDefault, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    Open("surface", c.interval);
    SwapIntervalLimits limits;
    if (!SwapLimitsOfWindows(&limits)) GTEST_SKIP() << "the server's configurations allow different intervals";
    auto inEffect = [&](int wanted) { return std::clamp(wanted, int(limits.min), int(limits.max)); };
    EXPECT_EQ(device_->GetPresentInfo().path, PresentPath::Surface);
    EXPECT_EQ(device_->GetPresentInfo().swapInterval, inEffect(c.swapInterval));
    EXPECT_TRUE(PresentUntilShown());

    PresentParameters params = device_->GetPresentParameters();
    params.presentationInterval =
        c.interval == kPresentIntervalImmediate ? kPresentIntervalOne : kPresentIntervalImmediate;
    ASSERT_EQ(device_->Reset(params), kOk);
    device_->Finish();
    EXPECT_EQ(device_->GetPresentInfo().swapInterval, inEffect(c.swapInterval == 0 ? 1 : 0));
    EXPECT_TRUE(PresentUntilShown());
    device_.reset();
    window_.Destroy();
  }
}

}  // namespace
}  // namespace host::gpu
