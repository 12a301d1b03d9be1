// libFuzzer target over the pixel-shader assembly translator: scripts hand
// it any text, so whatever it gets it must refuse with a reason or give a
// whole program, never crash or read past a register table.

#include "platform/actgraphics/PixelShaderAsm.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string fragment, error;
  const bool ok = Act::TranslatePixelShader(text, &fragment, &error);
  // Accepted text gives a body; refused text says why.
  if (ok ? fragment.empty() : error.empty()) __builtin_trap();
  host::gpu::ProgramDesc desc;
  std::string programError;
  if (Act::MakePixelShaderProgram(text, &desc, &programError) != ok)
    __builtin_trap();  // the program is made exactly when the body is
  return 0;
}
