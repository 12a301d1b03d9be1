#pragma once

#include "app/Window.h"

// The program's main window: keeps the screen saver and monitor power-down away
// while it has the focus.
class GameWindow : public Dal::Window {
 public:
  bool Dispatch(Dal::WindowHandle window, Dal::UINT message, Dal::WPARAM wParam, Dal::LPARAM lParam,
                Dal::LRESULT& result) override;
};
