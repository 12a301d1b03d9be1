#include "app/FpsControl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

// A pacer on a hand-driven clock. `hookCostMs` advances the clock inside each update,
// the way a slow update hook does.
struct FakePacer {
  explicit FakePacer(std::uint32_t start = 1000, int skipLimit = 10) : now(start) {
    Dal::PacerEnvironment environment{
        [this] { return now; },
        [this] { ++yields; },
        [this] { return tabDown; },
    };
    pacer = std::make_unique<Dal::FpsControl>(environment);
    pacer->SetTargetFps(60);
    pacer->SetPeriod(16, 666666);
    pacer->SetSkipLimit(skipLimit);
    pacer->SetCallback([this] {
      ++updates;
      now += hookCostMs;
    });
  }

  // Frames run by one step at the current time; 0 when the step found none due.
  int StepFrames() {
    const int before = updates;
    const int result = pacer->Step();
    EXPECT_EQ(result == 1, updates == before);
    return updates - before;
  }

  // Steps once a millisecond for `ms` milliseconds; returns the most frames one step ran.
  int RunSteady(int ms) {
    int most = 0;
    for (int i = 0; i < ms; ++i) {
      ++now;
      most = std::max(most, StepFrames());
    }
    return most;
  }

  std::uint32_t now;
  int yields = 0;
  int updates = 0;
  std::uint32_t hookCostMs = 0;
  bool tabDown = false;
  std::unique_ptr<Dal::FpsControl> pacer;
};

TEST(FpsControl, SteadyStateRunsOneFramePerStepAtSixtyPerSecond) {
  struct Case {
    std::uint32_t start;
    int ms;
    int frames;
  };
  // The last start makes the clock wrap around during the run. The fps reading
  // needs two rounds of 60 frames: the step that closes a round counts in the next.
  const std::vector<Case> cases = {{1000, 2000, 120}, {1000, 60000, 3600}, {0xFFFFFE00u, 2000, 120}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    FakePacer p(c.start);
    EXPECT_EQ(p.RunSteady(c.ms), 1);
    EXPECT_EQ(p.updates, c.frames);
    EXPECT_EQ(p.pacer->GetFrameCount(), c.frames);
    EXPECT_EQ(p.pacer->GetSkipFrameCount(), 0);
    EXPECT_EQ(p.pacer->GetFps(), 60);
  }
}

TEST(FpsControl, NotDueYieldsAndRunsNothing) {
  FakePacer p;
  p.now += 15;
  EXPECT_EQ(p.StepFrames(), 0);
  EXPECT_EQ(p.yields, 1);
  p.now += 1;
  EXPECT_EQ(p.StepFrames(), 1);
}

// The first step after time passed with no step at all: a slow start-up, a stall,
// a suspended machine.
TEST(FpsControl, CatchUpAfterAGap) {
  struct Case {
    std::uint32_t gapMs;
    int frames;        // run by the step after the gap
    int skipped;       // frames after the first in that step
    int framesAtOnce;  // run by a second step at the same moment
  };
  const std::vector<Case> cases = {
      {16, 1, 0, 0},
      {100, 6, 5, 0},
      // Eleven frames at most; then the schedule is put 80 ms behind, of which the
      // carried fractions of the eleven periods (7 ms) are already spent.
      {176, 11, 10, 4},
      {1000, 11, 10, 4},
      {47999, 11, 10, 4},
      // From 48 s on the schedule starts afresh with 160 ms to catch up: 10 frames.
      {48000, 10, 9, 0},
      {60000, 10, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gapMs);
    FakePacer p;
    p.now += c.gapMs;
    EXPECT_EQ(p.StepFrames(), c.frames);
    EXPECT_EQ(p.pacer->GetSkipFrameCount(), c.skipped);
    EXPECT_EQ(p.StepFrames(), c.framesAtOnce);
  }
}

TEST(FpsControl, AfterABurstTheScheduleCatchesUpOnlyEightyMilliseconds) {
  FakePacer p;
  p.now += 1000;
  EXPECT_EQ(p.StepFrames(), 11);
  // Without the clamp 49 more frames would be due; the 80 ms left are worked off
  // over the following steps and then the pacer is back to one frame per step.
  int frames = 0;
  for (int i = 0; i < 5; ++i) frames += p.StepFrames();
  EXPECT_EQ(frames, 4);
  p.now += 1;
  EXPECT_LE(p.StepFrames(), 1);
  EXPECT_EQ(p.RunSteady(1000), 1);
}

TEST(FpsControl, SlowHookMakesStepsCatchUpAndLowersMeasuredFps) {
  FakePacer p;
  p.RunSteady(2000);
  ASSERT_EQ(p.pacer->GetFps(), 60);
  // Each update now takes 100 ms: one frame, then the 117 ms since (7 frames),
  // then bursts of eleven, each followed by a step that works off the 80 ms the
  // burst left behind.
  p.hookCostMs = 100;
  std::vector<int> perStep;
  for (int i = 0; i < 6; ++i) {
    p.now += 17;
    perStep.push_back(p.StepFrames());
  }
  EXPECT_EQ(perStep, (std::vector<int>{1, 7, 11, 5, 11, 5}));
  EXPECT_EQ(p.pacer->GetSkipFrameCount(), 6 + 10 + 4 + 10 + 4);
  for (int i = 0; i < 10; ++i) {
    p.now += 17;
    p.StepFrames();
  }
  // Sixteen frames every two steps: 7 or 8 steps per 60 frames.
  EXPECT_GE(p.pacer->GetFps(), 7);
  EXPECT_LE(p.pacer->GetFps(), 8);
}

TEST(FpsControl, FastForwardKeyMovesTimeOnOnlyWhenEnabled) {
  struct Case {
    bool enabled;
    bool tab;
    int minFrames;  // over 100 steps one millisecond apart
    int maxFrames;
  };
  // Each step with TAB held brings 160 ms more due: about ten frames a step.
  const std::vector<Case> cases = {{true, true, 900, 1010}, {false, true, 6, 6}, {true, false, 6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.tab);
    FakePacer p;
    p.pacer->SetFastForwardEnabled(c.enabled);
    p.tabDown = c.tab;
    int most = 0;
    for (int i = 0; i < 100; ++i) {
      ++p.now;
      most = std::max(most, p.StepFrames());
    }
    EXPECT_GE(p.updates, c.minFrames);
    EXPECT_LE(p.updates, c.maxFrames);
    EXPECT_LE(most, 11);
  }
}

TEST(FpsControl, SkipLimitZeroDropsTheBacklog) {
  FakePacer p(1000, 0);
  p.now += 100;
  EXPECT_EQ(p.StepFrames(), 1);
  EXPECT_EQ(p.StepFrames(), 0);
  p.now += 15;
  EXPECT_EQ(p.StepFrames(), 0);
  p.now += 1;
  EXPECT_EQ(p.StepFrames(), 1);
  EXPECT_EQ(p.pacer->GetSkipFrameCount(), 0);
  // Even a minute's gap is one frame, with no resynchronisation burst.
  p.now += 60000;
  EXPECT_EQ(p.StepFrames(), 1);
}

TEST(FpsControl, MillisecondsUntilDueFollowsTheSchedule) {
  FakePacer p;
  EXPECT_EQ(p.pacer->MillisecondsUntilDue(), 16);
  p.now += 10;
  EXPECT_EQ(p.pacer->MillisecondsUntilDue(), 6);
  p.now += 6;
  EXPECT_LE(p.pacer->MillisecondsUntilDue(), 0);
  p.StepFrames();
  EXPECT_EQ(p.pacer->MillisecondsUntilDue(), 16);
}

}  // namespace
