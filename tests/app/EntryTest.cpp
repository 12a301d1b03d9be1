#include "app/Entry.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/font/Font.h"
#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Process.h"
#include "platform/host/window/Window.h"

namespace {

struct Box {
  host::WindowId owner;
  std::string text;
  std::string caption;
};

// Runs the entry in this process with recording stages. Each test owns a lock folder.
struct EntryTest : testing::Test {
  void SetUp() override {
    char pattern[] = "/tmp/qv-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    lockDirectory = pattern;
    setenv("XDG_RUNTIME_DIR", lockDirectory.c_str(), 1);
    host::SetMessageBoxSink([this](host::WindowId owner, const std::string& text, const std::string& caption) {
      boxes.push_back({owner, text, caption});
    });

    options.endProcess = false;
    options.instanceLockName = "qv-entry-test";
    auto& s = options.stages;
    s.initializeGraphics = [this](GameWindow& window) -> bool {
      log.push_back("graphics");
      SDL_Window* sdl = window.Host().GetSdlWindow();
      EXPECT_NE(sdl, nullptr);
      if (sdl == nullptr) return false;
      EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL, 0u);
      int width = 0;
      int height = 0;
      SDL_GetWindowSize(sdl, &width, &height);
      EXPECT_EQ(width, 1280);
      EXPECT_EQ(height, 720);
      EXPECT_EQ(app::MainWindow(), &window);
      return graphicsInitialize;
    };
    s.resetGraphics = [this] {
      log.push_back("reset");
      return true;
    };
    s.installActBackEnd = [this] { log.push_back("act"); };
    s.loadPackages = [this] {
      log.push_back("packages");
      return packagesLoad;
    };
    s.createScene = [this](GameWindow&) {
      log.push_back("scene");
      app::SceneHandle scene;
      if (!sceneCanBeMade) return scene;
      auto environment = Dal::GameLoop::Environment::System();
      if (updateNeverReturns) environment.stopWait = std::chrono::milliseconds(100);
      scene.loop = std::make_shared<Dal::GameLoop>(environment);
      if (updateNeverReturns) {
        // Closes the window from the update thread, then never returns.
        const host::WindowId window = app::MainWindow()->GetHandle();
        scene.loop->SetUpdateHook([window] {
          host::PostMessage(window, host::wm::kClose, 0, 0);
          for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
      }
      scene.loop->SetInitHook([this] {
        log.push_back("init");
        if (onInit) onInit();
      });
      scene.loop->SetExitHook([this] { log.push_back("exit"); });
      scene.toggleScreenMode = [this] { log.push_back("toggle"); };
      scene.requestDeviceReset = [this] {
        log.push_back("request");
        return --requestsUntilParked <= 0;
      };
      scene.endDeviceReset = [this] {
        log.push_back("end reset");
        CloseMainWindow();
      };
      sceneLoop = scene.loop;
      return scene;
    };
    s.setBootStrings = [this](app::SceneHandle&) { log.push_back("boot"); };
    s.releaseGraphics = [this] {
      // The scene is gone before the graphics it draws with.
      EXPECT_TRUE(sceneLoop.expired());
      log.push_back("release graphics");
    };
  }

  void TearDown() override {
    host::SetMessageBoxSink(nullptr);
    std::system(("rm -rf " + lockDirectory).c_str());
  }

  static void CloseMainWindow() {
    host::PostMessage(app::MainWindow()->GetHandle(), host::wm::kSysKeyDown, host::vk::kF4, 0);
  }

  int RunEntry() {
    // A run ends with its quit message still queued, as a process would; a second
    // run in this process must not take it.
    host::Message stale;
    while (host::PeekMessage(stale)) {
    }
    testing::internal::CaptureStderr();
    const int result = app::WinMain(options);
    errors = testing::internal::GetCapturedStderr();
    return result;
  }

  std::string lockDirectory;
  app::EntryOptions options;
  std::vector<std::string> log;
  std::vector<Box> boxes;
  std::string errors;
  bool graphicsInitialize = true;
  bool packagesLoad = true;
  bool sceneCanBeMade = true;
  int requestsUntilParked = 1;
  bool updateNeverReturns = false;
  std::function<void()> onInit;
  std::weak_ptr<Dal::GameLoop> sceneLoop;
};

TEST_F(EntryTest, RunsStartUpAndShutDownInOrderAndClosesWithAltF4) {
  onInit = [] { CloseMainWindow(); };
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"graphics", "act", "packages", "scene", "boot", "init", "exit",
                                           "release graphics"}));
  EXPECT_NE(errors.find("OnClose\nOnDestroy\n"), std::string::npos) << errors;
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(app::MainWindow(), nullptr);
  // The program's folder became the current directory.
  const std::string module = host::Process::ModulePath();
  EXPECT_EQ(host::Process::ExecutableDirectory(), module.substr(0, module.rfind('/')));
  EXPECT_EQ(host::Process::GetCurrentDirectory(), host::Process::ExecutableDirectory());
}

TEST_F(EntryTest, TerminationSignalTakesTheClosePath) {
  onInit = [] { std::raise(SIGTERM); };
  EXPECT_EQ(RunEntry(), 0);
  EXPECT_NE(errors.find("OnClose\nOnDestroy\n"), std::string::npos) << errors;
  EXPECT_EQ(log.back(), "release graphics");
}

TEST_F(EntryTest, SystemKeys) {
  onInit = [this] {
    const host::WindowId window = app::MainWindow()->GetHandle();
    host::LResult result = -1;
    // Every system key is handled; only Alt+Enter and Alt+F4 do something.
    for (int key : {host::vk::kReturn, host::vk::kMenu, host::vk::kF10, int{'X'}}) {
      host::SendMessage(window, host::wm::kSysKeyDown, static_cast<host::WParam>(key), 0, &result);
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(host::IsWindow(window));
    }
    EXPECT_EQ(std::count(log.begin(), log.end(), "toggle"), 1);
    CloseMainWindow();
  };
  EXPECT_EQ(RunEntry(), 0);
}

TEST_F(EntryTest, DeviceLostWaitsUntilBothGameThreadsHaveParked) {
  requestsUntilParked = 3;
  onInit = [] { host::PostMessage(app::MainWindow()->GetHandle(), host::wm::kDeviceLost, 0, 0); };
  EXPECT_EQ(RunEntry(), 0);
  std::vector<std::string> handshake;
  for (const std::string& entry : log) {
    if (entry == "request" || entry == "reset" || entry == "end reset") handshake.push_back(entry);
  }
  EXPECT_EQ(handshake, (std::vector<std::string>{"request", "request", "request", "reset", "end reset"}));
}

TEST_F(EntryTest, AGameThreadThatDoesNotStopStillEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  updateNeverReturns = true;
  options.endProcess = true;
  // The window stays until the threads have stopped, so a thread that never does
  // ends the process with the window still there.
  EXPECT_EXIT(app::WinMain(options), testing::ExitedWithCode(0), "OnClose(.|\n)*did not stop");
}

// The process ends without static destructors, and the sanitizer build checks for
// leaks just before: whatever the run opened of the system fonts must be closed by
// then. A Japanese character missing from the face asked for pulls in the fallback
// list as well as the font configuration.
TEST_F(EntryTest, TheProcessEndsWithTheSystemFontsClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  options.endProcess = true;
  onInit = [] {
    host::font::GlyphBitmap glyph;
    EXPECT_TRUE(host::font::SharedRasteriser().Render({"DejaVu Sans Mono", 16, 400}, U'\u3042',
                                                      host::font::Quality::Smooth, glyph));
    EXPECT_FALSE(glyph.coverage.empty());
    CloseMainWindow();
  };
  EXPECT_EXIT(app::WinMain(options), testing::ExitedWithCode(0), "OnClose\nOnDestroy\n$");
}

TEST_F(EntryTest, StartUpFailuresShowTheirBoxAndReturnOne) {
  struct Case {
    const char* name;
    const char* lock;
    bool graphics;
    bool packages;
    bool scene;
    std::vector<std::string> log;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"graphics", "qv-entry-g", false, true, true, {"graphics"}, "描画デバイスの初期化に失敗"},
      {"packages", "qv-entry-a", true, false, true, {"graphics", "act", "packages"}, "ゲームスレッドの起動に失敗"},
      {"scene",
       "qv-entry-b",
       true,
       true,
       false,
       {"graphics", "act", "packages", "scene"},
       "ゲームスレッドの起動に失敗"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    boxes.clear();
    graphicsInitialize = c.graphics;
    packagesLoad = c.packages;
    sceneCanBeMade = c.scene;
    // The lock stays with the process once taken, so each run takes a name of its own.
    options.instanceLockName = c.lock;
    EXPECT_EQ(RunEntry(), 1);
    EXPECT_EQ(log, c.log);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, "エラー");
    // This box is owned by the main window, which was already up.
    EXPECT_NE(boxes[0].owner, 0u);
    EXPECT_NE(errors.find("[エラー] " + c.text), std::string::npos);
    EXPECT_EQ(app::MainWindow(), nullptr);
  }
}

TEST_F(EntryTest, SecondInstanceIsRefusedBeforeAnyWindow) {
  ASSERT_TRUE(host::Process::AcquireSingleInstanceLock(options.instanceLockName));
  EXPECT_EQ(RunEntry(), 1);
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].text, "「ゲーム本体」が既に起動しています。");
  EXPECT_EQ(boxes[0].caption, "Error");
}

}  // namespace
