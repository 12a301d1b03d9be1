#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace Dal {

// What a pacer reads from and does to the world outside it. The loop uses the
// system's; tests drive a pacer with a fake clock.
struct PacerEnvironment {
  std::function<std::uint32_t()> now;        // 32-bit millisecond clock, wrapping
  std::function<void()> yield;               // give up the processor once
  std::function<bool()> fastForwardKeyDown;  // the fast-forward key (TAB) is held

  static PacerEnvironment System();
};

// Fixed-rate frame pacer. Each Step runs the callback once when a frame is due, or
// several times in a row to catch up when behind, and keeps the counters the
// scripts see as fps, frame and skipped-frame counts.
//
// Threads: Step and the setters belong to the thread that steps the pacer; the
// counters may be read from any thread.
class FpsControl {
 public:
  using Callback = std::function<void()>;

  explicit FpsControl(PacerEnvironment environment = PacerEnvironment::System());
  virtual ~FpsControl();

  void SetTargetFps(int fps) { targetFps_ = fps; }
  // One period is `milliseconds` plus `millionths` millionths of a millisecond.
  void SetPeriod(int milliseconds, int millionths);
  // The most catch-up frames after the first in one step; 0 drops any backlog.
  void SetSkipLimit(int limit) { skipLimit_ = limit; }
  void SetCallback(Callback callback) { callback_ = std::move(callback); }
  void SetFastForwardEnabled(bool enabled) { fastForward_ = enabled; }

  // 1 when no frame was due (after yielding once), 0 when frames ran.
  int Step();

  // Milliseconds until the next frame is due, at most one period; 0 or less when due now.
  int MillisecondsUntilDue() const;

  int GetFps() const { return measuredFps_.load(std::memory_order_relaxed); }
  int GetFrameCount() const { return static_cast<int>(totalFrames_.load(std::memory_order_relaxed)); }
  int GetSkipFrameCount() const { return static_cast<int>(skippedFrames_.load(std::memory_order_relaxed)); }

 private:
  PacerEnvironment environment_;
  // Times are kept unsigned so that they wrap with the clock instead of overflowing.
  std::uint32_t baseTime_;
  std::uint32_t scheduledTime_ = 0;      // ms after the base time when the next frame is due
  int fraction_ = 0;                     // millionths of a millisecond not yet in scheduledTime_
  std::atomic<bool> fastForward_{true};  // may be switched from another thread
  int skipLimit_ = 10;
  int targetFps_ = 60;
  int framesCounted_ = 0;
  int stepsCounted_ = 0;
  std::atomic<int> measuredFps_{0};
  std::atomic<std::uint32_t> totalFrames_{0};
  std::atomic<std::uint32_t> skippedFrames_{0};
  int periodMs_ = 16;
  int periodFraction_ = 666666;
  Callback callback_;
};

}  // namespace Dal
