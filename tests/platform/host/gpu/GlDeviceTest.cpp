// Pixel tests of the OpenGL device under Mesa's software renderer.
#include "tests/platform/host/gpu/GlFixture.h"

#include "platform/host/gpu/Display.h"
#include "platform/host/gpu/Effect.h"
#include "tests/platform/host/gpu/ColourEffect.h"

#include <cstdlib>
#include <tuple>

namespace host::gpu::testing {
namespace {

// Channel difference within `tol` for each of the four bytes.
bool Near(uint32_t a, uint32_t b, int tol = 1) {
  // Shifts 0, 8, 16 and 24 pick each byte in turn; for example 0xFF404040 and 0xFF424040 differ by
  // 2 in one channel, passing with tol 2 but not with the default 1.
  for (int s = 0; s < 32; s += 8)
    if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol) return false;
  return true;
}

void FillRect(Device& d, float x1, float y1, float x2, float y2, uint32_t color) {
  // Corners in strip order (top-left, top-right, bottom-left, bottom-right), pretransformed with z
  // 0 and rhw 1, so the two triangles cover the rectangle.
  ColorVertex v[4] = {{x1, y1, 0, 1, color}, {x2, y1, 0, 1, color}, {x1, y2, 0, 1, color}, {x2, y2, 0, 1, color}};
  d.SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
  d.DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex));
}

// Off X11 no window has a GL surface: frames are read back (and shown nowhere),
// and a surface the environment forces is a failure to make the device.
TEST_F(GlDeviceTest, OffscreenFramesAreReadBackAndAForcedSurfaceFails) {
  Open(4, 4);
  // With no X11 window surface the device presents by read-back; the swap interval is checked as
  // reported, without a meaning given.
  EXPECT_EQ(device_->GetPresentInfo().path, PresentPath::ReadBack);
  EXPECT_EQ(device_->GetPresentInfo().swapInterval, -1);
  // The first device is released before a second one is made on the same window.
  device_.reset();
  setenv(kPresentPathVariable, "surface", 1);
  DeviceOptions o;
  o.window = window_;
  o.params.backBufferWidth = 4;
  o.params.backBufferHeight = 4;
  std::string error;
  EXPECT_EQ(Device::Create(o, &error), nullptr);
  // The variable is unset before the checks, so later tests in the process do not see it forced.
  unsetenv(kPresentPathVariable);
  EXPECT_NE(error.find(kPresentPathVariable), std::string::npos) << error;
}

// Any OpenGL 3.3 core renderer reaches the limits of shader model 3.0.
TEST_F(GlDeviceTest, TheRendererReportsTheShaderModelsItsLimitsReach) {
  Open(4, 4);
  // Both fields of the caps are expected to read 0x300.
  EXPECT_EQ(device_->GetShaderCaps(), (ShaderCaps{0x300, 0x300}));
}

TEST_F(GlDeviceTest, ClearFillsTheBackBufferWithTheColour) {
  Open(32, 16);
  // Pixel returns A8R8G8B8, so the cleared ARGB value compares directly at both corners.
  ASSERT_EQ(device_->Clear(CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF336699, 1.0f, 0), kOk);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  ASSERT_EQ(w, 32u);
  // Four bytes per pixel over 32x16 pixels.
  ASSERT_EQ(px.size(), 32u * 16 * 4);
  EXPECT_EQ(Pixel(px, w, 0, 0), 0xFF336699u);
  EXPECT_EQ(Pixel(px, w, 31, 15), 0xFF336699u);
}

TEST_F(GlDeviceTest, PretransformedQuadCoversExactlyItsPixelsWithTopLeftOrigin) {
  Open(16, 16);
  device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  // The rectangle spans x 2 to 6 and y 3 to 5, so exactly pixels x 2 to 5 and rows 3 to 4 turn red
  // and every other pixel stays black.
  FillRect(*device_, 2, 3, 6, 5, 0xFFFF0000);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(Pixel(px, w, x, y), inside ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(GlDeviceTest, CullModeFollowsDirect3DWinding) {
  // (0,0) (8,0) (0,8) is clockwise on screen: drawn with CULL_CCW, culled with CULL_CW.
  struct Case {
    uint32_t cull;
    bool drawn;
  } cases[] = {{CULL_CCW, true}, {CULL_CW, false}, {CULL_NONE, true}};
  Open(8, 8);
  for (const auto& c : cases) {
    device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->SetRenderState(RS_CULLMODE, c.cull);
    ColorVertex v[3] = {{0, 0, 0, 1, 0xFFFFFFFF}, {8, 0, 0, 1, 0xFFFFFFFF}, {0, 8, 0, 1, 0xFFFFFFFF}};
    device_->SetFVF(FVF_XYZRHW | FVF_DIFFUSE);
    device_->DrawPrimitiveUP(PT_TRIANGLELIST, 1, v, sizeof v[0]);
    uint32_t w;
    auto px = ReadBack(device_->GetBackBuffer(), &w);
    // Pixel (1,1) lies inside the triangle, so it is white only when the cull mode lets the
    // triangle through.
    EXPECT_EQ(Pixel(px, w, 1, 1), c.drawn ? 0xFFFFFFFFu : 0xFF000000u) << "cull " << c.cull;
  }
}

TEST_F(GlDeviceTest, PointAndLinearFilteringOfATwoByTwoTexture) {
  Open(4, 4);
  auto tex = device_->CreateTexture(2, 2, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  ASSERT_NE(tex, nullptr);
  LockedRect lr;
  ASSERT_EQ(tex->LockRect(0, &lr), kOk);
  const uint32_t texels[4] = {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000};
  // Each 2-texel row is 8 bytes, copied at the lock's pitch: black, white over white, black.
  for (int y = 0; y < 2; ++y) std::memcpy(lr.bits + y * lr.pitch, texels + 2 * y, 8);
  ASSERT_EQ(tex->UnlockRect(0), kOk);
  device_->SetTexture(0, tex);
  device_->SetFVF(FVF_XYZRHW | FVF_TEX1);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  // Clamping keeps samples past the texture's edges from wrapping to the opposite texel.
  device_->SetSamplerState(0, SAMP_ADDRESSU, TADDRESS_CLAMP);
  device_->SetSamplerState(0, SAMP_ADDRESSV, TADDRESS_CLAMP);
  // Texture stretched over 4x4 pixels: Direct3D's -0.5 offset puts texel edges on pixel edges.
  TexVertex v[4] = {
      {-0.5f, -0.5f, 0, 1, 0, 0}, {3.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 3.5f, 0, 1, 0, 1}, {3.5f, 3.5f, 0, 1, 1, 1}};
  struct Case {
    uint32_t filter;
    uint32_t expect10;  // pixel (1, 0): inside the black texel, next to white
  } cases[] = {{TEXF_POINT, 0xFF000000}, {TEXF_LINEAR, 0xFF404040}};
  for (const auto& c : cases) {
    device_->SetSamplerState(0, SAMP_MAGFILTER, c.filter);
    device_->SetSamplerState(0, SAMP_MINFILTER, c.filter);
    device_->Clear(CLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0]);
    uint32_t w;
    auto px = ReadBack(device_->GetBackBuffer(), &w);
    EXPECT_EQ(Pixel(px, w, 0, 0), 0xFF000000u) << "filter " << c.filter;
    EXPECT_EQ(Pixel(px, w, 3, 0), 0xFFFFFFFFu) << "filter " << c.filter;
    EXPECT_TRUE(Near(Pixel(px, w, 1, 0), c.expect10, 2)) << std::hex << Pixel(px, w, 1, 0) << " filter " << c.filter;
  }
}

TEST_F(GlDeviceTest, RenderTargetSwitchDrawsIntoTheTextureAndBack) {
  Open(8, 8);
  // The 4x4 render target is smaller than the 8x8 back buffer, so the viewport width shows which
  // target is bound.
  auto rt = device_->CreateTexture(4, 4, 1, USAGE_RENDERTARGET, FMT_A8R8G8B8, POOL_DEFAULT);
  ASSERT_NE(rt, nullptr);
  auto surface = Surface::OfTexture(rt);
  device_->Clear(CLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(device_->SetRenderTarget(0, surface), kOk);
  EXPECT_EQ(device_->GetViewport().width, 4u);
  device_->Clear(CLEAR_TARGET | CLEAR_ZBUFFER, 0xFF00FF00, 1.0f, 0);
  ASSERT_EQ(device_->SetRenderTarget(0, device_->GetBackBuffer()), kOk);
  EXPECT_EQ(device_->GetViewport().width, 8u);
  // Sample the target onto the back buffer's left half.
  device_->SetTexture(0, rt);
  device_->SetFVF(FVF_XYZRHW | FVF_TEX1);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  TexVertex v[4] = {
      {-0.5f, -0.5f, 0, 1, 0, 0}, {3.5f, -0.5f, 0, 1, 1, 0}, {-0.5f, 7.5f, 0, 1, 0, 1}, {3.5f, 7.5f, 0, 1, 1, 1}};
  device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0]);
  uint32_t w;
  auto back = ReadBack(device_->GetBackBuffer(), &w);
  EXPECT_EQ(Pixel(back, w, 0, 0), 0xFF00FF00u);
  // The quad covers only x below 3.5, so pixel (7,7) keeps the blue of the first clear.
  EXPECT_EQ(Pixel(back, w, 7, 7), 0xFF0000FFu);
  auto target = ReadBack(surface, &w);
  EXPECT_EQ(w, 4u);
  // Reading back the target itself still gives the green it was cleared to.
  EXPECT_EQ(Pixel(target, w, 3, 3), 0xFF00FF00u);
}

TEST_F(GlDeviceTest, IndexedDrawFromTwoStreamsWithWideIndicesAndBaseVertex) {
  Open(4, 2);
  device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  // Stream 0: pretransformed positions (two unused ones first); stream 1: colours.
  const float pos[6][4] = {{99, 99, 0, 1}, {99, 99, 0, 1}, {2, 0, 0, 1}, {4, 0, 0, 1}, {2, 2, 0, 1}, {4, 2, 0, 1}};
  const uint32_t colours[6] = {0, 0, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF};
  // 32-bit indices: adding base vertex 2 turns 0,1,2 and 1,3,2 into vertices 2,3,4 and 3,5,4, a
  // quad over x 2 to 4 and y 0 to 2.
  const uint32_t indices[6] = {0, 1, 2, 1, 3, 2};
  auto vb0 = device_->CreateVertexBuffer(sizeof pos, 0, 0, POOL_MANAGED);
  auto vb1 = device_->CreateVertexBuffer(sizeof colours, 0, 0, POOL_MANAGED);
  auto ib = device_->CreateIndexBuffer(sizeof indices, 0, FMT_INDEX32, POOL_MANAGED);
  void* p;
  for (auto [buffer, data, size] :
       {std::tuple{vb0, (const void*)pos, sizeof pos}, std::tuple{vb1, (const void*)colours, sizeof colours},
        std::tuple{ib, (const void*)indices, sizeof indices}}) {
    ASSERT_EQ(buffer->Lock(0, 0, &p), kOk);
    std::memcpy(p, data, size);
    buffer->Unlock();
  }
  // Stream 0 gives a four-float pretransformed position and stream 1 a packed colour; the element
  // with stream 0xFF and DECLTYPE_UNUSED ends the list.
  const VertexElement elements[] = {{0, 0, DECLTYPE_FLOAT4, 0, DECLUSAGE_POSITIONT, 0},
                                    {1, 0, DECLTYPE_D3DCOLOR, 0, DECLUSAGE_COLOR, 0},
                                    {0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0}};
  auto decl = device_->CreateVertexDeclaration(elements);
  ASSERT_NE(decl, nullptr);
  device_->SetVertexDeclaration(decl);
  device_->SetStreamSource(0, vb0, 0, 16);
  device_->SetStreamSource(1, vb1, 0, 4);
  device_->SetIndices(ib);
  // Stage 0 outputs its second argument, the diffuse colour from stream 1, since no texture is
  // bound.
  device_->SetTextureStageState(0, TSS_COLOROP, TOP_SELECTARG2);
  ASSERT_EQ(device_->DrawIndexedPrimitive(PT_TRIANGLELIST, 2, 0, 4, 0, 2), kOk);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  // Pixel (1,1) is left of the quad and stays black, while (2,0) and (3,1) fall inside and are
  // cyan.
  EXPECT_EQ(Pixel(px, w, 1, 1), 0xFF000000u);
  EXPECT_EQ(Pixel(px, w, 2, 0), 0xFF00FFFFu);
  EXPECT_EQ(Pixel(px, w, 3, 1), 0xFF00FFFFu);
}

TEST_F(GlDeviceTest, StretchRectCopiesTheBackBufferIntoATarget) {
  Open(8, 4);
  device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  FillRect(*device_, 4, 0, 8, 4, 0xFFFFFF00);
  auto rt = device_->CreateTexture(4, 2, 1, USAGE_RENDERTARGET, FMT_A8R8G8B8, POOL_DEFAULT);
  auto target = Surface::OfTexture(rt);
  Rect right{4, 0, 8, 4};
  // With no rectangles the whole 8x4 back buffer is scaled into the 4x2 target, so target pixel 0
  // is black and pixel 3 yellow.
  EXPECT_EQ(device_->StretchRect(device_->GetBackBuffer(), nullptr, target, nullptr, TEXF_POINT), kOk);
  // As a destination, the rectangle from 4 to 8 reaches past the 4x2 target, and the call returns
  // kErrInvalidCall.
  EXPECT_EQ(device_->StretchRect(device_->GetBackBuffer(), &right, target, &right, TEXF_POINT), kErrInvalidCall);
  uint32_t w;
  auto px = ReadBack(target, &w);
  EXPECT_EQ(Pixel(px, w, 0, 0), 0xFF000000u);
  EXPECT_EQ(Pixel(px, w, 3, 1), 0xFFFFFF00u);
}

TEST_F(GlDeviceTest, TransformedVerticesGoThroughWorldViewProjection) {
  Open(8, 4);
  device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  // Projection: pixels to clip space with the half-pixel shift; world moves by (4, 1).
  Matrix proj{{2.0f / 8, 0, 0, 0, 0, -2.0f / 4, 0, 0, 0, 0, 1, 0, -1 - 1.0f / 8, 1 + 1.0f / 4, 0, 1}};
  Matrix world;
  // Row 3 holds the translation, moving the 2x2 quad from the origin to x 4 to 6 and y 1 to 3.
  world(3, 0) = 4;
  world(3, 1) = 1;
  device_->SetTransform(TS_PROJECTION, proj);
  device_->SetTransform(TS_WORLD, world);
  struct V {
    float x, y, z;
    uint32_t c;
  } v[4] = {{0, 0, 0, 0xFFFF00FF}, {2, 0, 0, 0xFFFF00FF}, {0, 2, 0, 0xFFFF00FF}, {2, 2, 0, 0xFFFF00FF}};
  device_->SetFVF(FVF_XYZ | FVF_DIFFUSE);
  device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0]);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      bool inside = x >= 4 && x < 6 && y >= 1 && y < 3;
      EXPECT_EQ(Pixel(px, w, x, y), inside ? 0xFFFF00FFu : 0xFF000000u) << x << "," << y;
    }
}

TEST_F(GlDeviceTest, ResetClearsRenderTargetsAndResizesTheBackBuffer) {
  Open(8, 8);
  auto rt = device_->CreateTexture(4, 4, 1, USAGE_RENDERTARGET, FMT_A8R8G8B8, POOL_DEFAULT);
  auto surface = Surface::OfTexture(rt);
  device_->SetRenderTarget(0, surface);
  device_->Clear(CLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  auto params = device_->GetPresentParameters();
  params.backBufferHeight = 12;
  ASSERT_EQ(device_->Reset(params), kOk);
  uint32_t w;
  auto px = ReadBack(surface, &w);
  // After Reset the target's contents, alpha included, read back as zero instead of the green
  // cleared before.
  EXPECT_EQ(Pixel(px, w, 0, 0), 0u);
  std::vector<uint8_t> back;
  uint32_t bw = 0, bh = 0;
  ASSERT_EQ(device_->GetRenderTargetData(device_->GetBackBuffer(), &back, &bw, &bh), kOk);
  EXPECT_EQ(bh, 12u);
}

TEST_F(GlDeviceTest, TallerWindowShowsTheBackBufferBetweenBlackBars) {
  Open(16, 9, 16, 15);
  uint32_t ww, wh;
  WindowSize(window_, &ww, &wh);
  // The test needs the 16x15 window it asked for; some video drivers give another size, and then
  // it is skipped.
  if (ww != 16 || wh != 15) GTEST_SKIP() << "window size not honoured by this video driver";
  device_->Clear(CLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
  ASSERT_EQ(device_->Present(), kOk);
  std::vector<uint8_t> px;
  uint32_t w, h;
  ASSERT_EQ(device_->ReadWindow(&px, &w, &h), kOk);
  ASSERT_EQ(w, 16u);
  ASSERT_EQ(h, 15u);
  // 9 picture rows centred in 15: bars of 3 rows above and below.
  for (uint32_t y = 0; y < h; ++y) {
    bool picture = y >= 3 && y < 12;
    // The alpha byte is set to 0xFF before comparing, so only the colour channels decide. (15 - 9)
    // / 2 = 3 rows of bar sit above and below the picture.
    EXPECT_EQ(Pixel(px, w, 8, y) | 0xFF000000u, picture ? 0xFFFFFFFFu : 0xFF000000u) << "row " << y;
  }
}

TEST_F(GlDeviceTest, AlphaTestDiscardsFragmentsBelowTheReference) {
  Open(4, 4);
  device_->Clear(CLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  device_->SetRenderState(RS_ALPHATESTENABLE, 1);
  device_->SetRenderState(RS_ALPHAFUNC, CMP_GREATEREQUAL);
  device_->SetRenderState(RS_ALPHAREF, 0x80);
  // Untextured: alpha comes from the diffuse colour through the default stage.
  device_->SetTextureStageState(0, TSS_ALPHAOP, TOP_SELECTARG2);
  // Alpha 0x7F fails the GREATEREQUAL test against 0x80 and is discarded, while 0x80 passes.
  FillRect(*device_, 0, 0, 2, 4, 0x7FFF0000);
  FillRect(*device_, 2, 0, 4, 4, 0x80FF0000);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  EXPECT_EQ(Pixel(px, w, 0, 0), 0xFF000000u);
  // Only the colour channels are checked for the pixel that passed.
  EXPECT_EQ(Pixel(px, w, 3, 0) & 0x00FFFFFFu, 0x00FF0000u);
}

TEST_F(GlDeviceTest, LaterTextureLocksDoNotChangeEarlierDraws) {
  Open(2, 1);
  auto tex = device_->CreateTexture(1, 1, 1, 0, FMT_A8R8G8B8, POOL_MANAGED);
  device_->SetTexture(0, tex);
  device_->SetFVF(FVF_XYZRHW | FVF_TEX1);
  device_->SetRenderState(RS_CULLMODE, CULL_NONE);
  auto fill = [&](uint32_t argb) {
    LockedRect lr;
    ASSERT_EQ(tex->LockRect(0, &lr), kOk);
    std::memcpy(lr.bits, &argb, 4);
    tex->UnlockRect(0);
  };
  auto draw = [&](float x) {
    TexVertex v[4] = {{x, 0, 0, 1, 0, 0}, {x + 1, 0, 0, 1, 1, 0}, {x, 1, 0, 1, 0, 1}, {x + 1, 1, 0, 1, 1, 1}};
    device_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, v, sizeof v[0]);
  };
  // Each draw covers one pixel of the 2x1 buffer, so pixel 0 must keep the red the texture held
  // when it was drawn, even though the texture is green by the time of the read-back.
  fill(0xFFFF0000);
  draw(0);
  fill(0xFF00FF00);
  draw(1);
  uint32_t w;
  auto px = ReadBack(device_->GetBackBuffer(), &w);
  EXPECT_EQ(Pixel(px, w, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel(px, w, 1, 0), 0xFF00FF00u);
}

TEST_F(GlDeviceTest, EffectPassSamplesUnitZeroWithTheDeviceFilter) {
  Open(4, 1);
  auto e = Effect::Create(device_, kColourEffect, std::make_shared<EffectPool>());
  ASSERT_NE(e, nullptr);
  std::string error;
  // A vertex shader that fails to compile makes Create return null, with the pass's name in the
  // error text.
  auto broken =
      Effect::Create(device_, "@technique T\n@pass P\n@vertex\nvoid main() { nonsense; }\n@fragment\nvoid main(){}\n",
                     nullptr, &error);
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
  // The effect's sampler on unit 0 follows the magnification filter set on the device.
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
    // The low byte is blue. With linear filtering pixel 1 samples u 0.375, texel coordinate 0.25,
    // so 0.25 of the white texel gives about 64.
    uint32_t p1 = Pixel(px, w, 1, 0) & 0xFF;
    if (filter == TEXF_POINT)
      EXPECT_EQ(p1, 0u);
    else
      EXPECT_NEAR(int(p1), 64, 2);
  }
}

}  // namespace
}  // namespace host::gpu::testing
