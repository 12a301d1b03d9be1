// Allocation policies: how a bound class's native objects are made and freed
// for scripts. A policy is a type with three static functions:
//
//   SQInteger New(HSQUIRRELVM vm)
//     The class's script constructor: make the object and attach it to the
//     instance at stack position 1 (SetInstance or SetSharedInstance).
//     Returns 0, or a negative value after raising a script error.
//   SQInteger Copy(HSQUIRRELVM vm, SQInteger idx, const void* value)
//     Native code hands the script a value of the class: attach a copy of
//     *value (or a share of it) to the fresh instance at idx.
//   SQInteger Delete(SQUserPointer object, SQInteger size)
//     The release hook given to SetInstance: the instance is gone.
//
// The instance keeps whatever the attach call was given; Delete runs once,
// on the thread that drops the instance's last reference.
#ifndef QV_SCRIPT_SQRAT_ALLOCATOR_H
#define QV_SCRIPT_SQRAT_ALLOCATOR_H

#include <memory>
#include <type_traits>

#include "script/sqrat/Call.h"

namespace Sqrat {

// Attaches object to the instance at idx; release(object, sizeof(T)) frees it
// with the instance. On failure (not an instance, or one that already has an
// object) release runs at once and a script error is raised.
template <class T>
SQRESULT SetInstance(HSQUIRRELVM v, SQInteger idx, T* object, SQRELEASEHOOK release) {
  InstanceRef* ref = new InstanceRef();
  ref->object = object;
  ref->type = &ClassType<T>::info;
  ref->kind = InstanceRef::Owned;
  ref->release = release;
  return AttachInstanceRef(v, idx, ref);
}

// Attaches a shared object: the instance is one of its owners.
template <class T>
SQRESULT SetSharedInstance(HSQUIRRELVM v, SQInteger idx, std::shared_ptr<T> object) {
  InstanceRef* ref = new InstanceRef();
  ref->object = object.get();
  ref->type = &ClassType<T>::info;
  ref->kind = InstanceRef::Shared;
  ref->owner = std::move(object);
  return AttachInstanceRef(v, idx, ref);
}

namespace detail {

template <class T>
SQInteger DeleteObject(SQUserPointer p, SQInteger) {
  delete static_cast<T*>(p);
  return 0;
}

template <class T>
SQInteger NewDefault(HSQUIRRELVM v) {
  if constexpr (std::is_default_constructible_v<T>) {
    return Guard(v, [v]() -> SQInteger { return SetInstance<T>(v, 1, new T(), &DeleteObject<T>); });
  } else {
    return RaiseError(v, ClassMessage(v, &ClassType<T>::info, "", " has no constructor without arguments"));
  }
}

template <class T>
SQInteger CopyDefault(HSQUIRRELVM v, SQInteger idx, const void* value) {
  if constexpr (std::is_copy_constructible_v<T>) {
    return Guard(v, [&]() -> SQInteger {
      return SetInstance<T>(v, idx, new T(*static_cast<const T*>(value)), &DeleteObject<T>);
    });
  } else {
    return RaiseError(v, ClassMessage(v, &ClassType<T>::info, "", " values cannot be copied"));
  }
}

}  // namespace detail

// new T() for scripts, new T(value) for copies, delete.
template <class T>
struct DefaultAllocator {
  static SQInteger New(HSQUIRRELVM v) { return detail::NewDefault<T>(v); }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    return detail::CopyDefault<T>(v, idx, value);
  }
  static SQInteger Delete(SQUserPointer p, SQInteger size) { return detail::DeleteObject<T>(p, size); }
};

// Scripts cannot construct the class; native code can still hand out copies.
template <class T>
struct NoConstructor {
  static SQInteger New(HSQUIRRELVM v) {
    return RaiseError(v, ClassMessage(v, &ClassType<T>::info, "", " cannot be constructed from scripts"));
  }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger idx, const void* value) {
    return detail::CopyDefault<T>(v, idx, value);
  }
  static SQInteger Delete(SQUserPointer p, SQInteger size) { return detail::DeleteObject<T>(p, size); }
};

// Scripts construct the class; values are never copied into scripts.
template <class T>
struct NoCopy {
  static SQInteger New(HSQUIRRELVM v) { return detail::NewDefault<T>(v); }
  static SQInteger Copy(HSQUIRRELVM v, SQInteger, const void*) {
    return RaiseError(v, ClassMessage(v, &ClassType<T>::info, "", " values cannot be copied"));
  }
  static SQInteger Delete(SQUserPointer p, SQInteger size) { return detail::DeleteObject<T>(p, size); }
};

}  // namespace Sqrat

#endif
