// Linked into every test executable: tests run headless and find the source tree
// the same way whether CTest or a developer starts them.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_SOURCE_DIR", QV_SOURCE_DIR, 0);
    // Mesa writes its shader cache from a thread of the lowest priority, and
    // tearing a screen down (a device released, the process's exit) waits for
    // that thread. On a machine whose cores are all busy it gets almost no
    // time: a test that ran for seconds then took minutes to end. Nor should
    // tests write to the user's cache. The programs tests start inherit this.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
  }
};

const TestEnvironment environment;

}  // namespace
