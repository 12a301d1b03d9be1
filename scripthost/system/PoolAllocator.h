#pragma once
// Pooled allocation policies for script classes.
//
// PoolAllocator<T>: small value classes (Vector3, ...). One unguarded pool of
// sizeof(T) chunks per class; instances are made and released only on the
// thread that runs scripts.
//
// SharedPoolAllocator<T>: game objects. T and its shared-pointer counts live
// in one chunk of a per-class pool guarded by a mutex, because the last
// reference may go on any thread. The script instance is one strong owner;
// native code handing such an object to a script shares it, never copies it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "script/sqrat/sqrat.h"

namespace Sqrat {

// Fixed-size chunks from blocks of 32, 64, 128... chunks. Freed chunks go back
// in address order and the lowest free chunk is handed out first; blocks are
// only returned when the pool is destroyed. Not locked.
class ChunkPool {
 public:
  explicit ChunkPool(std::size_t chunkSize, std::size_t alignment = alignof(std::max_align_t));
  ~ChunkPool();
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  void* Allocate();
  void Free(void* chunk);

  std::size_t ChunkSize() const { return chunkSize_; }
  std::size_t BlockCount() const { return blockCount_; }
  std::size_t ChunksInUse() const { return inUse_; }

  static constexpr std::size_t kFirstBlockChunks = 32;

 private:
  void Grow();

  std::size_t chunkSize_;
  std::size_t alignment_;
  std::size_t nextBlockChunks_ = kFirstBlockChunks;
  std::size_t blockCount_ = 0;
  std::size_t inUse_ = 0;
  void* freeList_ = nullptr;  // the link lives in the chunk's first bytes
  void* blocks_ = nullptr;    // each block begins with the link to the next
};

template <class T>
struct PoolAllocator {
  static_assert(std::is_trivially_destructible_v<T>, "pooled value classes are freed without running a destructor");

  static ChunkPool& Pool() {
    static ChunkPool pool(sizeof(T), alignof(T));
    return pool;
  }

  // Script arguments to the constructor are ignored.
  static SQInteger New(HSQUIRRELVM v) {
    T* object = new (Pool().Allocate()) T();
    return SetInstance<T>(v, 1, object, &Delete);
  }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    T* object = new (Pool().Allocate()) T(*static_cast<const T*>(value));
    return SetInstance<T>(v, idx, object, &Delete);
  }
  static SQInteger Delete(SQUserPointer p, SQInteger) {
    Pool().Free(p);
    return 0;
  }
};

namespace detail {

// The mutex-guarded pool of one allocation type U (T's shared block). It is
// never destroyed: game objects may be released during process exit, after
// function-local statics are gone.
template <class U>
struct SharedChunkPool {
  std::mutex mutex;
  ChunkPool pool{sizeof(U), alignof(U)};

  static SharedChunkPool& Get() {
    static SharedChunkPool* instance = new SharedChunkPool();
    return *instance;
  }
};

// A standard allocator over SharedChunkPool, for std::allocate_shared.
template <class U>
struct SharedPoolStdAllocator {
  using value_type = U;
  SharedPoolStdAllocator() = default;
  template <class V>
  SharedPoolStdAllocator(const SharedPoolStdAllocator<V>&) noexcept {}

  U* allocate(std::size_t n) {
    if (n != 1) return static_cast<U*>(::operator new(n * sizeof(U), std::align_val_t(alignof(U))));
    auto& shared = SharedChunkPool<U>::Get();
    std::lock_guard lock(shared.mutex);
    return static_cast<U*>(shared.pool.Allocate());
  }
  void deallocate(U* p, std::size_t n) noexcept {
    if (n != 1) {
      ::operator delete(p, std::align_val_t(alignof(U)));
      return;
    }
    auto& shared = SharedChunkPool<U>::Get();
    std::lock_guard lock(shared.mutex);
    shared.pool.Free(p);
  }
  template <class V>
  bool operator==(const SharedPoolStdAllocator<V>&) const noexcept {
    return true;
  }
};

}  // namespace detail

// Makes T(args...) in its class's shared pool.
template <class T, class... Args>
std::shared_ptr<T> MakePooledShared(Args&&... args) {
  return std::allocate_shared<T>(detail::SharedPoolStdAllocator<T>(), std::forward<Args>(args)...);
}

template <class T>
struct SharedPoolAllocator {
  // T(vm); the instance's reference is the only one unless T's constructor
  // or native code took more.
  static SQInteger New(HSQUIRRELVM v) { return SetSharedInstance<T>(v, 1, MakePooledShared<T>(v)); }

  // Shares the object behind value; one that is not held by shared pointers
  // cannot be handed to a script.
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    T* object = const_cast<T*>(static_cast<const T*>(value));
    if constexpr (requires { object->shared_from_this(); }) {
      try {
        auto owner = object->shared_from_this();
        return SetSharedInstance<T>(v, idx, std::shared_ptr<T>(owner, object));
      } catch (const std::bad_weak_ptr&) {
      }
    }
    return RaiseError(
        v, ClassMessage(v, &ClassType<T>::info, "", " object is not shared and cannot be handed to a script"));
  }

  // The binding layer drops the instance's strong reference itself when the
  // instance goes; nothing else is held for it.
  static SQInteger Delete(SQUserPointer, SQInteger) { return 0; }
};

}  // namespace Sqrat
