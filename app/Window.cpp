#include "app/Window.h"

#include <vector>

namespace Dal {
namespace {

using Procedure = LRESULT (*)(WindowHandle, UINT, WPARAM, LPARAM);

// A procedure that is this class's own leads back here: calling it for an
// unhandled message would only go round again.
bool IsForeign(const host::Window::Procedure& procedure) {
  if (!procedure) return false;
  const Procedure* own = procedure.target<Procedure>();
  return own == nullptr || *own != &Window::WindowProc;
}

// Controls keep their low word as their id when the high word carries a
// notification code.
constexpr WPARAM LowWord(WPARAM value) { return value & 0xFFFFu; }

}  // namespace

Window::Window() = default;

Window::~Window() {
  // Destroying reaches this object's procedure while it still has its handlers.
  if (host::IsWindow(handle_)) host::DestroyWindow(handle_);
  auto& registry = GetRegistry();
  const auto it = registry.find(handle_);
  if (it != registry.end() && it->second == this) it->second = nullptr;
  if (brush_ != 0) host::DeleteBrush(brush_);
}

std::map<WindowHandle, Window*>& Window::GetRegistry() {
  static std::map<WindowHandle, Window*> registry;
  return registry;
}

WindowHandle Window::Create(const char* className, int width, int height, std::uint32_t style) {
  if (host_.IsValid() || GetValidHandle() != 0) return 0;
  host::Window::CreateParams params;
  // Windows start untitled; the caption is the owner's to choose.
  params.title = "";
  params.clientWidth = width;
  params.clientHeight = height;
  params.visible = (style & kStyleVisible) != 0;
  if (!host_.Create(params, &Window::WindowProc)) return 0;
  handle_ = host_.Id();
  GetRegistry()[handle_] = this;
  return handle_;
}

bool Window::Attach(WindowHandle window) {
  if (GetValidHandle() != 0) return false;
  host::Window* target = host::FindWindow(window);
  if (target == nullptr) return false;
  handle_ = window;
  GetRegistry()[window] = this;
  previous_ = target->SetProcedure(&Window::WindowProc);
  attached_ = true;
  return true;
}

bool Window::Detach() {
  if (!attached_) return false;
  GetRegistry().erase(handle_);
  if (host::Window* target = host::FindWindow(handle_)) target->SetProcedure(std::move(previous_));
  previous_ = nullptr;
  attached_ = false;
  handle_ = 0;
  return true;
}

void Window::AddHandler(UINT message, Handler handler) { handlers_.emplace(message, std::move(handler)); }

void Window::AddCommandHandler(WPARAM key, Handler handler) { commandHandlers_.emplace(key, std::move(handler)); }

void Window::SetNotifyHandler(std::uintptr_t idFrom, std::uint32_t code, NotifyHandler handler) {
  notifyHandlers_[idFrom][code] = std::move(handler);
}

bool Window::SetBackgroundColor(COLORREF color) {
  if (brush_ != 0) host::DeleteBrush(brush_);
  brush_ = host::CreateSolidBrush(color);
  background_ = color;
  return brush_ != 0;
}

WindowHandle Window::GetValidHandle() const { return host::IsWindow(handle_) ? handle_ : 0; }

bool Window::DispatchCommand(WPARAM wParam, LPARAM lParam) {
  auto range = commandHandlers_.equal_range(wParam);
  if (range.first == range.second) range = commandHandlers_.equal_range(LowWord(wParam));
  // A copy, for the same reason as the message handlers below.
  const std::vector<Handler> handlers = [&] {
    std::vector<Handler> copy;
    for (auto it = range.first; it != range.second; ++it) copy.push_back(it->second);
    return copy;
  }();
  bool handled = false;
  for (const Handler& handler : handlers) {
    if (handler(wParam, lParam)) handled = true;
    if (!host::IsWindow(handle_)) break;
  }
  return handled;
}

bool Window::DispatchNotify(LPARAM lParam) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (header == nullptr) return false;
  const auto control = notifyHandlers_.find(header->idFrom);
  if (control == notifyHandlers_.end()) return false;
  const auto entry = control->second.find(header->code);
  if (entry == control->second.end() || !entry->second) return false;
  // A copy: the handler may replace itself.
  const NotifyHandler handler = entry->second;
  return handler(header);
}

bool Window::Dispatch(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  bool handled = false;
  if (message == host::wm::kCommand) handled = DispatchCommand(wParam, lParam);
  if (message == host::wm::kNotify) handled = DispatchNotify(lParam);
  if (!host::IsWindow(handle_)) return handled;
  // A copy: a handler that adds handlers must not change the dispatch in progress.
  std::vector<Handler> handlers;
  const auto range = handlers_.equal_range(message);
  for (auto it = range.first; it != range.second; ++it) handlers.push_back(it->second);
  for (const Handler& handler : handlers) {
    if (handler(wParam, lParam)) handled = true;
    // A handler may destroy the window; the rest must not run on a dead window.
    if (!host::IsWindow(handle_)) break;
  }
  return handled;
}

LRESULT Window::WindowProc(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam) {
  // No control keeps the keyboard focus while the window is inactive, hidden or
  // minimised. The activation state is the low word; the high word tells only
  // whether the window is minimised.
  if ((message == host::wm::kActivate && LowWord(wParam) == 0) || (message == host::wm::kShowWindow && wParam == 0) ||
      (message == host::wm::kSysCommand && (wParam & host::kScCodeMask) == host::kScMinimize)) {
    host::SetFocus(0);
  }

  auto& registry = GetRegistry();
  const auto it = registry.find(window);
  Window* self = it == registry.end() ? nullptr : it->second;
  if (self == nullptr) return host::DefWindowProc(window, message, wParam, lParam);

  self->notifyResult_ = 0;
  // A copy: a handler may detach the window.
  const host::Window::Procedure previous = self->previous_;
  LRESULT result = 0;
  const bool handled = self->Dispatch(window, message, wParam, lParam, result);
  if (message == host::wm::kDestroy) {
    // The window's own procedure still learns of its end.
    if (!handled && IsForeign(previous)) previous(window, message, wParam, lParam);
    self->Detach();
    self->handle_ = 0;
    registry[window] = nullptr;
    return result;
  }
  if (message == kGetDialogCode) return kDialogCodeAnswer;
  if (message == host::wm::kNotify && handled) return self->notifyResult_;
  if ((message == host::wm::kCtlColorEdit || message == host::wm::kCtlColorDialog ||
       message == host::wm::kCtlColorStatic) &&
      self->brush_ != 0) {
    return static_cast<LRESULT>(self->brush_);
  }
  if (handled) return result;
  if (IsForeign(previous)) return previous(window, message, wParam, lParam);
  return host::DefWindowProc(window, message, wParam, lParam);
}

bool Window::Run(int mode) {
  if (!host::IsWindow(handle_)) return false;
  host::Message message;
  if (mode == 0) {
    if (!host::GetMessage(message)) return false;
    host::DispatchMessage(message);
  } else if ((mode & 1) != 0) {
    if (host::PeekMessage(message)) {
      if (message.message == host::wm::kQuit) return false;
      host::DispatchMessage(message);
    }
  } else if ((mode & 2) != 0) {
    while (host::PeekMessage(message)) {
      // The quit message stays meaningful to the mode-0 loop, so it goes back.
      if (message.message == host::wm::kQuit) {
        host::PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      host::DispatchMessage(message);
    }
  }
  return host::IsWindow(handle_);
}

}  // namespace Dal
