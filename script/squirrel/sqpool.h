#pragma once
// Small-block cache in front of malloc for the script objects made and dropped by the hundred
// when an act is staged and ended: instances with their fields, the binding layer's instance
// references and life flags, the act scripts' environments and compile generations. They come
// in the same few sizes over and over; glibc's own per-thread cache keeps only seven blocks a
// size, and what it does not keep costs a walk of its bins (and their consolidation) on every
// later request. Tables, their nodes and closures stay with malloc: a script's update calls
// walk them, and malloc keeps objects made together close together, which recycled blocks do
// not.
//
// Each thread keeps its own lists of freed blocks, one per 16-byte size class up to kMaxSize,
// bounded in bytes. A block may be freed on another thread than the one that made it (objects
// are released under the engine's locks, on whichever thread drops the last reference): it
// simply joins that thread's lists, since every block is a plain malloc block. Nothing is shared
// between threads, so nothing needs a lock. A thread's cached blocks go back to malloc when it
// exits.
//
// AddressSanitizer builds pass every request straight to malloc and free, so its quarantine
// still sees every use after free; ForceCaching turns the cache on for a thread (tests),
// and cached blocks are then poisoned.

#include <cstddef>
#include <new>

namespace sqpool {

inline constexpr size_t kMaxSize = 1024;
// Bytes one thread keeps cached at most (all classes together).
inline constexpr size_t kThreadCacheBytes = 8u << 20;

void* Allocate(size_t size);
// size must be the size given to Allocate.
void Free(void* p, size_t size) noexcept;

// Blocks and bytes the calling thread holds cached (tests).
size_t CachedBlocks();
size_t CachedBytes();
// Caching on the calling thread even in sanitizer builds (tests); returns the previous setting.
bool ForceCaching(bool on);
// Returns the calling thread's cached blocks to malloc.
void Trim();

// For std containers of VM values.
template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const Allocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace sqpool
