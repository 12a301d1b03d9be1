// Compiles arbitrary bytes and runs what compiles, with the standard libraries
// a game script sees, less what reaches outside the process (files, programs).
// Neither step may crash, whatever the input. Every run ends: the VM's step
// limit bounds loops, its call-depth and stack limits bound recursion, and
// allocations fail as they would in a normal build once they grow too large.
#include <cstddef>
#include <cstdint>

#include "script/squirrel/squirrel.h"
#include "script/stdlib/sqstdlib.h"
#include "tests/fuzz/script/BoundedRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HSQUIRRELVM v = sq_open(256);
  sq_setprintfunc(v, nullptr, nullptr);
  sq_pushroottable(v);
  sqstd_register_iolib(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sqstd_register_systemlib(v);
  sqstd_seterrorhandlers(v);
  sq_pop(v, 1);
  QvFuzz::RemoveHostAccess(v);
  {
    QvFuzz::BoundedRun bounded(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const char*>(data), SQInteger(size), "fuzz", SQTrue))) {
      sq_pushroottable(v);
      sq_call(v, 1, SQFalse, SQTrue);
    }
  }
  sq_close(v);
  return 0;
}
