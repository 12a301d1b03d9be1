// How much native stack the calling thread has left. The compiler's descent
// and natives calling back into scripts recurse on the C++ stack; they stop
// with a script error while enough is left to report it, however deep the
// thread already was when the script began and however large this build's
// frames are.
#ifndef QV_SCRIPT_SQSTACKGUARD_H
#define QV_SCRIPT_SQSTACKGUARD_H

#include <cstdint>

// Unoptimised and sanitizer builds have frames several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
#define QV_SCRIPT_BIG_FRAMES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SCRIPT_BIG_FRAMES 1
#endif
#endif

namespace sqstack {

// The lowest frame address this thread may use, found once per thread; 0 until
// then, 1 where the thread's stack bounds are unknown (no bound but the counts).
constinit inline thread_local uintptr_t t_floor = 0;

uintptr_t FindFloor();

// True while the calling thread has more than this build's reserve left.
inline bool HasRoom() {
  uintptr_t floor = t_floor ? t_floor : FindFloor();
  return (uintptr_t)__builtin_frame_address(0) > floor;
}

}  // namespace sqstack

#endif
