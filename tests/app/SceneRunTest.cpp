// Whole runs of the program's entry with the script scene on the headless
// OpenGL device, paced in lockstep (one update per finished draw): the boot
// of a fixture package, the start-up act on screen, device loss, boxes from
// the draw thread, and the ways a run ends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/Entry.h"
#include "app/Scene.h"
#include "game/classes/GameClasses.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/window/MessageBox.h"
#include "tests/app/SceneTestSupport.h"

namespace {

using scene_test::PrintRecorder;

struct Box {
  std::string text;
  std::thread::id thread;
};

class SceneRun : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvel::InstallGameHooks();
    PrintRecorder::Get().Clear();
    char pattern[] = "/tmp/qv-scene-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    host::SetMessageBoxSink([this](host::WindowId, const std::string& text, const std::string&) {
      std::lock_guard lock(mutex_);
      boxes_.push_back({text, std::this_thread::get_id()});
    });

    hooks_->lockstep = true;
    hooks_->vmOpened = [](HSQUIRRELVM vm) { PrintRecorder::Install(vm); };
    hooks_->afterDraw = [this](const CScene::DrawnFrame& frame) {
      if (onFrame) onFrame(frame);
      if (frame.frame == closeAtFrame) host::PostMessage(windowId_, host::wm::kClose, 0, 0);
    };

    options_.endProcess = false;
    options_.instanceLockName = "qv-scene-test";
    auto& stages = options_.stages;
    stages.loadPackages = [this] {
      packages_ = std::make_unique<QV4::PackageFileSystem>();
      if (!packages_->Load(directory_ + "/boot.dat", &QV4::test::Keys().publicKey)) return false;
      QV4::SetPackageFileSystem(packages_.get());
      return true;
    };
    stages.createScene = [this](GameWindow& window) {
      windowId_ = window.GetHandle();
      restoreToken_ = QV4::GetCurrentGraphics().graphics->RegisterRestoreCallback(nullptr, [this] { ++restores_; });
      return app::MakeSceneHandle(std::make_shared<CScene>(&window, 1280, 720, hooks_));
    };
    const auto defaultBootStrings = stages.setBootStrings;
    stages.setBootStrings = [this, defaultBootStrings](app::SceneHandle& handle) {
      defaultBootStrings(handle);
      std::dynamic_pointer_cast<CScene>(handle.loop)->SetBootScript(bootScript_);
    };
    const auto defaultRelease = stages.releaseGraphics;
    stages.releaseGraphics = [this, defaultRelease] {
      restoreToken_.reset();
      defaultRelease();
    };
  }

  void TearDown() override {
    QV4::SetPackageFileSystem(nullptr);
    packages_.reset();
    host::SetMessageBoxSink(nullptr);
    std::filesystem::remove_all(directory_);
  }

  int Run(const std::string& boot) {
    scene_test::WriteBootPackage(directory_ + "/boot.dat", boot, scene_test::kLoadCircleLogo);
    host::Message stale;
    while (host::PeekMessage(stale)) {
    }
    return app::WinMain(options_);
  }

  // The sys_frame values the boot act's Update printed as "frame N".
  static std::vector<int> PrintedFrames() {
    std::vector<int> frames;
    for (const std::string& text : PrintRecorder::Get().Texts())
      if (text.rfind("frame ", 0) == 0) frames.push_back(std::atoi(text.c_str() + 6));
    return frames;
  }

  std::string directory_;
  app::EntryOptions options_;
  std::shared_ptr<CScene::Hooks> hooks_ = std::make_shared<CScene::Hooks>();
  std::unique_ptr<QV4::PackageFileSystem> packages_;
  std::string bootScript_ = "function Update() { print(\"frame \" + ::sys_frame); }";
  std::function<void(const CScene::DrawnFrame&)> onFrame;
  std::uint64_t closeAtFrame = 0;
  host::WindowId windowId_ = 0;
  QV4::RestoreToken restoreToken_;
  std::atomic<int> restores_{0};
  std::mutex mutex_;
  std::vector<Box> boxes_;
};

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y) * 1280 + x] & 0xFFFFFFu;
}

// Whether a light pixel lies within two pixels of (x, y).
bool LightNear(const std::vector<std::uint32_t>& pixels, int x, int y) {
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx)
      if ((At(pixels, x + dx, y + dy) & 0xFF) > 0xC0) return true;
  return false;
}

TEST_F(SceneRun, TheFixtureBootsCircleLogoIsOnScreenAtFrame5AndClosingRunsClearOnceOnTheUiThread) {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0, height = 0;
  onFrame = [&](const CScene::DrawnFrame& frame) {
    if (frame.frame == 5) {
      EXPECT_TRUE(frame.readPixels(pixels, width, height));
    }
  };
  closeAtFrame = 5;
  // No audio device (the dummy driver's) is silence, not a failure.
  EXPECT_EQ(Run("VERSION <- \"0.1\"; function clear() { print(\"clear\"); }"), 0);

  ASSERT_EQ(width, 1280u);
  ASSERT_EQ(height, 720u);
  // The circle of radius 160 around (640, 360); nothing at its centre or far outside.
  EXPECT_TRUE(LightNear(pixels, 800, 360));
  EXPECT_TRUE(LightNear(pixels, 480, 360));
  EXPECT_TRUE(LightNear(pixels, 640, 200));
  EXPECT_TRUE(LightNear(pixels, 640, 520));
  EXPECT_EQ(At(pixels, 640, 360), 0u);
  EXPECT_EQ(At(pixels, 100, 100), 0u);

  const std::vector<scene_test::PrintLine> lines = PrintRecorder::Get().Lines();
  int clears = 0;
  for (const auto& line : lines) {
    if (line.text != "clear") continue;
    ++clears;
    EXPECT_EQ(line.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(clears, 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "clear");  // after the last update
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SceneRun, ExitAppFromAnUpdateEndsTheRun) {
  hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
  bootScript_ = "function Update() { print(\"frame \" + ::sys_frame); if (::sys_frame == 3) ::ExitApp(); }";
  EXPECT_EQ(Run("function clear() { print(\"clear\"); }"), 0);
  const std::vector<int> frames = PrintedFrames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ((std::vector<int>(frames.begin(), frames.begin() + 4)), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(PrintRecorder::Get().Texts().back(), "clear");
}

TEST_F(SceneRun, ADeviceLossParksBothThreadsResetsOnceAndFramesResumeUnchanged) {
  hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
  std::map<std::uint64_t, std::vector<std::uint32_t>> pictures;
  onFrame = [&](const CScene::DrawnFrame& frame) {
    std::uint32_t width = 0, height = 0;
    if (frame.frame == 4 || frame.frame == 9) {
      EXPECT_TRUE(frame.readPixels(pictures[frame.frame], width, height));
    }
    if (frame.frame == 5) QV4::GetCurrentGraphics().device->SimulateDeviceLost();
  };
  closeAtFrame = 9;
  EXPECT_EQ(Run(""), 0);

  EXPECT_EQ(restores_.load(), 1);
  // While both threads were parked the scripts saw no frame: sys_frame jumps over
  // the parked updates, and then goes on.
  const std::vector<int> frames = PrintedFrames();
  int gaps = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i], frames[i - 1]);
    if (frames[i] > frames[i - 1] + 1) ++gaps;
  }
  EXPECT_EQ(gaps, 1);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_TRUE(pictures[4] == pictures[9]);
  std::size_t light = 0;
  for (std::uint32_t pixel : pictures[9]) light += (pixel & 0xFF) > 0x80;
  EXPECT_GT(light, 500u);  // the circle, not an empty picture twice
}

TEST_F(SceneRun, ALostDeviceSignalThatComesBeforeTheDeviceDoesNotEndTheRun) {
  // The window shows before the device is made; anyone who sees it may send the
  // signal. A run before this one in the process has set the handler: start clean.
  std::signal(SIGUSR1, SIG_DFL);
  hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
  const auto initializeGraphics = options_.stages.initializeGraphics;
  options_.stages.initializeGraphics = [initializeGraphics](GameWindow& window) {
    std::raise(SIGUSR1);
    return initializeGraphics(window);
  };
  closeAtFrame = 4;
  EXPECT_EQ(Run(""), 0);
  EXPECT_GE(PrintedFrames().size(), 3u);
}

TEST_F(SceneRun, LockstepOnOneProcessorRunsOneUpdateForEachDrawOfTheUpdateThread) {
  hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
  Dal::GameLoop::Environment environment = Dal::GameLoop::Environment::System();
  environment.processors = 1;
  hooks_->loop = environment;
  std::atomic<host::WindowId> window{0};
  onFrame = [&](const CScene::DrawnFrame&) { window = windowId_; };
  closeAtFrame = 6;
  // A loop that stalls is closed from here, and the frame count tells.
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended.load() && window.load() != 0) host::PostMessage(window.load(), host::wm::kClose, 0, 0);
  });
  EXPECT_EQ(Run(""), 0);
  ended = true;
  watchdog.join();
  const std::vector<int> frames = PrintedFrames();
  ASSERT_GE(frames.size(), 6u);
  EXPECT_EQ((std::vector<int>(frames.begin(), frames.begin() + 6)), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(SceneRun, ABoxRaisedOnTheDrawThreadIsShownByTheUiThread) {
  // The program's folder (this test's) has no "ss": a PrintScreen press raises a box.
  if (std::filesystem::exists(std::filesystem::path(QV_TEST_DIR) / "ss")) GTEST_SKIP() << "an ss folder exists";
  std::atomic<std::uint64_t> drawn{0};
  hooks_->keyDown = [&](int key) { return key == host::vk::kSnapshot && drawn.load() >= 2; };
  onFrame = [&](const CScene::DrawnFrame& frame) { drawn = frame.frame; };
  closeAtFrame = 4;
  EXPECT_EQ(Run(""), 0);
  std::lock_guard lock(mutex_);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "画像保存先ディレクトリが存在しません。");
  EXPECT_EQ(boxes_[0].thread, std::this_thread::get_id());
}

}  // namespace
