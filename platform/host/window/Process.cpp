#include "platform/host/window/Process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define QV_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QV_HAS_LSAN 1
#endif
#endif

namespace host::Process {
namespace {

constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;

std::string& ExecutableDirectoryStorage() {
  static std::string directory;
  return directory;
}

std::string LockFilePath(const char* name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/" + name + ".lock";
  }
  // A shared /tmp needs the user in the name, or one user's lock would stop another's game.
  return "/tmp/" + std::string(name) + "-" + std::to_string(static_cast<unsigned long>(getuid())) + ".lock";
}

}  // namespace

bool AcquireSingleInstanceLock(const char* name) {
  // A record lock, not flock: it belongs to this process alone. A child process (each box
  // runs in one) does not inherit it, so a box left behind by a killed game cannot keep
  // every later start out; the kernel drops it when the process ends.
  // Record locks are per process, so a second take here would succeed on the same file:
  // the paths this process holds are remembered (with the process, as a forked child
  // holds none of them).
  static std::mutex mutex;
  static std::vector<std::pair<pid_t, std::string>> held;
  const std::string path = LockFilePath(name);
  std::lock_guard lock(mutex);
  const pid_t self = getpid();
  for (const auto& [owner, heldPath] : held)
    if (owner == self && heldPath == path) return false;

  // O_NOFOLLOW: a planted symbolic link in /tmp must not make us create or lock another file.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open lock file %s (errno %d)\n", path.c_str(), errno);
    return false;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &whole) != 0) {
    close(fd);
    return false;
  }
  // The descriptor stays open on purpose: closing any descriptor of the file would drop the lock.
  held.emplace_back(self, path);
  return true;
}

std::string ModulePath() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

bool IsOnOpticalMedia(const std::string& directory) {
  struct statfs info {};
  if (statfs(directory.c_str(), &info) != 0) return false;
  const long type = static_cast<long>(info.f_type);
  return type == kIso9660Magic || type == kUdfMagic;
}

bool SetCurrentDirectory(const std::string& directory) { return chdir(directory.c_str()) == 0; }

std::string GetCurrentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1);
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

void SetExecutableDirectory(const std::string& directory) { ExecutableDirectoryStorage() = directory; }

const std::string& ExecutableDirectory() { return ExecutableDirectoryStorage(); }

unsigned ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

void RaiseCurrentThreadPriority() {
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, current - 1);
}

int SetCurrentThreadPriority(ThreadPriority priority) {
  constexpr int kTop = -20;
  constexpr int kBottom = 19;
  // Each thread has its own niceness here; the process's is its first thread's.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (errno != 0) return 0;
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (errno != 0) base = current;

  int target = base;
  switch (priority) {
    case ThreadPriority::Idle:
      target = kBottom;
      break;
    case ThreadPriority::Normal:
      break;
    case ThreadPriority::AboveNormal:
      target = base - 1;
      break;
    case ThreadPriority::Highest:
      target = base - 2;
      break;
    case ThreadPriority::TimeCritical:
      target = kTop;
      break;
  }
  target = target < kTop ? kTop : (target > kBottom ? kBottom : target);
  if (target == current) return current;
  if (setpriority(PRIO_PROCESS, tid, target) == 0) return target;
  if (target > current || (errno != EACCES && errno != EPERM)) return current;

  // Not privileged: the limit on niceness says how far up the thread may go
  // (20 - limit), which may be nowhere above where it is.
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return current;
  const int floor = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 40 ? kTop : 20 - int(limit.rlim_cur);
  const int reachable = target < floor ? floor : target;
  if (reachable < current && setpriority(PRIO_PROCESS, tid, reachable) == 0) return reachable;
  return current;
}

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  char shortName[16] = {};
  std::snprintf(shortName, sizeof shortName, "%s", name);
  pthread_setname_np(pthread_self(), shortName);
}

void Terminate(int code, bool checkLeaks) {
  std::fflush(nullptr);
#ifdef QV_HAS_LSAN
  if (checkLeaks) __lsan_do_leak_check();
#else
  (void)checkLeaks;
#endif
  _exit(code);
}

}  // namespace host::Process
