/*
 * Moves while shown restart the countdown; while hidden, small moves keep the cursor hidden and
 * larger ones show it and start the tick timer, whose run-out saves the position and hides the
 * cursor.
 */
#include "app/CursorAutoHide.h"

#include <cstdlib>

namespace app {

void CursorAutoHide::OnMouseMove(int x, int y) {
  if (countdown_ > 0) {
    countdown_ = kTicksVisible;
    return;
  }
  if (std::abs(savedX_ - x) < kMoveThreshold && std::abs(savedY_ - y) < kMoveThreshold) {
    ops_.showCursor(false);
    return;
  }
  ops_.startTimer();
  ops_.showCursor(true);
  countdown_ = kTicksVisible;
}

void CursorAutoHide::OnTimer(host::WParam timerId) {
  if (timerId != kTimerId) return;
  // Ten 100 ms ticks from kTicksVisible give about one second before the hide.
  if (--countdown_ > 0) return;
  int x = 0;
  int y = 0;
  if (ops_.cursorPosition(x, y)) {
    savedX_ = x;
    savedY_ = y;
  }
  ops_.stopTimer();
  ops_.showCursor(false);
}

}  // namespace app
