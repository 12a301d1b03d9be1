// Compiles each script given on the command line and writes it, as a
// compiled script, into the folder named first: seeds for the reader's fuzz
// run that always match the current instruction set. Each is written twice,
// without and with debug information (NAME.d.cnut), whose line marks are
// instructions of their own; the one without is also written as a stream of
// the instruction set before line marks (NAME.v0.cnut), which loads as well.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/squirrel/sqbytecode.h"
#include "script/squirrel/sqopcodes.h"
#include "script/squirrel/squirrel.h"

// Where the header names the instruction set: after the magic, the format
// version and the three number sizes.
constexpr size_t kInstructionSetAt = 6 + 4 + 3;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: readclosure_seeds OUTDIR SCRIPT...\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  int status = 0;
  for (int k = 2; k < argc; ++k) {
    std::ifstream in(argv[k], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    for (const bool debuginfo : {false, true}) {
      HSQUIRRELVM v = sq_open(256);
      sq_enabledebuginfo(v, debuginfo ? SQTrue : SQFalse);
      std::string bytes;
      bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), argv[k], SQFalse)) &&
                SQ_SUCCEEDED(sq_writeclosure(
                    v,
                    [](SQUserPointer up, SQUserPointer p, SQInteger n) -> SQInteger {
                      static_cast<std::string*>(up)->append(static_cast<const char*>(p), (size_t)n);
                      return n;
                    },
                    &bytes));
      sq_close(v);
      if (!ok) {
        std::fprintf(stderr, "readclosure_seeds: cannot compile %s\n", argv[k]);
        status = 1;
        break;
      }
      const std::string stem = std::filesystem::path(argv[k]).stem().string();
      std::ofstream(out / (stem + (debuginfo ? ".d.cnut" : ".cnut")), std::ios::binary) << bytes;
      if (!debuginfo) {
        bytes[kInstructionSetAt] = (char)OP_LINE;
        std::ofstream(out / (stem + ".v0.cnut"), std::ios::binary) << bytes;
      }
    }
  }
  return status;
}
