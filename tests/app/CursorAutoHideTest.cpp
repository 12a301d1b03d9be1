/*
 * Tests a cursor hider through fake operations. Recorder logs each callback as one character: "S"
 * for show, "H" for hide, "+" for timer start and "-" for timer stop. It feeds moves while keeping
 * the reported position in step, and fires ticks carrying a timer id. The tests compare this log
 * and the countdown against the expected sequence.
 */
#include "app/CursorAutoHide.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Replays moves ('m' x y) and ticks ('t' id) and records what the cursor did.
struct Recorder {
  // cursorPosition reports the point of the last Move and always returns true.
  Recorder() {
    app::CursorAutoHide::Operations ops;
    ops.showCursor = [this](bool visible) { log += visible ? "S" : "H"; };
    ops.startTimer = [this] {
      log += "+";
      timerRunning = true;
    };
    ops.stopTimer = [this] {
      log += "-";
      timerRunning = false;
    };
    ops.cursorPosition = [this](int& x, int& y) {
      x = cursorX;
      y = cursorY;
      return true;
    };
    cursor = std::make_unique<app::CursorAutoHide>(std::move(ops));
  }

  // The position is stored before OnMouseMove, so a cursorPosition call made during the move
  // reports the new point.
  void Move(int x, int y) {
    cursorX = x;
    cursorY = y;
    cursor->OnMouseMove(x, y);
  }
  // Id 1 is the timer that counts down. OtherTimersAreIgnored shows that id 2 changes nothing.
  void Ticks(int n, host::WParam id = 1) {
    for (int i = 0; i < n; ++i) cursor->OnTimer(id);
  }

  std::string log;
  bool timerRunning = false;
  int cursorX = 0;
  int cursorY = 0;
  std::unique_ptr<app::CursorAutoHide> cursor;
};

TEST(CursorAutoHide, FirstMoveOverTheWindowShowsTheCursor) {
  Recorder r;
  r.Move(0, 0);
  EXPECT_EQ(r.log, "+S");
  EXPECT_EQ(r.cursor->Countdown(), 10);
}

TEST(CursorAutoHide, HidesAfterTenQuietTicksAndEachMoveRestartsTheCount) {
  Recorder r;
  r.Move(100, 100);
  r.Ticks(9);
  EXPECT_EQ(r.log, "+S");
  r.Move(300, 300);  // while shown, a move only restarts the countdown
  r.Ticks(9);
  EXPECT_EQ(r.log, "+S");
  r.Ticks(1);
  EXPECT_EQ(r.log, "+S-H");
  EXPECT_FALSE(r.timerRunning);
}

TEST(CursorAutoHide, AHiddenCursorReturnsOnlyAfterTenPixels) {
  struct Case {
    int dx;
    int dy;
    bool shows;
  };
  // From (200, 200), a move to (209, 209) stays hidden and logs "H" again, while (210, 200)
  // restarts the timer and shows the cursor. Ten pixels along a single axis is enough.
  const std::vector<Case> cases = {{9, 9, false}, {-9, 9, false}, {0, 0, false},
                                   {10, 0, true}, {0, -10, true}, {-10, 3, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    Recorder r;
    r.Move(200, 200);
    r.Ticks(10);  // hidden at (200, 200)
    r.log.clear();
    r.Move(200 + c.dx, 200 + c.dy);
    EXPECT_EQ(r.log, c.shows ? "+S" : "H");
  }
}

TEST(CursorAutoHide, OtherTimersAreIgnored) {
  Recorder r;
  r.Move(5, 5);
  r.Ticks(20, 2);
  EXPECT_EQ(r.log, "+S");
  EXPECT_EQ(r.cursor->Countdown(), 10);
}

}  // namespace
