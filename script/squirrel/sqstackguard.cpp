#include "script/squirrel/sqstackguard.h"

#include <pthread.h>

#include <algorithm>
#include <cstddef>

namespace {
// What a refused call still needs: raising the error, the error handler, and
// the frames between two checks (an interpreter frame and a native's).
#ifdef QV_SCRIPT_BIG_FRAMES
constexpr size_t kReserve = size_t{2} << 20;
#else
constexpr size_t kReserve = size_t{256} << 10;
#endif
}  // namespace

uintptr_t sqstack::FindFloor() {
  uintptr_t floor = 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    // A thread made with a small stack keeps half of it.
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && size > 0)
      floor = (uintptr_t)low + std::min(kReserve, size / 2);
    pthread_attr_destroy(&attr);
  }
  t_floor = floor;
  return floor;
}
