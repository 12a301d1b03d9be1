// Feeds arbitrary bytes to the compiled-script reader. It must refuse or
// accept them without touching memory it does not own; whatever it accepts
// must write back to the very same bytes, and, when the code is sure to end
// (no backward jumps, calls, loops or nested functions), run without fault.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/squirrel/sqbytecode.h"
#include "script/squirrel/sqobject.h"
#include "script/squirrel/sqopcodes.h"
#include "script/squirrel/squirrel.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

SQInteger Read(SQUserPointer up, SQUserPointer dst, SQInteger n) {
  Source* s = static_cast<Source*>(up);
  size_t take = s->size - s->pos < (size_t)n ? s->size - s->pos : (size_t)n;
  memcpy(dst, s->data + s->pos, take);
  s->pos += take;
  return (SQInteger)take;
}

SQInteger Write(SQUserPointer up, SQUserPointer src, SQInteger n) {
  static_cast<std::string*>(up)->append(static_cast<const char*>(src), (size_t)n);
  return n;
}

bool SureToEnd(const SQFunctionProto* p) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  Source src{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, Read, &src))) {
    // The project's own stream writes back as it was read; a 3.0.3 stream is translated.
    std::string again;
    const bool own = size >= 6 && memcmp(data + 2, "QVBC", 4) == 0;
    if (own && (SQ_FAILED(sq_writeclosure(v, Write, &again)) || again.size() != src.pos ||
                memcmp(again.data(), data, again.size()) != 0))
      __builtin_trap();
    HSQOBJECT fn;
    sq_getstackobj(v, -1, &fn);
    if (SureToEnd(_closure(fn)->proto)) {
      sq_pushroottable(v);
      (void)sq_call(v, 1, SQFalse, SQFalse);
    }
    sq_pop(v, 1);
  }
  sq_close(v);
  return 0;
}
