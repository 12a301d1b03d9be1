// Conversions between script values and native values.
//
// Var<T>(vm, idx).value reads a stack slot as T and throws Exception when
// the slot does not convert; Var<T>::push (or PushVar) pushes a T. Numbers
// convert between integer and float; bool accepts any number, bool or null;
// strings are byte strings with explicit lengths. A class type that is not
// one of the value types below is a bound class: a pointer argument refers to
// the instance's native object (null allowed), a reference argument too (null
// refused), a value argument is a copy. Pushing a bound value or reference
// goes through the class's copy operation in that VM (except a reference to a
// Trackable object); pushing a pointer makes an instance that borrows the
// object, which must be Trackable.
#ifndef QV_SCRIPT_SQRAT_CONVERT_H
#define QV_SCRIPT_SQRAT_CONVERT_H

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "script/sqrat/Object.h"

namespace Sqrat {

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// Class types converted by value rather than bound as script classes.
template <class T>
inline constexpr bool kIsValueClass =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_base_of_v<Object, T> ||
    std::is_same_v<T, Function> || IsSharedPtr<T>::value;

template <class T>
inline constexpr bool kIsBoundClass = std::is_class_v<T> && !kIsValueClass<T>;

// "expected 'integer', got 'string'"
std::string TypeMismatch(HSQUIRRELVM v, SQInteger idx, const char* expected);

/* ---- instances of bound classes ---- */

// The current registration of type in v; throws when there is none.
ClassData& RegisteredClass(HSQUIRRELVM v, const TypeInfo* type);
// Pushes a new instance of the class without a native object.
void PushEmptyInstance(HSQUIRRELVM v, const ClassData& data);

// Pushes an instance holding a copy of value made by the class's copy
// operation (which may share instead of copy, as the allocation policy says).
template <class T>
void PushInstanceCopy(HSQUIRRELVM v, const T& value) {
  ClassData& d = RegisteredClass(v, &ClassType<T>::info);
  if (!d.current.copy) throw Exception(ClassMessage(v, &ClassType<T>::info, "", " values cannot be copied"));
  PushEmptyInstance(v, d);
  if (SQ_FAILED(d.current.copy(v, -1, &value))) {
    std::string err = LastErrorString(v);
    sq_pop(v, 1);
    throw Exception(err);
  }
}

// Pushes an instance that refers to p without owning it; it raises a script
// error on use once p is destroyed.
template <class T>
void PushInstanceBorrowed(HSQUIRRELVM v, T* p) {
  static_assert(std::is_base_of_v<Trackable, T>, "a borrowed object must derive from Sqrat::Trackable");
  if (!p) {
    sq_pushnull(v);
    return;
  }
  ClassData& d = RegisteredClass(v, &ClassType<T>::info);
  PushEmptyInstance(v, d);
  InstanceRef* ref = new InstanceRef();
  ref->object = p;
  ref->type = &ClassType<T>::info;
  ref->kind = InstanceRef::Borrowed;
  ref->life = static_cast<Trackable*>(p)->AcquireLifeFlag();
  AttachInstanceRef(v, -1, ref);
}

// Pushes an instance that is one of p's shared owners.
template <class T>
void PushInstanceShared(HSQUIRRELVM v, std::shared_ptr<T> p) {
  if (!p) {
    sq_pushnull(v);
    return;
  }
  ClassData& d = RegisteredClass(v, &ClassType<T>::info);
  PushEmptyInstance(v, d);
  InstanceRef* ref = new InstanceRef();
  ref->object = const_cast<std::remove_const_t<T>*>(p.get());
  ref->type = &ClassType<std::remove_const_t<T>>::info;
  ref->kind = InstanceRef::Shared;
  ref->owner = std::move(p);
  AttachInstanceRef(v, -1, ref);
}

// A pointer is borrowed: only objects that report their death can be pushed
// that way. Push a value or reference to go through the class's copy
// operation instead, or a std::shared_ptr to share ownership.
template <class T>
void PushInstancePointer(HSQUIRRELVM v, T* p) {
  using U = std::remove_const_t<T>;
  static_assert(std::is_base_of_v<Trackable, U>,
                "pushing a pointer borrows the object, which must derive from Sqrat::Trackable");
  PushInstanceBorrowed(v, const_cast<U*>(p));
}

template <class T>
T* GetInstance(HSQUIRRELVM v, SQInteger idx, bool allowNull = false) {
  return static_cast<T*>(GetInstancePtr(v, idx, &ClassType<T>::info, allowNull));
}

// The instance a member native is called on.
template <class T>
T* GetSelf(HSQUIRRELVM v) {
  return static_cast<T*>(GetInstancePtr(v, 1, &ClassType<T>::info, false, "this"));
}

/* ---- Var ---- */

template <class T, class Enable = void>
struct Var {
  // A bound class by value: a copy of the instance's object.
  static_assert(kIsBoundClass<T>, "no conversion for this type");
  T value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(*GetInstance<T>(v, idx)) {}
  static void push(HSQUIRRELVM v, const T& value) { PushInstanceCopy<T>(v, value); }
};

template <class T>
struct Var<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>>> {
  T value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static T get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if (t != OT_INTEGER && t != OT_FLOAT) throw Exception(TypeMismatch(v, idx, "integer"));
    SQInteger i = 0;
    sq_getinteger(v, idx, &i);
    return static_cast<T>(i);
  }
  static void push(HSQUIRRELVM v, T value) { sq_pushinteger(v, static_cast<SQInteger>(value)); }
};

template <class T>
struct Var<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  T value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static T get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if (t != OT_INTEGER && t != OT_FLOAT) throw Exception(TypeMismatch(v, idx, "float"));
    SQFloat f = 0;
    sq_getfloat(v, idx, &f);
    return static_cast<T>(f);
  }
  static void push(HSQUIRRELVM v, T value) { sq_pushfloat(v, static_cast<SQFloat>(value)); }
};

template <>
struct Var<bool> {
  bool value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static bool get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if (t != OT_BOOL && t != OT_INTEGER && t != OT_FLOAT && t != OT_NULL) throw Exception(TypeMismatch(v, idx, "bool"));
    SQBool b = SQFalse;
    sq_tobool(v, idx, &b);
    return b != SQFalse;
  }
  static void push(HSQUIRRELVM v, bool value) { sq_pushbool(v, value ? SQTrue : SQFalse); }
};

// Valid while the string stays on the stack (for arguments: during the call).
template <>
struct Var<const SQChar*> {
  const SQChar* value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static const SQChar* get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if (t == OT_NULL) return nullptr;
    if (t != OT_STRING) throw Exception(TypeMismatch(v, idx, "string"));
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    return s;
  }
  static void push(HSQUIRRELVM v, const SQChar* value) {
    if (value) {
      sq_pushstring(v, value, -1);
    } else {
      sq_pushnull(v);
    }
  }
};
template <>
struct Var<SQChar*> : Var<const SQChar*> {
  using Var<const SQChar*>::Var;
};

template <>
struct Var<std::string> {
  std::string value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static std::string get(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_STRING) throw Exception(TypeMismatch(v, idx, "string"));
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    return std::string(s, (size_t)sq_getsize(v, idx));
  }
  static void push(HSQUIRRELVM v, const std::string& value) { sq_pushstring(v, value.data(), (SQInteger)value.size()); }
};

template <>
struct Var<std::string_view> {
  std::string_view value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static std::string_view get(HSQUIRRELVM v, SQInteger idx) {
    if (sq_gettype(v, idx) != OT_STRING) throw Exception(TypeMismatch(v, idx, "string"));
    const SQChar* s = nullptr;
    sq_getstring(v, idx, &s);
    return std::string_view(s, (size_t)sq_getsize(v, idx));
  }
  static void push(HSQUIRRELVM v, std::string_view value) { sq_pushstring(v, value.data(), (SQInteger)value.size()); }
};

// Object, Table, Array and other handle types: Table and Array accept their
// own type or null, Object anything.
template <class T>
struct Var<T, std::enable_if_t<std::is_base_of_v<Object, T>>> {
  T value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static T get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if constexpr (std::is_base_of_v<Table, T>) {
      if (t != OT_TABLE && t != OT_NULL) throw Exception(TypeMismatch(v, idx, "table"));
    } else if constexpr (std::is_base_of_v<Array, T>) {
      if (t != OT_ARRAY && t != OT_NULL) throw Exception(TypeMismatch(v, idx, "array"));
    }
    HSQOBJECT o;
    sq_getstackobj(v, idx, &o);
    T result;
    Object handle(o, v);
    static_cast<Object&>(result) = handle;
    return result;
  }
  static void push(HSQUIRRELVM v, const T& value) {
    if (value.GetVM()) {
      sq_pushobject(v, value.GetObject());
    } else {
      sq_pushnull(v);
    }
  }
};

// A function argument is called with the root table as its environment.
template <>
struct Var<Function> {
  Function value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static Function get(HSQUIRRELVM v, SQInteger idx) {
    SQObjectType t = sq_gettype(v, idx);
    if (t == OT_NULL) return Function();
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE) throw Exception(TypeMismatch(v, idx, "function"));
    HSQOBJECT fn, root;
    sq_getstackobj(v, idx, &fn);
    sq_pushroottable(v);
    sq_getstackobj(v, -1, &root);
    Function result(v, root, fn);
    sq_pop(v, 1);
    return result;
  }
  static void push(HSQUIRRELVM v, const Function& value) {
    if (value.GetVM()) {
      sq_pushobject(v, value.GetFunc());
    } else {
      sq_pushnull(v);
    }
  }
};

template <class T>
struct Var<T*, std::enable_if_t<kIsBoundClass<std::remove_const_t<T>>>> {
  T* value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(GetInstance<std::remove_const_t<T>>(v, idx, true)) {}
  static void push(HSQUIRRELVM v, T* value) { PushInstancePointer(v, value); }
};

// The instance's own object (null refused).
template <class T>
struct Var<T&, std::enable_if_t<kIsBoundClass<std::remove_const_t<T>>>> {
  T& value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(*GetInstance<std::remove_const_t<T>>(v, idx)) {}
  static void push(HSQUIRRELVM v, T& value) { PushInstancePointer(v, &value); }
};

template <class T>
struct Var<std::shared_ptr<T>> {
  using U = std::remove_const_t<T>;
  std::shared_ptr<T> value;
  Var(HSQUIRRELVM v, SQInteger idx) : value(get(v, idx)) {}
  static std::shared_ptr<T> get(HSQUIRRELVM v, SQInteger idx) {
    U* p = GetInstance<U>(v, idx, true);
    if (!p) return nullptr;
    InstanceRef* ref = FindInstanceRef(v, idx, &ClassType<U>::info);
    if (ref && ref->kind == InstanceRef::Shared) return std::shared_ptr<T>(ref->owner, p);
    if constexpr (requires(U * u) { u->shared_from_this(); }) {
      try {
        return std::static_pointer_cast<U>(p->shared_from_this());
      } catch (const std::bad_weak_ptr&) {
      }
    }
    throw Exception(ClassMessage(v, &ClassType<U>::info, "this ", " instance is not shared"));
  }
  static void push(HSQUIRRELVM v, const std::shared_ptr<T>& value) { PushInstanceShared(v, value); }
};

template <>
struct Var<std::nullptr_t> {
  static void push(HSQUIRRELVM v, std::nullptr_t) { sq_pushnull(v); }
};

// Pushes any convertible value.
template <class T>
void PushVar(HSQUIRRELVM v, const T& value) {
  if constexpr (std::is_array_v<T>) {
    Var<const SQChar*>::push(v, value);
  } else {
    Var<T>::push(v, value);
  }
}

// Reads a value; false (with out unchanged) when the slot does not convert.
template <class T>
bool TryGet(HSQUIRRELVM v, SQInteger idx, T& out) {
  try {
    out = Var<T>(v, idx).value;
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Reads argument idx of a native for a parameter of type A. Bound class
// references refer to the instance's object; the rest are converted values.
template <class A>
decltype(auto) GetArg(HSQUIRRELVM v, SQInteger idx) {
  using B = std::remove_cv_t<std::remove_reference_t<A>>;
  try {
    if constexpr (std::is_lvalue_reference_v<A> && kIsBoundClass<B>) {
      return static_cast<B&>(*GetInstance<B>(v, idx));
    } else {
      return static_cast<B>(Var<B>(v, idx).value);
    }
  } catch (const Exception& e) {
    throw Exception("argument " + std::to_string(idx - 1) + ": " + e.Message());
  }
}

/* ---- template members of the handle classes ---- */

template <class T>
T Object::Cast() const {
  sq_pushobject(vm_, GetObject());
  try {
    T result = Var<T>(vm_, -1).value;
    sq_pop(vm_, 1);
    return result;
  } catch (...) {
    sq_pop(vm_, 1);
    throw;
  }
}

// Pushes value; when the conversion throws, the stack is put back to top first,
// so a failed set leaves no half-built call on it.
template <class V>
void PushVarKeepingTop(HSQUIRRELVM vm, const V& value, SQInteger top) {
  try {
    PushVar(vm, value);
  } catch (...) {
    sq_settop(vm, top);
    throw;
  }
}

template <class V>
Table& Table::SetValue(const SQChar* name, const V& value) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  PushVarKeepingTop(vm_, value, top);
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
  return *this;
}

template <class V>
Table& Table::SetValue(SQInteger key, const V& value) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushinteger(vm_, key);
  PushVarKeepingTop(vm_, value, top);
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
  return *this;
}

template <class V>
bool Table::GetValue(const SQChar* name, V& out) const {
  if (!vm_) return false;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  bool ok = false;
  if (SQ_SUCCEEDED(sq_get(vm_, -2))) {
    ok = TryGet(vm_, -1, out);
  } else {
    sq_reseterror(vm_);
  }
  sq_settop(vm_, top);
  return ok;
}

template <class V>
Array& Array::Append(const V& value) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  PushVarKeepingTop(vm_, value, top);
  sq_arrayappend(vm_, -2);
  sq_settop(vm_, top);
  return *this;
}

template <class V>
Array& Array::SetValue(SQInteger index, const V& value) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushinteger(vm_, index);
  PushVarKeepingTop(vm_, value, top);
  SQRESULT r = sq_set(vm_, -3);
  sq_settop(vm_, top);
  if (SQ_FAILED(r)) {
    sq_reseterror(vm_);
    throw Exception("array index " + std::to_string(index) + " out of range");
  }
  return *this;
}

template <class V>
bool Array::GetValue(SQInteger index, V& out) const {
  if (!vm_) return false;
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushinteger(vm_, index);
  bool ok = false;
  if (SQ_SUCCEEDED(sq_rawget(vm_, -2))) {
    ok = TryGet(vm_, -1, out);
  } else {
    sq_reseterror(vm_);
  }
  sq_settop(vm_, top);
  return ok;
}

template <class... A>
SQInteger Function::PushCall(const A&... args) const {
  if (!vm_ || IsNull()) throw Exception("call of a null function");
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, obj_);
  sq_pushobject(vm_, env_);
  try {
    (PushVar(vm_, args), ...);
  } catch (...) {
    sq_settop(vm_, top);
    throw;
  }
  return top;
}

template <class... A>
void Function::Execute(const A&... args) const {
  SQInteger top = PushCall(args...);
  Call(top, 1 + (SQInteger)sizeof...(A), false);
  sq_settop(vm_, top);
}

template <class R, class... A>
R Function::Evaluate(const A&... args) const {
  SQInteger top = PushCall(args...);
  Call(top, 1 + (SQInteger)sizeof...(A), true);
  try {
    R result = Var<R>(vm_, -1).value;
    sq_settop(vm_, top);
    return result;
  } catch (...) {
    sq_settop(vm_, top);
    throw;
  }
}

}  // namespace Sqrat

#endif
