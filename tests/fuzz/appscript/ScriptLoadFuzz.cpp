// A script file holding the input, loaded the two ways the game loads files:
// loadfile (compiles source or reads a compiled script, chosen by the first
// two bytes, and runs nothing) and CompileFile (the same choice, then runs
// it). CompileFile runs only what cannot loop, since the VM has no step limit:
// every input that fails to load, and source text without loop keywords.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/script/ScriptFiles.h"
#include "script/stdlib/sqstdlib.h"

namespace {

std::string ScratchFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) __builtin_trap();
    return dir + "/input.nut";
  }();
  return path;
}

bool MayLoop(std::string_view text) {
  for (std::string_view word : {"for", "while", "do", "(", "resume", "wakeup"})
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = ScratchFile();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  HSQUIRRELVM v = Corvel::OpenScriptVM();
  const SQInteger top = sq_gettop(v);
  const bool loaded = SQ_SUCCEEDED(sqstd_loadfile(v, path.c_str(), SQFalse));
  sq_settop(v, top);
  const bool compiled = size >= 2 && data[0] == 0xFA && data[1] == 0xFA;
  if (!loaded || (!compiled && !MayLoop(std::string_view(reinterpret_cast<const char*>(data), size)))) {
    const bool ran = Corvel::CompileFile(v, path.c_str(), Sqrat::Object());
    if (!loaded && ran) __builtin_trap();  // both choose the same way
  }
  sq_settop(v, top);
  sq_close(v);
  return 0;
}
