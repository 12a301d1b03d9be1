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

struct Block {
  Block* next;
};

enum : uint8_t { kFresh, kLive, kDead };

// Plain data, so it needs no construction and stays readable while the thread exits: a block
// freed after the thread's cache was drained goes straight to free.
struct Cache {
  Block* heads[kClasses];
  uint32_t counts[kClasses];
  size_t bytes;
  uint8_t state;
  bool forced;
};

constinit thread_local Cache t_cache{};

size_t ClassOf(size_t size) { return (size + kGranule - 1) / kGranule - 1; }
size_t ClassBytes(size_t cls) { return (cls + 1) * kGranule; }

void Drain(Cache& c) {
  for (size_t i = 0; i < kClasses; ++i) {
    while (Block* b = c.heads[i]) {
      SQPOOL_UNPOISON(b, ClassBytes(i));
      c.heads[i] = b->next;
      std::free(b);
    }
    c.counts[i] = 0;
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

}  // namespace

void* Allocate(size_t size) {
  if (size == 0) size = 1;
  if (size > kMaxSize) {
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
  }
  const size_t cls = ClassOf(size);
  Cache& c = t_cache;
  if (Block* b = c.heads[cls]) {
    SQPOOL_UNPOISON(b, sizeof(Block));
    c.heads[cls] = b->next;
    --c.counts[cls];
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
  if (c.bytes + bytes > kThreadCacheBytes) {
    std::free(p);
    return;
  }
  Block* b = static_cast<Block*>(p);
  b->next = c.heads[cls];
  c.heads[cls] = b;
  ++c.counts[cls];
  c.bytes += bytes;
  SQPOOL_POISON(b, bytes);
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
