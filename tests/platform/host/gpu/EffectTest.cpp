/*
 * Drives the effect layer over a recording backend that logs each draw with the GPU state bound at
 * that moment, so the checks read program, constant block, textures and streams from the log
 * rather than from pixels. Most effects here are built from the shared colour-effect description,
 * and two effects on one pool see the same value for a shared parameter while keeping their local
 * ones apart. A draw runs Begin, BeginPass, the draw, EndPass and End, and values set in the
 * middle of a pass reach the device at CommitChanges. Each test calls Device::Finish before it
 * reads the log.
 */
#include "platform/host/gpu/Effect.h"
#include "platform/host/gpu/RecordingBackend.h"
#include "tests/platform/host/gpu/ColourEffect.h"

#include <gtest/gtest.h>

#include <mutex>

namespace host::gpu {
namespace {

using testing::kColourEffect;

// A device with no window, backed by the recording backend with a 64x64 back buffer, so that
// GetBackend can be cast to RecordingBackend further down.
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
  // The parameter is found here by semantic; the next check shows that the name lookup gives the
  // same index.
  int tintA = a->GetParameterBySemantic("colordiffuse0");
  ASSERT_NE(tintA, Effect::kInvalid);
  EXPECT_EQ(a->GetParameterByName("tint"), tintA);
  EXPECT_EQ(a->GetParameterBySemantic("Nothing"), Effect::kInvalid);
  // tint is shared through the pool, so a value written through a is what b reads back.
  ASSERT_TRUE(a->SetVector(tintA, {1, 0.5f, 0.25f, 1}));
  Vector4 seen;
  ASSERT_TRUE(b->GetVector(b->GetParameterByName("tint"), &seen));
  EXPECT_EQ(seen, (Vector4{1, 0.5f, 0.25f, 1}));
  // Local parameters stay apart.
  ASSERT_TRUE(a->SetVector(a->GetParameterByName("local"), {1, 1, 1, 1}));
  // b never set "local", so it still holds the zero vector even though a wrote ones into its own
  // copy.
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
  // Technique 0 of the colour effect has two passes, and pass 1 is the textured one, "Tex".
  ASSERT_EQ(e->PassCount(0), 2u);
  EXPECT_EQ(e->PassName(0, 1), "Tex");
  uint32_t passes = 0;
  // kDoNotSaveState makes End leave device states as the passes set them; passes receives the pass
  // count.
  ASSERT_TRUE(e->Begin(&passes, Effect::kDoNotSaveState));
  EXPECT_EQ(passes, 2u);
  ASSERT_TRUE(e->BeginPass(1));
  // BeginPass binds the pass's program at once, while parameter values wait for a commit.
  EXPECT_NE(device->GetProgram(), nullptr);
  e->SetTexture(e->GetParameterBySemantic("TextureDiffuse0"), tex);
  e->SetVector(e->GetParameterByName("tint"), {0, 1, 0, 1});
  EXPECT_EQ(device->GetTexture(0), nullptr);  // not before CommitChanges
  ASSERT_TRUE(e->CommitChanges());
  EXPECT_EQ(device->GetTexture(0), tex);
  // Three vertices of five floats each (position and one texture coordinate), so 15 floats at a
  // 20-byte stride.
  float v[15] = {};
  device->SetFVF(FVF_XYZ | FVF_TEX1);
  device->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 20);
  ASSERT_TRUE(e->EndPass());
  ASSERT_TRUE(e->End());
  // End unbinds the program, so later fixed-function draws do not run through the effect.
  EXPECT_EQ(device->GetProgram(), nullptr);
  device->Finish();
  // The cast holds because RecordingDevice asked for BackendKind::Recording.
  auto& log = static_cast<RecordingBackend&>(device->GetBackend());
  ASSERT_EQ(log.Count(RecordingBackend::Event::Type::Draw), 1u);
  const auto& draw = log.events.back();
  EXPECT_NE(draw.state.bindings.program, 0u);
  EXPECT_EQ(draw.state.bindings.textures[0], tex->Id());
  // mW (16 floats), then tint: the layout follows declaration order.
  ASSERT_GE(draw.state.bindings.constants.size(), 20u);
  // Index 17 is 16 (past mW) plus 1, the green component of the tint set to {0, 1, 0, 1} above.
  EXPECT_EQ(draw.state.bindings.constants[17], 1.0f);
}

// A commit gathers each pass's block from the current values, shared ones
// included: what another effect of the pool set reaches the next draw, and a
// pass that does not name a parameter leaves it out of its block. A commit that
// sends only what changed leaves the rest of the block as it was; once someone
// else has set the device's block, the whole block goes again.
TEST(EffectTest, CommitsGatherTheLatestValuesIntoEachPassBlock) {
  auto device = RecordingDevice();
  auto pool = std::make_shared<EffectPool>();
  auto e = Effect::Create(device, kColourEffect, pool);
  auto other = Effect::Create(device, kColourEffect, pool);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(other, nullptr);
  const int world = e->GetParameterBySemantic("World");
  const int tint = e->GetParameterByName("tint");
  const int local = e->GetParameterByName("local");
  float v[15] = {};
  device->SetFVF(FVF_XYZ | FVF_TEX1);
  // Each call opens and closes the effect around one draw, so every logged draw comes from a fresh
  // BeginPass.
  auto draw = [&](uint32_t pass) {
    ASSERT_TRUE(e->Begin(nullptr, Effect::kDoNotSaveState));
    ASSERT_TRUE(e->BeginPass(pass));
    device->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 20);
    ASSERT_TRUE(e->EndPass());
    ASSERT_TRUE(e->End());
  };
  Matrix m = Matrix::Identity();
  // Element 12 of the matrix is copied straight into the block, so it shows as constant 12 (7.0)
  // in each pass.
  m.m[12] = 7;
  ASSERT_TRUE(e->SetMatrix(world, m));
  ASSERT_TRUE(e->SetVector(tint, {0.5f, 0, 0, 1}));
  ASSERT_TRUE(e->SetVector(local, {0, 0.25f, 0, 0}));
  // Pass Flat sends 24 floats: mW at 0 to 15, tint at 16 to 19, local at 20 to 23.
  draw(0);
  // Written through the other effect only; the next draw of e must still pick up {0, 0, 1, 1}
  // through the pool.
  ASSERT_TRUE(other->SetVector(other->GetParameterByName("tint"), {0, 0, 1, 1}));
  draw(0);
  // Pass Tex does not name "local", so its block stops at 20 floats.
  draw(1);
  const std::vector<float> junk(24, -1.0f);
  // Overwriting the device's block with -1s forces the next commit to send the whole block, which
  // is why blocks[3] matches blocks[2].
  device->SetProgramConstants(junk.data(), 24);
  draw(1);
  device->Finish();
  auto& log = static_cast<RecordingBackend&>(device->GetBackend());
  std::vector<std::vector<float>> blocks;
  for (const auto& event : log.events)
    if (event.type == RecordingBackend::Event::Type::Draw) blocks.push_back(event.state.bindings.constants);
  ASSERT_EQ(blocks.size(), 4u);
  // Pass Flat: mW, tint, local; pass Tex: mW, tint.
  ASSERT_EQ(blocks[0].size(), 24u);
  EXPECT_EQ(blocks[0][12], 7.0f);
  EXPECT_EQ(blocks[0][16], 0.5f);
  EXPECT_EQ(blocks[0][21], 0.25f);
  // After the other effect's write, tint.x at 16 is 0 and tint.z at 18 is 1, while mW and local
  // keep their values.
  EXPECT_EQ(blocks[1][16], 0.0f);
  EXPECT_EQ(blocks[1][18], 1.0f);
  EXPECT_EQ(blocks[1][12], 7.0f);
  EXPECT_EQ(blocks[1][21], 0.25f);
  ASSERT_EQ(blocks[2].size(), 20u);
  EXPECT_EQ(blocks[2][12], 7.0f);
  EXPECT_EQ(blocks[2][18], 1.0f);
  EXPECT_EQ(blocks[3], blocks[2]);
}

// A whole one-pass draw made under the held device lock draws as the calls one by
// one do: the same program, block and texture, and no program left bound. A begun
// effect or a missing pass is refused with nothing done.
TEST(EffectTest, OnePassDrawUnderTheLockDrawsAsTheCallsOneByOne) {
  // Each run builds its own device, effect, texture and quad, so the two logs are compared draw by
  // draw from the same start.
  struct Run {
    std::shared_ptr<Device> device = RecordingDevice();
    std::shared_ptr<Effect> effect = Effect::Create(device, kColourEffect, std::make_shared<EffectPool>());
    std::shared_ptr<Texture> tex = device->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
    // 80 bytes are four vertices of 20 bytes, the strip drawn with two triangles at the 20-byte
    // stride below.
    std::shared_ptr<Buffer> quad = device->CreateVertexBuffer(80, 0, 0, POOL_MANAGED);
  };
  auto draws = [](bool whole) {
    Run r;
    EXPECT_NE(r.effect, nullptr);
    if (!r.effect) return std::vector<GpuState>{};
    r.device->SetFVF(FVF_XYZ | FVF_TEX1);
    Effect& e = *r.effect;
    // The repeated 2.0 gives a draw in which nothing changed since the last one; its block must
    // still match, and the final check reads 2.0 at constant 12.
    for (float x : {1.0f, 2.0f, 2.0f}) {
      Matrix m = Matrix::Identity();
      m.m[12] = x;
      e.SetMatrix(e.GetParameterBySemantic("World"), m);
      e.SetTexture(e.GetParameterBySemantic("TextureDiffuse0"), r.tex);
      // The lock is held across the draw so that the Locked calls and DrawPassLocked run under the
      // device mutex.
      std::lock_guard lock(r.device->Mutex());
      auto draw = [&] {
        r.device->SetStreamSourceLocked(0, r.quad.get(), 0, 20);
        r.device->DrawPrimitiveLocked(PT_TRIANGLESTRIP, 0, 2);
      };
      if (whole) {
        EXPECT_TRUE(e.DrawPassLocked(1, draw));
      } else {
        e.Begin(nullptr, Effect::kDoNotSaveState);
        e.BeginPass(1);
        draw();
        e.EndPass();
        e.End();
      }
      EXPECT_EQ(r.device->GetProgram(), nullptr);
    }
    // There is no pass 2, so the call must return false without running the callback.
    EXPECT_FALSE(e.DrawPassLocked(2, [] { ADD_FAILURE(); }));
    e.Begin(nullptr, Effect::kDoNotSaveState);
    // The effect is already begun by the line above, so DrawPassLocked refuses it; the End that
    // follows closes that Begin.
    EXPECT_FALSE(e.DrawPassLocked(0, [] { ADD_FAILURE(); }));
    e.End();
    r.device->Finish();
    std::vector<GpuState> states;
    for (const auto& event : static_cast<RecordingBackend&>(r.device->GetBackend()).events)
      if (event.type == RecordingBackend::Event::Type::Draw) states.push_back(event.state);
    return states;
  };
  const auto byCalls = draws(false), whole = draws(true);
  ASSERT_EQ(whole.size(), 3u);
  ASSERT_EQ(byCalls.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) {
    EXPECT_NE(whole[i].bindings.program, 0u);
    EXPECT_EQ(whole[i].bindings.program, byCalls[i].bindings.program);
    EXPECT_EQ(whole[i].bindings.constants, byCalls[i].bindings.constants);
    EXPECT_EQ(whole[i].bindings.textures, byCalls[i].bindings.textures);
    EXPECT_EQ(whole[i].bindings.streams[0].id, byCalls[i].bindings.streams[0].id);
  }
  EXPECT_EQ(whole[2].bindings.constants[12], 2.0f);
}

TEST(EffectTest, BeginWithoutDoNotSaveStateRestoresStatesAtEnd) {
  auto device = RecordingDevice();
  auto e = Effect::Create(device, kColourEffect, std::make_shared<EffectPool>());
  ASSERT_NE(e, nullptr);
  // Flags 0 save device states at Begin, so the cull mode the pass changes is set back to
  // CULL_CCW, the value it held before Begin.
  ASSERT_TRUE(e->Begin(nullptr, 0));
  ASSERT_TRUE(e->BeginPass(0));
  device->SetRenderState(RS_CULLMODE, CULL_NONE);
  e->EndPass();
  e->End();
  EXPECT_EQ(device->GetRenderState(RS_CULLMODE), CULL_CCW);
}

// A sampler over "-" has no texture of its own: it samples what the device has
// on its unit, and committing leaves that unit alone.
TEST(EffectTest, ASamplerWithoutATextureSamplesTheDevicesTextureOfItsUnit) {
  auto device = RecordingDevice();
  // "Own" samples parameter tex on unit 0, while "Device" names "-" and so samples whatever the
  // device has on unit 1.
  const char* source = R"(@param texture tex
@sampler Own tex 0
@sampler Device - 1
@technique T
@pass P
@vertex
in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
@fragment
void main() { qv_FragColor = texture(Own, vec2(0.0)) * texture(Device, vec2(0.0)); }
@end
)";
  std::string error;
  auto e = Effect::Create(device, source, nullptr, &error);
  ASSERT_NE(e, nullptr) << error;
  const int own = e->GetSamplerByName("Own");
  const int onDevice = e->GetSamplerByName("Device");
  ASSERT_NE(own, Effect::kInvalid);
  ASSERT_NE(onDevice, Effect::kInvalid);
  // Samplers and parameters are looked up separately: "tex" is a parameter, not a sampler.
  EXPECT_EQ(e->GetSamplerByName("tex"), Effect::kInvalid);
  EXPECT_EQ(e->SamplerParameter(own), e->GetParameterByName("tex"));
  EXPECT_EQ(e->SamplerParameter(onDevice), Effect::kInvalid);
  EXPECT_EQ(e->SamplerUnit(onDevice), 1u);

  auto mine = device->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  auto theirs = device->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  ASSERT_TRUE(e->SetTexture(e->GetParameterByName("tex"), mine));
  // Set on the device before Begin; since the sampler on unit 1 has no parameter, committing must
  // not replace it.
  device->SetTexture(1, theirs);
  ASSERT_TRUE(e->Begin(nullptr, Effect::kDoNotSaveState));
  ASSERT_TRUE(e->BeginPass(0));
  // Three vertices of three floats, at a 12-byte stride for FVF_XYZ.
  float v[9] = {};
  device->SetFVF(FVF_XYZ);
  device->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, 12);
  e->EndPass();
  e->End();
  device->Finish();
  auto& log = static_cast<RecordingBackend&>(device->GetBackend());
  ASSERT_EQ(log.Count(RecordingBackend::Event::Type::Draw), 1u);
  EXPECT_EQ(log.events.back().state.bindings.textures[0], mine->Id());
  EXPECT_EQ(log.events.back().state.bindings.textures[1], theirs->Id());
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
      {"@sampler S - 16\n@technique T\n", "bad sampler"},
      {"@sampler S -\n@technique T\n", "bad sampler"},
      {"@sampler S - 0\n@sampler S - 1\n@technique T\n", "bad sampler"},
      {"@technique T\n@pass P\n@vertex\nvoid main(){}\n@end\n", "lacks a shader"},
      {"@pass P\n", "outside a technique"},
      {"@frobnicate\n", "unknown directive"},
      {"void main(){}\n@technique T\n", "outside a shader block"},
  };
  // Each description must fail to build, and the error text must contain the listed reason.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Effect::Create(device, c.source, nullptr, &error), nullptr) << c.source;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  // A pool parameter of another type cannot be shared.
  auto pool = std::make_shared<EffectPool>();
  // This effect puts the colour effect's vector tint into the pool, so a later effect that
  // declares tint shared as float4x4 is refused with "differs".
  ASSERT_NE(Effect::Create(device, kColourEffect, pool), nullptr);
  std::string error;
  EXPECT_EQ(Effect::Create(device, "@param float4x4 tint shared\n@technique T\n", pool, &error), nullptr);
  EXPECT_NE(error.find("differs"), std::string::npos);
}

}  // namespace
}  // namespace host::gpu
