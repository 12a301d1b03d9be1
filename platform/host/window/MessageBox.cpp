#include "platform/host/window/MessageBox.h"

#include <SDL.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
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

// SDL shows an X11 box from a child process it forks and waits for. That child
// must not outlive the program: the thread that shows a box marks itself, and a
// child forked from it is killed when the program ends, however it ends.
thread_local bool t_showingBox = false;
thread_local pid_t t_boxParent = 0;

void OnForkChild() {
  if (!t_showingBox) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program may have ended before the line above took effect.
  if (getppid() != t_boxParent) _exit(0);
}

extern "C" void EndWhileABoxIsUp(int) { _exit(0); }

// While SDL waits for a box it reads no events, so the quit a SIGTERM or SIGINT
// asks for would wait until someone closes the box. Instead the signal ends the
// program at once, with the code of a close, and the box with it.
class BoxSignals {
 public:
  BoxSignals() {
    std::lock_guard lock(Mutex());
    if (Depth()++ != 0) return;
    struct sigaction end {};
    end.sa_handler = EndWhileABoxIsUp;
    sigemptyset(&end.sa_mask);
    sigaction(SIGTERM, &end, &Saved()[0]);
    sigaction(SIGINT, &end, &Saved()[1]);
  }
  ~BoxSignals() {
    std::lock_guard lock(Mutex());
    if (--Depth() != 0) return;
    sigaction(SIGTERM, &Saved()[0], nullptr);
    sigaction(SIGINT, &Saved()[1], nullptr);
  }
  BoxSignals(const BoxSignals&) = delete;
  BoxSignals& operator=(const BoxSignals&) = delete;

 private:
  // Boxes on two threads at once share one set of handlers; the last to close restores SDL's.
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static int& Depth() {
    static int depth = 0;  // guarded by Mutex()
    return depth;
  }
  static struct sigaction* Saved() {
    static struct sigaction saved[2];  // guarded by Mutex()
    return saved;
  }
};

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
  static std::once_flag forkHook;
  std::call_once(forkHook, [] { pthread_atfork(nullptr, nullptr, OnForkChild); });
  BoxSignals signals;
  t_boxParent = getpid();
  t_showingBox = true;
  SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), parent);
  t_showingBox = false;
}

}  // namespace host
