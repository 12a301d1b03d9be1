// Feeds arbitrary bytes, seeded with streams Squirrel 3.0.3 compiled, to the
// compiled-script reader. It must refuse them with a message, leaving the
// stack as it was, or accept them as one closure whose translated code the
// engine's own format holds: written out, it reads back under the engine's
// verifier and writes again to the same bytes. Code sure to end is run.
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/stdlib/ClosureChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  fuzzcheck::Source src{data, size, 0};
  if (SQ_FAILED(sq_readclosure(v, fuzzcheck::Read, &src))) {
    sq_getlasterror(v);
    const SQChar* message = nullptr;
    if (sq_gettop(v) != 1 || SQ_FAILED(sq_getstring(v, -1, &message)) || !message || !*message) __builtin_trap();
    sq_close(v);
    return 0;
  }
  if (sq_gettop(v) != 1 || sq_gettype(v, -1) != OT_CLOSURE) __builtin_trap();
  std::string own;
  if (SQ_FAILED(sq_writeclosure(v, fuzzcheck::Write, &own))) __builtin_trap();
  fuzzcheck::Source again{reinterpret_cast<const uint8_t*>(own.data()), own.size(), 0};
  if (SQ_FAILED(sq_readclosure(v, fuzzcheck::Read, &again))) __builtin_trap();
  std::string twice;
  if (SQ_FAILED(sq_writeclosure(v, fuzzcheck::Write, &twice)) || twice != own) __builtin_trap();
  sq_pop(v, 1);
  fuzzcheck::RunIfSureToEnd(v);
  sq_pop(v, 1);
  sq_close(v);
  return 0;
}
