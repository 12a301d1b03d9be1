#pragma once
// A small effect with shared and local parameters, a sampler and two passes.
namespace host::gpu::testing {
inline const char* const kColourEffect = R"(
# A pass that colours by a shared vector and a local one.
@param float4x4 mW : World shared
@param float4 tint : ColorDiffuse0 shared
@param float4 local
@param texture tex : TextureDiffuse0 shared
@sampler Sampler0 tex 0
@technique Tec
@pass Flat
@vertex
in vec3 inPosition;
void main() { gl_Position = mW * vec4(inPosition, 1.0); }
@fragment
void main() { qv_FragColor = tint + local; }
@pass Tex
@vertex
in vec3 inPosition;
in vec2 inTexCoord0;
out vec2 uv;
void main() { gl_Position = mW * vec4(inPosition, 1.0); uv = inTexCoord0; }
@fragment
in vec2 uv;
void main() { qv_FragColor = texture(Sampler0, uv) * tint; }
@end
)";
}  // namespace host::gpu::testing
