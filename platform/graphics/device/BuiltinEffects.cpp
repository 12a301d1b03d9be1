// The two effects the graphics system carries: the built-in effect that declares
// the shared parameters, and the mesh effect the drawers use.
#include "platform/graphics/device/Resources.h"

namespace QV4 {

#define QV_SHARED_PARAMETERS                                \
  "@param float4x4 mW : World shared\n"                     \
  "@param float4x4 mVP : ViewProjection shared\n"           \
  "@param float4x4 mWVP : WorldViewProjection shared\n"     \
  "@param texture texDiffuse0 : TextureDiffuse0 shared\n"   \
  "@param texture texAmbient0 : TextureAmbient0 shared\n"   \
  "@param texture texEmissive0 : TextureEmissive0 shared\n" \
  "@param texture texSpecular0 : TextureSpecular0 shared\n" \
  "@param float4 colorDiffuse0 : ColorDiffuse0 shared\n"    \
  "@param float4 colorAmbient0 : ColorAmbient0 shared\n"    \
  "@param float4 colorEmissive0 : ColorEmissive0 shared\n"  \
  "@param float4 colorSpecular0 : ColorSpecular0 shared\n"  \
  "@param float4x4 mTransform[40] : TransformArray shared\n"

const char* const kBuiltinEffectSource = QV_SHARED_PARAMETERS "@technique TecDummy\n";

// General passes place by World then ViewProjection (sprites and meshes are
// positioned only through World). Skin passes blend the palette by three weights
// and a fourth that makes them sum to one, then apply ViewProjection.
const char* const kMeshEffectSource = QV_SHARED_PARAMETERS R"(@param float4 vBlend
@sampler SamplerDiffuse0 texDiffuse0 0
@sampler SamplerDiffuse1 - 1
@technique TecMesh
@pass GeneralTex1
@vertex
in vec3 inPosition;
in vec2 inTexCoord0;
out vec2 uv;
void main() {
    gl_Position = mVP * (mW * vec4(inPosition, 1.0));
    uv = inTexCoord0;
}
@fragment
in vec2 uv;
void main() { qv_FragColor = texture(SamplerDiffuse0, uv) * colorDiffuse0; }
@pass GeneralTex0
@vertex
in vec3 inPosition;
void main() { gl_Position = mVP * (mW * vec4(inPosition, 1.0)); }
@fragment
void main() { qv_FragColor = colorDiffuse0; }
@pass SkinTex1
@vertex
in vec3 inPosition;
in vec2 inTexCoord0;
in vec3 inBlendWeight;
in vec4 inBlendIndices;
out vec2 uv;
void main() {
    vec4 p = vec4(inPosition, 1.0);
    ivec4 i = clamp(ivec4(inBlendIndices), 0, 39);
    float w3 = 1.0 - inBlendWeight.x - inBlendWeight.y - inBlendWeight.z;
    vec4 s = inBlendWeight.x * (mTransform[i.x] * p) + inBlendWeight.y * (mTransform[i.y] * p) +
             inBlendWeight.z * (mTransform[i.z] * p) + w3 * (mTransform[i.w] * p);
    gl_Position = mVP * s;
    uv = inTexCoord0;
}
@fragment
in vec2 uv;
void main() { qv_FragColor = texture(SamplerDiffuse0, uv) * colorDiffuse0; }
@pass SkinTex0
@vertex
in vec3 inPosition;
in vec3 inBlendWeight;
in vec4 inBlendIndices;
void main() {
    vec4 p = vec4(inPosition, 1.0);
    ivec4 i = clamp(ivec4(inBlendIndices), 0, 39);
    float w3 = 1.0 - inBlendWeight.x - inBlendWeight.y - inBlendWeight.z;
    vec4 s = inBlendWeight.x * (mTransform[i.x] * p) + inBlendWeight.y * (mTransform[i.y] * p) +
             inBlendWeight.z * (mTransform[i.z] * p) + w3 * (mTransform[i.w] * p);
    gl_Position = mVP * s;
}
@fragment
void main() { qv_FragColor = colorDiffuse0; }
@end
)";

#undef QV_SHARED_PARAMETERS

}  // namespace QV4
