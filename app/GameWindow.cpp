/*
 * Swallows system commands that would start the screen saver or power down the monitor; other
 * messages reach the base window.
 */
#include "app/GameWindow.h"

bool GameWindow::Dispatch(Dal::WindowHandle window, Dal::UINT message, Dal::WPARAM wParam, Dal::LPARAM lParam,
                          Dal::LRESULT& result) {
  if (message == host::wm::kSysCommand && (wParam == host::kScScreenSave || wParam == host::kScMonitorPower)) {
    // Handled here, so the base window never acts on it.
    result = 1;
    return true;
  }
  return Dal::Window::Dispatch(window, message, wParam, lParam, result);
}
