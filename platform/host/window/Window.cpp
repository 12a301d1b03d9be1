#include "platform/host/window/Window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/window/DisplayErrors.h"

namespace host {
namespace {

constexpr int kWakeCheckMs = 50;

// Timer callbacks carry the window and timer ids packed in their pointer argument.
static_assert(sizeof(std::uintptr_t) >= 8, "timer ids are packed into a 64-bit pointer");

struct SendRecord {
  Message message;
  LResult result = 0;
  bool delivered = false;
  bool done = false;
  std::mutex mutex;
  std::condition_variable doneChanged;

  void Complete(bool wasDelivered, LResult value) {
    std::lock_guard lock(mutex);
    delivered = wasDelivered;
    result = value;
    done = true;
    doneChanged.notify_all();
  }
};

using ObserverList = std::vector<std::pair<int, EventObserver>>;

// The process-wide message queue. Never destroyed: timer and game threads may still
// post while the process ends.
struct Queue {
  std::mutex mutex;  // guards everything below except the atomics
  std::unordered_map<WindowId, Window*> windows;
  std::deque<Message> posted;
  std::deque<std::shared_ptr<SendRecord>> sent;
  bool quitPosted = false;
  int quitCode = 0;
  std::thread::id uiThread;
  WindowId focus = 0;
  std::unordered_map<BrushId, std::uint32_t> brushes;  // id -> COLORREF
  BrushId nextBrush = 1;
  std::shared_ptr<const ObserverList> observers = std::make_shared<ObserverList>();
  int nextObserverToken = 1;

  // One SDL event type wakes a pump blocked in SDL_WaitEvent; wakePending keeps at
  // most one such event in SDL's queue.
  std::atomic<Uint32> wakeEventType{0};
  std::atomic<bool> wakePending{false};
  std::array<std::atomic<bool>, 256> keyDown{};
  bool glDriverPinned = false;    // UI thread only
  bool abandonedWindows = false;  // SDL still lists a window that is gone; UI thread only
};

Queue& TheQueue() {
  static Queue* queue = new Queue;
  return *queue;
}

bool IsUiThread() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.uiThread == std::this_thread::get_id();
}

void Wake() {
  Queue& q = TheQueue();
  const Uint32 type = q.wakeEventType.load();
  if (type == 0 || type == static_cast<Uint32>(-1)) return;
  if (q.wakePending.exchange(true)) return;
  SDL_Event event{};
  event.type = type;
  if (SDL_PushEvent(&event) <= 0) q.wakePending = false;
}

void ApplyDisplayReports();

// Takes the next queued message after servicing sent ones.
bool TakeQueued(Message& out) {
  ApplyDisplayReports();
  ProcessSentMessages();
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (!q.posted.empty()) {
    out = q.posted.front();
    q.posted.pop_front();
    return true;
  }
  if (q.quitPosted) {
    q.quitPosted = false;
    out = Message{0, wm::kQuit, static_cast<WParam>(q.quitCode), 0};
    return true;
  }
  return false;
}

void PostToAllWindows(std::uint32_t message) {
  Queue& q = TheQueue();
  std::vector<WindowId> ids;
  {
    std::lock_guard lock(q.mutex);
    for (const auto& entry : q.windows) ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());
  for (WindowId id : ids) PostMessage(id, message, 0, 0);
}

// A window another client destroyed, or an error of the display, asks for a close
// the way the close box does: the owner's close path then ends the run in order.
void ApplyDisplayReports() {
  const display::Reports reports = display::TakeReports();
  for (WindowId id : reports.windowsGone) PostMessage(id, wm::kClose, 0, 0);
  if (reports.failure) PostToAllWindows(wm::kClose);
}

// One of our windows, null when there is none. UI thread.
SDL_Window* AnySdlWindow() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.windows.empty() ? nullptr : q.windows.begin()->second->GetSdlWindow();
}

WindowId KeyboardWindow(Uint32 windowId) {
  if (windowId != 0 && IsWindow(windowId)) return windowId;
  // Headless drivers report key events with no window; they belong to the main one.
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  WindowId first = 0;
  for (const auto& entry : q.windows) {
    if (first == 0 || entry.first < first) first = entry.first;
  }
  return first;
}

// Turns one SDL event into at most one message for the caller; further messages are queued.
bool Translate(const SDL_Event& event, Message& out) {
  Queue& q = TheQueue();
  switch (event.type) {
    case SDL_QUIT:
      // A broken Wayland connection comes as a quit as well.
      display::EndIfConnectionLost(AnySdlWindow());
      // SIGINT, SIGTERM and the desktop's quit request close the way the close box does.
      PostToAllWindows(wm::kClose);
      return false;
    case SDL_WINDOWEVENT: {
      const WindowId id = event.window.windowID;
      if (!IsWindow(id)) return false;
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          out = Message{id, wm::kClose, 0, 0};
          return true;
        case SDL_WINDOWEVENT_EXPOSED:
          PostMessage(id, wm::kEraseBackground, 0, 0);
          PostMessage(id, wm::kPaint, 0, 0);
          return false;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          out = Message{id, wm::kActivate, 1, 0};
          return true;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          out = Message{id, wm::kActivate, 0, 0};
          return true;
        case SDL_WINDOWEVENT_SHOWN:
          out = Message{id, wm::kShowWindow, 1, 0};
          return true;
        case SDL_WINDOWEVENT_HIDDEN:
          out = Message{id, wm::kShowWindow, 0, 0};
          return true;
        case SDL_WINDOWEVENT_MINIMIZED:
          out = Message{id, wm::kSysCommand, kScMinimize, 0};
          return true;
        default:
          return false;
      }
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = event.type == SDL_KEYDOWN;
      const int key = VirtualKeyFromSdl(event.key.keysym.sym);
      if (key != 0) q.keyDown[static_cast<std::size_t>(key)].store(down);
      const WindowId id = KeyboardWindow(event.key.windowID);
      if (id == 0 || key == 0) return false;
      // Alt chords, F10 and Alt itself are system keys, as the desktop this was written for reports them.
      const bool system = (event.key.keysym.mod & KMOD_ALT) != 0 || key == vk::kF10 || key == vk::kMenu;
      std::uint32_t message;
      if (down) {
        message = system ? wm::kSysKeyDown : wm::kKeyDown;
      } else {
        message = system ? wm::kSysKeyUp : wm::kKeyUp;
      }
      const LParam flags = (down && event.key.repeat != 0) ? (LParam{1} << 30) : 0;
      out = Message{id, message, static_cast<WParam>(key), flags};
      return true;
    }
    case SDL_MOUSEMOTION: {
      const WindowId id = event.motion.windowID;
      if (!IsWindow(id)) return false;
      out = Message{id, wm::kMouseMove, 0, MakeLParam(event.motion.x, event.motion.y)};
      return true;
    }
    default:
      return false;
  }
}

bool HandleEvent(const SDL_Event& event, Message& out) {
  Queue& q = TheQueue();
  if (event.type == q.wakeEventType.load()) {
    q.wakePending = false;
    return false;
  }
  display::NoteEvent(event);
  std::shared_ptr<const ObserverList> observers;
  {
    std::lock_guard lock(q.mutex);
    observers = q.observers;
  }
  for (const auto& entry : *observers) entry.second(event);
  return Translate(event, out);
}

Uint32 TimerCallback(Uint32 interval, void* param) {
  const auto packed = reinterpret_cast<std::uintptr_t>(param);
  const auto window = static_cast<WindowId>(packed & 0xFFFFFFFFu);
  const auto timerId = static_cast<WParam>(packed >> 32);
  // A stalled UI thread must not find a pile of ticks: one waiting tick is enough.
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    for (const Message& m : q.posted) {
      if (m.window == window && m.message == wm::kTimer && m.wParam == timerId) return interval;
    }
  }
  PostMessage(window, wm::kTimer, timerId, 0);
  return interval;
}

void RemovePosted(WindowId window, std::uint32_t message, WParam wParam, bool anyMessage) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                [&](const Message& m) {
                                  return m.window == window &&
                                         (anyMessage || (m.message == message && m.wParam == wParam));
                                }),
                 q.posted.end());
}

// With no display SDL falls back to a video driver that has no screen, and a
// window made there is seen by nobody: unless the user asked for such a driver
// (headless runs and the tests do), that is no window at all.
bool HasScreenOrWasChosen() {
  const char* chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (chosen != nullptr && *chosen != '\0') return true;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && !IsScreenlessVideoDriver(driver);
}

}  // namespace

bool IsScreenlessVideoDriver(const char* driver) {
  for (const char* screenless : {"offscreen", "dummy", "evdev"}) {
    if (std::strcmp(driver, screenless) == 0) return true;
  }
  return false;
}

LResult CallProcedure(Window& window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (!window.filters_.empty()) {
    // A copy: a filter may add or remove filters while it runs.
    const auto filters = window.filters_;
    for (auto it = filters.rbegin(); it != filters.rend(); ++it) {
      LResult result = 0;
      if (it->second(message, wParam, lParam, result)) return result;
    }
  }
  if (!window.procedure_) return DefWindowProc(window.id_, message, wParam, lParam);
  // A copy: the procedure may replace itself or destroy the window while it runs.
  Window::Procedure procedure = window.procedure_;
  return procedure(window.id_, message, wParam, lParam);
}

Window::~Window() {
  if (IsValid()) Destroy();
}

bool Window::Create(const CreateParams& params, Procedure procedure) {
  if (IsValid()) return false;
  Queue& q = TheQueue();
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) {
    // Nothing here warps the pointer, but SDL's full-screen switch restores its
    // position with a warp, which SDL's Wayland video emulates by locking the
    // pointer while the cursor is hidden. Where the compositor has no relative
    // pointers the lock fails, and showing the cursor again then tears down a
    // relative pointer that was never made: a crash. Off for good, before the
    // video starts, whatever the environment says.
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_WAYLAND_EMULATE_MOUSE_WARP, "0", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0) {
      std::fprintf(stderr, "SDL video start failed: %s\n", SDL_GetError());
      return false;
    }
    if (!HasScreenOrWasChosen()) {
      std::fprintf(stderr, "no display to open a window on (SDL fell back to its \"%s\" video driver)\n",
                   SDL_GetCurrentVideoDriver());
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      return false;
    }
  }
  if (q.wakeEventType.load() == 0) q.wakeEventType = SDL_RegisterEvents(1);
  display::InstallErrorHandlers();

  // Made hidden and shown below: SDL's show waits for the server to confirm the
  // mapping, for ever if another client destroys the window first.
  display::BeginCreation();
  SDL_Window* sdlWindow =
      SDL_CreateWindow(params.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, params.clientWidth,
                       params.clientHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (sdlWindow == nullptr) {
    display::EndCreation();
    std::fprintf(stderr, "SDL window creation failed: %s\n", SDL_GetError());
    return false;
  }
  // The game keeps the screen awake while it runs.
  SDL_DisableScreenSaver();
  // One extra reference on the GL driver for the life of the video system: without it
  // destroying the window unloads the driver, and with it everything the driver
  // keeps (and the leak checker then cannot tell it from our own leaks).
  if (!q.glDriverPinned && SDL_GL_LoadLibrary(nullptr) == 0) q.glDriverPinned = true;

  sdlWindow_ = sdlWindow;
  id_ = SDL_GetWindowID(sdlWindow);
  display::WatchWindow(sdlWindow, id_);
  display::EndCreation();
  if (params.visible && !display::MapWithoutWaiting(sdlWindow)) SDL_ShowWindow(sdlWindow);
  procedure_ = std::move(procedure);
  {
    std::lock_guard lock(q.mutex);
    if (q.windows.empty()) q.uiThread = std::this_thread::get_id();
    q.windows[id_] = this;
  }
  return true;
}

void Window::Destroy() {
  if (!IsValid() || destroying_) return;
  destroying_ = true;
  CallProcedure(*this, wm::kDestroy, 0, 0);

  for (const auto& timer : timers_) SDL_RemoveTimer(timer.second);
  timers_.clear();

  Queue& q = TheQueue();
  std::vector<std::shared_ptr<SendRecord>> orphans;
  {
    std::lock_guard lock(q.mutex);
    q.windows.erase(id_);
    if (q.focus == id_) q.focus = 0;
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->message.window == id_) {
        orphans.push_back(*it);
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& record : orphans) record->Complete(false, 0);
  RemovePosted(id_, 0, 0, true);

  // SDL's destroy hides the window first and waits for the server to confirm the
  // unmapping, which never comes for a window another client destroyed. So the
  // hiding runs while the window is held; a window already gone is left to SDL as
  // it is (the process ends soon after, and nothing draws into it any more).
  SDL_Window* sdlWindow = sdlWindow_;
  if (display::WhileWindowHeld(sdlWindow, [sdlWindow] { SDL_HideWindow(sdlWindow); })) {
    SDL_DestroyWindow(sdlWindow);
  } else {
    q.abandonedWindows = true;
  }
  display::ForgetWindow(id_);
  sdlWindow_ = nullptr;
  destroying_ = false;
}

void Window::SetTitle(const std::string& utf8) {
  if (IsValid()) SDL_SetWindowTitle(sdlWindow_, utf8.c_str());
}

std::string Window::GetTitle() const { return IsValid() ? SDL_GetWindowTitle(sdlWindow_) : std::string(); }

void Window::SetClientSize(int width, int height) {
  if (IsValid()) SDL_SetWindowSize(sdlWindow_, width, height);
}

void Window::GetClientSize(int& width, int& height) const {
  width = height = 0;
  if (IsValid()) SDL_GetWindowSize(sdlWindow_, &width, &height);
}

void Window::SetIcon(const std::uint32_t* argbPixels, int width, int height) {
  if (!IsValid()) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(argbPixels), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return;
  SDL_SetWindowIcon(sdlWindow_, surface);
  SDL_FreeSurface(surface);
}

void Window::Raise() {
  if (IsValid()) SDL_RaiseWindow(sdlWindow_);
}

bool Window::SetTimer(WParam timerId, std::uint32_t intervalMs) {
  if (!IsValid() || timerId > 0xFFFFFFFFu) return false;
  KillTimer(timerId);
  // The callback gets both ids packed in its argument, so it owns no memory that
  // KillTimer would have to free while the timer thread may still be in it.
  const std::uintptr_t packed = (static_cast<std::uintptr_t>(timerId) << 32) | id_;
  const SDL_TimerID timer =
      SDL_AddTimer(std::max<std::uint32_t>(intervalMs, 1), TimerCallback, reinterpret_cast<void*>(packed));
  if (timer == 0) return false;
  timers_[timerId] = timer;
  return true;
}

bool Window::KillTimer(WParam timerId) {
  const auto it = timers_.find(timerId);
  if (it == timers_.end()) return false;
  SDL_RemoveTimer(it->second);
  timers_.erase(it);
  RemovePosted(id_, wm::kTimer, timerId, false);
  return true;
}

bool Window::GetCursorPosition(int& x, int& y) const {
  x = y = 0;
  if (!IsValid()) return false;
  int globalX = 0;
  int globalY = 0;
  int windowX = 0;
  int windowY = 0;
  SDL_GetGlobalMouseState(&globalX, &globalY);
  SDL_GetWindowPosition(sdlWindow_, &windowX, &windowY);
  x = globalX - windowX;
  y = globalY - windowY;
  return true;
}

int Window::AddMessageFilter(MessageFilter filter) {
  const int token = nextFilterToken_++;
  filters_.emplace(token, std::move(filter));
  return token;
}

void Window::RemoveMessageFilter(int token) { filters_.erase(token); }

Window::Procedure Window::SetProcedure(Procedure procedure) {
  std::swap(procedure_, procedure);
  return procedure;
}

Window* Window::FromId(WindowId id) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  const auto it = q.windows.find(id);
  return it == q.windows.end() ? nullptr : it->second;
}

bool DisplayFailed() { return display::Failed(); }

bool WindowDestroyedElsewhere() { return display::AnyWindowGone(); }

bool IsWindow(WindowId id) {
  if (id == 0) return false;
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.windows.count(id) != 0;
}

bool DestroyWindow(WindowId id) {
  Window* window = Window::FromId(id);
  if (window == nullptr) return false;
  window->Destroy();
  return true;
}

WindowId SetFocus(WindowId id) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  if (id != 0 && q.windows.count(id) == 0) return 0;
  return std::exchange(q.focus, id);
}

WindowId GetFocus() {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.focus;
}

BrushId CreateSolidBrush(std::uint32_t colorRef) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  const BrushId id = q.nextBrush++;
  q.brushes.emplace(id, colorRef);
  return id;
}

bool DeleteBrush(BrushId brush) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return q.brushes.erase(brush) != 0;
}

bool GetBrushColor(BrushId brush, std::uint32_t& colorRef) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  const auto it = q.brushes.find(brush);
  if (it == q.brushes.end()) return false;
  colorRef = it->second;
  return true;
}

bool GetMessage(Message& message) {
  for (;;) {
    if (TakeQueued(message)) return message.message != wm::kQuit;
    SDL_Event event;
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) {
      // No event system (never started or already shut): nothing can arrive but the
      // queue's own messages, so end the pump the way a quit would.
      message = Message{0, wm::kQuit, 0, 0};
      return false;
    }
    display::EndIfConnectionLost(AnySdlWindow());
    // The wait has a time-out so that a wake event someone else flushed from SDL's
    // queue cannot leave posted messages waiting for the next input event.
    if (SDL_WaitEventTimeout(&event, kWakeCheckMs) == 0) {
      TheQueue().wakePending = false;
      continue;
    }
    if (HandleEvent(event, message)) return true;
  }
}

bool PeekMessage(Message& message) {
  if (TakeQueued(message)) return true;
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return false;
  SDL_Event event;
  for (;;) {
    display::EndIfConnectionLost(AnySdlWindow());
    if (SDL_PollEvent(&event) == 0) break;
    if (HandleEvent(event, message)) return true;
    if (TakeQueued(message)) return true;
  }
  return false;
}

LResult DispatchMessage(const Message& message) {
  if (message.message == wm::kQuit) return 0;
  Window* window = Window::FromId(message.window);
  if (window == nullptr) return 0;
  // A tick that was already queued when its timer was killed is dropped.
  if (message.message == wm::kTimer && !window->HasTimer(message.wParam)) return 0;
  return CallProcedure(*window, message.message, message.wParam, message.lParam);
}

LResult DefWindowProc(WindowId window, std::uint32_t message, WParam wParam, LParam lParam) {
  if (message == wm::kClose) DestroyWindow(window);
  // The low word says how the window was activated; 0 is a deactivation.
  if (message == wm::kActivate && LowWord(static_cast<LParam>(wParam)) != 0) SetFocus(window);
  return 0;
}

void PostQuitMessage(int exitCode) {
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    q.quitPosted = true;
    q.quitCode = exitCode;
  }
  Wake();
}

bool PostMessage(WindowId window, std::uint32_t message, WParam wParam, LParam lParam) {
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    if (q.windows.count(window) == 0) return false;
    q.posted.push_back(Message{window, message, wParam, lParam});
  }
  Wake();
  return true;
}

bool SendMessage(WindowId window, std::uint32_t message, WParam wParam, LParam lParam, LResult* result) {
  if (IsUiThread()) {
    Window* target = Window::FromId(window);
    if (target == nullptr) return false;
    const LResult value = CallProcedure(*target, message, wParam, lParam);
    if (result != nullptr) *result = value;
    return true;
  }
  auto record = std::make_shared<SendRecord>();
  record->message = Message{window, message, wParam, lParam};
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    if (q.windows.count(window) == 0) return false;
    q.sent.push_back(record);
  }
  Wake();
  std::unique_lock lock(record->mutex);
  record->doneChanged.wait(lock, [&] { return record->done; });
  if (record->delivered && result != nullptr) *result = record->result;
  return record->delivered;
}

bool IsMessagePosted(WindowId window, std::uint32_t message) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  return std::any_of(q.posted.begin(), q.posted.end(),
                     [&](const Message& m) { return m.window == window && m.message == message; });
}

void ProcessSentMessages() {
  if (!IsUiThread()) return;
  Queue& q = TheQueue();
  for (;;) {
    std::shared_ptr<SendRecord> record;
    {
      std::lock_guard lock(q.mutex);
      if (q.sent.empty()) return;
      record = q.sent.front();
      q.sent.pop_front();
    }
    Window* target = Window::FromId(record->message.window);
    if (target == nullptr) {
      record->Complete(false, 0);
      continue;
    }
    const LResult value =
        CallProcedure(*target, record->message.message, record->message.wParam, record->message.lParam);
    record->Complete(true, value);
  }
}

void ShowCursor(bool visible) {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool GetAsyncKeyState(int virtualKey) {
  if (virtualKey <= 0 || virtualKey > 255) return false;
  return TheQueue().keyDown[static_cast<std::size_t>(virtualKey)].load(std::memory_order_relaxed);
}

int VirtualKeyFromSdl(std::int32_t key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return vk::kF1 + (key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return 0x61 + (key - SDLK_KP_1);
  switch (key) {
    case SDLK_BACKSPACE:
      return vk::kBack;
    case SDLK_TAB:
      return vk::kTab;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return vk::kReturn;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return vk::kShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return vk::kControl;
    case SDLK_LALT:
    case SDLK_RALT:
      return vk::kMenu;
    case SDLK_PAUSE:
      return 0x13;
    case SDLK_CAPSLOCK:
      return 0x14;
    case SDLK_ESCAPE:
      return vk::kEscape;
    case SDLK_SPACE:
      return vk::kSpace;
    case SDLK_PAGEUP:
      return 0x21;
    case SDLK_PAGEDOWN:
      return 0x22;
    case SDLK_END:
      return 0x23;
    case SDLK_HOME:
      return 0x24;
    case SDLK_LEFT:
      return 0x25;
    case SDLK_UP:
      return 0x26;
    case SDLK_RIGHT:
      return 0x27;
    case SDLK_DOWN:
      return 0x28;
    case SDLK_PRINTSCREEN:
      return vk::kSnapshot;
    case SDLK_INSERT:
      return 0x2D;
    case SDLK_DELETE:
      return 0x2E;
    case SDLK_KP_0:
      return 0x60;
    default:
      return 0;
  }
}

int AddEventObserver(EventObserver observer) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  auto next = std::make_shared<ObserverList>(*q.observers);
  const int token = q.nextObserverToken++;
  next->emplace_back(token, std::move(observer));
  q.observers = std::move(next);
  return token;
}

void RemoveEventObserver(int token) {
  Queue& q = TheQueue();
  std::lock_guard lock(q.mutex);
  auto next = std::make_shared<ObserverList>(*q.observers);
  next->erase(std::remove_if(next->begin(), next->end(), [&](const auto& entry) { return entry.first == token; }),
              next->end());
  q.observers = std::move(next);
}

bool InitEvents() {
  if (SDL_WasInit(SDL_INIT_EVENTS) != 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "SDL event start failed: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

void ShutdownVideo() {
  Queue& q = TheQueue();
  {
    std::lock_guard lock(q.mutex);
    if (!q.windows.empty()) return;
    q.posted.clear();
  }
  q.wakePending = false;
  // Closing the video system would destroy the abandoned windows after all.
  if (q.abandonedWindows) return;
  if (q.glDriverPinned) {
    SDL_GL_UnloadLibrary();
    q.glDriverPinned = false;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS);
  SDL_Quit();
}

}  // namespace host
