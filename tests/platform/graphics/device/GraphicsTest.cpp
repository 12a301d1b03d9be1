// The graphics system and its context on the recording backend.
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/RecordingBackend.h"

#include <gtest/gtest.h>

namespace QV4 {
namespace {

using namespace host::gpu;

// A recording-backend host that reports a 1920x1080 monitor with only a 1280x720 mode and accepts
// every window placement.
DeviceHost RecordingHost() {
  DeviceHost h;
  h.backend = BackendKind::Recording;
  h.queryDisplay = [](DisplayInfo* out) {
    *out = DisplayInfo{1920, 1080, {{1280, 720}}};
    return true;
  };
  h.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
  return h;
}

class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphics_ = CreateGraphics();
    graphics_->SetDeviceHost(RecordingHost());
    ASSERT_TRUE(graphics_->Initialize(nullptr, 1280, 720, true));
    context_ = graphics_->GetContext();
    ASSERT_NE(context_, nullptr);
    device9_ = graphics_->GetDevice()->GetDevice9();
  }
  // The current graphics is process-wide, so it is cleared after each test whether or not the test
  // set it.
  void TearDown() override { SetCurrentGraphics(nullptr); }
  // Finish comes first, so recorded commands are in the backend's events before they are read. The
  // cast holds because the host chose the recording backend.
  RecordingBackend& Log() {
    device9_->Finish();
    return static_cast<RecordingBackend&>(device9_->GetBackend());
  }
  std::shared_ptr<Graphics> graphics_;
  std::shared_ptr<IGraphicsContext> context_;
  std::shared_ptr<Device> device9_;
};

// Kind 3 subtracts the source from the destination. Kinds outside 0 to 4, such as 5 and -1, change
// nothing, so kind 4's state remains.
TEST_F(GraphicsTest, BlendKindsSetOperationAndFactors) {
  struct Case {
    int kind;
    uint32_t op, src, dest;
  } cases[] = {
      {0, BLENDOP_ADD, BLEND_ONE, BLEND_ZERO},
      {1, BLENDOP_ADD, BLEND_SRCALPHA, BLEND_INVSRCALPHA},
      {2, BLENDOP_ADD, BLEND_SRCALPHA, BLEND_ONE},
      {3, BLENDOP_REVSUBTRACT, BLEND_SRCALPHA, BLEND_ONE},
      {4, BLENDOP_ADD, BLEND_ZERO, BLEND_SRCCOLOR},
      {5, BLENDOP_ADD, BLEND_ZERO, BLEND_SRCCOLOR},  // unknown kinds leave the last one
      {-1, BLENDOP_ADD, BLEND_ZERO, BLEND_SRCCOLOR},
  };
  for (const auto& c : cases) {
    context_->SetBlend(c.kind);
    EXPECT_EQ(device9_->GetRenderState(RS_BLENDOP), c.op) << c.kind;
    EXPECT_EQ(device9_->GetRenderState(RS_SRCBLEND), c.src) << c.kind;
    EXPECT_EQ(device9_->GetRenderState(RS_DESTBLEND), c.dest) << c.kind;
  }
  // SetBlend leaves the enable state alone, and nothing in this fixture has turned it on.
  EXPECT_EQ(device9_->GetRenderState(RS_ALPHABLENDENABLE), 0u);  // SetBlend does not enable blending
}

TEST_F(GraphicsTest, StateSettersReachTheDevice) {
  // One call sets the magnification, minification and mip filters of sampler 0 together.
  context_->SetFilter(TEXF_LINEAR);
  for (uint32_t s : {SAMP_MAGFILTER, SAMP_MINFILTER, SAMP_MIPFILTER})
    EXPECT_EQ(device9_->GetSamplerState(0, s), TEXF_LINEAR);
  context_->SetFilter(TEXF_POINT);
  for (uint32_t s : {SAMP_MAGFILTER, SAMP_MINFILTER, SAMP_MIPFILTER})
    EXPECT_EQ(device9_->GetSamplerState(0, s), TEXF_POINT);
  context_->SetCullMode(CULL_NONE);
  context_->SetAlphaTest(true);
  context_->SetAlphaBlend(true);
  context_->SetZTest(false);
  context_->SetZWrite(false);
  EXPECT_EQ(device9_->GetRenderState(RS_CULLMODE), CULL_NONE);
  EXPECT_EQ(device9_->GetRenderState(RS_ALPHATESTENABLE), 1u);
  EXPECT_EQ(device9_->GetRenderState(RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(device9_->GetRenderState(RS_ZENABLE), 0u);
  EXPECT_EQ(device9_->GetRenderState(RS_ZWRITEENABLE), 0u);
}

// An outline is one line strip of four segments through five vertices. Each vertex is 20 bytes,
// four XYZRHW floats and a diffuse colour, and the fifth, at byte 80, equals the first. It is
// recorded with program 0. A filled rectangle is a two-triangle strip, and a line is a line list.
TEST_F(GraphicsTest, RectangleOutlineIsFourLinesBackToTheStart) {
  context_->DrawRect(1, 2, 10, 20, 0xFF00FF00, false);
  context_->DrawRect(1, 2, 10, 20, 0xFF00FF00, true);
  context_->DrawLine(0, 0, 5, 5, 0xFFFFFFFF);
  std::vector<const RecordingBackend::Event*> draws;
  for (const auto& e : Log().events)
    if (e.type == RecordingBackend::Event::Type::Draw) draws.push_back(&e);
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0]->draw.type, PT_LINESTRIP);
  EXPECT_EQ(draws[0]->draw.primitives, 4u);
  ASSERT_EQ(draws[0]->upVertices.size(), 5u * 20);
  float first[2], last[2];
  std::memcpy(first, draws[0]->upVertices.data(), 8);
  std::memcpy(last, draws[0]->upVertices.data() + 80, 8);
  EXPECT_EQ(first[0], last[0]);
  EXPECT_EQ(first[1], last[1]);
  EXPECT_EQ(draws[0]->state.bindings.fvf, FVF_XYZRHW | FVF_DIFFUSE);
  EXPECT_EQ(draws[0]->state.bindings.program, 0u);
  EXPECT_EQ(draws[1]->draw.type, PT_TRIANGLESTRIP);
  EXPECT_EQ(draws[1]->draw.primitives, 2u);
  EXPECT_EQ(draws[2]->draw.type, PT_LINELIST);
}

TEST_F(GraphicsTest, RenderTargetSwitchAndDefaultHoldersAcrossReset) {
  auto target = graphics_->CreateRenderTarget(64, 32, FMT_A8R8G8B8);
  ASSERT_FALSE(IsNullTexture(target));
  auto holder = context_->GetDefaultRenderTarget();
  ASSERT_NE(holder->object, nullptr);
  context_->SetRenderTarget(0, target.resource);
  EXPECT_EQ(device9_->GetRenderTarget(0)->GetTexture(), target.Texture());
  // The switch also sets the viewport to the target's 64x32 size.
  EXPECT_EQ(device9_->GetViewport().width, 64u);
  context_->SetRenderTarget(0, GetNullTexture());
  EXPECT_EQ(device9_->GetRenderTarget(0), device9_->GetBackBuffer());
  auto block = context_->GetDeviceContext()->GetStateBlock();

  bool emptyWhileLost = false;
  // Records whether the default render target holder is already empty by the time this lost
  // callback runs.
  auto token = graphics_->RegisterRestoreCallback([&] { emptyWhileLost = holder->object == nullptr; }, nullptr);
  graphics_->GetDevice()->SimulateDeviceLost();
  // The first Present after the loss returns false and performs the reset. The holder is the same
  // object afterwards, refilled with the new back buffer, and the state block has been replaced,
  // so the next Present succeeds.
  EXPECT_FALSE(context_->Present());  // asks for the reset itself
  EXPECT_TRUE(emptyWhileLost);
  EXPECT_EQ(holder, context_->GetDefaultRenderTarget());
  EXPECT_EQ(holder->object, device9_->GetBackBuffer());
  EXPECT_NE(context_->GetDeviceContext()->GetStateBlock(), block);
  EXPECT_TRUE(context_->Present());
}

TEST_F(GraphicsTest, MeshEffectAndDefaultLayouts) {
  auto effect = context_->GetEffect();
  ASSERT_NE(effect, nullptr);
  ASSERT_NE(effect->effect, nullptr);
  // The mesh technique has four passes in the listed order, and each listed semantic resolves to a
  // parameter.
  int tec = effect->effect->GetTechniqueByName("TecMesh");
  ASSERT_NE(tec, host::gpu::Effect::kInvalid);
  ASSERT_EQ(effect->effect->PassCount(tec), 4u);
  const char* names[] = {"GeneralTex1", "GeneralTex0", "SkinTex1", "SkinTex0"};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(effect->effect->PassName(tec, i), names[i]);
  for (const char* semantic : {"World", "ViewProjection", "WorldViewProjection", "TextureDiffuse0", "ColorDiffuse0",
                               "TransformArray", "TextureAmbient0", "ColorSpecular0"})
    EXPECT_NE(effect->effect->GetParameterBySemantic(semantic), host::gpu::Effect::kInvalid) << semantic;
  // SamplerDiffuse0 samples texDiffuse0 on unit 0; SamplerDiffuse1 has no texture of
  // its own and samples what the device has on unit 1.
  const int diffuse0 = effect->effect->GetSamplerByName("SamplerDiffuse0");
  const int diffuse1 = effect->effect->GetSamplerByName("SamplerDiffuse1");
  ASSERT_NE(diffuse0, host::gpu::Effect::kInvalid);
  ASSERT_NE(diffuse1, host::gpu::Effect::kInvalid);
  EXPECT_EQ(effect->effect->SamplerUnit(diffuse0), 0u);
  EXPECT_EQ(effect->effect->SamplerParameter(diffuse0), effect->effect->GetParameterByName("texDiffuse0"));
  EXPECT_EQ(effect->effect->SamplerUnit(diffuse1), 1u);
  EXPECT_EQ(effect->effect->SamplerParameter(diffuse1), host::gpu::Effect::kInvalid);
  // ViewProjection set through the context is seen by the mesh effect through the pool.
  Matrix m;
  m(3, 0) = 7;
  context_->SetViewProjection(m);
  Matrix seen;
  ASSERT_TRUE(effect->effect->GetMatrix(effect->effect->GetParameterBySemantic("ViewProjection"), &seen));
  EXPECT_EQ(seen, m);
  // Default input layouts 0, 1 and 2 have 2, 2 and 4 elements; index 3 has no layout and returns
  // null.
  size_t sizes[] = {2, 2, 4};
  for (uint32_t i = 0; i < 3; ++i) {
    auto layout = context_->GetDefaultInputLayout(i);
    ASSERT_NE(layout, nullptr);
    ASSERT_NE(layout->declaration, nullptr);
    EXPECT_EQ(layout->declaration->Elements().size(), sizes[i]);
  }
  EXPECT_EQ(context_->GetDefaultInputLayout(3), nullptr);
}

// A texture made by a graphics system holds a reference to it, so the system outlives every other
// handle until the last such texture is released. Missing files give a null texture, mesh or take,
// and index buffers are 16-bit.
TEST_F(GraphicsTest, CurrentGraphicsAndOwnerReferences) {
  SetCurrentGraphics(graphics_);
  EXPECT_EQ(GetCurrentGraphics().graphics, graphics_);
  EXPECT_EQ(GetCurrentGraphics().device, graphics_->GetDevice());
  auto texture = graphics_->CreateTexture(4, 4, FMT_A8R8G8B8);
  EXPECT_FALSE(IsNullTexture(texture));
  uint32_t w = 0, h = 0;
  GetTextureSize(texture.resource, &w, &h);
  EXPECT_EQ(w, 4u);
  EXPECT_TRUE(IsNullTexture(graphics_->LoadTexture("data/missing.png")));
  EXPECT_EQ(graphics_->LoadMesh("data/missing.mesh"), nullptr);
  EXPECT_EQ(graphics_->LoadTake("data/missing.take"), nullptr);
  auto ib = graphics_->CreateIndexBuffer(12);
  ASSERT_TRUE(ib && ib->object);
  EXPECT_EQ(ib->object->Format(), uint32_t(FMT_INDEX16));

  std::weak_ptr<Graphics> weak = graphics_;
  // Clearing the current graphics empties both the graphics and the device that it reports.
  SetCurrentGraphics(nullptr);
  EXPECT_EQ(GetCurrentGraphics().graphics, nullptr);
  EXPECT_EQ(GetCurrentGraphics().device, nullptr);
  context_.reset();
  device9_.reset();
  graphics_.reset();
  EXPECT_FALSE(weak.expired());  // the texture's owner reference keeps it
  texture = TextureRef{};
  EXPECT_TRUE(weak.expired());
}

// Before Initialize, forwarding calls return false, null or a null texture. GetBackBufferSize
// leaves its output alone and accepts a null height pointer. An Initialize that finds no display
// leaves the device and the context null.
TEST(GraphicsUninitialised, ForwardingOperationsAreEmpty) {
  auto g = CreateGraphics();
  EXPECT_FALSE(g->Reset());
  EXPECT_FALSE(g->ToggleFullscreen());
  EXPECT_EQ(g->RegisterRestoreCallback(nullptr, nullptr), nullptr);
  EXPECT_TRUE(IsNullTexture(g->CreateTexture(4, 4, FMT_A8R8G8B8)));
  EXPECT_EQ(g->CreateVertexBuffer(16), nullptr);
  uint32_t w = 5;
  g->GetBackBufferSize(&w, nullptr);
  EXPECT_EQ(w, 5u);
  auto host = RecordingHost();
  host.queryDisplay = [](DisplayInfo*) { return false; };
  g->SetDeviceHost(host);
  EXPECT_FALSE(g->Initialize(nullptr, 1280, 720, true));
  EXPECT_EQ(g->GetDevice(), nullptr);
  EXPECT_EQ(g->GetContext(), nullptr);
}

}  // namespace
}  // namespace QV4
