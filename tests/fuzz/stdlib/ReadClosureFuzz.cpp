// Feeds arbitrary bytes to the compiled-script reader. It must refuse or
// accept them without touching memory it does not own; whatever it accepts
// in the engine's own format must write back to the very same bytes, and,
// when the code is sure to end, run without fault. (Streams of Squirrel
// 3.0.3's format have a target of their own, readclosure303_fuzz.)
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/fuzz/stdlib/ClosureChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  fuzzcheck::Source src{data, size, 0};
  if (SQ_SUCCEEDED(sq_readclosure(v, fuzzcheck::Read, &src))) {
    const bool own = size >= 6 && memcmp(data + 2, "QVBC", 4) == 0;
    if (own) {
      std::string again;
      if (SQ_FAILED(sq_writeclosure(v, fuzzcheck::Write, &again)) || again.size() != src.pos ||
          memcmp(again.data(), data, again.size()) != 0)
        __builtin_trap();
    }
    fuzzcheck::RunIfSureToEnd(v);
    sq_pop(v, 1);
  }
  sq_close(v);
  return 0;
}
