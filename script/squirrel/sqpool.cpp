#include "script/squirrel/sqpool.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define SQPOOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SQPOOL_ASAN 1
#endif
#endif

#ifdef SQPOOL_ASAN
#include <sanitizer/asan_interface.h>
#define SQPOOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SQPOOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define SQPOOL_POISON(p, n) ((void)(p), (void)(n))
#define SQPOOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace sqpool {

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = kMaxSize / kGranule;
constexpr uint32_t kFirstRoom = 64;

enum : uint8_t { kFresh, kLive, kDead };

// Plain data, so it needs no construction and stays readable while the thread exits: a block
// freed after the thread's cache was drained goes straight to free. Each class keeps its free
// blocks on a stack of pointers rather than linked through the blocks: taking one reads no
// cold block memory.
struct Cache {
  void** stacks[kClasses];
  uint32_t counts[kClasses];
  uint32_t rooms[kClasses];
  size_t bytes;
  uint8_t state;
  bool forced;
};

constinit thread_local Cache t_cache{};

size_t ClassOf(size_t size) { return (size + kGranule - 1) / kGranule - 1; }
size_t ClassBytes(size_t cls) { return (cls + 1) * kGranule; }

void Drain(Cache& c) {
  for (size_t i = 0; i < kClasses; ++i) {
    for (uint32_t k = 0; k < c.counts[i]; ++k) {
      SQPOOL_UNPOISON(c.stacks[i][k], ClassBytes(i));
      std::free(c.stacks[i][k]);
    }
    std::free(c.stacks[i]);
    c.stacks[i] = nullptr;
    c.counts[i] = c.rooms[i] = 0;
  }
  c.bytes = 0;
}

// Its destructor runs when the thread exits: the cache goes back to malloc and stays off.
struct ExitDrain {
  ~ExitDrain() {
    Drain(t_cache);
    t_cache.state = kDead;
  }
};

bool Caching(Cache& c) {
#ifdef SQPOOL_ASAN
  if (!c.forced) return false;
#endif
  if (c.state == kLive) return true;
  if (c.state == kDead) return false;
  static thread_local ExitDrain drain;
  (void)&drain;
  c.state = kLive;
  return true;
}

// Room for one more block of class cls; false when there is none to be had.
bool Room(Cache& c, size_t cls) {
  if (c.counts[cls] < c.rooms[cls]) return true;
  const uint32_t room = c.rooms[cls] ? c.rooms[cls] * 2 : kFirstRoom;
  void* grown = std::realloc(c.stacks[cls], room * sizeof(void*));
  if (!grown) return false;
  c.stacks[cls] = static_cast<void**>(grown);
  c.rooms[cls] = room;
  return true;
}

}  // namespace

void* Allocate(size_t size) {
  if (size == 0) size = 1;
  if (size > kMaxSize) {
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
  }
  const size_t cls = ClassOf(size);
  Cache& c = t_cache;
  if (c.counts[cls] > 0) {
    void* b = c.stacks[cls][--c.counts[cls]];
    c.bytes -= ClassBytes(cls);
    SQPOOL_UNPOISON(b, ClassBytes(cls));
    return b;
  }
  // Every block of a class has the class's full size, so any cached one serves any request.
  if (void* p = std::malloc(ClassBytes(cls))) return p;
  throw std::bad_alloc();
}

void Free(void* p, size_t size) noexcept {
  if (!p) return;
  if (size == 0) size = 1;
  Cache& c = t_cache;
  if (size > kMaxSize || !Caching(c)) {
    std::free(p);
    return;
  }
  const size_t cls = ClassOf(size);
  const size_t bytes = ClassBytes(cls);
  if (c.bytes + bytes > kThreadCacheBytes || !Room(c, cls)) {
    std::free(p);
    return;
  }
  c.stacks[cls][c.counts[cls]++] = p;
  c.bytes += bytes;
  SQPOOL_POISON(p, bytes);
}

size_t CachedBlocks() {
  size_t n = 0;
  for (uint32_t count : t_cache.counts) n += count;
  return n;
}

size_t CachedBytes() { return t_cache.bytes; }

bool ForceCaching(bool on) {
  const bool was = t_cache.forced;
  t_cache.forced = on;
  return was;
}

void Trim() { Drain(t_cache); }

}  // namespace sqpool
