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
using HBRUSH = host::BrushId;
using NMHDR = host::NotifyHeader;

// A window that routes each message to the handlers registered for it, in the
// order they were added, and pumps messages in three modes. It either makes its
// window (Create) or takes over one made elsewhere (Attach), passing the messages
// it does not handle on to that window's own procedure.
//
// Threads: created, pumped and destroyed on the UI thread only; the registry and
// the handler lists are touched by that thread alone. Other threads reach the
// window with host::PostMessage / host::SendMessage.
class Window {
 public:
  using Handler = std::function<bool(WPARAM, LPARAM)>;
  using NotifyHandler = std::function<bool(NMHDR*)>;

  // Style bits understood by Create.
  static constexpr std::uint32_t kStyleVisible = 0x10000000;
  static constexpr LRESULT kDialogCodeAnswer = 132;
  static constexpr UINT kGetDialogCode = host::wm::kGetDialogCode;

  Window();
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window with a client area of width x height. Returns 0 when this
  // object already has a window or none can be made. The class name only names
  // the kind of window; there is no class registration to share.
  WindowHandle Create(const char* className, int width, int height, std::uint32_t style);

  // Takes over an existing window: its messages come to this object first, and
  // those no handler takes go on to the procedure it had. False when `window` is
  // not a window or this object already has one.
  bool Attach(WindowHandle window);
  // Gives an attached window its own procedure back and forgets it. False when
  // nothing is attached.
  bool Detach();

  // Appends a handler for `message`; handlers of one message run in the order added.
  void AddHandler(UINT message, Handler handler);
  // Appends a handler for command messages whose whole wParam is `key`; when no
  // handler has the whole wParam as its key, those keyed by its low word run.
  void AddCommandHandler(WPARAM key, Handler handler);
  // The handler of notification `code` from control `idFrom` (one per pair; a
  // later one replaces it). A notification it handles answers the notify result.
  void SetNotifyHandler(std::uintptr_t idFrom, std::uint32_t code, NotifyHandler handler);
  // The answer to the notification being handled; 0 unless its handler sets it.
  void SetNotifyResult(LRESULT result) { notifyResult_ = result; }

  // Makes the brush with which the window answers its controls' background
  // questions. The background itself is painted by the graphics device.
  bool SetBackgroundColor(COLORREF color);
  COLORREF GetBackgroundColor() const { return background_; }
  HBRUSH GetBackgroundBrush() const { return brush_; }

  WindowHandle GetValidHandle() const;
  WindowHandle GetHandle() const { return handle_; }
  // The window this object made (not one it attached to).
  host::Window& Host() { return host_; }

  // Runs the handlers of `message`; true when any of them handled it.
  virtual bool Dispatch(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  // Message pump: mode 0 waits for one message; bit 0 takes at most one waiting
  // message; otherwise bit 1 takes every waiting message. False when the window is
  // gone or the message taken in mode 0 or 1 was the quit message.
  virtual bool Run(int mode);

  // The procedure of every window this class makes or attaches to.
  static LRESULT WindowProc(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam);

  // HWND -> object for every window created; a destroyed window's entry maps to null.
  static std::map<WindowHandle, Window*>& GetRegistry();

 private:
  bool DispatchCommand(WPARAM wParam, LPARAM lParam);
  bool DispatchNotify(LPARAM lParam);

  host::Window host_;
  WindowHandle handle_ = 0;
  COLORREF background_ = 0;
  HBRUSH brush_ = 0;
  LRESULT notifyResult_ = 0;
  // The procedure an attached window had; `attached_` because it may be empty.
  host::Window::Procedure previous_;
  bool attached_ = false;
  std::multimap<UINT, Handler> handlers_;
  std::multimap<WPARAM, Handler> commandHandlers_;
  std::map<std::uintptr_t, std::map<std::uint32_t, NotifyHandler>> notifyHandlers_;
};

}  // namespace Dal
