#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/host/window/Window.h"

namespace Dal {

using WindowHandle = host::WindowId;
using WPARAM = host::WParam;
using LPARAM = host::LParam;
using LRESULT = host::LResult;
using UINT = std::uint32_t;
using COLORREF = std::uint32_t;

// A window that routes each message to the handlers registered for it, in the
// order they were added, and pumps messages in three modes.
//
// Threads: created, pumped and destroyed on the UI thread only; the registry and
// the handler lists are touched by that thread alone. Other threads reach the
// window with host::PostMessage / host::SendMessage.
class Window {
 public:
  using Handler = std::function<bool(WPARAM, LPARAM)>;

  // Style bits understood by Create.
  static constexpr std::uint32_t kStyleVisible = 0x10000000;
  static constexpr LRESULT kDialogCodeAnswer = 132;
  static constexpr UINT kGetDialogCode = 0x0087;

  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window with a client area of width x height. Returns 0 when this
  // object already has a window or none can be made. The class name only names
  // the kind of window; there is no class registration to share.
  WindowHandle Create(const char* className, int width, int height, std::uint32_t style);

  // Appends a handler for `message`; handlers of one message run in the order added.
  void AddHandler(UINT message, Handler handler);

  // The background is painted by the graphics device; the colour is only kept.
  bool SetBackgroundColor(COLORREF color);
  COLORREF GetBackgroundColor() const { return background_; }

  WindowHandle GetValidHandle() const;
  WindowHandle GetHandle() const { return handle_; }
  host::Window& Host() { return host_; }

  // Runs the handlers of `message`; true when any of them handled it.
  virtual bool Dispatch(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Message pump: mode 0 waits for one message; bit 0 takes at most one waiting
  // message; otherwise bit 1 takes every waiting message. False when the window is
  // gone or the message taken in mode 0 or 1 was the quit message.
  virtual bool Run(int mode);

  // The procedure every window of this class runs for its messages.
  static LRESULT WindowProc(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam);

  // HWND -> object for every window created; a destroyed window's entry maps to null.
  static std::map<WindowHandle, Window*>& GetRegistry();

 private:
  host::Window host_;
  WindowHandle handle_ = 0;
  COLORREF background_ = 0;
  std::multimap<UINT, Handler> handlers_;
};

}  // namespace Dal
