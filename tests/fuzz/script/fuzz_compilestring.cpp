// Compiles arbitrary bytes and runs what compiles, calls and the blob, math
// and string libraries included (not io or system: a fuzzed script must not
// touch files or start programs). Neither step may crash, whatever the input.
//
// Scripts with a loop keyword are compiled but not run: the VM has no step
// limit, and a debug hook cannot stop a running script. Recursion needs no
// such guard: the VM's own call-depth and stack limits end it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"

namespace {

bool MayLoop(std::string_view text) {
  for (std::string_view word : {"for", "while", "do"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  sq_setprintfunc(v, nullptr, nullptr);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_pop(v, 1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (SQ_SUCCEEDED(sq_compilebuffer(v, text.data(), SQInteger(size), "fuzz", SQFalse)) && !MayLoop(text)) {
    sq_pushroottable(v);
    sq_call(v, 1, SQFalse, SQFalse);
  }
  sq_close(v);
  return 0;
}
