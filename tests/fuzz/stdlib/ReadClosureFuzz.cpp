// Feeds arbitrary bytes to the compiled-script reader. It must refuse or
// accept them without touching memory it does not own; whatever it accepts
// must write back to the very same bytes.
#include <cstdint>
#include <cstring>
#include <string>

#include "script/squirrel/sqbytecode.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  Source src{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, Read, &src))) {
    std::string again;
    if (SQ_FAILED(sq_writeclosure(v, Write, &again)) || again.size() != src.pos ||
        memcmp(again.data(), data, again.size()) != 0)
      __builtin_trap();
    sq_pop(v, 1);
  }
  sq_close(v);
  return 0;
}
