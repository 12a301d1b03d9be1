#pragma once
// Direct3D pixel-shader assembly (ps_1_1 to ps_1_4 and ps_2_0, the common
// instructions) translated into a program for the graphics device. Scripts hand
// the text over, so anything not understood is refused with a reason; nothing
// in the text can reach past the registers a version has.
#include "platform/host/gpu/Resources.h"

#include <string>
#include <string_view>

namespace Act {

// Constant block layout of the programs made here: the device's world x view x
// projection (16 floats), its viewport (x, y, width, height), then two flags:
// pre-transformed positions, and vertices that carry a colour.
inline constexpr std::uint32_t kShaderConstantFloats = 22;
inline constexpr const char* kShaderMarkerUniform = "qv_ps_wvp";

// The fragment body of `text`, or false with the reason in `error`.
bool TranslatePixelShader(std::string_view text, std::string* fragment, std::string* error);
// The whole program (vertex stage feeding v0, t0 and t1 as the fixed-function
// path does), or false with the reason.
bool MakePixelShaderProgram(std::string_view text, host::gpu::ProgramDesc* desc, std::string* error);

}  // namespace Act
