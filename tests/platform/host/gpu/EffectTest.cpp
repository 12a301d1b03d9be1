#include "platform/host/gpu/Effect.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "tests/platform/host/gpu/GlFixture.h"

#include <gtest/gtest.h>

namespace host::gpu {
namespace {

const char* kColourEffect = R"(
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

std::shared_ptr<Device> RecordingDevice() {
    DeviceOptions o;
    o.backend = BackendKind::Recording;
    o.params.backBufferWidth = 64;
    o.params.backBufferHeight = 64;
    return Device::Create(o);
}

TEST(EffectTest, ParametersBySemanticAndSharedThroughThePool) {
    auto device = RecordingDevice();
    auto pool = std::make_shared<EffectPool>();
    std::string error;
    auto a = Effect::Create(device, kColourEffect, pool, &error);
    ASSERT_NE(a, nullptr) << error;
    auto b = Effect::Create(device, kColourEffect, pool, &error);
    ASSERT_NE(b, nullptr) << error;
    int tintA = a->GetParameterBySemantic("colordiffuse0");
    ASSERT_NE(tintA, Effect::kInvalid);
    EXPECT_EQ(a->GetParameterByName("tint"), tintA);
    EXPECT_EQ(a->GetParameterBySemantic("Nothing"), Effect::kInvalid);
    ASSERT_TRUE(a->SetVector(tintA, {1, 0.5f, 0.25f, 1}));
    Vector4 seen;
    ASSERT_TRUE(b->GetVector(b->GetParameterByName("tint"), &seen));
    EXPECT_EQ(seen, (Vector4{1, 0.5f, 0.25f, 1}));
    // Local parameters stay apart.
    ASSERT_TRUE(a->SetVector(a->GetParameterByName("local"), {1, 1, 1, 1}));
    ASSERT_TRUE(b->GetVector(b->GetParameterByName("local"), &seen));
    EXPECT_EQ(seen, (Vector4{}));
    // Wrong types are refused.
    EXPECT_FALSE(a->SetMatrix(tintA, Matrix::Identity()));
    EXPECT_FALSE(a->SetVector(a->GetParameterByName("tex"), {}));
}

TEST(EffectTest, PassesRecordTheirProgramConstantsAndTextures) {
    auto device = RecordingDevice();
    auto pool = std::make_shared<EffectPool>();
    auto e = Effect::Create(device, kColourEffect, pool);
    ASSERT_NE(e, nullptr);
    auto tex = device->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
    ASSERT_EQ(e->PassCount(0), 2u);
    EXPECT_EQ(e->PassName(0, 1), "Tex");
    uint32_t passes = 0;
    ASSERT_TRUE(e->Begin(&passes, Effect::kDoNotSaveState));
    EXPECT_EQ(passes, 2u);
    ASSERT_TRUE(e->BeginPass(1));
    EXPECT_NE(device->GetProgram(), nullptr);
    e->SetTexture(e->GetParameterBySemantic("TextureDiffuse0"), tex);
    e->SetVector(e->GetParameterByName("tint"), {0, 1, 0, 1});
    EXPECT_EQ(device->GetTexture(0), nullptr);  // not before CommitChanges
    ASSERT_TRUE(e->CommitChanges());
    EXPECT_EQ(device->GetTexture(0), tex);
    float v[15] = {};
    device->SetFVF(FVF_XYZ | FVF_TEX1);
    device->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 20);
    ASSERT_TRUE(e->EndPass());
    ASSERT_TRUE(e->End());
    EXPECT_EQ(device->GetProgram(), nullptr);
    device->Finish();
    auto& log = static_cast<RecordingBackend&>(device->GetBackend());
    ASSERT_EQ(log.Count(RecordingBackend::Event::Type::Draw), 1u);
    const auto& draw = log.events.back();
    EXPECT_NE(draw.state.bindings.program, 0u);
    EXPECT_EQ(draw.state.bindings.textures[0], tex->Id());
    // mW (16 floats), then tint: the layout follows declaration order.
    ASSERT_GE(draw.state.bindings.constants.size(), 20u);
    EXPECT_EQ(draw.state.bindings.constants[17], 1.0f);
}

TEST(EffectTest, BeginWithoutDoNotSaveStateRestoresStatesAtEnd) {
    auto device = RecordingDevice();
    auto e = Effect::Create(device, kColourEffect, std::make_shared<EffectPool>());
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Begin(nullptr, 0));
    ASSERT_TRUE(e->BeginPass(0));
    device->SetRenderState(RS_CULLMODE, CULL_NONE);
    e->EndPass();
    e->End();
    EXPECT_EQ(device->GetRenderState(RS_CULLMODE), CULL_CCW);
}

TEST(EffectTest, BadDescriptionsAreRefusedWithTheLine) {
    auto device = RecordingDevice();
    struct Case {
        const char* source;
        const char* reason;
    } cases[] = {
        {"", "no technique"},
        {"@param float5 x\n@technique T\n", "bad parameter"},
        {"@param float4 x\n@param float4 x\n@technique T\n", "declared twice"},
        {"@param float4 x\n@sampler S x 0\n@technique T\n", "bad sampler"},
        {"@technique T\n@pass P\n@vertex\nvoid main(){}\n@end\n", "lacks a shader"},
        {"@pass P\n", "outside a technique"},
        {"@frobnicate\n", "unknown directive"},
        {"void main(){}\n@technique T\n", "outside a shader block"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(Effect::Create(device, c.source, nullptr, &error), nullptr) << c.source;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // A pool parameter of another type cannot be shared.
    auto pool = std::make_shared<EffectPool>();
    ASSERT_NE(Effect::Create(device, kColourEffect, pool), nullptr);
    std::string error;
    EXPECT_EQ(Effect::Create(device, "@param float4x4 tint shared\n@technique T\n", pool, &error), nullptr);
    EXPECT_NE(error.find("differs"), std::string::npos);
}

using testing::GlDeviceTest;

TEST_F(GlDeviceTest, EffectPassSamplesUnitZeroWithTheDeviceFilter) {
    Open(4, 1);
    auto e = Effect::Create(device_, kColourEffect, std::make_shared<EffectPool>());
    ASSERT_NE(e, nullptr);
    std::string error;
    auto broken = Effect::Create(device_, "@technique T\n@pass P\n@vertex\nvoid main() { nonsense; }\n@fragment\nvoid main(){}\n", nullptr, &error);
    EXPECT_EQ(broken, nullptr);
    EXPECT_NE(error.find("pass P"), std::string::npos);

    auto tex = device_->CreateTexture(2, 1, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
    LockedRect lr;
    tex->LockRect(0, &lr);
    const uint32_t texels[2] = {0xFF000000, 0xFFFFFFFF};
    std::memcpy(lr.bits, texels, 8);
    tex->UnlockRect(0);
    // The world matrix maps pixel coordinates to clip space, as the game's matrices do.
    Matrix m{{2.0f / 4, 0, 0, 0, 0, -2.0f / 1, 0, 0, 0, 0, 1, 0, -1 - 1.0f / 4, 1 + 1.0f, 0, 1}};
    e->SetMatrix(e->GetParameterBySemantic("World"), m);
    e->SetVector(e->GetParameterByName("tint"), {1, 1, 1, 1});
    e->SetTexture(e->GetParameterByName("tex"), tex);
    struct V {
        float x, y, z, u, v;
    } quad[4] = {{0, 0, 0, 0, 0}, {4, 0, 0, 1, 0}, {0, 1, 0, 0, 1}, {4, 1, 0, 1, 1}};
    device_->SetFVF(FVF_XYZ | FVF_TEX1);
    device_->SetRenderState(RS_CULLMODE, CULL_NONE);
    device_->SetSamplerState(0, SAMP_ADDRESSU, TADDRESS_CLAMP);
    for (uint32_t filter : {TEXF_POINT, TEXF_LINEAR}) {
        device_->SetSamplerState(0, SAMP_MAGFILTER, filter);
        device_->Clear(CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
        e->Begin(nullptr, Effect::kDoNotSaveState);
        e->BeginPass(1);
        device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof quad[0]);
        e->EndPass();
        e->End();
        uint32_t w;
        auto px = ReadBack(device_->GetBackBuffer(), &w);
        uint32_t p1 = Pixel(px, w, 1, 0) & 0xFF;
        if (filter == TEXF_POINT) EXPECT_EQ(p1, 0u);
        else EXPECT_NEAR(int(p1), 64, 2);
    }
}

}  // namespace
}  // namespace host::gpu
