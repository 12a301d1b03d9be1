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

// Where the header names the instruction set a stream was written for: after
// the magic, the format version and the three number sizes.
constexpr size_t kInstructionSetAt = 6 + 4 + 3;

// Reads bytes meant as the engine's own format: whatever the reader accepts
// must write back to the bytes it read, the header's instruction set aside (a
// stream of the set before line marks loads and is written for the current
// one); the written stream must read back and write to the very same bytes.
// Code sure to end is run.
inline void CheckOwnStream(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  Source src{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, Read, &src))) {
    const bool own = size >= 6 && memcmp(data + 2, "QVBC", 4) == 0;
    if (own) {
      std::string again;
      if (SQ_FAILED(sq_writeclosure(v, Write, &again)) || again.size() != src.pos || src.pos <= kInstructionSetAt ||
          (uint8_t)again[kInstructionSetAt] != OP_COUNT || memcmp(again.data(), data, kInstructionSetAt) != 0 ||
          memcmp(again.data() + kInstructionSetAt + 1, data + kInstructionSetAt + 1,
                 again.size() - kInstructionSetAt - 1) != 0)
        __builtin_trap();
      Source back{reinterpret_cast<const uint8_t*>(again.data()), again.size(), 0};
      if (SQ_FAILED(sq_readclosure(v, Read, &back)) || back.pos != again.size()) __builtin_trap();
      std::string twice;
      if (SQ_FAILED(sq_writeclosure(v, Write, &twice)) || twice != again) __builtin_trap();
      sq_pop(v, 1);
    }
    RunIfSureToEnd(v);
    sq_pop(v, 1);
  }
  sq_close(v);
}

// Reads bytes meant as a 3.0.3 stream: refused with a message and the stack
// as it was, or accepted as one closure whose translation the engine's own
// format holds (written, read back under its verifier, written again to the
// same bytes); code sure to end is run.
inline void Check303Stream(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  Source src{data, size, 0};
  if (SQ_FAILED(sq_readclosure(v, Read, &src))) {
    sq_getlasterror(v);
    const SQChar* message = nullptr;
    if (sq_gettop(v) != 1 || SQ_FAILED(sq_getstring(v, -1, &message)) || !message || !*message) __builtin_trap();
    sq_close(v);
    return;
  }
  if (sq_gettop(v) != 1 || sq_gettype(v, -1) != OT_CLOSURE) __builtin_trap();
  std::string own;
  if (SQ_FAILED(sq_writeclosure(v, Write, &own))) __builtin_trap();
  Source again{reinterpret_cast<const uint8_t*>(own.data()), own.size(), 0};
  if (SQ_FAILED(sq_readclosure(v, Read, &again))) __builtin_trap();
  std::string twice;
  if (SQ_FAILED(sq_writeclosure(v, Write, &twice)) || twice != own) __builtin_trap();
  sq_pop(v, 1);
  RunIfSureToEnd(v);
  sq_pop(v, 1);
  sq_close(v);
}

}  // namespace fuzzcheck
