// Feeds arbitrary bytes, seeded with streams Squirrel 3.0.3 compiled, to the
// compiled-script reader. It must refuse them with a message, leaving the
// stack as it was, or accept them as one closure whose translated code the
// engine's own format holds: written out, it reads back under the engine's
// verifier and writes again to the same bytes. Code sure to end is run.
#include <cstdint>

#include "tests/fuzz/stdlib/ClosureChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::Check303Stream(data, size);
  return 0;
}
