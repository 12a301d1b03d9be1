#include "app/GameLoop.h"

#include <algorithm>

#include "platform/host/window/Process.h"
#include "platform/host/window/Window.h"

namespace Dal {
namespace {

constexpr std::uint64_t kNoFrame = ~std::uint64_t{0};
constexpr int kTargetFps = 60;
constexpr int kPeriodMs = 16;
constexpr int kPeriodMillionths = 666666;
constexpr int kUpdateSkipLimit = 10;
// Stop's wait is cut into slices so the UI thread can answer messages sent by a
// game thread that is itself waiting on the UI thread.
constexpr auto kStopWaitSlice = std::chrono::milliseconds(5);

}  // namespace

GameLoop::Environment GameLoop::Environment::System() {
  return Environment{
      host::Process::ProcessorCount(),
      PacerEnvironment::System(),
      [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
      std::chrono::milliseconds(5000),
      &host::ProcessSentMessages,
  };
}

void GameLoop::FrameEvent::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  changed_.notify_all();
}

void GameLoop::FrameEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

void GameLoop::FrameEvent::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return set_; });
}

GameLoop::GameLoop() : GameLoop(Environment::System()) {}

GameLoop::GameLoop(Environment environment)
    : environment_(std::move(environment)), updatePacer_(environment_.pacer), drawPacer_(environment_.pacer) {}

GameLoop::~GameLoop() {
  if (running_.load()) Stop();
  // Threads left behind by Stop are joined here, so no thread outlives the loop it
  // reads. The entry never gets here in that case: it ends the process instead.
  if (updateThread_.thread.joinable()) updateThread_.thread.join();
  if (drawThread_.thread.joinable()) drawThread_.thread.join();
}

void GameLoop::SetFastForwardEnabled(bool enabled) {
  updatePacer_.SetFastForwardEnabled(enabled);
  drawPacer_.SetFastForwardEnabled(enabled);
}

int GameLoop::Start() {
  if (started_) return 0;
  started_ = true;
  if (init_) init_();

  // The base times stay those taken at construction: time spent in the init hook is
  // caught up by the first steps.
  updatePacer_.SetTargetFps(kTargetFps);
  updatePacer_.SetPeriod(kPeriodMs, kPeriodMillionths);
  updatePacer_.SetSkipLimit(kUpdateSkipLimit);
  updatePacer_.SetCallback(update_);
  drawPacer_.SetTargetFps(kTargetFps);
  drawPacer_.SetPeriod(kPeriodMs, kPeriodMillionths);
  drawPacer_.SetSkipLimit(0);
  drawPacer_.SetCallback(nullptr);

  running_ = true;
  // Named so a debugger, top -H or a sanitizer report shows which is which.
  updateThread_.thread = std::thread([this] {
    host::Process::SetCurrentThreadName("qv-update");
    RunWorker(updateThread_, &GameLoop::UpdateThreadMain);
  });
  drawThread_.thread = std::thread([this] {
    host::Process::SetCurrentThreadName("qv-draw");
    RunWorker(drawThread_, &GameLoop::DrawThreadMain);
  });
  return 0;
}

void GameLoop::RunWorker(Worker& worker, void (GameLoop::*body)()) {
  liveThreads_.fetch_add(1);
  if (environment_.processors > 1) host::Process::RaiseCurrentThreadPriority();
  (this->*body)();
  liveThreads_.fetch_sub(1);
  std::lock_guard lock(worker.mutex);
  worker.finished = true;
  worker.finishedChanged.notify_all();
}

bool GameLoop::StepUpdatePacer() {
  for (;;) {
    if (updatePacer_.Step() == 0) return true;
    if (!running_.load()) return false;
    // Rather than yielding in a tight loop for up to a whole period (a core burnt
    // for nothing), sleep until about a millisecond before the frame is due and
    // spin only for the rest: updates still start within a millisecond of their time.
    const int wait = updatePacer_.MillisecondsUntilDue();
    if (wait > 1) environment_.sleepMs(wait - 1);
  }
}

void GameLoop::UpdateThreadMain() {
  std::uint64_t expected = kNoFrame;
  while (running_.load()) {
    {
      std::lock_guard lock(loopLock_);
      if (!running_.load()) return;
      if (!StepUpdatePacer()) return;
    }

    const std::uint64_t value = frameCounter_.load();
    // The draw thread is still drawing the frame handed over last: keep updating.
    if (value == expected) continue;

    if (environment_.processors <= 1) {
      if (prepareDraw_) prepareDraw_();
      if (draw_) draw_();
      frameCounter_.fetch_add(1);
      continue;
    }

    frameEvent_.Set();
    while (frameCounter_.load() == value && running_.load()) environment_.pacer.yield();
    if (!running_.load()) return;
    // The next frame goes over only after the draw thread's second count: its draw is done.
    expected = value + 1;
  }
}

void GameLoop::DrawThreadMain() {
  while (running_.load()) {
    frameEvent_.Wait();
    frameEvent_.Reset();
    if (!running_.load()) return;
    {
      std::lock_guard lock(loopLock_);
      if (!running_.load()) return;
      frameCounter_.fetch_add(1);
      // The one place where both threads' data may change hands.
      if (prepareDraw_) prepareDraw_();
    }
    if (draw_) draw_();
    drawPacer_.Step();
    frameCounter_.fetch_add(1);
  }
}

bool GameLoop::WaitForWorker(Worker& worker, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    {
      std::unique_lock lock(worker.mutex);
      const auto sliceEnd = std::min(deadline, std::chrono::steady_clock::now() + kStopWaitSlice);
      if (worker.finishedChanged.wait_until(lock, sliceEnd, [&] { return worker.finished; })) return true;
    }
    if (environment_.serviceWhileWaiting) environment_.serviceWhileWaiting();
    if (std::chrono::steady_clock::now() >= deadline) {
      std::lock_guard lock(worker.mutex);
      return worker.finished;
    }
  }
}

bool GameLoop::Stop() {
  if (!running_.load()) return !leftBehind_;
  running_ = false;
  frameCounter_ = kNoFrame;
  frameEvent_.Set();

  const bool updateEnded = WaitForWorker(updateThread_, std::chrono::steady_clock::now() + environment_.stopWait);
  const bool drawEnded = WaitForWorker(drawThread_, std::chrono::steady_clock::now() + environment_.stopWait);
  if (updateEnded) updateThread_.thread.join();
  if (drawEnded) drawThread_.thread.join();
  if (!updateEnded || !drawEnded) {
    leftBehind_ = true;
    return false;
  }
  if (exit_) exit_();
  return true;
}

}  // namespace Dal
