#include "app/Window.h"

#include <vector>

namespace Dal {

Window::Window() = default;

Window::~Window() {
  if (host::IsWindow(handle_)) host_.Destroy();
  auto& registry = GetRegistry();
  const auto it = registry.find(handle_);
  if (it != registry.end() && it->second == this) it->second = nullptr;
}

std::map<WindowHandle, Window*>& Window::GetRegistry() {
  static std::map<WindowHandle, Window*> registry;
  return registry;
}

WindowHandle Window::Create(const char* className, int width, int height, std::uint32_t style) {
  if (host_.IsValid()) return 0;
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

void Window::AddHandler(UINT message, Handler handler) { handlers_.emplace(message, std::move(handler)); }

bool Window::SetBackgroundColor(COLORREF color) {
  background_ = color;
  return true;
}

WindowHandle Window::GetValidHandle() const { return host::IsWindow(handle_) ? handle_ : 0; }

bool Window::Dispatch(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  bool handled = false;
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
  auto& registry = GetRegistry();
  const auto it = registry.find(window);
  Window* self = it == registry.end() ? nullptr : it->second;
  if (self == nullptr) return host::DefWindowProc(window, message, wParam, lParam);

  LRESULT result = 0;
  const bool handled = self->Dispatch(window, message, wParam, lParam, result);
  if (message == host::wm::kDestroy) {
    self->handle_ = 0;
    registry[window] = nullptr;
    return result;
  }
  if (message == kGetDialogCode) return kDialogCodeAnswer;
  if (handled) return result;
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
