// Pixels the act back end draws on OpenGL (Mesa's software renderer headless),
// with textures from a fixture package and from the disk.
#include "platform/graphics/resources/D3D9Resource.h"
#include "platform/graphics/resources/TextureFile.h"
#include "tests/platform/actgraphics/ActPixelFixture.h"
#include "tests/platform/files/FilesTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace Act {
namespace {

using namespace host::gpu;
using QV4::test::Keys;
using QV4::test::TempDir;

// A top-down 32-bit bitmap of one colour with the right half in a second one.
std::vector<uint8_t> Bmp(uint32_t w, uint32_t h, uint32_t left, uint32_t right) {
  // 54 bytes of file and info headers come first, then w × h pixels of 4 bytes each.
  std::vector<uint8_t> b(54 + size_t(w) * h * 4);
  // Stores v at byte offset at, in host byte order.
  auto le32 = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  // The header holds the file size at 2, the pixel data offset at 10, the info header size 40 at
  // 14, the width at 18 and the height at 22. A negative height marks rows stored top-down.
  le32(2, uint32_t(b.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, w);
  le32(22, uint32_t(-int32_t(h)));
  // One plane, 32 bits per pixel.
  b[26] = 1;
  b[28] = 32;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) le32(54 + (size_t(y) * w + x) * 4, x < w / 2 ? left : right);
  return b;
}

// Colours are ARGB, with alpha in the top byte.
constexpr uint32_t kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kBlack = 0xFF000000, kWhite = 0xFFFFFFFF;

// The program's back end, not published as the act graphics.
class ActGraphicsPixelTest : public test::ActPixelFixture {
 protected:
  void SetUp() override {
    // Opens a 16-pixel device with the program's resource factory and user-map textures on,
    // without publishing it.
    ASSERT_NO_FATAL_FAILURE(OpenDevice(
        {.size = 16, .installFactory = &QV4::InstallResourceFactory, .userMapTextures = true, .publish = false}));
    // Depth test and depth write are off and culling is off, so 2-D quads and rectangles draw
    // whatever their winding.
    act_->SetDepth(false, false);
    act_->SetRenderState(RS_CULLMODE, CULL_NONE);
  }
  void TearDown() override {
    // The device is closed before the package file system it may read from is unset and freed.
    CloseDevice();
    QV4::SetPackageFileSystem(nullptr);
    packages_.reset();
  }
  void InstallPackage(const std::string& name, std::vector<uint8_t> bytes) {
    QV4::PackageWriter writer;
    writer.AddFile(name, std::move(bytes));
    const std::string path = dir_ / "images.dat";
    // Writes a package holding one file, then loads it with the test key; a load failure prints
    // LastError.
    QV4::test::WritePackage(path, writer);
    packages_ = std::make_unique<QV4::PackageFileSystem>();
    ASSERT_TRUE(packages_->Load(path, &Keys().publicKey)) << packages_->LastError();
    // Makes this the package file system that LoadTexture reads from.
    QV4::SetPackageFileSystem(packages_.get());
  }
  ResourceHandle Target(uint32_t w, uint32_t h) {
    // A default-pool render-target texture with one level, so it can be bound with SetRenderTarget
    // and then read back.
    ResourceHandle t = act_->CreateTexture(w, h, FMT_A8R8G8B8, POOL_DEFAULT, USAGE_RENDERTARGET, 1);
    EXPECT_FALSE(t.IsEmpty());
    return t;
  }
  // Reads a render target back through the interface: GetRenderTargetData into
  // a system-memory copy, then LockTexture.
  std::vector<uint32_t> Read(const ResourceHandle& target) { return ReadTarget(target, target.width, target.height); }
  std::vector<uint32_t> TexelsOf(const ResourceHandle& texture) {
    std::vector<uint8_t> px;
    uint32_t w = 0, h = 0;
    // Reads the texture's own texels as bytes rather than a render target; out then takes them 4
    // bytes at a time.
    EXPECT_TRUE(QV4::ReadTexturePixels(*device9_, texture.Texture(), px, w, h));
    std::vector<uint32_t> out(px.size() / 4);
    std::memcpy(out.data(), px.data(), out.size() * 4);
    return out;
  }
  void DrawTextured(const ResourceHandle& texture, float w, float h) {
    // The vertices are pre-transformed and offset by -0.5, so each pixel centre lands on a texel
    // centre. u and v span 0 to 1 across w × h pixels, giving one texel per pixel when the sizes
    // match.
    struct V {
      float x, y, z, rhw, u, v;
    } q[4] = {{-0.5f, -0.5f, 0, 1, 0, 0},
              {w - 0.5f, -0.5f, 0, 1, 1, 0},
              {-0.5f, h - 0.5f, 0, 1, 0, 1},
              {w - 0.5f, h - 0.5f, 0, 1, 1, 1}};
    act_->SetTexture(texture, 0);
    EXPECT_EQ(act_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, q, sizeof q[0], FVF_XYZRHW | FVF_TEX1), 0u);
    // Unbinds the texture so that later fills are not textured.
    act_->SetTexture({}, 0);
  }

  TempDir dir_;
  std::unique_ptr<QV4::PackageFileSystem> packages_;
};

TEST_F(ActGraphicsPixelTest, FilledRectangleCoversExactlyItsPixels) {
  ResourceHandle target = Target(16, 16);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  // FillRect's right and bottom edges are exclusive: (0,0,10,10) covers x and y 0–9, and
  // (12,3,14,4) covers only (12,3) and (13,3).
  act_->FillRect(0, 0, 10, 10, kWhite);
  act_->FillRect(12, 3, 14, 4, kRed);
  auto px = Read(target);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t expect = x < 10 && y < 10 ? kWhite : (x == 12 || x == 13) && y == 3 ? kRed : kBlack;
      EXPECT_EQ(px[y * 16 + x], expect) << x << "," << y;
    }
  act_->SetRenderTarget({}, 0);
}

// Lines run half a pixel back, between two rows (or columns) of pixel centres;
// which of the two lights is the rasteriser's tie rule. Exactly one must.
TEST_F(ActGraphicsPixelTest, LinesAndOutlinesLightOneOfTheTwoRowsTheyRunBetween) {
  ResourceHandle target = Target(16, 16);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  act_->DrawRect(3, 3, 12, 12, kGreen);
  act_->DrawLine(2, 14, 12, 14, kRed);
  auto px = Read(target);
  auto at = [&](uint32_t x, uint32_t y) { return px[y * 16 + x]; };
  // t runs from 5 to 9 only, staying clear of the corners where two edges meet.
  for (uint32_t t = 5; t <= 9; ++t) {
    // The top edge at y = 3 runs between rows 2 and 3, the bottom edge between rows 11 and 12, and
    // the line at y = 14 between rows 13 and 14.
    EXPECT_EQ((at(t, 2) == kGreen) + (at(t, 3) == kGreen), 1) << "top at " << t;
    EXPECT_EQ((at(t, 11) == kGreen) + (at(t, 12) == kGreen), 1) << "bottom at " << t;
    EXPECT_EQ((at(2, t) == kGreen) + (at(3, t) == kGreen), 1) << "left at " << t;
    EXPECT_EQ((at(11, t) == kGreen) + (at(12, t) == kGreen), 1) << "right at " << t;
    EXPECT_EQ((at(t, 13) == kRed) + (at(t, 14) == kRed), 1) << "line at " << t;
    for (uint32_t u = 5; u <= 9; ++u) EXPECT_EQ(at(t, u), kBlack) << "inside " << t << "," << u;
  }
  // Row 0 and columns 0, 14 and 15 lie beyond any edge's reach.
  for (uint32_t t = 0; t < 16; ++t) {
    EXPECT_EQ(at(t, 0), kBlack) << t;
    EXPECT_EQ(at(0, t), kBlack) << t;
    EXPECT_EQ(at(15, t), kBlack) << t;
    EXPECT_EQ(at(14, t), kBlack) << t;
  }
  act_->SetRenderTarget({}, 0);
}

TEST_F(ActGraphicsPixelTest, BlendKindsOnKnownColours) {
  ResourceHandle target = Target(4, 4);
  act_->SetRenderTarget(target, 0);
  act_->SetAlphaBlend(true, false);
  // Destination A255 R128 G64 B255; source A128 R255 G128 B0.
  struct Case {
    int kind;
    uint32_t expect;
  } cases[] = {
      {1, 0xBFC0607F}, {2, 0xFFFF80FF}, {3, 0xBF0000FF}, {4, 0x80802000},
      {5, 0xFFFF60FF}, {0, 0x80FF8000}, {6, 0x80FF8000},
  };
  // Kinds 0 and 6 expect the source colour unchanged, so the source replaces the destination. Kind
  // 2 expects R 128 + 255 × 0.5 saturating to FF, G 64 + 128 × 0.5 = 0x80, and B 255 + 0 = FF.
  for (const auto& c : cases) {
    // Each case starts from a freshly cleared destination.
    act_->Clear(0, nullptr, CLEAR_TARGET, 0xFF8040FF, 1, 0);
    act_->SetBlend(c.kind);
    act_->FillRect(0, 0, 4, 4, 0x80FF8000);
    // Index 5 is pixel (1,1), inside the filled 4 × 4 area. Each byte may be off by 2 for
    // rounding.
    const uint32_t got = Read(target)[5];
    for (int s = 0; s < 32; s += 8)
      EXPECT_NEAR(int((got >> s) & 255), int((c.expect >> s) & 255), 2)
          << "kind " << c.kind << " got " << std::hex << got;
  }
  act_->SetRenderTarget({}, 0);
}

TEST_F(ActGraphicsPixelTest, PackagedTextureDrawsTexelForPixel) {
  InstallPackage("img/halves.bmp", Bmp(4, 4, kRed, kBlue));
  ResourceHandle texture = act_->LoadTexture("img/halves.bmp");
  ASSERT_FALSE(texture.IsEmpty());
  EXPECT_EQ(texture.width, 4u);
  EXPECT_EQ(texture.height, 4u);
  EXPECT_EQ(act_->GetTextureSize(texture), (Size{4, 4}));

  ResourceHandle target = Target(4, 4);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  DrawTextured(texture, 4, 4);
  auto px = Read(target);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(px[y * 4 + x], x < 2 ? kRed : kBlue) << x << "," << y;
  act_->SetRenderTarget({}, 0);
}

TEST_F(ActGraphicsPixelTest, UserMapTexturesComeFromTheDiskNeverFromThePackages) {
  InstallPackage("user_map/tile.bmp", Bmp(4, 2, kBlue, kBlue));
  // Under the same name, the disk file is 8 wide in red and green, while the package file is 4
  // wide in blue.
  std::filesystem::create_directories(dir_.Path() / "user_map");
  QV4::test::WriteFile(dir_ / "user_map/tile.bmp", Bmp(8, 2, kRed, kGreen));
  // Relative paths below resolve against dir_.
  QV4::test::ScopedCurrentDir here(dir_.Path());

  struct Case {
    const char* path;
    uint32_t width;  // 8 from the disk, 4 from the package
  } cases[] = {{"user_map/tile.bmp", 8}, {".\\user_map\\TILE.bmp", 8}, {"USER_MAP/tile.bmp", 4}};
  for (const auto& c : cases) {
    ResourceHandle texture = act_->LoadTexture(c.path);
    ASSERT_FALSE(texture.IsEmpty()) << c.path;
    EXPECT_EQ(texture.width, c.width) << c.path;
    EXPECT_EQ(texture.height, 2u) << c.path;
    // Texel 0 is the top-left one, red on disk and blue in the package.
    EXPECT_EQ(TexelsOf(texture)[0], c.width == 8 ? kRed : kBlue) << c.path;
  }
  // A user-map name that is found nowhere gives an empty handle.
  EXPECT_TRUE(act_->LoadTexture("user_map/missing.bmp").IsEmpty());
  // The base back end goes to the packages for the same name.
  CActDX_QVCommon common(device9_, graphics_.get());
  ResourceHandle packaged = common.LoadTexture("user_map/tile.bmp");
  EXPECT_EQ(packaged.width, 4u);
}

TEST_F(ActGraphicsPixelTest, CopyBackBufferLeavesOutTheLastColumnAndRow) {
  ResourceHandle target = Target(16, 16);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlue, 1, 0);
  act_->SetRenderTarget({}, 0);
  // The back buffer is cleared red while the target stays blue.
  act_->Clear(0, nullptr, CLEAR_TARGET, kRed, 1, 0);
  EXPECT_TRUE(act_->CopyBackBuffer(target));
  auto px = Read(target);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(px[y * 16 + x], x < 15 && y < 15 ? kRed : kBlue) << x << "," << y;
  // A texture that cannot be drawn into cannot take the copy.
  ResourceHandle plain = act_->CreateTexture(16, 16, FMT_A8R8G8B8, POOL_MANAGED, 0, 1);
  EXPECT_FALSE(act_->CopyBackBuffer(plain));
}

TEST_F(ActGraphicsPixelTest, ClearWithRectanglesTouchesOnlyThem) {
  ResourceHandle target = Target(8, 8);
  act_->SetRenderTarget(target, 0);
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  const Rect rects[2] = {{0, 0, 2, 2}, {5, 4, 20, 6}};  // the second is cut at the target's edge
  // Clearing with rectangles returns S_OK. The second rectangle is cut to x 5–7 and y 4–5.
  EXPECT_EQ(act_->Clear(2, rects, CLEAR_TARGET, kWhite, 1, 0), S_OK);
  EXPECT_EQ(device9_->GetViewport().width, 8u) << "the viewport is put back";
  auto px = Read(target);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const bool in = (x < 2 && y < 2) || (x >= 5 && y >= 4 && y < 6);
      EXPECT_EQ(px[y * 8 + x], in ? kWhite : kBlack) << x << "," << y;
    }
  act_->SetRenderTarget({}, 0);
}

TEST_F(ActGraphicsPixelTest, PixelShadersRunOnTheDeviceAndStepAsideWhenCleared) {
  InstallPackage("img/halves.bmp", Bmp(4, 4, 0xFFFF8000, 0xFF4080C0));
  ResourceHandle texture = act_->LoadTexture("img/halves.bmp");
  ASSERT_FALSE(texture.IsEmpty());
  ResourceHandle target = Target(4, 4);
  act_->SetRenderTarget(target, 0);
  struct V {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
  };
  // The vertex colour is 0x80 in each channel, about 0.5.
  const uint32_t diffuse = 0xFF808080;
  const V quad[4] = {{-0.5f, -0.5f, 0, 1, diffuse, 0, 0},
                     {3.5f, -0.5f, 0, 1, diffuse, 1, 0},
                     {-0.5f, 3.5f, 0, 1, diffuse, 0, 1},
                     {3.5f, 3.5f, 0, 1, diffuse, 1, 1}};
  // Texels: left FF8000, right 4080C0; vertex colour 808080.
  struct Case {
    const char* text;
    uint32_t left, right;
  } cases[] = {
      {"ps_2_0\ndef c0, 1, 0, 0.5, 1\nmov oC0, c0", 0xFFFF0080, 0xFFFF0080},
      {"ps.1.1\ntex t0\nmul r0, t0, v0", 0xFF804000, 0xFF204060},
      {"ps_1_4\ntexld r0, t0\nmov r0.rgb, 1-r0", 0xFF007FFF, 0xFFBF7F3F},
      {"ps_2_0\ndcl t0.xy\ndcl_2d s0\ndef c0, 0.25, 0.5, 0.25, 0\ntexld r0, t0, s0\n"
       "dp3 r1.rgb, r0, c0\nmov r1.a, r0.a\nmov oC0, r1",
       0xFF808080, 0xFF808080},
      {"ps_2_0\ndcl t0.xy\ndcl_2d s0\ndef c0, -1, 1, 0, 0.5\ntexld r0, t0, s0\n"
       "sub r1, r0, c0.w\ncmp r2, r1, c0.y, c0.z\nmov_sat r2.a, -c0.x\nmov oC0, r2",
       0xFFFFFF00, 0xFF00FFFF},
      {"ps_2_0\ndef c0, 0.5, 0.5, 0.5, 1\ndef c1, 1, 0, 0, 1\ndef c2, 0, 0, 1, 1\ndef c3, 0, 0.25, 0, 0\n"
       "+lrp r0, c0, c1, c2\nmad_x2 r0.rgb, r0, c0, c3\nmov oC0, r0",
       0xFF808080, 0xFF808080},
  };
  // px[4] is pixel (0,1) in the texture's left half, and px[7] is pixel (3,1) in its right half.
  for (const auto& c : cases) {
    // Worked values: the constant (1, 0, 0.5, 1) gives FF0080. mul halves the texel, so FF8000
    // becomes 804000 and 4080C0 becomes 204060. 1 - r0 gives 007FFF and BF7F3F. dp3 with 0.25,
    // 0.5, 0.25 gives 255/4 + 128/2 ≈ 0x80 on the left and 16 + 64 + 48 = 128 on the right.
    ResourceHandle shader = act_->CreatePixelShader(c.text);
    // cmp picks 1 wherever a channel minus 0.5 is not negative, so FF8000 gives FFFF00 and 4080C0
    // gives 00FFFF. In the lrp case r0 becomes (0.5, 0, 0.5); mad_x2 then adds 0.25 to green and
    // doubles, giving 0.5 = 0x80 in every channel.
    ASSERT_TRUE(shader.Shader()) << c.text;
    act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
    // Binding a shader returns S_OK.
    EXPECT_EQ(act_->SetPixelShader(shader), S_OK);
    act_->SetTexture(texture, 0);
    act_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof quad[0], FVF_XYZRHW | FVF_DIFFUSE | FVF_TEX1);
    auto px = Read(target);
    for (int s = 0; s < 32; s += 8) {
      EXPECT_NEAR(int((px[4] >> s) & 255), int((c.left >> s) & 255), 2) << c.text << std::hex << " " << px[4];
      EXPECT_NEAR(int((px[7] >> s) & 255), int((c.right >> s) & 255), 2) << c.text << std::hex << " " << px[7];
    }
  }
  // Without a shader the fixed-function path draws the texture times the vertex colour.
  act_->SetPixelShader({});
  act_->Clear(0, nullptr, CLEAR_TARGET, kBlack, 1, 0);
  act_->DrawPrimitiveUP(PT_TRIANGLESTRIP, 2, quad, sizeof quad[0], FVF_XYZRHW | FVF_DIFFUSE | FVF_TEX1);
  act_->SetTexture({}, 0);
  auto px = Read(target);
  // The left half gives FF × 0.5 ≈ 0x80 red and 0x80 × 0.5 = 0x40 green.
  EXPECT_NEAR(int((px[4] >> 16) & 255), 0x80, 2);
  EXPECT_NEAR(int((px[4] >> 8) & 255), 0x40, 2);
  act_->SetRenderTarget({}, 0);
}

}  // namespace
}  // namespace Act
