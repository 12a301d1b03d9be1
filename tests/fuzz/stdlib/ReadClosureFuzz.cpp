// Feeds arbitrary bytes to the compiled-script reader. It must refuse or
// accept them without touching memory it does not own; whatever it accepts
// in the engine's own format must write back to the bytes it read (written
// for the current instruction set), and, when the code is sure to end, run
// without fault. (Streams of Squirrel
// 3.0.3's format have a target of their own, readclosure303_fuzz.)
#include <cstdint>

#include "tests/fuzz/stdlib/ClosureChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::CheckOwnStream(data, size);
  return 0;
}
