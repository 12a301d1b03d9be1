#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/host/window/MessageBox.h"

struct SDL_Window;
union SDL_Event;

namespace host {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers keep the values the window handlers were written against.
namespace wm {
constexpr std::uint32_t kDestroy = 0x0002;
constexpr std::uint32_t kActivate = 0x0006;
constexpr std::uint32_t kPaint = 0x000F;
constexpr std::uint32_t kClose = 0x0010;
constexpr std::uint32_t kQuit = 0x0012;
constexpr std::uint32_t kEraseBackground = 0x0014;
constexpr std::uint32_t kShowWindow = 0x0018;
constexpr std::uint32_t kNotify = 0x004E;
constexpr std::uint32_t kGetDialogCode = 0x0087;
constexpr std::uint32_t kKeyDown = 0x0100;
constexpr std::uint32_t kKeyUp = 0x0101;
constexpr std::uint32_t kSysKeyDown = 0x0104;
constexpr std::uint32_t kSysKeyUp = 0x0105;
constexpr std::uint32_t kCommand = 0x0111;
constexpr std::uint32_t kSysCommand = 0x0112;
constexpr std::uint32_t kTimer = 0x0113;
// A window's controls ask it for the brush of their background.
constexpr std::uint32_t kCtlColorEdit = 0x0133;
constexpr std::uint32_t kCtlColorDialog = 0x0136;
constexpr std::uint32_t kCtlColorStatic = 0x0138;
constexpr std::uint32_t kMouseMove = 0x0200;
constexpr std::uint32_t kUser = 0x0400;
// Program messages: the graphics device's commands, sent to the UI thread and
// answered there, and the device-lost notice posted by Present.
constexpr std::uint32_t kDeviceCommand = 2024;
constexpr std::uint32_t kDeviceLost = 0x10017;
}  // namespace wm

// WM_SYSCOMMAND codes; the low four bits of the wParam are not part of the code.
constexpr WParam kScCodeMask = 0xFFF0;
constexpr WParam kScMinimize = 0xF020;
constexpr WParam kScScreenSave = 0xF140;
constexpr WParam kScMonitorPower = 0xF170;

// Virtual key codes, as carried by key messages and asked of GetAsyncKeyState.
namespace vk {
constexpr int kBack = 0x08;
constexpr int kTab = 0x09;
constexpr int kReturn = 0x0D;
constexpr int kShift = 0x10;
constexpr int kControl = 0x11;
constexpr int kMenu = 0x12;
constexpr int kEscape = 0x1B;
constexpr int kSpace = 0x20;
constexpr int kSnapshot = 0x2C;
constexpr int kF1 = 0x70;
constexpr int kF4 = 0x73;
constexpr int kF10 = 0x79;
}  // namespace vk

// What a kNotify message's lParam points at: the control that sends it, its
// id and the notification code.
struct NotifyHeader {
  WindowId from = 0;
  std::uintptr_t idFrom = 0;
  std::uint32_t code = 0;
};

struct Message {
  WindowId window = 0;
  std::uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
};

// Low and high signed words of an LPARAM, the packing of mouse positions.
constexpr LParam MakeLParam(int low, int high) {
  return static_cast<LParam>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                             ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16));
}
constexpr int LowWord(LParam value) { return static_cast<std::int16_t>(static_cast<std::uint32_t>(value) & 0xFFFFu); }
constexpr int HighWord(LParam value) {
  return static_cast<std::int16_t>((static_cast<std::uint32_t>(value) >> 16) & 0xFFFFu);
}

// One top-level window over SDL with an OpenGL-capable surface (no SDL renderer and
// no window surface are ever made on it: the graphics device owns its pixels).
//
// Threads: the thread that creates the first window is the UI thread. It alone
// creates and destroys windows, pumps messages and runs window procedures. Other
// threads reach a window only through PostMessage and SendMessage.
class Window {
 public:
  using Procedure = std::function<LResult(WindowId, std::uint32_t, WParam, LParam)>;

  struct CreateParams {
    std::string title;
    int clientWidth = 0;
    int clientHeight = 0;
    bool visible = true;
  };

  Window() = default;
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // False when this object already has a window or SDL cannot make one. With no
  // display SDL picks a video driver with no screen: unless SDL_VIDEODRIVER chose
  // it, that is a failure too (the video system then closes again).
  bool Create(const CreateParams& params, Procedure procedure);
  // Sends kDestroy through the procedure while the window is still valid, then removes it.
  // A window another client destroyed is only forgotten: SDL would wait for it.
  void Destroy();

  bool IsValid() const { return sdlWindow_ != nullptr; }
  WindowId Id() const { return id_; }
  SDL_Window* GetSdlWindow() const { return sdlWindow_; }

  void SetTitle(const std::string& utf8);
  std::string GetTitle() const;
  void SetClientSize(int width, int height);
  void GetClientSize(int& width, int& height) const;
  void SetIcon(const std::uint32_t* argbPixels, int width, int height);
  void Raise();

  // Posts kTimer with wParam `timerId` every `intervalMs`; at most one such message
  // waits in the queue at a time.
  bool SetTimer(WParam timerId, std::uint32_t intervalMs);
  bool KillTimer(WParam timerId);
  bool HasTimer(WParam timerId) const { return timers_.count(timerId) != 0; }

  // Cursor position relative to this window's client area.
  bool GetCursorPosition(int& x, int& y) const;

  // UI thread only.
  static Window* FromId(WindowId id);

  // Replaces the procedure and returns the one it replaces: the way code that did
  // not make a window subclasses it (and later puts the old procedure back).
  Procedure SetProcedure(Procedure procedure);

  // A filter sees each message before the window's procedure, the way a subclassed
  // window procedure does (the graphics device answers its commands this way). One
  // that returns true has answered with `result` and the message goes no further.
  // Filters run newest first. UI thread only.
  using MessageFilter = std::function<bool(std::uint32_t message, WParam, LParam, LResult& result)>;
  int AddMessageFilter(MessageFilter filter);
  void RemoveMessageFilter(int token);

 private:
  friend LResult CallProcedure(Window& window, std::uint32_t message, WParam wParam, LParam lParam);

  SDL_Window* sdlWindow_ = nullptr;
  WindowId id_ = 0;
  Procedure procedure_;
  bool destroying_ = false;
  std::map<WParam, int> timers_;          // timer id -> SDL timer id; UI thread only
  std::map<int, MessageFilter> filters_;  // token -> filter; UI thread only
  int nextFilterToken_ = 1;
};

// SDL's video drivers that show nothing on any screen (offscreen, dummy and
// evdev): headless runs choose them, and SDL falls back to them without a display.
bool IsScreenlessVideoDriver(const char* driver);
// True while `id` names a live window. Any thread.
bool IsWindow(WindowId id);
// The window with this id, for code below the window's owner (the graphics device
// finds its SDL window this way). Null when there is none. UI thread.
inline Window* FindWindow(WindowId id) { return Window::FromId(id); }
// True once the display reported an error that no window going away explains
// (X11 only; such errors never end the process themselves). Every window was
// then asked to close, as a window another client destroys is. Any thread.
bool DisplayFailed();
// True once another client destroyed a window of ours, one being made included
// (X11 only). A start-up step that needs the window and fails after that was
// closed, not refused. Any thread.
bool WindowDestroyedElsewhere();
// Destroys the window as Window::Destroy does. UI thread.
bool DestroyWindow(WindowId id);

// The window that has the keyboard focus, 0 for none. The default processing of an
// activation gives it to the activated window; a destroyed window loses it.
// SetFocus(0) clears it; SetFocus of something that is not a window changes
// nothing. Both return the window that had the focus before (0 on failure).
WindowId SetFocus(WindowId id);
WindowId GetFocus();

// Solid brushes, answered by windows to their controls' background questions.
// A brush is a nonzero id that stays valid until DeleteBrush. Any thread.
using BrushId = std::uintptr_t;
BrushId CreateSolidBrush(std::uint32_t colorRef);
bool DeleteBrush(BrushId brush);
// False for an id that is not (or no longer) a brush.
bool GetBrushColor(BrushId brush, std::uint32_t& colorRef);

// Message pump, UI thread. Sent messages are serviced first, then posted messages,
// then the quit message, then SDL events (each offered to the event observers and
// translated into window messages).
// GetMessage blocks; it returns false when the message taken is kQuit.
bool GetMessage(Message& message);
// Takes at most one waiting message; false when there is none.
bool PeekMessage(Message& message);
LResult DispatchMessage(const Message& message);
// The default processing: a close destroys the window, an activation gives it the focus.
LResult DefWindowProc(WindowId window, std::uint32_t message, WParam wParam, LParam lParam);
void PostQuitMessage(int exitCode);

// Any thread. False when `window` is not a live window.
bool PostMessage(WindowId window, std::uint32_t message, WParam wParam, LParam lParam);
// Any thread: runs the message through the window's procedure on the UI thread and
// waits for it. Called on the UI thread it runs the procedure at once. It fails
// (false, result untouched) when the window is gone, or goes while the message waits:
// a sender never blocks on a window that will not answer.
bool SendMessage(WindowId window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result = nullptr);
// Whether a posted `message` for `window` is waiting in the queue. Any thread.
bool IsMessagePosted(WindowId window, std::uint32_t message);
// Runs every message sent from other threads that waits now. Does nothing off the
// UI thread. Code that makes the UI thread wait on another thread calls this while
// waiting, so that thread's sends cannot deadlock against the wait.
void ProcessSentMessages();

// Cursor visibility (SetCursor(NULL) / the arrow). UI thread.
void ShowCursor(bool visible);

// Whether the key is held, as last reported to the UI thread. Any thread.
bool GetAsyncKeyState(int virtualKey);
// The virtual key code of an SDL key, 0 when it has none.
int VirtualKeyFromSdl(std::int32_t sdlKeycode);

// Every SDL event the pump takes (keyboard, mouse, wheel, focus, joystick and
// controller devices...) is handed to each observer on the UI thread before it is
// translated. Observers may be added and removed from any thread.
using EventObserver = std::function<void(const SDL_Event&)>;
int AddEventObserver(EventObserver observer);
void RemoveEventObserver(int token);

// Starts SDL's event handling early, so SIGINT and SIGTERM already become a quit
// request (and so a close of the main window) during start-up. False when SDL fails.
bool InitEvents();

// Closes SDL's video, timer and event subsystems once every window is gone. UI thread.
// It leaves them open when a window that another client destroyed had to be left
// to SDL (see Window::Destroy).
void ShutdownVideo();

}  // namespace host
