// Linked into every test executable: tests run headless and find the source tree
// the same way whether CTest or a developer starts them.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_SOURCE_DIR", QV_SOURCE_DIR, 0);
  }
};

const TestEnvironment environment;

}  // namespace
