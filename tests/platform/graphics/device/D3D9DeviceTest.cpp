// Device messages, restore callbacks, loss and screen modes, on the recording backend.
#include "platform/graphics/device/D3D9Device.h"

#include "platform/host/window/MessageBox.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include <string>
#include <vector>

namespace QV4 {
namespace {

using namespace host::gpu;

// Host callbacks for the recording backend. The monitor is 1920x1200 with four modes, window
// placements are logged as text such as "full 1280x800", and UI-thread work is counted and run at
// once on the calling thread.
struct Fake {
  DisplayInfo display{1920, 1200, {{1280, 720}, {1280, 800}, {1280, 1024}, {1920, 1200}}};
  std::vector<std::string> placed;
  int uiCalls = 0;
  DeviceHost Host() {
    DeviceHost h;
    h.backend = BackendKind::Recording;
    // The callbacks capture this, so a Fake must outlive every host and device made from it.
    h.queryDisplay = [this](DisplayInfo* out) {
      *out = display;
      return true;
    };
    h.placeWindow = [this](bool full, uint32_t w, uint32_t hgt) {
      placed.push_back((full ? "full " : "window ") + std::to_string(w) + "x" + std::to_string(hgt));
      return true;
    };
    h.runOnUiThread = [this](const std::function<int32_t()>& f) {
      ++uiCalls;
      return f();
    };
    return h;
  }
};

class D3D9DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = std::make_shared<D3D9Device>(fake_.Host());
    ASSERT_TRUE(device_->Create(nullptr, 1280, 720, true));
  }
  // fake_ is declared before device_, so the device is destroyed first and does not call into a
  // destroyed Fake.
  Fake fake_;
  std::shared_ptr<D3D9Device> device_;
};

// In these cases the height is 1280·monitorH/monitorW, raised to the smallest 1280-wide mode at
// least that tall if there is one, and not below the requested 720. The swap effect is DISCARD
// when the result is 720 and COPY otherwise. For 1920x1200, 1280·1200/1920 = 800 is a mode, giving
// COPY. For 2560x1080 the figure is 540, which is raised to 720, giving DISCARD.
TEST(FullscreenSizeRule, ChoosesTheBackBuffer) {
  struct Case {
    const char* what;
    uint32_t monitorW, monitorH;
    std::vector<DisplayMode> modes;
    uint32_t height, swap;
  } cases[] = {
      {"16:10 picks the smallest tall-enough mode",
       1920,
       1200,
       {{1280, 1024}, {1280, 800}, {1280, 720}},
       800,
       SWAPEFFECT_COPY},
      {"16:9 with an exact mode", 1920, 1080, {{1280, 720}, {1280, 1024}}, 720, SWAPEFFECT_DISCARD},
      {"no mode of that width: the computed minimum", 1280, 1024, {{1024, 768}, {1920, 1080}}, 1024, SWAPEFFECT_COPY},
      {"wider monitor: requested height is the minimum", 2560, 1080, {}, 720, SWAPEFFECT_DISCARD},
      {"4:3 prefers 1280x960 over 1280x1024", 1600, 1200, {{1280, 1024}, {1280, 960}}, 960, SWAPEFFECT_COPY},
      {"monitor size unknown", 0, 0, {{1280, 720}}, 720, SWAPEFFECT_DISCARD},
  };
  for (const auto& c : cases) {
    DisplayInfo d{c.monitorW, c.monitorH, c.modes};
    FullscreenChoice r = ChooseFullscreenBackBuffer(1280, 720, d);
    EXPECT_EQ(r.width, 1280u) << c.what;
    EXPECT_EQ(r.height, c.height) << c.what;
    EXPECT_EQ(r.swapEffect, c.swap) << c.what;
  }
}

// Creating with true gives presentation interval one; a second device created with false presents
// immediately. GetFirstD3D9Device keeps naming the first device, and once that is destroyed it
// returns null even though the second still exists.
TEST_F(D3D9DeviceTest, CreateFillsThePresentParametersThroughTheUiThread) {
  EXPECT_GE(fake_.uiCalls, 1);
  auto p = device_->GetPresentParameters();
  EXPECT_EQ(p.backBufferWidth, 1280u);
  EXPECT_EQ(p.backBufferHeight, 720u);
  EXPECT_TRUE(p.windowed);
  EXPECT_EQ(p.autoDepthStencilFormat, FMT_D24S8);
  EXPECT_EQ(p.presentationInterval, kPresentIntervalOne);
  EXPECT_EQ(GetFirstD3D9Device(), device_.get());
  auto second = std::make_shared<D3D9Device>(fake_.Host());
  ASSERT_TRUE(second->Create(nullptr, 64, 64, false));
  EXPECT_EQ(GetFirstD3D9Device(), device_.get());
  EXPECT_EQ(second->GetPresentParameters().presentationInterval, kPresentIntervalImmediate);
  device_->Destroy();
  EXPECT_EQ(GetFirstD3D9Device(), nullptr);
  EXPECT_EQ(device_->DispatchMessage(kMsgTestCooperativeLevel), int32_t(kErrDriverInternal));
}

// A warning box appears when either shader version is below 0x200, and the device is still made.
// 0x101/0x200 and 0x200/0x104 each warn once; 0x200/0x200 does not.
TEST(D3D9DeviceWarning, ADeviceBelowShaderModelTwoWarnsAndIsStillMade) {
  struct Box {
    host::WindowId owner;
    std::string text, caption;
  };
  std::vector<Box> boxes;
  // The sink is process-wide and captures boxes by reference, so it is reset to null at the end,
  // before boxes goes out of scope.
  host::SetMessageBoxSink([&](host::WindowId owner, const std::string& text, const std::string& caption) {
    boxes.push_back({owner, text, caption});
  });
  struct Case {
    ShaderCaps caps;
    bool warns;
  };
  for (const Case& c : {Case{{0x300, 0x300}, false}, Case{{0x200, 0x200}, false}, Case{{0x101, 0x200}, true},
                        Case{{0x200, 0x104}, true}, Case{{0, 0}, true}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.caps.vertexShaderVersion << "/" << c.caps.pixelShaderVersion);
    boxes.clear();
    Fake fake;
    DeviceHost host = fake.Host();
    host.recordingCaps = c.caps;
    auto device = std::make_shared<D3D9Device>(host);
    EXPECT_TRUE(device->Create(nullptr, 64, 64, false));
    EXPECT_NE(device->GetDevice9(), nullptr);
    ASSERT_EQ(boxes.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_EQ(boxes[0].owner, 0u) << "a device without a window owns no box";
      EXPECT_EQ(boxes[0].text, "ご使用の環境では正常に描画ができません");
      EXPECT_EQ(boxes[0].caption, "warning");
    }
  }
  host::SetMessageBoxSink(nullptr);
}

// When queryDisplay reports failure, Create fails and leaves no device behind.
TEST_F(D3D9DeviceTest, CreateFailsWithoutADisplay) {
  Fake broken;
  auto host = broken.Host();
  host.queryDisplay = [](DisplayInfo*) { return false; };
  auto d = std::make_shared<D3D9Device>(host);
  EXPECT_FALSE(d->Create(nullptr, 1280, 720, true));
  EXPECT_EQ(d->GetDevice9(), nullptr);
}

// A lost device makes Present report loss and the cooperative test ask for a reset. Reset then
// runs every lost callback, in registration order, before any restored callback, and skips b's
// absent restored callback. The same device9 object works again afterwards.
TEST_F(D3D9DeviceTest, LossHandshakeRunsEachCallbackOnceAndRestores) {
  std::vector<std::string> calls;
  auto a = device_->RegisterRestoreCallback([&] { calls.push_back("a lost"); }, [&] { calls.push_back("a restored"); });
  auto b = device_->RegisterRestoreCallback([&] { calls.push_back("b lost"); }, nullptr);
  auto device9 = device_->GetDevice9();
  device_->SimulateDeviceLost();
  EXPECT_EQ(device9->Present(), kErrDeviceLost);
  EXPECT_EQ(device_->DispatchMessage(kMsgTestCooperativeLevel), int32_t(kErrDeviceNotReset));
  ASSERT_TRUE(device_->Reset());
  EXPECT_EQ((std::vector<std::string>{"a lost", "b lost", "a restored"}), calls);
  EXPECT_EQ(device9->TestCooperativeLevel(), kOk);
  EXPECT_EQ(device9->Present(), kOk);
}

TEST_F(D3D9DeviceTest, TokensRegisterAndUnregister) {
  size_t before = device_->RestoreCallbackCount();
  // The count does not change because the token is dropped at once, and dropping it removes the
  // registration. Adding a registered token a second time does not count it twice either.
  device_->RegisterRestoreCallback(nullptr, nullptr);  // token dropped at once
  EXPECT_EQ(device_->RestoreCallbackCount(), before);
  auto token = device_->RegisterRestoreCallback(nullptr, nullptr);
  EXPECT_EQ(device_->RestoreCallbackCount(), before + 1);
  device_->AddRestoreCallback(token.get());
  EXPECT_EQ(device_->RestoreCallbackCount(), before + 1);
  // A token keeps its device alive.
  std::weak_ptr<D3D9Device> weak = device_;
  device_.reset();
  EXPECT_FALSE(weak.expired());
  token.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(D3D9DeviceTest, CallbackMayDropATokenWhileBeingNotified) {
  int restored = 0;
  RestoreToken second;
  // first's lost callback drops second in the middle of the notification. None of second's
  // callbacks may then run, so restored ends at 1 and one registration is left.
  auto first = device_->RegisterRestoreCallback([&] { second.reset(); }, [&] { ++restored; });
  second = device_->RegisterRestoreCallback([&] { ADD_FAILURE() << "dropped callback ran"; }, [&] { ++restored; });
  ASSERT_TRUE(device_->ResetDevice());
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(device_->RestoreCallbackCount(), 1u);
}

TEST_F(D3D9DeviceTest, ScreenModeSwitchesResetThroughTheLossPath) {
  int lost = 0, restored = 0;
  auto token = device_->RegisterRestoreCallback([&] { ++lost; }, [&] { ++restored; });
  // On the fake 1920x1200 monitor the fullscreen back buffer is 1280x800 with COPY, and the
  // viewport follows it.
  ASSERT_TRUE(device_->SetFullscreen(true));
  EXPECT_TRUE(device_->IsFullscreen());
  uint32_t w = 0, h = 0;
  device_->GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 800u);
  EXPECT_EQ(device_->GetPresentParameters().swapEffect, uint32_t(SWAPEFFECT_COPY));
  EXPECT_EQ(device_->GetDevice9()->GetViewport().height, 800u);
  // Asking for the current mode again succeeds without a loss, so lost stays at 1.
  EXPECT_TRUE(device_->SetFullscreen(true));  // already there: nothing happens
  EXPECT_EQ(lost, 1);
  ASSERT_TRUE(device_->ToggleFullscreen());
  EXPECT_FALSE(device_->IsFullscreen());
  device_->GetBackBufferSize(&w, &h);
  EXPECT_EQ(h, 720u);
  // Windowed again, the back buffer is 720 high and X8R8G8B8. Each switch went through one lost
  // notification, one restored notification and one window placement.
  EXPECT_EQ(device_->GetPresentParameters().backBufferFormat, uint32_t(FMT_X8R8G8B8));
  EXPECT_EQ(lost, 2);
  EXPECT_EQ(restored, 2);
  EXPECT_EQ((std::vector<std::string>{"full 1280x800", "window 1280x720"}), fake_.placed);
  device_->GetScreenSize(&w, &h);
  EXPECT_EQ(h, 720u);
}

TEST_F(D3D9DeviceTest, MessagesRefusedWhileTheDeviceCannotBeReset) {
  // A device that is gone reports an internal error to the cooperative test; resets and
  // mode switches then change nothing.
  int lost = 0;
  auto token = device_->RegisterRestoreCallback([&] { ++lost; }, nullptr);
  device_->DispatchMessage(kMsgRelease);
  EXPECT_FALSE(device_->Reset());
  EXPECT_FALSE(device_->SetFullscreen(true));
  EXPECT_FALSE(device_->IsFullscreen());
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(device_->DispatchMessage(99), 0);
}

// A stand-in UI thread: runs what is sent to it, in order, and answers the sender.
class UiThread {
 public:
  UiThread() : thread_([this] { Loop(); }) {}
  // Stopping is itself a queued task, so stop_ is set on the UI thread. Tasks queued earlier run
  // first, the loop exits after the stop task, and join returns.
  ~UiThread() {
    Run([this] {
      stop_ = true;
      return 0;
    });
    thread_.join();
  }
  // On the UI thread itself the function runs at once, because queuing it and waiting would block
  // the thread on its own work. From other threads the task is queued under the lock and the loop
  // is woken. The caller then blocks on the future until the result arrives, or until the task's
  // exception is rethrown.
  int32_t Run(const std::function<int32_t()>& f) {
    if (std::this_thread::get_id() == thread_.get_id()) return f();
    std::packaged_task<int32_t()> task(f);
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return result.get();
  }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  // Waits for work, then runs each task outside the lock, so other threads can queue meanwhile and
  // a task may call Run itself.
  void Loop() {
    while (!stop_) {
      std::packaged_task<int32_t()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<int32_t()>> tasks_;
  bool stop_ = false;  // written and read on the UI thread only
  // Declared last, so the mutex, condition variable and queue exist before the thread starts Loop.
  std::thread thread_;
};

// Create, the window placement and the lost callback all run through the UI thread, even when the
// switch is asked for from another thread.
TEST(D3D9DeviceUiThreadTest, DeviceMessagesAndCallbacksRunOnTheUiThread) {
  UiThread ui;
  Fake fake;
  auto host = fake.Host();
  std::thread::id placedOn, lostOn;
  host.runOnUiThread = [&](const std::function<int32_t()>& f) { return ui.Run(f); };
  host.placeWindow = [&](bool, uint32_t, uint32_t) {
    placedOn = std::this_thread::get_id();
    return true;
  };
  auto device = std::make_shared<D3D9Device>(host);
  ASSERT_TRUE(device->Create(nullptr, 1280, 720, true));
  auto token = device->RegisterRestoreCallback([&] { lostOn = std::this_thread::get_id(); }, nullptr);
  // Called from this thread (a game thread), run on the UI thread.
  std::thread drawThread([&] { EXPECT_TRUE(device->ToggleFullscreen()); });
  drawThread.join();
  EXPECT_EQ(placedOn, ui.Id());
  EXPECT_EQ(lostOn, ui.Id());
  EXPECT_TRUE(device->IsFullscreen());
  token.reset();
  device.reset();
}

}  // namespace
}  // namespace QV4
