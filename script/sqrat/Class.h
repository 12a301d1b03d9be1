// Binding of native classes to script classes.
//
//   Sqrat::Class<Vec, Sqrat::DefaultAllocator<Vec>> cls(vm, "Vec");
//   cls.Var("x", &Vec::x).Func("Length", &Vec::Length);
//   Sqrat::RootTable(vm).Bind("Vec", cls);
//
// Each VM has its own registration of a class (VMContext). Constructing a
// Class with createClass set registers the class anew in that VM: a fresh
// script class replaces the earlier registration for everything pushed from
// then on, while instances made before keep working with the class they have.
// Without createClass the binding adds to the VM's current registration,
// making one only when there is none. Members always go to the VM's current
// registration of the class.
//
// Member variables and properties live in the class's getter and setter
// tables and are reached through its _get and _set metamethods, so they can
// be added at any time. Functions are class members; one added after the
// class has instances (when the VM no longer accepts new members) is reached
// through _get as well.
#ifndef QV_SCRIPT_SQRAT_CLASS_H
#define QV_SCRIPT_SQRAT_CLASS_H

#include "script/sqrat/Allocator.h"

namespace Sqrat {
namespace detail {

// Entries of the getter and setter tables: a userdata (tagged as an
// accessor) holding the function that reads or writes the member and its
// payload (a member pointer or accessor function).
using AccessorFn = SQInteger (*)(HSQUIRRELVM v, const unsigned char* payload);
constexpr std::size_t kAccessorPayload = 32;

// A member read the VM makes itself, without calling _get (numbers and bools
// of a live native object only): SQTrue with the value in *out, SQFalse
// leaves the read to the accessor function. It never raises or runs scripts.
using NativeReadFn = SQBool (*)(SQUserPointer instanceUp, const unsigned char* payload, HSQOBJECT* out);

void AddAccessor(HSQUIRRELVM v, const HSQOBJECT& table, const SQChar* name, AccessorFn fn, const void* payload,
                 std::size_t size, NativeReadFn read = nullptr);
// Stores the value on top (popped) as member `name` of the class, falling
// back to the getter table when the class no longer takes new members.
void AddClassMember(HSQUIRRELVM v, const ClassFields& cls, const SQChar* name, bool isStatic);
// Makes a new script class for type in v (derived from base's current class
// when base is given) and records it as v's current registration.
void CreateClass(HSQUIRRELVM v, VMContext& ctx, ClassData& data, const TypeInfo* type, const TypeInfo* base,
                 CopyFunc copy, SQFUNCTION construct);
void SetTypeName(HSQUIRRELVM v, const HSQOBJECT& cls, const std::string& name);

// `this` must be an instance of Cls's script class with no object yet.
SQInteger CheckConstructible(HSQUIRRELVM v, const TypeInfo* type);

template <class C, class A>
SQInteger Construct(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);  // this, the arguments, the constructor table
  if (SQ_FAILED(CheckConstructible(v, &ClassType<C>::info))) return SQ_ERROR;
  // Most classes have no constructors with arguments: skip the lookup, as a
  // miss costs the VM an error message.
  if (sq_getsize(v, top) > 0) {
    sq_pushinteger(v, top - 2);
    if (SQ_SUCCEEDED(sq_rawget(v, top))) {
      SQUserPointer p = nullptr;
      sq_getuserdata(v, -1, &p, nullptr);
      SQFUNCTION ctor = nullptr;
      std::memcpy(&ctor, p, sizeof ctor);
      sq_pop(v, 1);
      SQInteger r = ctor(v);
      return r < 0 ? r : 0;
    }
  }
  // Policies report failure as a script error; a throwing one is caught too.
  return Guard(v, [v]() -> SQInteger { return A::New(v); });
}

template <class C, class... Args, std::size_t... I>
SQInteger ConstructWith(HSQUIRRELVM v, std::index_sequence<I...>) {
  return Guard(v, [v]() -> SQInteger {
    C* obj = new C(GetArg<Args>(v, 2 + (SQInteger)I)...);
    return SetInstance<C>(v, 1, obj, &DeleteObject<C>);
  });
}

template <class C, class... Args>
SQInteger CtorNative(HSQUIRRELVM v) {
  return ConstructWith<C, Args...>(v, std::index_sequence_for<Args...>());
}

template <class F>
F LoadAccessor(const unsigned char* payload) {
  alignas(F) unsigned char buf[sizeof(F)];
  std::memcpy(buf, payload, sizeof(F));
  return *reinterpret_cast<F*>(buf);
}

template <class Cls, class M>
SQInteger VarGetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Guard(v, [&]() -> SQInteger {
    M m = LoadAccessor<M>(payload);
    Cls* self = GetSelf<Cls>(v);
    PushResult<decltype((self->*m))>(v, self->*m);
    return 1;
  });
}

// value as a script number or bool, as PushVar would push it; false for other types.
template <class V>
bool ToScriptNumber(const V& value, HSQOBJECT* out) {
  out->_unVal.raw = nullptr;
  if constexpr (std::is_same_v<V, bool>) {
    out->_type = OT_BOOL;
    out->_unVal.nInteger = value ? 1 : 0;
    return true;
  } else if constexpr (std::is_integral_v<V> || std::is_enum_v<V>) {
    out->_type = OT_INTEGER;
    out->_unVal.nInteger = static_cast<SQInteger>(value);
    return true;
  } else if constexpr (std::is_floating_point_v<V>) {
    out->_type = OT_FLOAT;
    out->_unVal.fFloat = static_cast<SQFloat>(value);
    return true;
  } else {
    return false;
  }
}

template <class Cls, class M>
SQBool VarRead(SQUserPointer instanceUp, const unsigned char* payload, HSQOBJECT* out) {
  Cls* self = static_cast<Cls*>(NativeOfInline(instanceUp, &ClassType<Cls>::info));
  if (!self) return SQFalse;
  M m = LoadAccessor<M>(payload);
  using V = std::remove_cv_t<std::remove_reference_t<decltype(self->*m)>>;
  return ToScriptNumber<V>(self->*m, out) ? SQTrue : SQFalse;
}

template <class Cls, class M>
SQInteger VarSetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Guard(v, [&]() -> SQInteger {
    M m = LoadAccessor<M>(payload);
    Cls* self = GetSelf<Cls>(v);
    using V = std::remove_reference_t<decltype(self->*m)>;
    self->*m = GetArg<V>(v, 3);
    return 0;
  });
}

template <class Cls, class G>
SQInteger PropGetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Guard(v, [&]() -> SQInteger {
    G g = LoadAccessor<G>(payload);
    if constexpr (std::is_member_function_pointer_v<G>) {
      return CallMember<Cls>(v, g, 2, std::index_sequence<>());
    } else {
      return CallWithSelf<Cls>(v, g, 2, std::index_sequence<>());
    }
  });
}

template <class Cls, class S>
SQInteger PropSetter(HSQUIRRELVM v, const unsigned char* payload) {
  return Guard(v, [&]() -> SQInteger {
    S s = LoadAccessor<S>(payload);
    if constexpr (std::is_member_function_pointer_v<S>) {
      CallMember<Cls>(v, s, 3, std::make_index_sequence<1>());
    } else {
      CallWithSelf<Cls>(v, s, 3, std::make_index_sequence<1>());
    }
    return 0;
  });
}

template <class D, class B>
void* CastToBase(void* p) {
  return static_cast<B*>(static_cast<D*>(p));
}

}  // namespace detail

template <class C, class A = DefaultAllocator<C>>
class Class : public Object {
 public:
  explicit Class(HSQUIRRELVM v, bool createClass = true) : Class(v, nullptr, createClass) {}
  Class(HSQUIRRELVM v, const SQChar* name, bool createClass = true) { Init(v, name, createClass, nullptr); }

  // A member variable (of C or of a base of C), read and written by scripts.
  template <class V, class M>
  Class& Var(const SQChar* name, V M::*member) {
    static_assert(!std::is_same_v<std::decay_t<V>, const SQChar*>,
                  "a script string does not outlive the call; bind std::string");
    AddVar<true>(name, member);
    return *this;
  }
  // A member variable scripts can only read.
  template <class V, class M>
  Class& ConstVar(const SQChar* name, V M::*member) {
    AddVar<false>(name, member);
    return *this;
  }
  // A property through a getter (and a setter): member functions, or free
  // functions taking the instance first.
  template <class G, class S>
  Class& Prop(const SQChar* name, G getter, S setter) {
    Prop(name, getter);
    detail::AddAccessor(vm_, Data().current.setTable, name, &detail::PropSetter<C, S>, &setter, sizeof(S));
    return *this;
  }
  template <class G>
  Class& Prop(const SQChar* name, G getter) {
    static_assert(sizeof(G) <= detail::kAccessorPayload);
    detail::AddAccessor(vm_, Data().current.getTable, name, &detail::PropGetter<C, G>, &getter, sizeof(G));
    return *this;
  }
  // A member function, or a free function taking the instance first.
  template <class F>
  Class& Func(const SQChar* name, F fn) {
    PushMethod(name, fn);
    detail::AddClassMember(vm_, Data().current, name, false);
    return *this;
  }
  template <class F>
  Class& GlobalFunc(const SQChar* name, F fn) {
    detail::PushPayload(vm_, fn);
    detail::PushNative(vm_, &detail::SelfNative<C, F>, name);
    detail::AddClassMember(vm_, Data().current, name, false);
    return *this;
  }
  // A function that ignores the instance (callable on the class too).
  template <class F>
  Class& StaticFunc(const SQChar* name, F fn) {
    detail::PushPayload(vm_, fn);
    detail::PushNative(vm_, &detail::FreeNative<F>, name);
    detail::AddClassMember(vm_, Data().current, name, false);
    return *this;
  }
  // One of several member functions under one name, chosen by argument count.
  template <class F>
  Class& Overload(const SQChar* name, F fn) {
    SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, Data().current.classObj);
    PushMethod(name, fn);
    if (detail::AddOverload(vm_, top + 1, name, detail::Sig<F>::arity - (IsMember<F>() ? 0 : 1))) {
      detail::AddClassMember(vm_, Data().current, name, false);
    }
    sq_settop(vm_, top);
    return *this;
  }
  // A raw native: `this` at 1, the script arguments from 2.
  Class& SquirrelFunc(const SQChar* name, SQFUNCTION fn) {
    sq_newclosure(vm_, fn, 0);
    sq_setnativeclosurename(vm_, -1, name);
    detail::AddClassMember(vm_, Data().current, name, false);
    return *this;
  }
  // A constructor taking Args from scripts, chosen by argument count; other
  // counts go to the allocation policy's New.
  template <class... Args>
  Class& Ctor() {
    SQInteger top = sq_gettop(vm_);
    sq_pushobject(vm_, Data().current.ctorTable);
    sq_pushinteger(vm_, (SQInteger)sizeof...(Args));
    SQFUNCTION f = &detail::CtorNative<C, Args...>;
    void* p = sq_newuserdata(vm_, sizeof f);
    std::memcpy(p, &f, sizeof f);
    sq_rawset(vm_, -3);
    sq_settop(vm_, top);
    return *this;
  }
  // A static value of the class.
  template <class V>
  Class& SetStaticValue(const SQChar* name, const V& value) {
    PushVar(vm_, value);
    detail::AddClassMember(vm_, Data().current, name, true);
    return *this;
  }

  ClassData& Data() const { return VMContext::Of(vm_).Class(&ClassType<C>::info); }

  void OnBind(const SQChar* name) override {
    ClassData& d = Data();
    if (d.name.empty()) {
      d.name = name;
      detail::SetTypeName(vm_, d.current.classObj, d.name);
    }
  }

 protected:
  Class(HSQUIRRELVM v, const SQChar* name, bool createClass, const TypeInfo* base) { Init(v, name, createClass, base); }

  void Init(HSQUIRRELVM v, const SQChar* name, bool createClass, const TypeInfo* base) {
    vm_ = v;
    VMContext& ctx = VMContext::Of(v);
    ClassData& d = ctx.Class(&ClassType<C>::info);
    if (name) d.name = name;
    if (createClass || !d.current.initialised) {
      detail::CreateClass(v, ctx, d, &ClassType<C>::info, base, &A::Copy, &detail::Construct<C, A>);
    }
    obj_ = d.current.classObj;
    sq_addref(vm_, &obj_);
    release_ = true;
  }

 private:
  template <class F>
  static constexpr bool IsMember() {
    return std::is_member_function_pointer_v<F>;
  }

  template <class F>
  void PushMethod(const SQChar* name, F fn) {
    detail::PushPayload(vm_, fn);
    if constexpr (IsMember<F>()) {
      detail::PushNative(vm_, &detail::MemberNative<C, F>, name);
    } else {
      detail::PushNative(vm_, &detail::SelfNative<C, F>, name);
    }
  }

  template <bool Writable, class M>
  void AddVar(const SQChar* name, M member) {
    static_assert(sizeof(M) <= detail::kAccessorPayload);
    ClassData& d = Data();
    detail::AddAccessor(vm_, d.current.getTable, name, &detail::VarGetter<C, M>, &member, sizeof(M),
                        &detail::VarRead<C, M>);
    if constexpr (Writable)
      detail::AddAccessor(vm_, d.current.setTable, name, &detail::VarSetter<C, M>, &member, sizeof(M));
  }
};

// A class whose script class derives from Base's (which must already be
// registered in the VM). Functions and variables bound on Base work on C
// instances too.
template <class C, class B, class A = DefaultAllocator<C>>
class DerivedClass : public Class<C, A> {
 public:
  explicit DerivedClass(HSQUIRRELVM v, bool createClass = true) : DerivedClass(v, nullptr, createClass) {}
  DerivedClass(HSQUIRRELVM v, const SQChar* name, bool createClass = true)
      : Class<C, A>(v, name, createClass, Link()) {}

 private:
  static const TypeInfo* Link() {
    static_assert(std::is_base_of_v<B, C>, "DerivedClass<C, B>: C must derive from B");
    TypeInfo& info = ClassType<C>::info;
    info.toBase.store(&detail::CastToBase<C, B>, std::memory_order_release);
    info.base.store(&ClassType<B>::info, std::memory_order_release);
    return &ClassType<B>::info;
  }
};

}  // namespace Sqrat

#endif
