#pragma once
// Reading the act's native objects back from script values: layers and resources that a script
// passes to a player or layer method.

#include "act/document/Layer.h"
#include "act/document/Resource.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// The layer of a live Layer instance at idx, or null for anything else (another class, a layer
// that is gone, an instance made by calling the class).
Layer* LayerFromInstance(HSQUIRRELVM vm, SQInteger idx);

// The resource of a live resource instance at idx (any registered resource kind), or null.
Resource* ResourceFromInstance(HSQUIRRELVM vm, SQInteger idx);

// Makes instances of T (a Resource kind with its own script class) readable by
// ResourceFromInstance. Process-wide; called at start-up with the class registrations.
using ResourceCast = Resource* (*)(void* object);
void RegisterResourceKind(const Sqrat::TypeInfo* type, ResourceCast cast);
template <class T>
void RegisterResourceKind() {
  RegisterResourceKind(&Sqrat::ClassType<T>::info, [](void* p) -> Resource* { return static_cast<T*>(p); });
}

}  // namespace Act
