// A box on a real X server (Xvfb), shown while other threads of the program run
// and hold locks. Its own executable: the box runs as this executable started
// again, and the fork handler below would stall any plain copy of it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/window/MessageBox.h"
#include "platform/host/window/Process.h"
#include "tests/support/TestXServer.h"

namespace {

using namespace std::chrono_literals;

// Held by a "game thread" while the box is shown. A process copied by fork at that
// moment takes it in its fork handler and waits, as it would for ever on an
// allocator, Xlib or fontconfig lock some thread held; here it gives up once the
// test has failed, so that no stalled copy stays behind.
std::timed_mutex g_heldLock;

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// This process's children that run this executable (the X server is a child too).
std::vector<pid_t> ChildrenRunningThisExecutable() {
  std::vector<pid_t> found;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return found;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    for (pid_t child = 0; children >> child;) {
      if (SameFile("/proc/" + std::to_string(child) + "/exe", "/proc/self/exe")) found.push_back(child);
    }
  }
  closedir(tasks);
  return found;
}

// Whether `pid` has a descriptor open on `path`.
bool HasOpen(pid_t pid, const std::string& path) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(folder.c_str());
  if (fds == nullptr) return false;
  bool open = false;
  while (const dirent* fd = readdir(fds)) {
    if (fd->d_name[0] != '.' && SameFile(folder + "/" + fd->d_name, path)) open = true;
  }
  closedir(fds);
  return open;
}

// A top-level window whose _NET_WM_NAME is `title`, 0 while there is none.
::Window WindowNamed(Display* display, const std::string& title, ::Window under, int depth = 0) {
  const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
  for (unsigned i = 0; i < count && found == 0; ++i) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], nameAtom, 0, 256, False, utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && format == 8 && std::string(reinterpret_cast<char*>(data), items) == title) {
      found = children[i];
    } else if (depth < 2) {
      found = WindowNamed(display, title, children[i], depth + 1);
    }
    if (data != nullptr) XFree(data);
  }
  if (children != nullptr) XFree(children);
  return found;
}

template <typename Ready>
bool WithinAMinute(Ready ready) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(MessageBox, RunsAsThisProgramStartedAgainWhileOtherThreadsHoldLocks) {
  testsupport::TestXServer server;
  if (!server.Start()) GTEST_SKIP() << "no Xvfb to run on";
  std::unique_ptr<Display, decltype(&XCloseDisplay)> connection(XOpenDisplay(server.Name().c_str()), &XCloseDisplay);
  ASSERT_NE(connection, nullptr);
  Display* display = connection.get();
  setenv("DISPLAY", server.Name().c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");

  char pattern[] = "/tmp/qv-box-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  ASSERT_TRUE(host::Process::AcquireSingleInstanceLock("qv-box-test"));
  const std::string lockFile = folder + "/qv-box-test.lock";

  pthread_atfork(nullptr, nullptr, [] {
    if (!g_heldLock.try_lock_for(150s)) _exit(1);
  });
  std::atomic<bool> stop{false};
  std::atomic<bool> holding{false};
  std::thread game([&] {
    std::lock_guard hold(g_heldLock);
    holding = true;
    // Busy with the allocator meanwhile, as the game's threads are.
    while (!stop) std::make_unique<std::vector<int>>(1000).reset();
  });
  ASSERT_TRUE(WithinAMinute([&] { return holding.load(); }));

  const std::string caption = "box test 'caption' $(echo no shell)";
  const std::string text = "first line\nsecond \"line\" `with` quotes; * ?";
  testing::internal::CaptureStderr();
  std::atomic<bool> returned{false};
  std::thread shower([&] {
    host::ShowMessageBox(0, text, caption, host::kMessageBoxIconError);
    returned = true;
  });

  ::Window box = 0;
  const bool shown =
      WithinAMinute([&] { return (box = WindowNamed(display, caption, DefaultRootWindow(display))) != 0; });
  const std::vector<pid_t> boxProcesses = ChildrenRunningThisExecutable();
  if (shown) {
    ASSERT_FALSE(boxProcesses.empty());
    for (pid_t process : boxProcesses) {
      const std::string path = "/proc/" + std::to_string(process);
      EXPECT_NE(FileText(path + "/cmdline"), FileText("/proc/self/cmdline")) << "a copy of this process";
      EXPECT_FALSE(HasOpen(process, lockFile)) << "the box holds the single-instance lock";
    }
    // What a window manager sends when the box's close button is pressed.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = box;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, box, False, NoEventMask, &event);
    XSync(display, False);
  }
  const bool closed = WithinAMinute([&] { return returned.load(); });
  stop = true;
  game.join();
  if (!closed) {
    // A box that never came keeps its thread waiting: end it with its process.
    server.Stop();
    std::_Exit(1);
  }
  shower.join();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(shown) << "no box appeared" << errors;
  EXPECT_NE(errors.find("[" + caption + "] " + text), std::string::npos) << errors;
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
