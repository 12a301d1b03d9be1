// The act back end on the recording device: handles, states, transforms, locks,
// device loss and the process-wide pointer.
#include "act/binding/FileIO.h"
#include "platform/actgraphics/CActDX_QVCommon.h"
#include "platform/actgraphics/PixelShaderAsm.h"
#include "platform/graphics/device/Graphics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace Act {
namespace {

using namespace host::gpu;

// Each test gets a graphics system on the recording back end, its device and a CActDX_QVCommon
// over both. posts_ counts how often the back end asks the host to post device loss.
class ActGraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QV4::DeviceHost h;
    h.backend = BackendKind::Recording;
    // The host reports a 1920x1080 display with one 1280x720 mode, matching the size Initialize is
    // given below.
    h.queryDisplay = [](DisplayInfo* out) {
      *out = DisplayInfo{1920, 1080, {{1280, 720}}};
      return true;
    };
    h.placeWindow = [](bool, uint32_t, uint32_t) { return true; };
    h.postDeviceLost = [this] { ++posts_; };
    graphics_ = QV4::CreateGraphics();
    graphics_->SetDeviceHost(std::move(h));
    // A failed ASSERT in SetUp ends the test, so the device and back end are only built over a
    // working graphics system.
    ASSERT_TRUE(graphics_->Initialize(nullptr, 1280, 720, true));
    device9_ = graphics_->GetDevice()->GetDevice9();
    act_ = std::make_unique<CActDX_QVCommon>(device9_, graphics_.get());
  }
  // Destroys the back end first, while graphics_ and device9_ are still held.
  void TearDown() override { act_.reset(); }

  std::atomic<int> posts_{0};
  std::shared_ptr<QV4::Graphics> graphics_;
  std::shared_ptr<Device> device9_;
  std::unique_ptr<CActDX_QVCommon> act_;
};

TEST_F(ActGraphicsTest, TextureHandlesCarryTheirSizeAndShareOneObject) {
  // The last argument is the level count; 1 gives one level, and 0 gives a full chain (see
  // UpdateTexture below).
  ResourceHandle texture = act_->CreateTexture(64, 32, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
  ASSERT_FALSE(texture.IsEmpty());
  EXPECT_EQ(texture.width, 64u);
  EXPECT_EQ(texture.height, 32u);
  EXPECT_EQ(act_->GetTextureSize(texture), (Size{64, 32}));

  ResourceHandle target = act_->CreateTexture(20, 10, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  ASSERT_TRUE(target.Texture());
  EXPECT_TRUE(target.Texture()->IsRenderTarget());
  EXPECT_EQ(act_->GetTextureSize(target), (Size{20, 10}));

  // The last copy releases the texture.
  std::weak_ptr<Texture> watch = texture.Texture();
  // Copies share one Texture: clearing the original leaves the object alive, and it expires only
  // when the last copy goes.
  ResourceHandle copy = texture;
  texture = {};
  EXPECT_FALSE(watch.expired());
  copy = {};
  EXPECT_TRUE(watch.expired());

  // Each row is refused differently: zero width, zero height, an unknown format, or a render
  // target outside the default pool. A refusal gives an empty handle with zero size.
  struct Bad {
    uint32_t width, height, format, pool, usage;
  } bad[] = {
      {0, 16, FMT_A8R8G8B8, POOL_MANAGED, 0},
      {16, 0, FMT_A8R8G8B8, POOL_MANAGED, 0},
      {16, 16, 12345, POOL_MANAGED, 0},
      {16, 16, FMT_A8R8G8B8, POOL_MANAGED, USAGE_RENDERTARGET},  // render targets live in the default pool
  };
  for (const auto& b : bad) {
    ResourceHandle h = act_->CreateTexture(b.width, b.height, b.format, b.pool, b.usage, 1);
    EXPECT_TRUE(h.IsEmpty()) << b.width << "x" << b.height << " format " << b.format;
    EXPECT_EQ(h.width, 0u);
    EXPECT_EQ(h.height, 0u);
    // Size{-1, -1} is what GetTextureSize returns for any handle without a texture.
    EXPECT_EQ(act_->GetTextureSize(h), (Size{-1, -1}));
  }
  EXPECT_EQ(act_->GetTextureSize({}), (Size{-1, -1}));
  // Without a graphics object nothing loads; a missing file gives an empty handle too.
  CActDX_QVCommon bare(device9_, nullptr);
  // With no graphics object the back end has nothing to load through, so even a plain file name
  // yields an empty handle.
  EXPECT_TRUE(bare.LoadTexture("a.bmp").IsEmpty());
  EXPECT_TRUE(act_->LoadTexture("no/such/file.bmp").IsEmpty());
  EXPECT_TRUE(act_->LoadTexture(nullptr).IsEmpty());
}

TEST_F(ActGraphicsTest, RenderTargetsFollowTheHandleAndFallBackToTheBackBuffer) {
  // With no target set, the size is the 1280x720 back buffer created in SetUp.
  EXPECT_EQ(act_->GetRenderTargetSize(), (Size{1280, 720}));
  ResourceHandle target = act_->CreateTexture(20, 10, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  ResourceHandle plain = act_->CreateTexture(8, 8, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);

  act_->SetRenderTarget(target, 0);
  EXPECT_EQ(act_->GetRenderTargetSize(), (Size{20, 10}));
  // An empty handle at index 0 puts the back buffer back.
  act_->SetRenderTarget({}, 0);
  EXPECT_EQ(device9_->GetRenderTarget(0), device9_->GetBackBuffer());

  // At index 1 the device holds the texture's surface, which points back to the same Texture
  // object.
  act_->SetRenderTarget(target, 1);
  EXPECT_EQ(device9_->GetRenderTarget(1)->GetTexture(), target.Texture());
  // A texture that cannot be drawn into is refused and the target stays.
  act_->SetRenderTarget(target, 0);
  // plain is a managed texture without render-target usage, so the call leaves the earlier target
  // in place.
  act_->SetRenderTarget(plain, 0);
  EXPECT_EQ(device9_->GetRenderTarget(0)->GetTexture(), target.Texture());
  // No texture: index 0 gets the default, others none.
  ResourceHandle shader = act_->CreatePixelShader("ps_2_0\nmov oC0, c0");
  ASSERT_TRUE(shader.Shader());
  act_->SetRenderTarget(shader, 0);
  EXPECT_EQ(device9_->GetRenderTarget(0), device9_->GetBackBuffer());
  // Index 1 with no texture unbinds the slot rather than falling back to the back buffer.
  act_->SetRenderTarget({}, 1);
  EXPECT_EQ(device9_->GetRenderTarget(1), nullptr);
}

TEST_F(ActGraphicsTest, StatesPassThroughWithDirect3DNumbers) {
  // Set returns the value it replaced; Get reads the device.
  struct RenderCase {
    uint32_t state, value;
  } render[] = {{7, 0}, {14, 0}, {15, 1}, {22, 1}, {24, 0x80}, {25, 5}, {27, 1}, {171, 3}, {19, 9}, {20, 4}};
  for (const auto& c : render) {
    const uint32_t before = device9_->GetRenderState(c.state);
    EXPECT_EQ(act_->SetRenderState(c.state, c.value), before) << c.state;
    EXPECT_EQ(device9_->GetRenderState(c.state), c.value) << c.state;
    EXPECT_EQ(act_->GetRenderState(c.state), c.value) << c.state;
    // Restoring returns c.value, which shows again that Set returns the value it overwrote.
    EXPECT_EQ(act_->SetRenderState(c.state, before), c.value) << c.state;
  }
  // The returned values show the device defaults: point for the magnification filter and wrap for
  // address U.
  EXPECT_EQ(act_->SetSamplerState(0, SAMP_MAGFILTER, TEXF_LINEAR), uint32_t(TEXF_POINT));
  EXPECT_EQ(act_->GetSamplerState(0, SAMP_MAGFILTER), uint32_t(TEXF_LINEAR));
  EXPECT_EQ(act_->SetSamplerState(1, SAMP_ADDRESSU, TADDRESS_CLAMP), uint32_t(TADDRESS_WRAP));
  EXPECT_EQ(device9_->GetSamplerState(1, SAMP_ADDRESSU), uint32_t(TADDRESS_CLAMP));
  // Unknown states read as 0 and change nothing.
  EXPECT_EQ(act_->SetRenderState(5000, 7), 0u);
  EXPECT_EQ(act_->GetRenderState(5000), 0u);
  EXPECT_EQ(act_->SetSamplerState(99, SAMP_MAGFILTER, 1), 0u);
  EXPECT_EQ(act_->GetSamplerState(0, 999), 0u);

  // SetAlphaBlend(true, true) writes two render states and the stage-0 alpha operation; (false,
  // false) clears both render states again.
  EXPECT_EQ(act_->SetAlphaBlend(true, true), S_OK);
  EXPECT_EQ(device9_->GetRenderState(27), 1u);
  EXPECT_EQ(device9_->GetRenderState(15), 1u);
  EXPECT_EQ(device9_->GetTextureStageState(0, TSS_ALPHAOP), uint32_t(TOP_MODULATE));
  act_->SetAlphaBlend(false, false);
  EXPECT_EQ(device9_->GetRenderState(27), 0u);
  EXPECT_EQ(device9_->GetRenderState(15), 0u);
  // The two SetDepth flags each land in their own state, so (false, true) and (true, false) give
  // opposite pairs.
  EXPECT_EQ(act_->SetDepth(false, true), S_OK);
  EXPECT_EQ(device9_->GetRenderState(7), 0u);
  EXPECT_EQ(device9_->GetRenderState(14), 1u);
  act_->SetDepth(true, false);
  EXPECT_EQ(device9_->GetRenderState(7), 1u);
  EXPECT_EQ(device9_->GetRenderState(14), 0u);
}

TEST_F(ActGraphicsTest, BlendKindsSelectOperationAndFactors) {
  struct Case {
    int kind;
    uint32_t op, source, dest;
  } cases[] = {
      {1, 1, 5, 6}, {2, 1, 5, 2}, {3, 3, 5, 2}, {4, 1, 1, 3},
      {5, 1, 9, 2}, {0, 1, 2, 1}, {6, 1, 2, 1}, {-3, 1, 2, 1},  // anything else copies
  };
  for (const auto& c : cases) {
    // Starting each case from kind 2 means a case must write its states, not pass on values left
    // over from the case before.
    act_->SetBlend(2);  // a known other state before each case
    act_->SetBlend(c.kind);
    EXPECT_EQ(device9_->GetRenderState(171), c.op) << c.kind;
    EXPECT_EQ(device9_->GetRenderState(19), c.source) << c.kind;
    EXPECT_EQ(device9_->GetRenderState(20), c.dest) << c.kind;
  }
}

TEST_F(ActGraphicsTest, RepeatedStateCallsStillRestoreStatesChangedBehindTheBackEnd) {
  // Drawers repeat the same blend and depth calls before every quad; the back end may skip
  // them, but never once anything has changed those states since.
  struct Change {
    const char* how;
    std::function<void()> run;
  } changes[] = {
      {"device", [&] { device9_->SetRenderState(RS_ALPHABLENDENABLE, 0); }},
      {"back end", [&] { act_->SetRenderState(RS_ZWRITEENABLE, 1); }},
      {"stage", [&] { device9_->SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG1); }},
      {"blend", [&] { device9_->SetRenderState(RS_SRCBLEND, BLEND_ONE); }},
      {"state block",
       [&] {
         // The block is taken with the state at 1; after the state is set to 0, Apply brings it
         // back to 1, so the change arrives only through Apply.
         device9_->SetRenderState(RS_ZENABLE, 1);
         auto block = device9_->CreateStateBlock();
         device9_->SetRenderState(RS_ZENABLE, 0);
         block->Apply();
       }},
      {"other thread", [&] { std::thread([&] { device9_->SetRenderState(RS_DESTBLEND, BLEND_ZERO); }).join(); }},
  };
  for (const auto& c : changes) {
    // Two identical rounds give the back end a chance to treat the next identical calls as
    // repeats.
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(act_->SetAlphaBlend(true, false), S_OK);
      EXPECT_EQ(act_->SetDepth(false, false), S_OK);
      act_->SetBlend(1);
    }
    c.run();
    EXPECT_EQ(act_->SetAlphaBlend(true, false), S_OK);
    EXPECT_EQ(act_->SetDepth(false, false), S_OK);
    act_->SetBlend(1);
    // Together the expected values are what SetAlphaBlend(true, false), SetDepth(false, false) and
    // SetBlend(1) write. Any value still changed by c.run shows a call that was skipped.
    EXPECT_EQ(device9_->GetRenderState(RS_ALPHABLENDENABLE), 1u) << c.how;
    EXPECT_EQ(device9_->GetRenderState(RS_ALPHATESTENABLE), 0u) << c.how;
    EXPECT_EQ(device9_->GetTextureStageState(0, TSS_ALPHAOP), uint32_t(TOP_MODULATE)) << c.how;
    EXPECT_EQ(device9_->GetRenderState(RS_ZENABLE), 0u) << c.how;
    EXPECT_EQ(device9_->GetRenderState(RS_ZWRITEENABLE), 0u) << c.how;
    EXPECT_EQ(device9_->GetRenderState(RS_SRCBLEND), uint32_t(BLEND_SRCALPHA)) << c.how;
    EXPECT_EQ(device9_->GetRenderState(RS_DESTBLEND), uint32_t(BLEND_INVSRCALPHA)) << c.how;
  }
  // A reset puts every state back to its default; the same calls set them again.
  act_->SetAlphaBlend(true, true);
  PresentParameters params = device9_->GetPresentParameters();
  // Reset is given the device's current parameters, so only the state reset differs afterwards.
  ASSERT_EQ(device9_->Reset(params), kOk);
  // The same call as before the reset must still write both states, which the reset has put back
  // to their defaults.
  act_->SetAlphaBlend(true, true);
  EXPECT_EQ(device9_->GetRenderState(RS_ALPHABLENDENABLE), 1u);
  EXPECT_EQ(device9_->GetRenderState(RS_ALPHATESTENABLE), 1u);
}

TEST_F(ActGraphicsTest, TransformsGoToTheirDirect3DSlots) {
  Matrix m;
  // Off-diagonal entries make a transposed or identity matrix fail the comparison.
  m(3, 0) = 12;
  m(3, 1) = -4;
  struct Case {
    HRESULT (CActDX_QVCommon::*set)(const Matrix*);
    HRESULT (CActDX_QVCommon::*get)(Matrix*);
    uint32_t slot;
  } cases[] = {
      {&CActDX_QVCommon::SetProjection, &CActDX_QVCommon::GetProjection, 3},
      {&CActDX_QVCommon::SetView, &CActDX_QVCommon::GetView, 2},
      {&CActDX_QVCommon::SetWorld, &CActDX_QVCommon::GetWorld, 256},
  };
  for (const auto& c : cases) {
    // Writing the slot number into m(0, 0) gives each case a different matrix, so a value left in
    // another slot cannot pass.
    m(0, 0) = float(c.slot);
    EXPECT_EQ((act_.get()->*c.set)(&m), S_OK);
    EXPECT_EQ(device9_->GetTransform(c.slot), m) << c.slot;
    Matrix out;
    EXPECT_EQ((act_.get()->*c.get)(&out), S_OK);
    EXPECT_EQ(out, m) << c.slot;
    // A null matrix pointer gives E_INVALIDARG for both set and get.
    EXPECT_EQ((act_.get()->*c.set)(nullptr), E_INVALIDARG);
    EXPECT_EQ((act_.get()->*c.get)(nullptr), E_INVALIDARG);
  }
}

TEST_F(ActGraphicsTest, InvalidResourcesGiveFailures) {
  ResourceHandle target = act_->CreateTexture(8, 8, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  ResourceHandle small = act_->CreateTexture(4, 4, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 1);
  // Same size as target but another format, for the format mismatch in UpdateTexture.
  ResourceHandle other = act_->CreateTexture(8, 8, FMT_R5G6B5, POOL_SYSTEMMEM, 0, 1);
  // An empty handle on either side gives E_FAIL exactly; mismatched real textures only need to
  // give something other than S_OK.
  EXPECT_EQ(act_->GetRenderTargetData({}, target), E_FAIL);
  EXPECT_EQ(act_->GetRenderTargetData(small, {}), E_FAIL);
  EXPECT_NE(act_->GetRenderTargetData(small, target), S_OK);  // sizes differ
  EXPECT_EQ(act_->UpdateTexture({}, small), E_FAIL);
  EXPECT_EQ(act_->UpdateTexture(small, {}), E_FAIL);
  EXPECT_NE(act_->UpdateTexture(other, small), S_OK);
  EXPECT_NE(act_->UpdateTexture(small, target), S_OK);
  EXPECT_FALSE(act_->CopyBackBuffer({}));
  // Two rectangles with a null array is refused.
  EXPECT_NE(act_->Clear(2, nullptr, CLEAR_TARGET, 0, 1, 0), S_OK);
  // An empty shader handle returns to fixed-function drawing.
  EXPECT_EQ(act_->SetPixelShader({}), S_OK);
  EXPECT_EQ(device9_->GetProgram(), nullptr);
}

TEST_F(ActGraphicsTest, PixelShaderTextOutsideTheSupportedAssemblyIsRefused) {
  std::string tooLong = "ps_2_0\n";
  // 600 instruction lines, which the assembler refuses as too long.
  for (int i = 0; i < 600; ++i) tooLong += "mov r0, c0\n";
  const char* refused[] = {
      "",
      "mov r0, c0",  // no version
      "vs_2_0\nmov oPos, v0",
      "ps_3_0\nmov oC0, c0",
      "ps_2_0 mov",  // text after the version
      "ps_2_0\nbogus r0, c0",
      "ps_2_0\nadd r0, c0",   // operand count
      "ps_2_0\nmov r40, c0",  // register out of range
      "ps_2_0\nmov oC0, c32",
      "ps_2_0\nmov oC0, c-1",
      "ps_2_0\nmov c0, r0",  // constants are read-only
      "ps_2_0\nmov v0, c0",
      "ps_2_0\nmov oC0.yx, c0",  // mask out of order
      "ps_2_0\nmov oC0, c0.xyzwx",
      "ps_2_0\nmov oC0, c0.q",
      "ps_2_0\nmov oC0, c0_foo",
      "ps_2_0\nmov_x3 oC0, c0",
      "ps_2_0\ndef c0, 1, 2, x, 4",
      "ps_2_0\ndef c0, 1, 2, 3",
      "ps_2_0\ndef c0, 1, inf, 3, 4",
      "ps_2_0\ntexld r0, t0, s9",
      "ps_2_0\ntex t0",
      "ps_1_1\ntex t7",
      "ps_1_1\nmov oC0, t0",  // oC0 needs ps_2_0
      "ps_1_4\ntexld r0, c0",
      tooLong.c_str(),
  };
  for (const char* text : refused) {
    // Stderr is captured to check that each refusal prints a reason.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(act_->CreatePixelShader(text).IsEmpty()) << text;
    EXPECT_NE(testing::internal::GetCapturedStderr(), "") << "the reason is reported for " << text;
  }
  EXPECT_TRUE(act_->CreatePixelShader(nullptr).IsEmpty());
  // Both comment styles are accepted, including text after the version when it is a comment.
  ResourceHandle shader = act_->CreatePixelShader("ps_2_0 // comment\n; another\ndef c0, 1, 0, 0, 1\nmov oC0, c0\n");
  ASSERT_TRUE(shader.Shader());
  // A shader handle has no size; width stays 0.
  EXPECT_EQ(shader.width, 0u);
  EXPECT_EQ(act_->SetPixelShader(shader), S_OK);
  EXPECT_EQ(device9_->GetProgram(), shader.Shader());
  // A texture handle is no shader: back to fixed function.
  EXPECT_EQ(act_->SetPixelShader(act_->CreateTexture(4, 4, FMT_A8R8G8B8, POOL_MANAGED, 0, 1)), S_OK);
  EXPECT_EQ(device9_->GetProgram(), nullptr);
  // Likewise a shader handle has no texture size.
  EXPECT_EQ(act_->GetTextureSize(shader), (Size{-1, -1}));
}

// Every prefix and every one-byte change of valid texts either translates or is
// refused with a reason; none may crash or read outside the text.
TEST(PixelShaderAsmTest, DamagedTextIsTranslatedOrRefusedNeverMisread) {
  // Three valid texts, one for each of the versions ps_2_0, ps.1.1 and ps_1_4, using modifiers,
  // masks, swizzles and definitions, so damage hits many parser paths.
  const std::string texts[] = {
      "ps_2_0\ndcl t0.xy\ndcl_2d s0\ndef c0, -1, 1, 0, 0.5\ntexld r0, t0, s0\nsub r1, r0, c0.w\n"
      "cmp_sat r2.rgb, -r1, c0.y, 1-c0.z\nmov oC0, r2",
      "ps.1.1\ntex t0\n+mul_x2 r0, t0_bx2, v0.a\ncnd r0, r0.a, t0, v1",
      "ps_1_4\ntexld r0, t0\ntexcrd r1.rgb, t1\nlrp r0.rgb, r1_bias, r0, c3\nphase\nrcp r0.a, r1.b",
  };
  int translated = 0;
  for (const auto& text : texts) {
    std::string out, error;
    // The whole text must translate first, or its prefixes and damaged copies would prove nothing.
    ASSERT_TRUE(TranslatePixelShader(text, &out, &error)) << error;
    // n runs from 0 to size inclusive, so the empty text and the full text are both tried; the
    // full one is among those counted.
    for (size_t n = 0; n <= text.size(); ++n) {
      // The error is cleared first so a message left from an earlier call cannot satisfy the
      // check.
      error.clear();
      if (TranslatePixelShader(text.substr(0, n), &out, &error)) {
        ++translated;
      } else {
        EXPECT_FALSE(error.empty()) << text.substr(0, n);
      }
    }
    for (size_t i = 0; i < text.size(); ++i)
      for (char c : {'\0', '9', '.', ',', '_', '-', 'q'}) {
        std::string damaged = text;
        // Writing '\0' into a std::string keeps its length, so the translator must stop at the NUL
        // or reject it without reading past the end.
        damaged[i] = c;
        error.clear();
        if (!TranslatePixelShader(damaged, &out, &error)) {
          EXPECT_FALSE(error.empty()) << damaged;
        }
      }
  }
  EXPECT_GT(translated, 0);
}

TEST_F(ActGraphicsTest, UpdateTextureCopiesEveryLevelTheTexturesShare) {
  // Level count 0 builds a full chain: 8x8 has levels 8, 4, 2 and 1 (four), and 4x4 has 4, 2 and 1
  // (three).
  ResourceHandle source = act_->CreateTexture(8, 8, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 0);
  ResourceHandle dest = act_->CreateTexture(4, 4, FMT_A8R8G8B8, POOL_DEFAULT, 0, 0);
  ASSERT_EQ(source.Texture()->Levels(), 4u);
  ASSERT_EQ(dest.Texture()->Levels(), 3u);
  for (uint32_t level = 0; level < 4; ++level) {
    uint32_t pitch = 0;
    // The level stays locked while the returned pointer lives; it goes out of scope each pass,
    // unlocking before the next level is locked.
    auto bits = act_->LockTexture(source, level, nullptr, 0, &pitch);
    ASSERT_TRUE(bits);
    const uint32_t side = 8u >> level;
    // Rows start pitch bytes apart, and each row fills side * 4 bytes of ARGB. Levels 0 to 3 get
    // the bytes 0x10, 0x20, 0x30 and 0x40.
    for (uint32_t y = 0; y < side; ++y) std::memset(bits.get() + y * pitch, int(0x10 * (level + 1)), side * 4);
  }
  EXPECT_EQ(act_->UpdateTexture(source, dest), S_OK);
  // Destination level 0 is source level 1, the first of the same size.
  for (uint32_t level = 0; level < 3; ++level) {
    auto bits = act_->LockTexture(dest, level, nullptr, LOCK_READONLY, nullptr);
    ASSERT_TRUE(bits);
    // Destination level 0 is the 4x4 source level 1, so it holds 0x20 = 0x10 * (0 + 2); levels 1
    // and 2 give 0x30 and 0x40.
    EXPECT_EQ(bits.get()[0], 0x10 * (level + 2)) << level;
  }
}

TEST_F(ActGraphicsTest, LockedTexelsStayLockedUntilTheLastCopyGoes) {
  ResourceHandle texture = act_->CreateTexture(16, 8, FMT_A8R8G8B8, POOL_SYSTEMMEM, 0, 1);
  uint32_t pitch = 0;
  auto bits = act_->LockTexture(texture, 0, nullptr, 0, &pitch);
  ASSERT_TRUE(bits);
  // A 16-texel ARGB row needs at least 16 * 4 = 64 bytes; the pitch may be larger.
  EXPECT_GE(pitch, 64u);
  std::memset(bits.get(), 0xAB, pitch * 8);
  // The level is still locked by bits, so another lock of it fails.
  EXPECT_FALSE(act_->LockTexture(texture, 0, nullptr, 0, nullptr)) << "second lock of a locked level";
  // The copy keeps the lock after the original pointer is reset; only the last copy releases it.
  auto copy = bits;
  bits.reset();
  EXPECT_FALSE(act_->LockTexture(texture, 0, nullptr, 0, nullptr));
  copy.reset();

  // inside lies within the 16x8 texture; outside reaches x 20, past the width of 16; inverted ends
  // before it starts.
  Rect inside{2, 2, 6, 4}, outside{10, 0, 20, 4}, inverted{5, 5, 2, 2};
  auto part = act_->LockTexture(texture, 0, &inside, LOCK_READONLY, nullptr);
  ASSERT_TRUE(part);
  // The first byte of the locked part is still 0xAB from the earlier full fill.
  EXPECT_EQ(part.get()[0], 0xAB);
  part.reset();
  EXPECT_FALSE(act_->LockTexture(texture, 0, &outside, 0, nullptr));
  EXPECT_FALSE(act_->LockTexture(texture, 0, &inverted, 0, nullptr));
  // The texture has only level 0.
  EXPECT_FALSE(act_->LockTexture(texture, 1, nullptr, 0, nullptr));
  EXPECT_FALSE(act_->LockTexture({}, 0, nullptr, 0, nullptr));
  ResourceHandle target = act_->CreateTexture(8, 8, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
  // A default-pool render target cannot be locked.
  EXPECT_FALSE(act_->LockTexture(target, 0, nullptr, 0, nullptr));
}

TEST_F(ActGraphicsTest, PresentWhileLostPostsTheMessageAndRestoreBringsTheSurfacesBack) {
  EXPECT_EQ(act_->Present(nullptr, nullptr, 0, nullptr, 0), S_OK);
  EXPECT_EQ(posts_, 0);

  // Each Present while lost returns D3DERR_DEVICELOST and calls postDeviceLost once, so the count
  // climbs per frame.
  graphics_->GetDevice()->SimulateDeviceLost();
  EXPECT_EQ(act_->Present(nullptr, nullptr, 0, nullptr, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(posts_, 1);
  // Every lost frame asks; the host keeps one message waiting at most.
  EXPECT_EQ(act_->Present(nullptr, nullptr, 0, nullptr, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(posts_, 2);

  // Between the loss and the reset there is no swap chain and no default target.
  testing::internal::CaptureStdout();
  // After NotifyLost there is no swap chain, so Present fails with E_FAIL and posts nothing.
  graphics_->NotifyLost();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Device Lost\n");
  EXPECT_EQ(act_->Present(nullptr, nullptr, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(posts_, 2);

  testing::internal::CaptureStdout();
  // Reset may print more than this line, so the test only looks for it in the output.
  ASSERT_TRUE(graphics_->Reset());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Device Reset\n"), std::string::npos);
  EXPECT_EQ(act_->Present(nullptr, nullptr, 0, nullptr, 0), S_OK);
  act_->SetRenderTarget({}, 0);
  // An empty handle at index 0 again resolves to the back buffer that the reset rebuilt.
  EXPECT_EQ(device9_->GetRenderTarget(0), device9_->GetBackBuffer());
  EXPECT_EQ(posts_, 2);
}

TEST_F(ActGraphicsTest, RestoreRegistrationsLastAsLongAsTheirToken) {
  // base already counts the back end's own registration, which is why base - 1 remains once act_
  // is gone.
  const size_t base = graphics_->GetDevice()->RestoreCallbackCount();
  int lost = 0, restored = 0;
  auto token = act_->RegisterRestoreCallback([&] { ++lost; }, [&] { ++restored; });
  ASSERT_TRUE(token);
  EXPECT_EQ(graphics_->GetDevice()->RestoreCallbackCount(), base + 1);
  testing::internal::CaptureStdout();
  // One reset runs the lost callback and then the restore callback, once each.
  ASSERT_TRUE(graphics_->Reset());
  // The captured output is read only to end the capture.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(restored, 1);
  // Dropping the token removes the registration.
  token.reset();
  EXPECT_EQ(graphics_->GetDevice()->RestoreCallbackCount(), base);
  act_.reset();  // the back end's own registration goes with it
  EXPECT_EQ(graphics_->GetDevice()->RestoreCallbackCount(), base - 1);

  CActDX_QVCommon bare(device9_, nullptr);
  // With no graphics object there is nothing to register with, so the token is empty.
  EXPECT_FALSE(bare.RegisterRestoreCallback([] {}, [] {}));
}

TEST_F(ActGraphicsTest, TheDrawingLockWaitsForTheLastTokenFromAnyThread) {
  auto token = act_->Lock();
  // The copy keeps the lock held after the original token is dropped.
  auto copy = token;
  token.reset();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    auto mine = act_->Lock();
    acquired = true;
  });
  // After a short wait the waiter still has not got the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired);
  // Released on another thread than the one that took it.
  std::thread([c = std::move(copy)]() mutable { c.reset(); }).join();
  waiter.join();
  EXPECT_TRUE(acquired);
  // The lock is free again; the token is dropped at the end of this statement.
  EXPECT_TRUE(act_->Lock());
}

TEST_F(ActGraphicsTest, AfterTheGraphicsSystemLetsTheDeviceGoEveryOperationFailsQuietly) {
  CActDX_QVCommon bare(device9_, nullptr);
  // These calls are made while the device still exists, so the later identical calls are repeats.
  EXPECT_EQ(bare.SetAlphaBlend(true, false), S_OK);
  EXPECT_EQ(bare.SetDepth(false, false), S_OK);
  std::weak_ptr<Device> watch = device9_;
  device9_.reset();
  act_.reset();  // its restore registration kept the device
  graphics_->Release();
  // watch expires while bare is still alive, so bare does not keep the device alive.
  ASSERT_TRUE(watch.expired());
  // From here every call finds no device. Each returns its failure value: E_FAIL, an empty handle,
  // Size{-1, -1} or state 0.
  EXPECT_EQ(bare.Present(nullptr, nullptr, 0, nullptr, 0), E_FAIL);
  EXPECT_EQ(bare.BeginScene(), E_FAIL);
  EXPECT_TRUE(bare.CreateTexture(4, 4, FMT_A8R8G8B8, POOL_MANAGED, 0, 1).IsEmpty());
  EXPECT_EQ(bare.GetRenderTargetSize(), (Size{-1, -1}));
  EXPECT_EQ(bare.SetRenderState(RS_ZENABLE, 0), 0u);
  // Not even a call repeated from before the device went is taken as done.
  EXPECT_EQ(bare.SetAlphaBlend(true, false), E_FAIL);
  EXPECT_EQ(bare.SetDepth(false, false), E_FAIL);
  // Calls that return nothing simply do nothing.
  bare.FillRect(0, 0, 4, 4, 0xFFFFFFFF);
  bare.SetRenderTarget({}, 0);
  EXPECT_TRUE(bare.CreatePixelShader("ps_2_0\nmov oC0, c0").IsEmpty());
}

TEST_F(ActGraphicsTest, CreateActGraphicsPublishesOneBackEndAndInstallsTheFileLayer) {
  InstallFileFactories(nullptr, nullptr);
  // Without a device the call still returns true and installs the file reader and writer
  // factories, but publishes no back end.
  EXPECT_TRUE(CreateActGraphics(nullptr, graphics_.get()));
  EXPECT_EQ(GetGraphics(), nullptr);
  EXPECT_TRUE(GetFileReaderFactory());
  EXPECT_TRUE(GetFileWriterFactory());

  // With a device and no graphics object the back end is published. GetGraphicsRef returns the
  // same slot each time, and the slot holds that pointer.
  EXPECT_TRUE(CreateActGraphics(device9_, nullptr));
  IGraphics* first = GetGraphics();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetGraphicsRef(), GetGraphicsRef());
  EXPECT_EQ(*GetGraphicsRef(), first);
  EXPECT_EQ(first->GetRenderTargetSize(), (Size{1280, 720}));
  // A second call keeps the back end published first. The slot is cleared afterwards so no later
  // test sees it.
  EXPECT_TRUE(CreateActGraphics(device9_, nullptr));
  EXPECT_EQ(GetGraphics(), first);
  *GetGraphicsRef() = nullptr;
}

}  // namespace
}  // namespace Act
