/*
 * Builds type-mismatch messages, finds a type's current class registration in a VM (throwing
 * Exception when absent) and pushes new empty instances of it.
 */
#include "script/sqrat/Convert.h"

namespace Sqrat {

std::string TypeMismatch(HSQUIRRELVM v, SQInteger idx, const char* expected) {
  return std::string("expected '") + expected + "', got '" + TypeNameAt(v, idx) + "'";
}

ClassData& RegisteredClass(HSQUIRRELVM v, const TypeInfo* type) {
  VMContext* ctx = VMContext::Find(v);
  ClassData* d = ctx ? ctx->FindClass(type) : nullptr;
  // A registration that exists but is not initialised counts as missing; the message prefers the
  // bound script name over the C++ name.
  if (!d || !d->current.initialised) {
    throw Exception(std::string("class '") + (d && !d->name.empty() ? d->name : type->cppName) +
                    "' is not registered in this VM");
  }
  return *d;
}

void PushEmptyInstance(HSQUIRRELVM v, const ClassData& data) {
  sq_pushobject(v, data.current.classObj);
  if (SQ_FAILED(sq_createinstance(v, -1))) {
    std::string err = LastErrorString(v);
    sq_pop(v, 1);
    throw Exception(err);
  }
  // Drops the class beneath the new instance, so the net effect is one pushed value; the failure
  // path pops the class and leaves the stack as it was.
  sq_remove(v, -2);
}

}  // namespace Sqrat
