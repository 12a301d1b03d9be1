#include "platform/host/window/MessageBox.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/host/window/DisplayErrorsInternal.h"
#include "platform/host/window/Process.h"
#include "platform/host/window/Window.h"

extern char** environ;

namespace host {
namespace {

// A box runs in a program image of its own: the program started again with
// these arguments, which show the box and do nothing else. A copy made by a
// plain fork would call into the allocator, Xlib and fontconfig while another
// thread of the game may hold their locks.
constexpr const char* kBoxArgument = "--qv-message-box";
// The image's arguments: the marker, the pid that waits for the box, the owner's
// X window (0 for none), the SDL flags, the caption, the text.
constexpr int kBoxArgumentCount = 7;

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
  return driver != nullptr && IsScreenlessVideoDriver(driver);
}

extern "C" void EndWhileABoxIsUp(int) { _exit(0); }

// While a box is up its thread waits for the box's process, so the quit a SIGTERM
// or SIGINT asks for would wait until someone closes the box. Instead the signal
// ends the program at once, with the code of a close, and the box with it.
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

// The X window of the owner, which the box's image shows the box over; 0 for none.
unsigned long OwnerXWindow(WindowId owner) { return display::XidOf(owner != 0 ? SDL_GetWindowFromID(owner) : nullptr); }

// Starts the box's image; -1 when it could not be started.
pid_t StartBoxImage(WindowId owner, const std::string& text, const std::string& caption, Uint32 flags) {
  std::string program = Process::ModulePath();
  if (program.empty()) program = "/proc/self/exe";
  std::string marker = kBoxArgument;
  std::string parent = std::to_string(getpid());
  std::string ownerText = std::to_string(OwnerXWindow(owner));
  std::string flagText = std::to_string(flags);
  std::string captionText = caption;
  std::string boxText = text;
  char* argv[] = {program.data(),  marker.data(),      parent.data(),  ownerText.data(),
                  flagText.data(), captionText.data(), boxText.data(), nullptr};
  static_assert(sizeof argv / sizeof argv[0] == kBoxArgumentCount + 1);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Nothing of the game's but the standard streams: not the lock, not its display connections.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The box ends on the signals that end the game, whatever this thread blocks or the game ignores.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  // The running image itself, even when its file was replaced or removed since it started.
  const int error = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "cannot start the box (errno %d)\n", error);
    return -1;
  }
  return pid;
}

// What follows runs in the box's own image.

pid_t g_boxImage = 0;

// SDL shows an X11 box from a child it forks (here, in a process with one thread)
// and waits for; that child too goes when the box's image ends.
void OnBoxForkChild() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != g_boxImage) _exit(0);
}

// The owner's X window, which another client may destroy at any moment while the
// box is up; requests about it then fail (adopting it, raising it when the box
// closes), and that is no reason for the box to end. The handler stays for the
// box's whole life; any other error goes where it went before.
unsigned long g_owner = 0;
bool g_ownerGone = false;
XErrorHandler g_otherErrors = nullptr;

int OnBoxXError(Display* display, XErrorEvent* error) {
  if (g_owner != 0 && error->resourceid == g_owner) {
    g_ownerGone = true;
    return 0;
  }
  return g_otherErrors != nullptr ? g_otherErrors(display, error) : 0;
}

// The owner, a window of the program that waits, as an SDL window of this process:
// SDL then keeps the box over it, as a box owned by a window is. Null when there is
// none or it is gone: the box then stands alone.
SDL_Window* AdoptOwner(unsigned long xid) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (xid == 0 || driver == nullptr || std::strcmp(driver, "x11") != 0) return nullptr;
  g_owner = xid;
  SDL_Window* window = SDL_CreateWindowFrom(reinterpret_cast<void*>(xid));
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window != nullptr && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE) XSync(info.info.x11.display, False);
  return g_ownerGone ? nullptr : window;
}

// SDL's video on a driver that shows something. Drivers it tries on the way may
// complain on standard error (libwayland with no XDG_RUNTIME_DIR); the program
// met the same when it started, so the box keeps quiet.
bool StartVideoOnAScreen() {
  const int savedErrors = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (savedErrors >= 0) {
    dup2(savedErrors, STDERR_FILENO);
    close(savedErrors);
  }
  return started && !IsScreenlessVideoDriver(SDL_GetCurrentVideoDriver());
}

[[noreturn]] void RunBoxImage(char** argv) {
  // The box never outlives the program that waits for it: the kernel kills it when
  // that program ends, which may have happened before this took effect.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(std::strtol(argv[2], nullptr, 10))) _exit(0);
  g_boxImage = getpid();
  pthread_atfork(nullptr, nullptr, OnBoxForkChild);
  // SIGTERM and SIGINT keep ending this process, not become a quit nobody reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // With no display SDL falls back to a driver with no screen, and its box to a
  // desktop program that only complains there is no display. The text is on
  // standard error already, and that is all there is to show.
  if (!StartVideoOnAScreen()) _exit(1);
  g_otherErrors = XSetErrorHandler(&OnBoxXError);
  SDL_Window* owner = AdoptOwner(std::strtoul(argv[3], nullptr, 10));
  const auto flags = static_cast<Uint32>(std::strtoul(argv[4], nullptr, 10));
  // On X11 SDL draws the box with the server's core fonts under the user's locale:
  // the Japanese texts need a JIS X 0208 font and a UTF-8 locale, or the box comes
  // out garbled, blank or not at all. The copy on standard error stays readable.
  const int shown = SDL_ShowSimpleMessageBox(flags, argv[5], argv[6], owner);
  _exit(shown == 0 ? 0 : 1);
}

// Runs before the program's own start-up (and any test's), so that every
// executable with the box code can be the box's image: it shows the box and
// ends. glibc hands initialisers the program's arguments.
__attribute__((constructor(101))) void RecogniseBoxImage(int argc, char** argv, char**) {
  if (argc == kBoxArgumentCount && argv != nullptr && argv[1] != nullptr && std::strcmp(argv[1], kBoxArgument) == 0)
    RunBoxImage(argv);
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

  const Uint32 flags = (style & kMessageBoxIconError) != 0 ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  BoxSignals signals;
  const pid_t box = StartBoxImage(owner, text, caption, flags);
  if (box <= 0) return;
  int status = 0;
  while (waitpid(box, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace host
