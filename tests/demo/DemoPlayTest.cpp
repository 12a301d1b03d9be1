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

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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
constexpr std::uint8_t kKeyUp = 0xC8;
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

// The play, by the game's frame plan (field.nut). The logo fades in over its
// first 30 frames; the title (and its BGM) shows from frame 103. Z on the
// title starts the field with the next update.
constexpr std::uint64_t kLogoFadingIn = 16;
constexpr std::uint64_t kTitleStart = 103;
constexpr std::uint64_t kPressZ = 180;
constexpr std::uint64_t kFieldStart = kPressZ + 2;
// Right walks into the wall two cells away (104 updates); Down from there
// touches the crystal in its 74th update: the crystal goes, the score turns
// 1 and the pickup sound starts in that update.
constexpr std::uint64_t kRight = kPressZ + 20;
constexpr std::uint64_t kDown = kRight + 120;
constexpr std::uint64_t kPickup = kDown + 73;
constexpr std::uint64_t kStand = kDown + 90;
// Up from there walks back along the column to the field's far border, whose
// wall tiles overlap the player's picture on screen: they must lie under it.
constexpr std::uint64_t kUp = kStand + 10;
constexpr std::uint64_t kStandAtFarWall = kUp + 300;
constexpr std::uint64_t kDeviceLostFrame = kStandAtFarWall + 10;
// Escape goes back to the title with the next update; X there ends the program.
constexpr std::uint64_t kEscape = kDeviceLostFrame + 40;
constexpr std::uint64_t kPressX = kEscape + 60;
// A run that has not ended by this frame has hung: the window is closed and the test fails.
constexpr std::uint64_t kLastFrame = kPressX + 300;
// On each visit of the title the plug-in is loaded, once.
const std::vector<std::uint64_t> kPluginCheckFrames = {kTitleStart + 30, kPressX - 1};

// The BGM comes in from silence over its first frames; from the title's fifth
// frame on it stays above this RMS level.
constexpr double kBgmFloor = 0.001;
constexpr std::uint64_t kBgmRise = 4;
// The pickup effect's 1,760 Hz measure: the BGM keeps below kQuiet; the
// effect reaches kLoud within kPickupLatency frames of the pickup.
constexpr double kQuiet = 0.005;
constexpr double kLoud = 0.1;
constexpr std::uint64_t kPickupLatency = 3;

const std::vector<KeyRow> kKeys = {
    {kPressZ, {kKeyZ}}, {kPressZ + 4, {}},     {kRight, {kKeyRight}},   {kDown, {kKeyDown}}, {kStand, {}},
    {kUp, {kKeyUp}},    {kStandAtFarWall, {}}, {kEscape, {kKeyEscape}}, {kEscape + 4, {}},   {kPressX, {kKeyX}},
};
const std::vector<Checkpoint> kCheckpoints = {
    {kLogoFadingIn, "logo_fading_in"},
    {kPressZ - 1, "title"},
    {kFieldStart, "field_start"},
    {kDown - 1, "field_at_wall"},
    {kStand, "field_after_pickup"},
    {kStandAtFarWall, "field_at_far_wall"},
    {kDeviceLostFrame + 30, "field_after_device_lost"},
};

constexpr std::uint32_t kRate = 44100;
constexpr std::uint32_t kFramesPerDraw = kRate / 60;  // 735

std::filesystem::path ExpectedFolder() { return std::filesystem::path(QV_SOURCE_DIR) / "tests/demo/expected"; }

// The plug-in beside the program, as the host loads it.
std::string PluginPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "demo_frames.so").string();
}
bool PluginLoaded() {
  void* handle = dlopen(PluginPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The root function the plug-in binds at its start and takes out in release_instance.
constexpr const char* kPluginFunction = "GetPluginFrameCount";

bool RootHas(HSQUIRRELVM vm, const char* name) {
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  const bool found = SQ_SUCCEEDED(sq_rawget(vm, -2));
  sq_settop(vm, top);
  return found;
}

// The field's score (::scenes.field.score), or -1 when there is none.
SQInteger FieldScore(HSQUIRRELVM vm) {
  const SQInteger top = sq_gettop(vm);
  SQInteger score = -1;
  sq_pushroottable(vm);
  bool found = true;
  for (const char* name : {"scenes", "field", "score"}) {
    sq_pushstring(vm, name, -1);
    if (!found || SQ_FAILED(sq_get(vm, -2))) {
      found = false;
      break;
    }
  }
  if (found) sq_getinteger(vm, -1, &score);
  sq_settop(vm, top);
  return score;
}

// What the game's clear() finds at exit; it runs after the host has released the
// plug-ins and before the VM closes.
std::atomic<int> g_clearCalls{0};
std::atomic<bool> g_pluginFunctionAtClear{false};

// Stands in for the root clear(): notes what it finds and calls the game's own
// (its free variable).
SQInteger WatchedClear(HSQUIRRELVM v) {
  ++g_clearCalls;
  g_pluginFunctionAtClear = RootHas(v, kPluginFunction);
  if (sq_gettype(v, 2) == OT_CLOSURE) {
    sq_push(v, 2);
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQTrue);
    sq_pop(v, 1);
  }
  return 0;
}

// Puts WatchedClear in the place of the root clear().
void WatchClear(HSQUIRRELVM vm) {
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, "clear", -1);
  sq_pushroottable(vm);
  sq_pushstring(vm, "clear", -1);
  if (SQ_FAILED(sq_rawget(vm, -2))) sq_pushnull(vm);
  sq_remove(vm, -2);  // the second root table
  sq_newclosure(vm, &WatchedClear, 1);
  sq_newslot(vm, -3, SQFalse);
  sq_settop(vm, top);
}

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
      auto scene = std::make_shared<CScene>(&window, app::kClientWidth, app::kClientHeight, hooks_);
      scene_ = scene.get();
      app::SceneHandle handle = app::MakeSceneHandle(scene);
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
    // The boot scripts have run by the first update; the VM is this thread's now.
    if (update == 1) WatchClear(scene_->GetVM());
    // The keys are read first thing in an update, so this is the score of the update before.
    if (update == kPickup || update == kPickup + 1) scoreBefore_[update] = FieldScore(scene_->GetVM());
    if (std::ranges::find(kPluginCheckFrames, update) != kPluginCheckFrames.end()) {
      PluginState& state = plugin_[update];
      state.loaded = PluginLoaded();
      state.records = scene_->GetActHost().PluginCount();
      state.functionBound = RootHas(scene_->GetVM(), kPluginFunction);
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
    if (update == kLastFrame) host::PostMessage(windowId_, host::wm::kClose, 0, 0);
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
  CScene* scene_ = nullptr;  // while the run lasts
  // Seen by the updates at kPluginCheckFrames.
  struct PluginState {
    bool loaded = false;
    std::size_t records = 0;
    bool functionBound = false;
  };
  std::map<std::uint64_t, PluginState> plugin_;
  std::map<std::uint64_t, SQInteger> scoreBefore_;  // by the update that read it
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
  // X ended it: ExitApp in update kPressX closes the window; that frame may or may
  // not be drawn before the loop stops.
  EXPECT_GE(lastFrame_, kPressX - 1);
  EXPECT_LE(lastFrame_, kPressX + 3) << "the run did not end by ExitApp";

  // The plug-in: one record while the title runs; at exit released (its function
  // taken out before clear() ran) and unloaded.
  for (std::uint64_t frame : kPluginCheckFrames) {
    SCOPED_TRACE(frame);
    EXPECT_TRUE(plugin_[frame].loaded);
    EXPECT_EQ(plugin_[frame].records, 1u);
    EXPECT_TRUE(plugin_[frame].functionBound);
  }
  EXPECT_EQ(g_clearCalls.load(), 1);
  EXPECT_FALSE(g_pluginFunctionAtClear.load());
  EXPECT_FALSE(PluginLoaded());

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

  // Sound. The BGM plays on both visits of the title.
  for (auto [from, to] : {std::pair{kTitleStart + kBgmRise, kPressZ}, std::pair{kEscape + 1 + kBgmRise, kPressX - 1}}) {
    for (std::uint64_t frame = from; frame <= to; ++frame) {
      ASSERT_TRUE(rms_.contains(frame)) << frame;
      EXPECT_GT(rms_[frame], kBgmFloor) << "frame " << frame;
    }
  }
  // The crystal is picked up in update kPickup: the score turns 1 there.
  EXPECT_EQ(scoreBefore_[kPickup], 0);
  EXPECT_EQ(scoreBefore_[kPickup + 1], 1);
  // No 1,760 Hz before the pickup; the effect's tone within a few frames of it.
  double before = 0.0;
  for (auto [frame, amplitude] : tone_)
    if (frame < kPickup) before = std::max(before, amplitude);
  EXPECT_LT(before, kQuiet);
  double after = 0.0;
  for (std::uint64_t frame = kPickup; frame <= kPickup + kPickupLatency; ++frame) after = std::max(after, tone_[frame]);
  EXPECT_GT(after, kLoud);
}

}  // namespace
