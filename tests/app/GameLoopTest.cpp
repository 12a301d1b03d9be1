#include "app/GameLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/host/window/Window.h"

namespace {

using namespace std::chrono_literals;

// A clock that moves 17 ms on every reading, so a frame is always due and the loop
// runs as fast as the machine allows.
Dal::GameLoop::Environment FastEnvironment(unsigned processors) {
  auto clock = std::make_shared<std::atomic<std::uint32_t>>(5000);
  Dal::GameLoop::Environment environment = Dal::GameLoop::Environment::System();
  environment.processors = processors;
  environment.pacer.now = [clock] { return clock->fetch_add(17); };
  environment.pacer.fastForwardKeyDown = [] { return false; };
  environment.stopWait = 5000ms;
  environment.serviceWhileWaiting = nullptr;
  return environment;
}

// Waits until `done` holds, for a time generous enough for a loaded machine
// under the thread sanitizer.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 60000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

struct Record {
  std::atomic<int> updates{0};
  std::atomic<int> draws{0};
  std::atomic<int> inits{0};
  std::atomic<int> exits{0};
  std::mutex mutex;
  std::vector<int> updatesSeenByPrepare;      // guarded by mutex
  std::vector<std::uint64_t> countersInDraw;  // guarded by mutex
  std::thread::id updateThread;
  std::atomic<bool> drawOffUpdateThread{false};
  std::atomic<bool> drawOnUpdateThread{false};
};

void InstallRecordingHooks(Dal::GameLoop& loop, Record& r) {
  loop.SetInitHook([&] {
    EXPECT_EQ(r.updates.load(), 0);
    ++r.inits;
  });
  loop.SetUpdateHook([&] {
    if (r.updates.load() == 0) r.updateThread = std::this_thread::get_id();
    ++r.updates;
  });
  loop.SetPrepareDrawHook([&] {
    std::lock_guard lock(r.mutex);
    r.updatesSeenByPrepare.push_back(r.updates.load());
  });
  loop.SetDrawHook([&] {
    {
      std::lock_guard lock(r.mutex);
      r.countersInDraw.push_back(loop.GetFrameCounter());
    }
    if (std::this_thread::get_id() == r.updateThread) {
      r.drawOnUpdateThread = true;
    } else {
      r.drawOffUpdateThread = true;
    }
    ++r.draws;
  });
  loop.SetExitHook([&] { ++r.exits; });
}

TEST(GameLoop, DrawFollowsUpdatesAndCountsEachFrameOnce) {
  Record r;
  Dal::GameLoop loop(FastEnvironment(2));
  InstallRecordingHooks(loop, r);
  loop.Start();
  EXPECT_EQ(r.inits.load(), 1);
  ASSERT_TRUE(WaitUntil([&] { return r.draws.load() >= 50; }));
  EXPECT_TRUE(loop.Stop());
  EXPECT_EQ(r.exits.load(), 1);
  EXPECT_EQ(loop.GetLiveThreadCount(), 0);

  std::lock_guard lock(r.mutex);
  // Each frame handed to the draw thread carries at least one update it has not seen.
  for (std::size_t i = 1; i < r.updatesSeenByPrepare.size(); ++i) {
    EXPECT_GT(r.updatesSeenByPrepare[i], r.updatesSeenByPrepare[i - 1]) << i;
  }
  EXPECT_GT(r.updatesSeenByPrepare.front(), 0);
  // The counter goes up once when a frame is taken and once when it is drawn: the
  // n-th draw sees 2n + 1. Stop overwrites the counter, which a draw running then may see.
  for (std::size_t i = 0; i < r.countersInDraw.size(); ++i) {
    if (i + 1 == r.countersInDraw.size() && r.countersInDraw[i] == ~std::uint64_t{0}) break;
    EXPECT_EQ(r.countersInDraw[i], 2 * i + 1) << i;
  }
  EXPECT_TRUE(r.drawOffUpdateThread.load());
  EXPECT_FALSE(r.drawOnUpdateThread.load());
  EXPECT_EQ(loop.GetFrameCount(), r.updates.load());
}

TEST(GameLoop, OneProcessorDrawsOnTheUpdateThreadAfterEveryStep) {
  Record r;
  Dal::GameLoop loop(FastEnvironment(1));
  InstallRecordingHooks(loop, r);
  loop.Start();
  ASSERT_TRUE(WaitUntil([&] { return r.draws.load() >= 50; }));
  EXPECT_TRUE(loop.Stop());
  EXPECT_TRUE(r.drawOnUpdateThread.load());
  EXPECT_FALSE(r.drawOffUpdateThread.load());

  std::lock_guard lock(r.mutex);
  for (std::size_t i = 1; i < r.updatesSeenByPrepare.size(); ++i) {
    EXPECT_GT(r.updatesSeenByPrepare[i], r.updatesSeenByPrepare[i - 1]) << i;
  }
  // The update thread counts each drawn frame once.
  for (std::size_t i = 0; i < r.countersInDraw.size(); ++i) {
    if (i + 1 == r.countersInDraw.size() && r.countersInDraw[i] == ~std::uint64_t{0}) break;
    EXPECT_EQ(r.countersInDraw[i], i) << i;
  }
}

TEST(GameLoop, RealClockNeverRunsAheadOfTime) {
  std::atomic<int> updates{0};
  const auto begin = std::chrono::steady_clock::now();
  Dal::GameLoop loop;
  loop.SetUpdateHook([&] { ++updates; });
  loop.Start();
  ASSERT_TRUE(WaitUntil([&] { return updates.load() >= 3; }));
  EXPECT_TRUE(loop.Stop());
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LE(updates.load(), elapsedMs / 16 + 1);
}

// A hook that does not return until the test lets it.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::once_flag once;

  void Block() {
    std::call_once(once, [&] { entered.set_value(); });
    released.wait();
  }
};

TEST(GameLoop, StopLeavesAStuckThreadBehindAndSkipsTheExitHook) {
  enum class Stuck { kUpdate, kPrepareDraw, kDraw };
  for (Stuck stuck : {Stuck::kUpdate, Stuck::kPrepareDraw, Stuck::kDraw}) {
    SCOPED_TRACE(static_cast<int>(stuck));
    Gate gate;
    std::atomic<int> exits{0};
    auto environment = FastEnvironment(2);
    environment.stopWait = 50ms;
    {
      Dal::GameLoop loop(environment);
      auto block = [&] { gate.Block(); };
      if (stuck == Stuck::kUpdate) loop.SetUpdateHook(block);
      if (stuck == Stuck::kPrepareDraw) loop.SetPrepareDrawHook(block);
      if (stuck == Stuck::kDraw) loop.SetDrawHook(block);
      loop.SetExitHook([&] { ++exits; });
      loop.Start();
      gate.entered.get_future().wait();

      EXPECT_FALSE(loop.Stop());
      EXPECT_EQ(exits.load(), 0);
      EXPECT_GE(loop.GetLiveThreadCount(), 1);
      EXPECT_FALSE(loop.IsRunning());
      // Once the hook returns, the left thread ends and the loop can go.
      gate.release.set_value();
    }
    EXPECT_EQ(exits.load(), 0);
  }
}

TEST(GameLoop, StopAnswersASendFromAGameThreadInsteadOfDeadlocking) {
  // This thread is the UI thread: it owns the window the update hook sends to.
  host::Window window;
  std::atomic<int> answered{0};
  ASSERT_TRUE(window.Create({"send", 64, 64, false},
                            [&](host::WindowId, std::uint32_t message, host::WParam, host::LParam) -> host::LResult {
                              if (message == host::wm::kDeviceCommand) ++answered;
                              return 7;
                            }));
  const host::WindowId id = window.Id();

  Dal::GameLoop::Environment environment = FastEnvironment(2);
  environment.serviceWhileWaiting = &host::ProcessSentMessages;
  Dal::GameLoop loop(environment);
  std::atomic<bool> sent{false};
  host::LResult result = 0;
  loop.SetUpdateHook([&] {
    if (sent.exchange(true)) return;
    // The way a device command reaches the UI thread while it sits in Stop.
    while (loop.IsRunning()) std::this_thread::yield();
    host::SendMessage(id, host::wm::kDeviceCommand, 1, 2, &result);
  });
  loop.Start();
  ASSERT_TRUE(WaitUntil([&] { return sent.load(); }));
  EXPECT_TRUE(loop.Stop());
  EXPECT_EQ(answered.load(), 1);
  EXPECT_EQ(result, 7);
}

TEST(GameLoop, DestroyingARunningLoopStopsIt) {
  std::atomic<int> exits{0};
  {
    Dal::GameLoop loop(FastEnvironment(2));
    loop.SetExitHook([&] { ++exits; });
    loop.Start();
  }
  EXPECT_EQ(exits.load(), 1);
}

}  // namespace
