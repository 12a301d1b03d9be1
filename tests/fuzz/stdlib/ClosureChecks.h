#pragma once
// Checks the compiled-script fuzz targets make of a closure the reader accepted.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/squirrel/sqbytecode.h"
#include "script/squirrel/sqobject.h"
#include "script/squirrel/sqopcodes.h"
#include "script/squirrel/squirrel.h"

namespace fuzzcheck {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

inline SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
  Source* s = static_cast<Source*>(up);
  size_t take = s->size - s->pos < (size_t)n ? s->size - s->pos : (size_t)n;
  memcpy(dst, s->data + s->pos, take);
  s->pos += take;
  return (SQInteger)take;
}

inline SQInteger Write(SQUserPointer up, SQUserPointer src, SQInteger n) {
  static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)n);
  return n;
}

// Code with no way to loop or to call (no backward jumps, calls, loops or nested functions)
// ends by itself, so running it is bounded.
inline bool SureToEnd(const SQFunctionProto* p) {
  if (!p->functions.empty() || p->bgenerator) return false;
  for (const SQInstruction& i : p->instructions) {
    switch (i.op) {
      case OP_CALL:
      case OP_TAILCALL:
      case OP_CLOSURE:
      case OP_FOREACH:
      case OP_RESUME:
      case OP_YIELD:
        return false;
      case OP_JMP:
      case OP_JZ:
      case OP_JNZ:
      case OP_JCMP:
      case OP_PUSHTRAP:
        if (i.d < 0) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

// Runs the closure on top of the stack with the root table as `this` when it is sure to end;
// leaves the stack as it was.
inline void RunIfSureToEnd(HSQUIRRELVM v) {
  HSQOBJECT fn;
  sq_getstackobj(v, -1, &fn);
  if (!SureToEnd(_closure(fn)->proto)) return;
  sq_push(v, -1);
  sq_pushroottable(v);
  (void)sq_call(v, 1, SQFalse, SQFalse);
  sq_pop(v, 1);
}

}  // namespace fuzzcheck
