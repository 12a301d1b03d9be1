// Foundations of the binding layer: errors, the native side of script
// instances, liveness of objects that scripts only borrow, and the class data
// that each VM keeps for every bound class.
#ifndef QV_SCRIPT_SQRAT_CORE_H
#define QV_SCRIPT_SQRAT_CORE_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "script/squirrel/sqpool.h"
#include "script/squirrel/squirrel.h"

namespace Sqrat {

// A failed script operation seen from native code (compile or run error, a
// bad argument, a missing class). Bound natives turn it back into a script
// error, so it never crosses the VM.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  // Takes the VM's last error, in its string form, as the message.
  explicit Exception(HSQUIRRELVM vm);
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The last error of the VM as text ("" when there is none).
std::string LastErrorString(HSQUIRRELVM vm);

// Per native class, process-wide. Its address is the class's type tag in
// every VM. The base link is written when a derived class is registered
// and never changes afterwards.
struct TypeInfo {
  const char* cppName;
  std::size_t size;
  std::atomic<const TypeInfo*> base{nullptr};
  std::atomic<void* (*)(void*)> toBase{nullptr};
};

template <class T>
struct ClassType {
  static inline TypeInfo info{typeid(T).name(), sizeof(T)};
  static SQUserPointer Tag() { return &info; }
};

// Shared between a borrowed native object and the script instances that
// refer to it; the object clears `alive` when it is destroyed.
struct LifeFlag {
  std::atomic<int> refs{1};
  std::atomic<bool> alive{true};
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Made and dropped with the instances that borrow objects: from the VM's small-block cache.
  static void* operator new(size_t size) { return sqpool::Allocate(size); }
  static void operator delete(void* p, size_t size) noexcept { sqpool::Free(p, size); }
};

// Base of native objects that native code owns and scripts may hold without
// owning (the instance is pushed from a pointer). Script use after the object
// is gone raises a script error instead of touching freed memory.
class Trackable {
 public:
  Trackable() = default;
  // A copy is a different object with a life of its own.
  Trackable(const Trackable&) noexcept {}
  Trackable& operator=(const Trackable&) noexcept { return *this; }
  ~Trackable();

  // The flag scripts watch; made on first use. The caller gets a reference.
  LifeFlag* AcquireLifeFlag();

 private:
  std::atomic<LifeFlag*> life_{nullptr};
};

// What the user pointer of every bound instance points to. The instance
// frees it through its release hook.
struct InstanceRef {
  enum Kind : unsigned char { Owned, Borrowed, Shared };
  void* object = nullptr;
  const TypeInfo* type = nullptr;
  LifeFlag* life = nullptr;  // Borrowed only
  Kind kind = Owned;
  SQRELEASEHOOK release = nullptr;  // Owned: frees `object`
  std::shared_ptr<void> owner;      // Shared: the instance's strong reference

  // One per bound instance, made and dropped with it: from the VM's small-block cache.
  static void* operator new(size_t size) { return sqpool::Allocate(size); }
  static void operator delete(void* p, size_t size) noexcept { sqpool::Free(p, size); }
};

// The release hook of every bound instance.
SQInteger ReleaseInstanceRef(SQUserPointer up, SQInteger size);

// Attaches ref to the instance at idx (taking ownership of ref). Fails, and
// frees ref, when idx is no instance or the instance already has an object.
SQRESULT AttachInstanceRef(HSQUIRRELVM vm, SQInteger idx, InstanceRef* ref);

// The native object of the instance at idx as a `want`, after checking the
// instance's class, that it has an object and that the object is alive.
// Throws Exception with a readable message otherwise. A null value gives
// nullptr when allowNull. A wrong type's message starts with role when given.
void* GetInstancePtr(HSQUIRRELVM vm, SQInteger idx, const TypeInfo* want, bool allowNull, const char* role = nullptr);

// The native object of a bound instance's user pointer as a `want`, or null
// when it has none, it is gone or it is no `want` (raises nothing).
void* NativeOf(SQUserPointer up, const TypeInfo* want) noexcept;
// NativeOf with its common case inline: an object of exactly `want` and no
// life flag to ask (the VM's native member reads go through it).
inline void* NativeOfInline(SQUserPointer up, const TypeInfo* want) noexcept {
  const InstanceRef* ref = static_cast<const InstanceRef*>(up);
  if (ref && ref->type == want && !ref->life) return ref->object;
  return NativeOf(up, want);
}

// The instance reference at idx, or null when idx is not an instance of a class
// tagged `want` (or has no native object yet).
InstanceRef* FindInstanceRef(HSQUIRRELVM vm, SQInteger idx, const TypeInfo* want);

using CopyFunc = SQInteger (*)(HSQUIRRELVM, SQInteger, const void*);

// One VM's registration of one class: the script class, the tables through
// which its member variables are read and written, its constructors and the
// copy operation of its allocation policy. The handles are kept alive by the
// VM itself (see VMContext), so they die with it.
struct ClassFields {
  bool initialised = false;
  HSQOBJECT classObj{OT_NULL, {nullptr}};
  HSQOBJECT getTable{OT_NULL, {nullptr}};
  HSQOBJECT setTable{OT_NULL, {nullptr}};
  HSQOBJECT ctorTable{OT_NULL, {nullptr}};
  CopyFunc copy = nullptr;
};

struct ClassData {
  ClassFields current;
  // What the first registration inside a class-data scope produced (see
  // Act::SqratEx::ClassDataScope), and how many scopes are open.
  ClassFields saved;
  int scopeDepth = 0;
  std::string name;  // script name, for messages
};

// The binding layer's data for one VM and all its threads. It lives inside the
// VM (a userdata in the registry table), so a VM opened later at a reused
// address starts empty and the data goes when the VM closes. Like the VM, it
// is used only by the thread that runs the VM's scripts.
class VMContext {
 public:
  // The context of v's shared state, made on first use.
  static VMContext& Of(HSQUIRRELVM v);
  // The context, or null when nothing was ever bound in v.
  static VMContext* Find(HSQUIRRELVM v);

  ClassData& Class(const TypeInfo* type) { return classes_[type]; }
  ClassData* FindClass(const TypeInfo* type) {
    auto it = classes_.find(type);
    return it == classes_.end() ? nullptr : &it->second;
  }
  // Stores value in slot and keeps it alive as long as the VM (or until the
  // slot is assigned again). slot must live inside this context.
  void Assign(HSQUIRRELVM v, HSQOBJECT& slot, const HSQOBJECT& value);
  void Assign(HSQUIRRELVM v, ClassFields& dst, const ClassFields& src);

 private:
  VMContext() = default;
  friend SQInteger ReleaseContext(SQUserPointer, SQInteger);
  HSQOBJECT keep_{OT_NULL, {nullptr}};  // table: slot address -> value
  std::unordered_map<const TypeInfo*, ClassData> classes_;
};

// The class data of T in v, or null when T was never registered there.
template <class T>
ClassData* FindClassData(HSQUIRRELVM v) {
  VMContext* ctx = VMContext::Find(v);
  return ctx ? ctx->FindClass(&ClassType<T>::info) : nullptr;
}

// Script name of a bound class in v ("" when unknown).
std::string ClassName(HSQUIRRELVM v, const TypeInfo* type);

// before + "'Name'" + after, for messages about a bound class. Built by appending:
// GCC 12 at -O3 reports a false -Wrestrict overlap inside "literal" + std::string&&
// (GCC bug 105329), which every such message would otherwise repeat.
std::string ClassMessage(HSQUIRRELVM v, const TypeInfo* type, std::string_view before, std::string_view after);

// Readable name of a script value's type ("integer", "Vector3", ...).
std::string TypeNameAt(HSQUIRRELVM v, SQInteger idx);

// Native helpers: raise err as a script error from inside a native.
inline SQInteger RaiseError(HSQUIRRELVM v, const std::string& err) { return sq_throwerror(v, err.c_str()); }

// A stack index counted from the bottom, so it stays valid while values are pushed.
inline SQInteger AbsoluteIndex(HSQUIRRELVM v, SQInteger idx) { return idx < 0 ? sq_gettop(v) + idx + 1 : idx; }

}  // namespace Sqrat

#endif
