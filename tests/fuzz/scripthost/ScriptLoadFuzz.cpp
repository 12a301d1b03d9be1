// A script file holding the input, loaded the two ways the game loads files:
// loadfile (compiles source or reads a compiled script, chosen by the first
// two bytes, and runs nothing) and CompileFile (the same choice, then runs
// it), in the game's script VM less what reaches outside the process, under a
// step limit and the allocation bounds of BoundedRun.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "script/stdlib/sqstdlib.h"
#include "scripthost/script/ScriptFiles.h"
#include "tests/fuzz/script/BoundedRun.h"

namespace {

// The input's file, in a folder of its own that goes when the run ends.
struct ScratchFolder {
  std::string dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
  ScratchFolder() {
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

std::string ScratchFile() {
  static const ScratchFolder folder;
  return folder.dir + "/input.nut";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  HSQUIRRELVM v = Corvel::OpenScriptVM();
  QvFuzz::RemoveHostAccess(v);
  const SQInteger top = sq_gettop(v);
  {
    QvFuzz::BoundedRun bounded(v);
    const bool loaded = SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), SQFalse));
    sq_settop(v, top);
    const bool ran = Corvel::CompileFile(v, path.c_str(), Sqrat::Object());
    if (!loaded && ran) __builtin_trap();  // both choose the same way
  }
  sq_settop(v, top);
  sq_close(v);
  return 0;
}
