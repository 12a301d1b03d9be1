#include "platform/host/window/MessageBox.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace host {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxSink& Sink() {
  static MessageBoxSink sink;
  return sink;
}

bool IsHeadless() {
  const char* driver = SDL_getenv("SDL_VIDEODRIVER");
  return driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

}  // namespace

void SetMessageBoxSink(MessageBoxSink sink) {
  std::lock_guard lock(SinkMutex());
  Sink() = std::move(sink);
}

void ShowMessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned style) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);

  MessageBoxSink sink;
  {
    std::lock_guard lock(SinkMutex());
    sink = Sink();
  }
  if (sink) {
    sink(owner, text, caption);
    return;
  }
  if (IsHeadless()) return;

  // On X11 SDL draws the box with the server's core fonts under the user's locale:
  // the Japanese texts need a JIS X 0208 font and a UTF-8 locale, or the box comes
  // out garbled, blank or not at all. The copy on standard error stays readable.
  const Uint32 flags = (style & kMessageBoxIconError) != 0 ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  SDL_Window* parent = owner != 0 ? SDL_GetWindowFromID(owner) : nullptr;
  SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), parent);
}

}  // namespace host
