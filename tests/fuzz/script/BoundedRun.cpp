#include "tests/fuzz/script/BoundedRun.h"

#include <sanitizer/allocator_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>

namespace {

constexpr std::size_t kMaxAllocation = std::size_t(8) << 20;
// What a run may allocate in all, freed or not: a loop that makes and drops
// large arrays takes few steps but much time, which a bound on what it holds
// would not see.
constexpr std::int64_t kMaxAllocated = std::int64_t(16) << 20;

// The run being bounded; null between runs (single-threaded, like libFuzzer's loop).
HSQUIRRELVM g_vm = nullptr;
std::int64_t g_allocated = 0;

void OnMalloc(const volatile void*, std::size_t size) {
  if (!g_vm) return;
  g_allocated += std::int64_t(size);
  // Spending the budget is all a hook may do: the script fails at its next step.
  if (g_allocated > kMaxAllocated && sq_getstepsleft(g_vm) > 0) sq_setsteplimit(g_vm, 0);
}

void OnFree(const volatile void*) {}

const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;

void* Allocate(std::size_t size, std::size_t align) {
  if (g_vm && size > kMaxAllocation) return nullptr;
  if (align <= alignof(std::max_align_t)) return std::malloc(size ? size : 1);
  void* p = nullptr;
  return ::posix_memalign(&p, align, size ? size : 1) == 0 ? p : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t align) {
  if (void* p = Allocate(size, align)) return p;
  throw std::bad_alloc();
}

}  // namespace

// The sanitizer's own operator new reports a failed allocation as a fatal
// error; scripts are meant to see std::bad_alloc, as in a normal build.
void* operator new(std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return AllocateOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace QvFuzz {

BoundedRun::BoundedRun(HSQUIRRELVM v) {
  (void)g_hooked;
  sq_setsteplimit(v, kScriptSteps);
  g_allocated = 0;
  g_vm = v;
}

// The step limit stays: closing the VM must not run anything unbounded either.
BoundedRun::~BoundedRun() { g_vm = nullptr; }

void RemoveHostAccess(HSQUIRRELVM v) {
  const SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  for (const char* name : {"file", "loadfile", "dofile", "writeclosuretofile", "stdin", "stdout", "stderr", "system",
                           "getenv", "remove", "rename"}) {
    sq_pushstring(v, name, -1);
    sq_deleteslot(v, -2, SQFalse);
  }
  sq_settop(v, top);
}

}  // namespace QvFuzz
