// Whole runs of the program's entry with the script scene on the headless
// OpenGL device, paced in lockstep (one update per finished draw): the boot
// of a fixture package, the start-up act on screen, device loss, screen-mode
// switches, boxes from the draw thread, and the ways a run ends. A run waits
// for the events it checks, not for frame numbers a loaded machine outruns; a
// watchdog closes a run that stalls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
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
      if (frame.frame == closeAtFrame) Close();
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
      auto scene = std::make_shared<CScene>(&window, 1280, 720, hooks_);
      scene_ = scene.get();
      restoreToken_ = QV4::GetCurrentGraphics().graphics->RegisterRestoreCallback(nullptr, [this] { ++restores_; });
      return app::MakeSceneHandle(std::move(scene));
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

  // Any thread: asks the UI thread to close the window.
  void Close() {
    if (const host::WindowId id = windowId_.load()) host::PostMessage(id, host::wm::kClose, 0, 0);
  }
  // Any thread: Alt+Enter, as the window would deliver it.
  void PressAltEnter() {
    if (const host::WindowId id = windowId_.load())
      host::PostMessage(id, host::wm::kSysKeyDown, static_cast<host::WParam>(host::vk::kReturn), 0);
  }

  // A whole run; one that has not ended after kRunTimeout is closed (and fails).
  int Run(const std::string& boot, const std::string& logoAct = scene_test::kCircleLogoAct) {
    scene_test::WriteBootPackage(directory_ + "/boot.dat", boot, scene_test::kLoadCircleLogo, logoAct);
    host::Message stale;
    while (host::PeekMessage(stale)) {
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool timedOut = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (changed.wait_for(lock, kRunTimeout, [&] { return ended; })) return;
      timedOut = true;
      // The window may not exist yet: ask again until the run ends.
      do Close();
      while (!changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended; }));
    });
    const int result = app::WinMain(options_);
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
    watchdog.join();
    EXPECT_FALSE(timedOut) << "the run stalled and was closed after " << kRunTimeout.count() << " s";
    scene_ = nullptr;
    return result;
  }

  // The sys_frame values the boot act's Update printed as "frame N".
  static std::vector<int> PrintedFrames() {
    std::vector<int> frames;
    for (const std::string& text : PrintRecorder::Get().Texts())
      if (text.rfind("frame ", 0) == 0) frames.push_back(std::atoi(text.c_str() + 6));
    return frames;
  }

  // Generous: a run takes well under a second when the machine is idle.
  static constexpr std::chrono::seconds kRunTimeout{90};

  std::string directory_;
  app::EntryOptions options_;
  std::shared_ptr<CScene::Hooks> hooks_ = std::make_shared<CScene::Hooks>();
  std::unique_ptr<QV4::PackageFileSystem> packages_;
  std::string bootScript_ = "function Update() { print(\"frame \" + ::sys_frame); }";
  std::function<void(const CScene::DrawnFrame&)> onFrame;
  std::uint64_t closeAtFrame = 0;
  std::atomic<host::WindowId> windowId_{0};
  CScene* scene_ = nullptr;  // during Run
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
  std::vector<std::uint32_t> before, after;
  // The UI thread may take any number of frames to notice the loss; the run ends
  // on the fourth frame drawn after the restore. (A frame drawn at all once
  // restores_ has moved is drawn after the reset: draws park until it ends.)
  int drawnAfterRestore = 0;
  onFrame = [&](const CScene::DrawnFrame& frame) {
    std::uint32_t width = 0, height = 0;
    if (frame.frame == 4) EXPECT_TRUE(frame.readPixels(before, width, height));
    if (frame.frame == 5) QV4::GetCurrentGraphics().device->SimulateDeviceLost();
    if (frame.frame > 5 && restores_.load() > 0 && ++drawnAfterRestore == 4) {
      EXPECT_TRUE(frame.readPixels(after, width, height));
      Close();
    }
  };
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
  ASSERT_FALSE(after.empty());
  EXPECT_TRUE(before == after);
  std::size_t light = 0;
  for (std::uint32_t pixel : after) light += (pixel & 0xFF) > 0x80;
  EXPECT_GT(light, 500u);  // the circle, not an empty picture twice
}

// Alt+Enter while an update runs a script that keeps writing a render
// target's size: the switch's device reset reads that size on the UI thread,
// so it must wait until no update runs a script (the thread sanitizer reports
// the race otherwise). Paced by the clock, as in the program, so updates run
// beside draws. The run holds one draw at its start until an update that began
// after it has pressed Alt+Enter from inside its script, and that update keeps
// writing until the draw has ended: the draw sees the request while the
// update's script still runs. To full screen and back, each switch once.
struct ModeSwitchRace {
  std::mutex mutex;
  std::condition_variable changed;
  bool drawWaiting = false;  // guarded by mutex, from here
  bool toggled = false;
  std::uint64_t counterInDraw = 0;
  bool holding = false;
  std::chrono::steady_clock::time_point holdUntil;
};

TEST_F(SceneRun, AScreenModeSwitchWaitsForAnUpdateThatRunsAScriptWritingATargetsSize) {
  hooks_->lockstep = false;
  hooks_->soundDevice = host::audio::Device::CreateManual(44100, 512);
  ModeSwitchRace race;
  // Hold(): called by the act's script after each pair of writes; true while
  // it should go on writing.
  static std::function<bool()> hold;
  hold = [&] {
    const auto wait = std::chrono::seconds(60);
    std::unique_lock lock(race.mutex);
    if (race.holding) {
      race.holding =
          scene_->GetFrameCounter() == race.counterInDraw && std::chrono::steady_clock::now() < race.holdUntil;
    } else if (race.drawWaiting && !race.toggled) {
      PressAltEnter();
      const auto until = std::chrono::steady_clock::now() + wait;
      while (!scene_->IsFullscreenRequested() && std::chrono::steady_clock::now() < until)
        race.changed.wait_for(lock, std::chrono::milliseconds(1));
      race.toggled = true;
      race.holdUntil = std::chrono::steady_clock::now() + wait;
      race.changed.notify_all();
      race.holding = true;
    }
    return race.holding;
  };
  hooks_->vmOpened = [](HSQUIRRELVM vm) {
    PrintRecorder::Install(vm);
    sq_pushroottable(vm);
    sq_pushstring(vm, "Hold", -1);
    sq_newclosure(
        vm,
        [](HSQUIRRELVM v) -> SQInteger {
          sq_pushbool(v, hold() ? SQTrue : SQFalse);
          return 1;
        },
        0);
    sq_newslot(vm, -3, SQFalse);
    sq_pop(vm, 1);
  };
  std::atomic<bool> armed{false};
  hooks_->beforeDraw = [&] {
    if (!armed.exchange(false)) return;
    std::unique_lock lock(race.mutex);
    race.counterInDraw = scene_->GetFrameCounter();
    race.drawWaiting = true;
    EXPECT_TRUE(race.changed.wait_for(lock, std::chrono::seconds(60), [&] { return race.toggled; }));
  };
  // The start-up act, with a target (a back-buffer snapshot, which has a buffer
  // of its own) whose size its update writes.
  const std::string act = R"(act stName=CircleLogo
global <<END
snap <- null;
function Update() {
  if (snap == null) snap = pl.CreateBackbufferSnap();
  local n = 0;
  do {
    snap.image_width = 64 + (n & 1);
    snap.image_height = 32 + (n & 1);
    n++;
  } while (::Hold());
}
END
layer layerID=0 stName=root
)";
  // Draw thread: the mode each drawn frame showed, and the updates printed by then.
  std::vector<bool> modes;
  std::vector<std::size_t> printed;
  onFrame = [&](const CScene::DrawnFrame& frame) {
    modes.push_back(scene_->IsFullscreen());
    printed.push_back(PrintedFrames().size());
    if (frame.frame == 3) armed = true;
    // Three frames in each mode after a switch, then the next step.
    const std::size_t n = modes.size();
    if (n < 4 || modes[n - 1] != modes[n - 2] || modes[n - 2] != modes[n - 3] || modes[n - 3] == modes[n - 4]) return;
    if (modes[n - 1])
      PressAltEnter();
    else
      Close();
  };
  EXPECT_EQ(Run("", act), 0);
  hold = nullptr;

  EXPECT_TRUE(race.toggled);
  EXPECT_EQ(restores_.load(), 2);
  std::vector<std::size_t> switches;
  for (std::size_t i = 1; i < modes.size(); ++i)
    if (modes[i] != modes[i - 1]) switches.push_back(i);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_TRUE(modes[switches[0]]);
  // The scripts went on in each mode.
  EXPECT_GT(printed[switches[1] - 1], printed[switches[0]]);
  EXPECT_GT(PrintedFrames().size(), printed[switches[1]]);
  EXPECT_EQ(PrintRecorder::Get().Errors(), "");
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(boxes_.empty());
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
  closeAtFrame = 6;
  // A loop that stalls is closed by the run's watchdog, and the frame count tells.
  EXPECT_EQ(Run(""), 0);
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
