// A device whose frames are read back and put on the window cannot show them on a
// palette visual: it fails to start (and the program with it, with its box)
// rather than leaving the window black. Its own executable and a child process:
// SDL's video, once started, keeps its connection to the first X server.
#include <SDL.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/gpu/Device.h"
#include "tests/support/TestXServer.h"

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

[[noreturn]] void End(testsupport::TestXServer& server, const std::string& failure) {
  server.Stop();
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

// GLX offers no palette visual, so the window is one the test makes itself, handed to SDL.
void CreateOnAPaletteWindow() {
  alarm(60);
  testsupport::TestXServer server;
  if (!server.Start("640x480x8")) End(server, "no Xvfb");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", server.Name().c_str(), 1);
  Display* connection = XOpenDisplay(server.Name().c_str());
  if (connection == nullptr) End(server, "no connection");
  if (DefaultVisual(connection, 0)->c_class != PseudoColor) End(server, "the server's visual is not a palette");
  const ::Window xid = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 64, 32, 0, 0, 0);
  XSync(connection, False);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) End(server, "no SDL video");
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(xid));
  if (window == nullptr) End(server, "SDL took no window");

  host::gpu::DeviceOptions options;
  options.window = window;
  options.params.backBufferWidth = 64;
  options.params.backBufferHeight = 32;
  options.params.windowed = true;
  std::string error;
  if (host::gpu::Device::Create(options, &error) != nullptr) End(server, "the device started");
  std::fprintf(stderr, "%s\n", error.c_str());
  End(server, "");
}

TEST(ReadBackDevice, FailsToStartOnAPaletteWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CreateOnAPaletteWindow(), testing::ExitedWithCode(0), "visual");
}

}  // namespace
