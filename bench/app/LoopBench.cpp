// The game loop's own cost per frame with empty hooks, and how closely a real run
// keeps to the 60 Hz schedule.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/FpsControl.h"
#include "app/GameLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// One pacer step that runs a frame: the bookkeeping the update thread does per update.
void BM_PacerStep(benchmark::State& state) {
  std::uint32_t now = 0;
  Dal::FpsControl pacer(Dal::PacerEnvironment{[&] { return now; }, [] {}, [] { return false; }});
  pacer.SetCallback([] {});
  for (auto _ : state) {
    now += 17;
    benchmark::DoNotOptimize(pacer.Step());
  }
}
BENCHMARK(BM_PacerStep);

// Update, hand-over and draw of one frame with every hook empty and a frame always
// due: what the loop itself costs on top of the game's work.
void BM_LoopFrameWithEmptyHooks(benchmark::State& state) {
  auto clock = std::make_shared<std::atomic<std::uint32_t>>(0);
  Dal::GameLoop::Environment environment = Dal::GameLoop::Environment::System();
  environment.processors = static_cast<unsigned>(state.range(0));
  environment.pacer.now = [clock] { return clock->fetch_add(17); };
  environment.serviceWhileWaiting = nullptr;

  std::mutex mutex;
  std::condition_variable drawn;
  std::uint64_t draws = 0;
  Dal::GameLoop loop(environment);
  loop.SetDrawHook([&] {
    std::lock_guard lock(mutex);
    ++draws;
    drawn.notify_one();
  });
  loop.Start();
  std::uint64_t seen = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    drawn.wait(lock, [&] { return draws > seen; });
    seen = draws;
  }
  loop.Stop();
  state.counters["updates_per_draw"] = static_cast<double>(loop.GetFrameCount()) / static_cast<double>(draws);
}
BENCHMARK(BM_LoopFrameWithEmptyHooks)->Arg(2)->Arg(1)->UseRealTime();

// 600 updates on the real clock: the error of each update against the ideal schedule
// (first measured update + n x 16.666 ms), in milliseconds. The first second is left
// out: the loop starts by catching up the time since it was made.
void BM_PacingError600Frames(benchmark::State& state) {
  constexpr std::size_t kWarmUp = 60;
  constexpr std::size_t kMeasured = 600;
  for (auto _ : state) {
    std::vector<Clock::time_point> times;
    times.reserve(kWarmUp + kMeasured);
    std::mutex mutex;
    std::condition_variable done;
    Dal::GameLoop loop;
    loop.SetUpdateHook([&] {
      std::lock_guard lock(mutex);
      times.push_back(Clock::now());
      if (times.size() == kWarmUp + kMeasured) done.notify_one();
    });
    loop.Start();
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return times.size() >= kWarmUp + kMeasured; });
    }
    loop.Stop();

    const Clock::time_point first = times[kWarmUp];
    double sum = 0;
    double worst = 0;
    for (std::size_t i = 0; i < kMeasured; ++i) {
      const double ideal = static_cast<double>(i) * 1000.0 / 60.0;
      const double actual = std::chrono::duration<double, std::milli>(times[kWarmUp + i] - first).count();
      const double error = std::abs(actual - ideal);
      sum += error;
      worst = std::max(worst, error);
    }
    state.counters["mean_error_ms"] = sum / kMeasured;
    state.counters["max_error_ms"] = worst;
  }
}
BENCHMARK(BM_PacingError600Frames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
