// Frames put on windows of X servers (Xvfb) of each depth a desktop may run at,
// read back from the server. Each case runs in a child process of its own: SDL's
// video, once started, keeps its connection to the first server.
#include "platform/host/window/FramePresenter.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/Window.h"
#include "tests/support/TestXServer.h"

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

using namespace std::chrono_literals;

// An odd width: rows of 16-bit pixels then need padding, which must not shift them.
constexpr int kWidth = 61;
constexpr int kHeight = 23;

// Words 0xAARRGGBB; the alpha of the last must not matter.
constexpr std::uint32_t kColours[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u,
                                      0xFF2040C0u, 0xFF808080u, 0xFF13579Bu, 0x00C08040u};

std::uint32_t ColourAt(int x, int y) { return kColours[static_cast<std::size_t>(x + 2 * y) % std::size(kColours)]; }

// A channel read back, in 8-bit units; false when it is further from `want` than
// the channel's width allows (half a step of it).
bool Near(unsigned long pixel, unsigned long mask, std::uint32_t want, std::string* what) {
  const int shift = std::countr_zero(mask);
  const double top = static_cast<double>(mask >> shift);
  const double got = static_cast<double>((pixel & mask) >> shift) * 255.0 / top;
  if (std::abs(got - static_cast<double>(want)) <= 255.0 / top / 2 + 1e-9) return true;
  std::ostringstream out;
  out << "channel 0x" << std::hex << mask << ": got " << got << ", want " << std::dec << want;
  *what = out.str();
  return false;
}

struct Child {
  testsupport::TestXServer server;
  Display* other = nullptr;
  host::Window window;
  ::Window xid = 0;

  // Ends the child, with the server, and says why it failed (if it did).
  [[noreturn]] void End(const std::string& failure) {
    if (other != nullptr) XCloseDisplay(other);
    server.Stop();
    if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  }

  // A window shown on a server of `screen`, or the child ends with the reason.
  void Open(const std::string& screen, const std::vector<std::string>& options) {
    alarm(60);  // a server that never answers fails the case instead of hanging it
    if (!server.Start(screen, options)) End("no Xvfb on " + screen);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", server.Name().c_str(), 1);
    other = XOpenDisplay(server.Name().c_str());
    if (other == nullptr) End("no connection to " + server.Name());
    if (!window.Create({"frames", kWidth, kHeight, true},
                       [](host::WindowId, std::uint32_t, host::WParam, host::LParam) -> host::LResult { return 0; }))
      End("no window");
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window.GetSdlWindow(), &info) != SDL_TRUE) End("no X window");
    xid = info.info.x11.window;
    XWindowAttributes attributes{};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (XGetWindowAttributes(other, xid, &attributes) != 0 && attributes.map_state != IsViewable &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    if (attributes.map_state != IsViewable) End("the window was never shown");
  }
};

// Puts the frame on a window of a server at `screen` and compares every pixel the
// server holds with it; `sharedMemory` says whether the server offers MIT-SHM.
void PutAndReadBack(const std::string& screen, bool sharedMemory) {
  Child child;
  child.Open(screen, sharedMemory ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
  if ((XShmQueryExtension(child.other) == True) != sharedMemory) child.End("MIT-SHM is not as asked");
  if (!host::display::CanPresent(child.window.GetSdlWindow())) child.End("the visual was refused");

  std::vector<std::uint32_t> frame(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame[static_cast<std::size_t>(y) * kWidth + x] = ColourAt(x, y);
  if (!host::display::PutFrame(child.window.GetSdlWindow(), frame.data(), kWidth, kHeight)) child.End("not put");

  XImage* image = XGetImage(child.other, child.xid, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  if (image == nullptr) child.End("not read back");
  std::string failure;
  for (int y = 0; y < kHeight && failure.empty(); ++y) {
    for (int x = 0; x < kWidth && failure.empty(); ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const std::uint32_t want = ColourAt(x, y);
      std::string what;
      if (!Near(pixel, image->red_mask, (want >> 16) & 0xFF, &what) ||
          !Near(pixel, image->green_mask, (want >> 8) & 0xFF, &what) ||
          !Near(pixel, image->blue_mask, want & 0xFF, &what))
        failure = "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + what;
    }
  }
  XDestroyImage(image);
  child.End(failure);
}

class FramePresenter : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(FramePresenter, PutsTheFramesColoursThroughSharedMemory) {
  EXPECT_EXIT(PutAndReadBack(GetParam(), true), testing::ExitedWithCode(0), "");
}

TEST_P(FramePresenter, PutsTheFramesColoursThroughPlainRequests) {
  EXPECT_EXIT(PutAndReadBack(GetParam(), false), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, FramePresenter, testing::Values("1280x720x16", "1280x720x24", "1280x720x30"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return "Depth" + std::string(info.param).substr(std::string(info.param).rfind('x') + 1);
                         });

// A palette visual has no channels to write: it is refused up front (the device
// then fails to start) rather than left black. GLX offers none, so the window is
// one the test makes itself, handed to SDL.
TEST(FramePresenterRefusal, APaletteVisualCannotBePresented) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Child child;
        alarm(60);
        if (!child.server.Start("1280x720x8")) child.End("no Xvfb");
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("DISPLAY", child.server.Name().c_str(), 1);
        child.other = XOpenDisplay(child.server.Name().c_str());
        if (child.other == nullptr) child.End("no connection");
        if (DefaultVisual(child.other, 0)->c_class != PseudoColor) child.End("the server's visual is not a palette");
        const ::Window xid =
            XCreateSimpleWindow(child.other, DefaultRootWindow(child.other), 0, 0, kWidth, kHeight, 0, 0, 0);
        XSync(child.other, False);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) child.End("no SDL video");
        SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(xid));
        if (window == nullptr) child.End("SDL took no window");
        if (host::display::CanPresent(window)) child.End("the visual was accepted");
        child.End("");
      },
      testing::ExitedWithCode(0), "cannot be drawn");
}

}  // namespace
