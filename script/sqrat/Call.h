// Native closures that call typed C++ functions. The function (a function
// pointer, member function pointer or captureless lambda) travels as the
// closure's one free variable, a userdata holding its bytes; the native
// converts and checks the script arguments, calls, and pushes the result.
// C++ exceptions never cross the VM: they become script errors.
#ifndef QV_SCRIPT_SQRAT_CALL_H
#define QV_SCRIPT_SQRAT_CALL_H

#include <cstring>
#include <functional>
#include <tuple>
#include <utility>

#include "script/sqrat/Convert.h"

namespace Sqrat {
namespace detail {

template <class F>
struct Sig;

template <class R, class... A>
struct Sig<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
  using Class = void;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class... A>
struct Sig<R (*)(A...) noexcept> : Sig<R (*)(A...)> {};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
  using Class = C;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) const> : Sig<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) noexcept> : Sig<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct Sig<R (C::*)(A...) const noexcept> : Sig<R (C::*)(A...)> {};

// Captureless lambdas and other stateless function objects.
template <class F>
concept FunctionObject = std::is_class_v<F> && requires {
  &F::operator();
};

template <FunctionObject F>
struct Sig<F> {
  using Op = Sig<decltype(&F::operator())>;
  using Ret = typename Op::Ret;
  using Args = typename Op::Args;
  using Class = void;
  static constexpr std::size_t arity = Op::arity;
};

template <class F>
void PushPayload(HSQUIRRELVM v, const F& f) {
  static_assert(std::is_trivially_copyable_v<F>, "bound functions must be trivially copyable");
  void* p = sq_newuserdata(v, sizeof(F));
  std::memcpy(p, &f, sizeof(F));
}

// The payload is the native's one free variable, on top of its stack.
template <class F>
F LoadPayload(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  sq_getuserdata(v, -1, &p, nullptr);
  alignas(F) unsigned char buf[sizeof(F)];
  std::memcpy(buf, p, sizeof(F));
  return *reinterpret_cast<F*>(buf);
}

inline void CheckArgCount(HSQUIRRELVM v, std::size_t arity, SQInteger nfree) {
  SQInteger given = sq_gettop(v) - 1 - nfree;
  if (given < (SQInteger)arity) {
    throw Exception("wrong number of arguments: expected " + std::to_string(arity) + ", got " + std::to_string(given));
  }
}

// Pushes a function result. A reference to a borrowed-style object refers to
// it; other bound values are copies.
template <class R>
void PushResult(HSQUIRRELVM v, R&& r) {
  using B = std::remove_cv_t<std::remove_reference_t<R>>;
  if constexpr (std::is_lvalue_reference_v<R> && kIsBoundClass<B> && std::is_base_of_v<Trackable, B>) {
    PushInstanceBorrowed<B>(v, const_cast<B*>(&r));
  } else {
    PushVar<B>(v, r);
  }
}

template <class R, class Call>
SQInteger Finish(HSQUIRRELVM v, Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return 0;
  } else {
    PushResult<R>(v, call());
    return 1;
  }
}

template <class Args, std::size_t I>
using ArgT = std::tuple_element_t<I, Args>;

// Function called without a receiver: script arguments from index 2.
template <class F, std::size_t... I>
SQInteger CallFree(HSQUIRRELVM v, const F& f, std::index_sequence<I...>) {
  using S = Sig<F>;
  return Finish<typename S::Ret>(
      v, [&]() -> decltype(auto) { return f(GetArg<ArgT<typename S::Args, I>>(v, 2 + (SQInteger)I)...); });
}

// Member function on the instance at 1 (a Cls); script arguments from `first`.
template <class Cls, class F, std::size_t... I>
SQInteger CallMember(HSQUIRRELVM v, const F& f, SQInteger first, std::index_sequence<I...>) {
  using S = Sig<F>;
  Cls* self = GetSelf<Cls>(v);
  return Finish<typename S::Ret>(v, [&]() -> decltype(auto) {
    return std::invoke(f, self, GetArg<ArgT<typename S::Args, I>>(v, first + (SQInteger)I)...);
  });
}

// Free function whose first parameter is the instance (pointer or reference).
template <class Cls, class F, std::size_t... I>
SQInteger CallWithSelf(HSQUIRRELVM v, const F& f, SQInteger first, std::index_sequence<I...>) {
  using S = Sig<F>;
  using P = ArgT<typename S::Args, 0>;
  Cls* self = GetSelf<Cls>(v);
  auto selfArg = [&]() -> P {
    if constexpr (std::is_pointer_v<P>) {
      return self;
    } else {
      return *self;
    }
  };
  return Finish<typename S::Ret>(v, [&]() -> decltype(auto) {
    return f(selfArg(), GetArg<ArgT<typename S::Args, I + 1>>(v, first + (SQInteger)I)...);
  });
}

template <class Body>
SQInteger Guard(HSQUIRRELVM v, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return sq_throwerror(v, e.what());
  } catch (...) {
    return sq_throwerror(v, "unknown native exception");
  }
}

template <class F>
SQInteger FreeNative(HSQUIRRELVM v) {
  return Guard(v, [v]() {
    F f = LoadPayload<F>(v);
    CheckArgCount(v, Sig<F>::arity, 1);
    return CallFree(v, f, std::make_index_sequence<Sig<F>::arity>());
  });
}

template <class Cls, class F>
SQInteger MemberNative(HSQUIRRELVM v) {
  return Guard(v, [v]() {
    F f = LoadPayload<F>(v);
    CheckArgCount(v, Sig<F>::arity, 1);
    return CallMember<Cls>(v, f, 2, std::make_index_sequence<Sig<F>::arity>());
  });
}

template <class Cls, class F>
SQInteger SelfNative(HSQUIRRELVM v) {
  static_assert(Sig<F>::arity >= 1, "the first parameter must be the instance");
  return Guard(v, [v]() {
    F f = LoadPayload<F>(v);
    CheckArgCount(v, Sig<F>::arity - 1, 1);
    return CallWithSelf<Cls>(v, f, 2, std::make_index_sequence<Sig<F>::arity - 1>());
  });
}

// Pushes a native closure for fn with its payload.
inline void PushNative(HSQUIRRELVM v, SQFUNCTION native, const SQChar* name) {
  sq_newclosure(v, native, 1);
  sq_setnativeclosurename(v, -1, name);
}

// Overloads: the dispatcher's free variable is a table from argument count
// to the closure for that count, marked so that a later Overload finds it.
SQInteger OverloadDispatch(HSQUIRRELVM v);
// Adds the closure on top (popped) to the overload set `name` of the table,
// class or instance at targetIdx, for `arity` arguments. Returns whether a
// new dispatcher must be stored: when so, it is left on top.
bool AddOverload(HSQUIRRELVM v, SQInteger targetIdx, const SQChar* name, std::size_t arity);

}  // namespace detail

template <class F>
Table& Table::Func(const SQChar* name, F fn) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  sq_pushstring(vm_, name, -1);
  detail::PushPayload(vm_, fn);
  detail::PushNative(vm_, &detail::FreeNative<F>, name);
  sq_newslot(vm_, -3, SQFalse);
  sq_settop(vm_, top);
  return *this;
}

template <class F>
Table& Table::Overload(const SQChar* name, F fn) {
  SQInteger top = sq_gettop(vm_);
  sq_pushobject(vm_, GetObject());
  detail::PushPayload(vm_, fn);
  detail::PushNative(vm_, &detail::FreeNative<F>, name);
  if (detail::AddOverload(vm_, top + 1, name, detail::Sig<F>::arity)) {
    sq_pushstring(vm_, name, -1);
    sq_push(vm_, -2);
    sq_newslot(vm_, top + 1, SQFalse);
  }
  sq_settop(vm_, top);
  return *this;
}

}  // namespace Sqrat

#endif
