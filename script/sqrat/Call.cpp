/*
 * Dispatches a script call to the closure registered for its argument count, and builds those
 * per-name sets of closures keyed by arity.
 */
#include "script/sqrat/Call.h"

namespace Sqrat {
namespace detail {

namespace {
const char kOverloadMarker = 0;
}

SQInteger OverloadDispatch(HSQUIRRELVM v) {
  SQInteger top = sq_gettop(v);  // this, the arguments, the overload table
  // For example, f(a, b) leaves this, a, b and the table on the stack, so top is 4 and given is 2,
  // which is the key looked up.
  SQInteger given = top - 2;
  sq_pushinteger(v, given);
  if (SQ_FAILED(sq_rawget(v, top))) {
    return sq_throwerror(v, ("wrong number of arguments: no overload takes " + std::to_string(given)).c_str());
  }
  for (SQInteger i = 1; i <= given + 1; ++i) sq_push(v, i);
  // The callee's error, if any, stays the last error and travels on.
  if (SQ_FAILED(sq_call(v, given + 1, SQTrue, SQFalse))) return SQ_ERROR;
  return 1;
}

bool AddOverload(HSQUIRRELVM v, SQInteger targetIdx, const SQChar* name, std::size_t arity) {
  SQInteger closure = sq_gettop(v);
  SQInteger set = 0;
  sq_pushstring(v, name, -1);
  // Only a native closure whose first free variable is a table holding the marker counts as an
  // existing set; anything else gets a fresh set that the caller stores over it.
  if (SQ_SUCCEEDED(sq_rawget(v, targetIdx)) && sq_gettype(v, -1) == OT_NATIVECLOSURE && sq_getfreevariable(v, -1, 0) &&
      sq_gettype(v, -1) == OT_TABLE) {
    sq_pushuserpointer(v, (SQUserPointer)&kOverloadMarker);
    if (SQ_SUCCEEDED(sq_rawget(v, -2))) {
      sq_pop(v, 1);
      set = sq_gettop(v);
    }
  }
  sq_reseterror(v);
  bool fresh = set == 0;
  if (fresh) {
    sq_settop(v, closure);
    sq_newtable(v);
    set = sq_gettop(v);
    sq_pushuserpointer(v, (SQUserPointer)&kOverloadMarker);
    sq_pushbool(v, SQTrue);
    sq_rawset(v, set);
  }
  // A repeated arity replaces the earlier closure.
  sq_pushinteger(v, (SQInteger)arity);
  sq_push(v, closure);
  sq_rawset(v, set);
  if (!fresh) {
    sq_settop(v, closure - 1);
    return false;
  }
  sq_newclosure(v, &OverloadDispatch, 1);  // pops the set
  sq_setnativeclosurename(v, -1, name);
  sq_remove(v, closure);
  return true;
}

}  // namespace detail
}  // namespace Sqrat
