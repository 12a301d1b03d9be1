// One whole play of the demo package in-process: the program's entry with the
// script scene on the headless OpenGL device, paced in lockstep (update N, then
// draw N), keys from a table, pictures read back at fixed frames and compared
// with tests/demo/expected/, sound mixed by hand one frame's worth per draw.
// Frame N is the picture drawn after the game's Nth update: the updates are
// counted by the fake keyboard, which each update reads once.
// The program sits beside qv, the package and the plug-in, and exports its
// symbols as qv does, so the plug-in links against it.
//
// QV_UPDATE_EXPECTED=1 rewrites the expected pictures from this run.

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/Entry.h"
#include "app/Scene.h"
#include "game/classes/GameClasses.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/audio/AudioDevice.h"
#include "platform/host/input/FakeDevices.h"
#include "platform/host/window/MessageBox.h"
#include "tests/app/SceneTestSupport.h"
#include "tests/demo/PlayChecks.h"

namespace {

using demo_test::Picture;
using scene_test::PrintRecorder;

// DirectInput key codes.
constexpr std::uint8_t kKeyEscape = 0x01;
constexpr std::uint8_t kKeyZ = 0x2C;
constexpr std::uint8_t kKeyX = 0x2D;
constexpr std::uint8_t kKeyRight = 0xCD;
constexpr std::uint8_t kKeyDown = 0xD0;

// From update `frame` on, exactly these keys are held (until the next row).
struct KeyRow {
  std::uint64_t frame;
  std::vector<std::uint8_t> keys;
};

// The picture drawn at `frame` is compared with expected/<name>.png.
struct Checkpoint {
  std::uint64_t frame;
  const char* name;
};

// The play. The placeholder start-up act draws a circle and takes no keys.
const std::vector<KeyRow> kKeys = {
    {1, {}},
};
constexpr std::uint64_t kDeviceLostFrame = 40;
const std::vector<Checkpoint> kCheckpoints = {
    {20, "logo"},
    {kDeviceLostFrame + 30, "after_device_lost"},
};
// The placeholder cannot end the run itself: the window is closed after this frame.
constexpr std::uint64_t kCloseFrame = 80;
// A run that has not ended by this frame has hung: the window is closed and the test fails.
constexpr std::uint64_t kLastFrame = 2000;

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFramesPerDraw = kRate / 60;  // 735

std::filesystem::path ExpectedFolder() { return std::filesystem::path(QV_SOURCE_DIR) / "tests/demo/expected"; }

bool ThreadAlive(pid_t tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }
pid_t CurrentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The fake keyboard the input system reads on the update thread; records which
// thread reads it and interleaves its reads with the draws in the event log.
class TableKeyboard : public host::input::RawDevices {
 public:
  TableKeyboard(std::shared_ptr<host::input::FakeInput> input, std::function<void()> onRead)
      : devices_(input), onRead_(std::move(onRead)) {}
  bool CreateKeyboard() override { return devices_.CreateKeyboard(); }
  bool CreateMouse() override { return devices_.CreateMouse(); }
  std::vector<host::input::JoystickInfo> EnumerateJoysticks() override { return devices_.EnumerateJoysticks(); }
  bool ReadKeyboard(std::uint8_t (&keys)[256]) override {
    onRead_();
    return devices_.ReadKeyboard(keys);
  }
  bool ReadMouse(host::input::MouseState& out) override { return devices_.ReadMouse(out); }
  host::input::CursorPos GetCursor() override { return devices_.GetCursor(); }
  bool ReadJoystick(std::size_t index, host::input::JoystickState& out) override {
    return devices_.ReadJoystick(index, out);
  }
  bool PadGetCapabilities(std::uint32_t user) override { return devices_.PadGetCapabilities(user); }
  bool PadGetState(std::uint32_t user, host::input::PadState& out) override { return devices_.PadGetState(user, out); }
  void SetFocus(bool focused) override { devices_.SetFocus(focused); }
  bool HasFocus() override { return devices_.HasFocus(); }
  bool GetWindowClient(std::uint32_t windowId, host::input::WindowClient& out) override {
    return devices_.GetWindowClient(windowId, out);
  }
  void ClipCursor(const host::input::ClipRect* rect) override { devices_.ClipCursor(rect); }

 private:
  host::input::FakeDevices devices_;
  std::function<void()> onRead_;
};

class DemoPlay : public ::testing::Test {
 protected:
  void SetUp() override {
    xmlInitParser();
    Corvel::InstallGameHooks();
    PrintRecorder::Get().Clear();
    char pattern[] = "/tmp/qv-demo-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
    host::SetMessageBoxSink([this](host::WindowId, const std::string& text, const std::string& caption) {
      std::lock_guard lock(mutex_);
      boxes_.push_back(caption + ": " + text);
    });

    hooks_->lockstep = true;
    hooks_->vmOpened = [](HSQUIRRELVM vm) { PrintRecorder::Install(vm); };
    hooks_->soundDevice = sound_;
    hooks_->inputBackend = [this](SDL_Window*) {
      return std::make_unique<TableKeyboard>(keyboard_, [this] { BeforeUpdateReadsKeys(); });
    };
    hooks_->afterDraw = [this](const CScene::DrawnFrame& frame) { AfterDraw(frame); };

    options_.endProcess = false;
    options_.instanceLockName = "qv-demo-play-test";
    options_.stages.createScene = [this](GameWindow& window) {
      windowId_ = window.GetHandle();
      app::SceneHandle handle =
          app::MakeSceneHandle(std::make_shared<CScene>(&window, app::kClientWidth, app::kClientHeight, hooks_));
      handle.requestDeviceReset = [this, request = handle.requestDeviceReset] {
        return RequestResetAfterLoss(request);
      };
      return handle;
    };
  }

  void TearDown() override {
    host::SetMessageBoxSink(nullptr);
    std::filesystem::remove_all(directory_);
  }

  // Update thread, as an update reads the keyboard: counts the update and
  // holds the table's keys for it.
  void BeforeUpdateReadsKeys() {
    updateTid_ = CurrentTid();
    const std::uint64_t update = ++updates_;
    {
      std::lock_guard lock(mutex_);
      events_.push_back('U');
    }
    for (const KeyRow& row : kKeys) {
      if (row.frame != update) continue;
      std::fill(std::begin(keyboard_->keys), std::end(keyboard_->keys), 0);
      for (std::uint8_t key : row.keys) keyboard_->keys[key] = 0x80;
    }
    UpdateAfterLoss();
  }

  // Draw thread, after each frame that reached EndScene.
  void AfterDraw(const CScene::DrawnFrame& frame) {
    drawTid_ = CurrentTid();
    const std::uint64_t update = updates_.load();
    {
      std::lock_guard lock(mutex_);
      events_.push_back('D');
    }
    // A frame may be drawn twice only where the loss parked the threads; the first one counts.
    if (update == lastFrame_) return;
    lastFrame_ = update;
    const std::vector<float> block = sound_->Mix(kFramesPerDraw);
    rms_[update] = demo_test::Rms(block);
    tone_[update] = demo_test::ToneAmplitude(block, 1760.0, kRate);

    for (const Checkpoint& checkpoint : kCheckpoints) {
      if (checkpoint.frame != update) continue;
      Picture& picture = pictures_[checkpoint.name];
      if (!frame.readPixels(picture.pixels, picture.width, picture.height)) picture = Picture();
    }
    if (update == kDeviceLostFrame) {
      {
        std::lock_guard lock(lossMutex_);
        loss_ = Loss::Simulated;
      }
      QV4::GetCurrentGraphics().device->SimulateDeviceLost();
    }
    if (update == kCloseFrame || update == kLastFrame) host::PostMessage(windowId_, host::wm::kClose, 0, 0);
  }

  // A loss is noticed by the draw's Present; the update that the finished draw
  // made due races the window's reset request. The two are put in one order, so
  // exactly one update runs between the loss and the park and the game's state
  // is the same every run: that update reads its keys (update thread), and only
  // then is the reset requested (UI thread). Both waits are bounded, so a run
  // that breaks this order fails instead of hanging. (Whether the draw that ends
  // the park comes before or after the next update stays open; frames are
  // counted by updates, so that does not matter.)
  enum class Loss { None, Simulated, UpdateRan, Requested };
  static constexpr std::chrono::seconds kLossWait{20};

  void UpdateAfterLoss() {
    std::unique_lock lock(lossMutex_);
    if (loss_ != Loss::Simulated) return;
    loss_ = Loss::UpdateRan;
    lossChanged_.notify_all();
    if (!lossChanged_.wait_for(lock, kLossWait, [this] { return loss_ == Loss::Requested; })) lossOrderBroken_ = true;
  }

  bool RequestResetAfterLoss(const std::function<bool()>& request) {
    std::unique_lock lock(lossMutex_);
    if (loss_ == Loss::Simulated || loss_ == Loss::UpdateRan) {
      if (!lossChanged_.wait_for(lock, kLossWait, [this] { return loss_ == Loss::UpdateRan; })) lossOrderBroken_ = true;
      const bool parked = request();
      loss_ = Loss::Requested;
      lossChanged_.notify_all();
      return parked;
    }
    lock.unlock();
    return request();
  }

  // Compares the picture with its expected PNG, or rewrites that PNG when asked;
  // a mismatch leaves the actual picture and the difference beside the test log.
  void CheckPicture(const std::string& name) {
    SCOPED_TRACE(name);
    const Picture& actual = pictures_[name];
    ASSERT_EQ(actual.width, std::uint32_t(app::kClientWidth));
    ASSERT_EQ(actual.height, std::uint32_t(app::kClientHeight));
    const std::filesystem::path expectedPath = ExpectedFolder() / (name + ".png");
    const char* update = std::getenv("QV_UPDATE_EXPECTED");
    if (update != nullptr && std::string(update) == "1") {
      std::filesystem::create_directories(ExpectedFolder());
      EXPECT_TRUE(demo_test::WritePng(expectedPath, actual)) << expectedPath;
      return;
    }
    Picture expected;
    const bool read = demo_test::ReadPng(expectedPath, expected);
    const demo_test::Comparison comparison = demo_test::Compare(expected, actual);
    if (read && comparison.Matches()) return;
    const std::filesystem::path logFolder = QV_TEST_LOG_DIR;
    std::filesystem::create_directories(logFolder);
    const std::filesystem::path actualPath = logFolder / ("demo_" + name + "_actual.png");
    const std::filesystem::path differencePath = logFolder / ("demo_" + name + "_difference.png");
    demo_test::WritePng(actualPath, actual);
    if (comparison.sameSize) demo_test::WritePng(differencePath, comparison.difference);
    ADD_FAILURE() << (read ? "" : "no readable expected picture ") << expectedPath << ": " << comparison.unequal
                  << " unequal pixels (at most " << demo_test::kMaxUnequalPixels << "); actual " << actualPath
                  << (comparison.sameSize ? ", difference " + differencePath.string() : std::string());
  }

  int Run() {
    host::Message stale;
    while (host::PeekMessage(stale)) {
    }
    return app::WinMain(options_);
  }

  std::string directory_;
  app::EntryOptions options_;
  std::shared_ptr<CScene::Hooks> hooks_ = std::make_shared<CScene::Hooks>();
  std::shared_ptr<host::audio::Device> sound_ = host::audio::Device::CreateManual(kRate, kFramesPerDraw);
  std::shared_ptr<host::input::FakeInput> keyboard_ = std::make_shared<host::input::FakeInput>();
  host::WindowId windowId_ = 0;
  std::atomic<pid_t> updateTid_{0};
  std::atomic<pid_t> drawTid_{0};

  std::atomic<std::uint64_t> updates_{0};
  // Draw thread while the run lasts, the test's thread after it.
  std::uint64_t lastFrame_ = 0;
  std::map<std::uint64_t, double> rms_;
  std::map<std::uint64_t, double> tone_;
  std::map<std::string, Picture> pictures_;

  std::mutex lossMutex_;
  std::condition_variable lossChanged_;
  Loss loss_ = Loss::None;
  bool lossOrderBroken_ = false;

  std::mutex mutex_;
  std::string events_;  // 'U' per update's keyboard read, 'D' per drawn frame
  std::vector<std::string> boxes_;
};

TEST_F(DemoPlay, ThePlayRunsFromTheLogoToTheEndInLockstepWithTheExpectedPicturesAndNoScriptOutput) {
  ASSERT_EQ(Run(), 0);
  EXPECT_LT(lastFrame_, kLastFrame) << "the run did not end by itself";

  // Both game threads are gone once the entry returns.
  ASSERT_NE(updateTid_.load(), 0);
  ASSERT_NE(drawTid_.load(), 0);
  EXPECT_FALSE(ThreadAlive(updateTid_.load()));
  EXPECT_FALSE(ThreadAlive(drawTid_.load()));

  // Lockstep: each update is followed by its draw before the next update runs.
  // The update after the loss is drawn once the device is back, before or after
  // the next update. The close may let one more update run after the last draw.
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(loss_, Loss::Requested);
    EXPECT_FALSE(lossOrderBroken_);
    std::string beforeLoss;
    for (std::uint64_t frame = 1; frame <= kDeviceLostFrame; ++frame) beforeLoss += "UD";
    ASSERT_EQ(events_.substr(0, beforeLoss.size()), beforeLoss);
    // After it: "U", perhaps "D", then "UD" pairs, perhaps a last "U".
    const std::string afterLoss = events_.substr(beforeLoss.size());
    std::size_t at = 0;
    EXPECT_EQ(afterLoss.substr(0, 1), "U");
    at = afterLoss.compare(0, 2, "UD") == 0 ? 2 : 1;
    while (afterLoss.compare(at, 2, "UD") == 0) at += 2;
    if (afterLoss.compare(at, std::string::npos, "U") == 0) ++at;
    EXPECT_EQ(at, afterLoss.size()) << afterLoss;
  }

  // Scripts printed nothing and raised no error; nothing raised a box.
  EXPECT_TRUE(PrintRecorder::Get().Texts().empty()) << testing::PrintToString(PrintRecorder::Get().Texts());
  EXPECT_EQ(PrintRecorder::Get().Errors(), "");
  EXPECT_TRUE(boxes_.empty()) << testing::PrintToString(boxes_);

  for (const Checkpoint& checkpoint : kCheckpoints) CheckPicture(checkpoint.name);
}

}  // namespace
