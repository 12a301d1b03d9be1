// Compiles arbitrary bytes and runs those that compile and cannot loop:
// neither step may crash, whatever the input.
#include <cstddef>
#include <cstdint>

#include "script/squirrel/squirrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  sq_setprintfunc(v, nullptr, nullptr);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, (const SQChar*)data, (SQInteger)size, "fuzz", SQFalse))) {
    // Only scripts without loops or calls run: those could run unbounded.
    bool hasloop = false;
    for (size_t i = 0; i + 2 < size; ++i) {
      if ((data[i] == 'f' && data[i + 1] == 'o' && data[i + 2] == 'r') ||
          (data[i] == 'w' && data[i + 1] == 'h' && data[i + 2] == 'i') ||
          (data[i] == 'd' && data[i + 1] == 'o') || data[i] == '(' ) {
        hasloop = true;
        break;
      }
    }
    if (!hasloop) {
      sq_pushroottable(v);
      sq_call(v, 1, SQFalse, SQFalse);
    }
  }
  sq_close(v);
  return 0;
}
