#pragma once

#include <functional>

#include "platform/host/window/Window.h"

namespace app {

// The mouse cursor hides about a second after the last movement, and a hidden cursor
// comes back only once it has moved at least ten pixels along some axis from where
// it was hidden. Driven by the main window's mouse-move and timer messages.
class CursorAutoHide {
 public:
  static constexpr host::WParam kTimerId = 1;
  static constexpr unsigned kTickMs = 100;
  static constexpr int kTicksVisible = 10;
  static constexpr int kMoveThreshold = 10;

  struct Operations {
    std::function<void(bool visible)> showCursor;
    std::function<void()> startTimer;  // kTimerId every kTickMs
    std::function<void()> stopTimer;
    std::function<bool(int& x, int& y)> cursorPosition;  // client coordinates
  };

  explicit CursorAutoHide(Operations operations) : ops_(std::move(operations)) {}

  void OnMouseMove(int x, int y);
  void OnTimer(host::WParam timerId);

  int Countdown() const { return countdown_; }

 private:
  Operations ops_;
  int countdown_ = 0;  // > 0 while the cursor is shown
  // Far outside the client area, so the first movement over the window always counts.
  int savedX_ = -90;
  int savedY_ = -90;
};

}  // namespace app
