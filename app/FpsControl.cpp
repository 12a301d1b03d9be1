#include "app/FpsControl.h"

#include <algorithm>
#include <thread>

#include "platform/host/window/Clock.h"
#include "platform/host/window/Window.h"

namespace Dal {
namespace {

constexpr int kMillionths = 1000000;

}  // namespace

PacerEnvironment PacerEnvironment::System() {
  return PacerEnvironment{
      &host::Milliseconds,
      [] { std::this_thread::yield(); },
      [] { return host::GetAsyncKeyState(host::vk::kTab); },
  };
}

FpsControl::FpsControl(PacerEnvironment environment)
    : environment_(std::move(environment)), baseTime_(environment_.now()) {}

FpsControl::~FpsControl() = default;

void FpsControl::SetPeriod(int milliseconds, int millionths) {
  periodMs_ = milliseconds;
  periodFraction_ = millionths;
}

int FpsControl::Step() {
  if (fastForward_ && environment_.fastForwardKeyDown()) {
    baseTime_ -= static_cast<std::uint32_t>(periodMs_ * skipLimit_);
  }

  scheduledTime_ += static_cast<std::uint32_t>(fraction_ / kMillionths);
  fraction_ %= kMillionths;

  std::uint32_t now = environment_.now();
  std::int64_t t = static_cast<std::int32_t>(now - baseTime_ - scheduledTime_);
  if (t < periodMs_) {
    environment_.yield();
    return 1;
  }

  // Hopelessly behind (a suspended machine, a debugger stop): start the schedule
  // afresh rather than replaying minutes of frames.
  if (skipLimit_ > 0 && t >= static_cast<std::int64_t>(skipLimit_) * targetFps_ * periodMs_ * 5) {
    scheduledTime_ = 0;
    baseTime_ = environment_.now();
    fraction_ = 0;
    t = static_cast<std::int64_t>(skipLimit_) * periodMs_;
  }

  for (int i = 0;;) {
    if (callback_) callback_();
    if (++framesCounted_ >= targetFps_) {
      measuredFps_.store(stepsCounted_, std::memory_order_relaxed);
      framesCounted_ = 0;
      stepsCounted_ = 0;
    }
    totalFrames_.fetch_add(1, std::memory_order_relaxed);
    if (i > 0) skippedFrames_.fetch_add(1, std::memory_order_relaxed);
    fraction_ += periodFraction_;
    scheduledTime_ += static_cast<std::uint32_t>(periodMs_);
    t -= periodMs_;
    ++i;

    if (i > skipLimit_) {
      // The burst is over; the schedule is put a little behind the present (or right
      // at it for a pacer that only measures), so later steps catch up at most that much.
      now = environment_.now();
      if (skipLimit_ == 0) {
        scheduledTime_ = now - baseTime_;
      } else {
        scheduledTime_ = now - static_cast<std::uint32_t>((skipLimit_ * periodMs_) / 2) - baseTime_;
      }
      break;
    }
    if (t < periodMs_) break;
  }
  ++stepsCounted_;
  return 0;
}

int FpsControl::MillisecondsUntilDue() const {
  const std::uint32_t due = scheduledTime_ + static_cast<std::uint32_t>(fraction_ / kMillionths);
  const std::int64_t t = static_cast<std::int32_t>(environment_.now() - baseTime_ - due);
  return static_cast<int>(std::clamp<std::int64_t>(periodMs_ - t, -1, periodMs_));
}

}  // namespace Dal
