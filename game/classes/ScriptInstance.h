#pragma once
// Type tests of script values for natives that take "an instance of one of
// these classes, anything else is ignored". They never raise script errors.

#include <memory>

#include "script/sqrat/sqrat.h"

namespace Corvel {

// The native object of the value at idx when it is an instance of T's script
// class (or of one derived from it) whose object still exists; else null.
template <class T>
T* InstanceAt(HSQUIRRELVM v, SQInteger idx) {
  Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, idx, &Sqrat::ClassType<T>::info);
  if (!ref || !ref->object) return nullptr;
  try {
    return Sqrat::GetInstance<T>(v, idx);
  } catch (const Sqrat::Exception&) {
    return nullptr;
  }
}

// As InstanceAt, and a share of the object when the instance is one of its
// owners (game objects of the shared pools); empty otherwise.
template <class T>
std::shared_ptr<T> SharedInstanceAt(HSQUIRRELVM v, SQInteger idx) {
  T* object = InstanceAt<T>(v, idx);
  if (!object) return nullptr;
  Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, idx, &Sqrat::ClassType<T>::info);
  if (!ref || ref->kind != Sqrat::InstanceRef::Shared || !ref->owner) return nullptr;
  return std::shared_ptr<T>(ref->owner, object);
}

}  // namespace Corvel
