// The entry on a real X server (Xvfb) whose window another client destroys while
// the program starts. Its own executable: SDL's video driver is chosen once per
// process, and the other entry tests run on the offscreen one.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Entry.h"
#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Window.h"
#include "tests/support/XServerSuite.h"

// On X11 SDL talks to the session bus (screen saver inhibition), and libdbus
// keeps a buffer of its own connection to the end of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// Destroys the window from another client, then lets SDL's connection meet the
// error that says so: from here the program knows its window is gone.
void DestroyFromAnotherClient(const std::string& display, SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_EQ(SDL_GetWindowWMInfo(window, &info), SDL_TRUE);
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  Display* other = XOpenDisplay(display.c_str());
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, info.info.x11.window);
  XSync(other, False);
  XCloseDisplay(other);
  XWindowAttributes attributes;
  EXPECT_EQ(XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes), 0);
  EXPECT_TRUE(host::WindowDestroyedElsewhere());
}

class EntryOnADisplay : public testsupport::XServerSuite {
 protected:
  void SetUp() override {
    XServerSuite::SetUp();
    if (IsSkipped()) return;
    char pattern[] = "/tmp/qv-entry-display-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory_ = pattern;
    setenv("XDG_RUNTIME_DIR", lockDirectory_.c_str(), 1);
    host::SetMessageBoxSink(
        [this](host::WindowId, const std::string& text, const std::string&) { boxes.push_back(text); });
    options.endProcess = false;
    auto& s = options.stages;
    s.watchSignals = nullptr;
    s.initializeGraphics = [this](GameWindow& window) {
      log.push_back("graphics");
      DestroyFromAnotherClient(server_->Name(), window.Host().GetSdlWindow());
      return graphicsInitialize;
    };
    s.resetGraphics = [] { return true; };
    s.installActBackEnd = [] {};
    s.loadPackages = [this] {
      log.push_back("packages");
      return packagesLoad;
    };
    s.createScene = [this](GameWindow&) {
      log.push_back("scene");
      app::SceneHandle scene;
      if (sceneCanBeMade) scene.loop = std::make_shared<Dal::GameLoop>(Dal::GameLoop::Environment::System());
      return scene;
    };
    s.setBootStrings = [](app::SceneHandle&) {};
    s.releaseGraphics = [] {};
  }

  void TearDown() override {
    host::SetMessageBoxSink(nullptr);
    std::system(("rm -rf " + lockDirectory_).c_str());
  }

  std::string lockDirectory_;

 public:
  app::EntryOptions options;
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  bool graphicsInitialize = true;
  bool packagesLoad = true;
  bool sceneCanBeMade = true;
};

// Once another client has destroyed the window, a step that needs the window and
// fails for that is a close (no box, 0), and a start-up that has everything it
// needs closes as any run does; a failure that has nothing to do with the window
// (no package, no scene) still shows its box and ends with 1.
TEST_F(EntryOnADisplay, AfterTheWindowWasDestroyedOnlyWhatItsGoingCausesIsAClose) {
  struct Case {
    const char* name;
    bool graphics;
    bool packages;
    bool scene;
    int code;
    std::vector<std::string> boxes;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"device on the gone window", false, true, true, 0, {}, {"graphics"}},
      {"no package", true, false, true, 1, {"ゲームスレッドの起動に失敗"}, {"graphics", "packages"}},
      {"no scene", true, true, false, 1, {"ゲームスレッドの起動に失敗"}, {"graphics", "packages", "scene"}},
      {"everything made", true, true, true, 0, {}, {"graphics", "packages", "scene"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    boxes.clear();
    graphicsInitialize = c.graphics;
    packagesLoad = c.packages;
    sceneCanBeMade = c.scene;
    // The lock stays with the process once taken, so each run takes a name of its own.
    const std::string lock = "qv-entry-display-" + std::to_string(run++);
    options.instanceLockName = lock.c_str();
    testing::internal::CaptureStderr();
    EXPECT_EQ(app::WinMain(options), c.code);
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(errors.find("display error"), std::string::npos) << errors;
    EXPECT_EQ(app::MainWindow(), nullptr);
  }
}

}  // namespace
