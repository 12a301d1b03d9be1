// The sprite quad: cutting a texture, the transform stack, the vertices it
// builds and the one strip it draws through the act back end.
#include "act/layouts/core/Sprite.h"
#include "tests/act/layouts/RecordingActGraphics.h"

#include <gtest/gtest.h>

namespace Act {
namespace {

using host::gpu::Vector3;
using test::RecordingActGraphics;

// Each test gets its own recording device; SetUp stops the test if it cannot be made.
class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(device_.Ok()); }

  // A handle whose cell holds a real texture but whose size says something else.
  TextureHandle Sized(int width, int height) {
    TextureHandle real = device_.MakeTexture(8, 8);
    return TextureHandle(width, height, real.Cell());
  }

  RecordingActGraphics device_;
};

// Corners() are the quad's untransformed corners in the order top-left, top-right, bottom-left,
// bottom-right, as the cases below lay them out.
void ExpectCorners(const Sprite& s, std::array<Vector3, 4> expect) {
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.Corners()[k], expect[k]) << "corner " << k;
}

// A new sprite has no texture, width 0, an empty transform stack, opaque white colour and all four
// corners at the origin.
TEST_F(SpriteTest, StartsEmptyAndWhite) {
  Sprite s;
  EXPECT_FALSE(s.Texture().HasTexture());
  EXPECT_EQ(s.Texture().width, 0);
  EXPECT_TRUE(s.Transforms().empty());
  EXPECT_EQ(s.Color(), 0xFFFFFFFFu);
  ExpectCorners(s, {});
}

// A 32x16 cut puts the corners at (0,0) to (32,16), and insets of 1 and 2 pull each side in,
// giving (1,2) to (31,14). A zero or negative size, or an empty cell, makes SetTexture return
// false and keep the earlier 8x8 quad.
TEST_F(SpriteTest, SetTextureCutsTheSourceRectangleOrKeepsTheOldQuad) {
  const TextureHandle good = Sized(256, 128);
  const std::array<Vector3, 4> cut = {Vector3{0, 0, 0}, {32, 0, 0}, {0, 16, 0}, {32, 16, 0}};
  const std::array<Vector3, 4> before = {Vector3{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {8, 8, 0}};
  struct Case {
    const char* why;
    TextureHandle handle;
    float insetX, insetY;
    bool ok;
    std::array<Vector3, 4> corners;
  } cases[] = {
      {"256x128 cut at (64,32)", good, 0, 0, true, cut},
      {"insets move the corners in", good, 1, 2, true, {Vector3{1, 2, 0}, {31, 2, 0}, {1, 14, 0}, {31, 14, 0}}},
      {"width 0", Sized(0, 128), 0, 0, false, before},
      {"negative height", Sized(256, -1), 0, 0, false, before},
      {"no texture in the cell", TextureHandle(256, 128, nullptr), 0, 0, false, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sprite s;
    // Each case starts from an 8x8 cut with one translate on the stack, so a failed cut shows up
    // as the old corners and a stack of size 1.
    ASSERT_TRUE(s.SetTexture(Sized(64, 64), 0, 0, 8, 8));
    s.Translate(3, 0, 0);
    EXPECT_EQ(s.SetTexture(c.handle, 64, 32, 32, 16, c.insetX, c.insetY), c.ok);
    // The handle is stored whatever happens.
    EXPECT_TRUE(s.Texture().SharesCellWith(c.handle));
    EXPECT_EQ(s.Texture().width, c.handle.width);
    ExpectCorners(s, c.corners);
    // Only a successful cut clears the stack.
    EXPECT_EQ(s.Transforms().size(), c.ok ? 0u : 1u);
    if (c.ok) {
      // The UVs come from the cut alone, and the insets case expects the same values. u runs from
      // 64/256 = 0.25 to (64+32)/256 = 0.375, and v from 32/128 = 0.25 to (32+16)/128 = 0.375.
      EXPECT_EQ(s.Uvs()[0], (SpriteUv{0.25f, 0.25f}));
      EXPECT_EQ(s.Uvs()[1], (SpriteUv{0.375f, 0.25f}));
      EXPECT_EQ(s.Uvs()[2], (SpriteUv{0.25f, 0.375f}));
      EXPECT_EQ(s.Uvs()[3], (SpriteUv{0.375f, 0.375f}));
    } else {
      // The old 8x8 cut of the 64x64 handle is kept, so its far corner stays at 8/64 = 0.125.
      EXPECT_EQ(s.Uvs()[3], (SpriteUv{0.125f, 0.125f}));
    }
  }
}

// In a 3x7 texture, a cut at (1,2) of size 1x3 gives u from 1/3 to 2/3 and v up to (2+3)/7. Each
// is compared with a double quotient rounded once to float.
TEST_F(SpriteTest, TexCoordsAreDividedInDoublePrecision) {
  Sprite s;
  ASSERT_TRUE(s.SetTexture(Sized(3, 7), 1, 2, 1, 3));
  EXPECT_EQ(s.Uvs()[0].u, float(1.0 / 3.0));
  EXPECT_EQ(s.Uvs()[3].u, float(2.0 / 3.0));
  EXPECT_EQ(s.Uvs()[3].v, float(5.0 / 7.0));
}

// Transform(10,20,0) moves the quad to (10,20), then shifts x and y by -0.5 and z by +0.5. Corner
// 0 (0,0) becomes (9.5, 19.5, 0.5), and corner 3 (32,16) becomes (41.5, 35.5). rhw is 1, and
// colour and UVs pass through.
TEST_F(SpriteTest, TransformBuildsHalfPixelShiftedVertices) {
  Sprite s;
  ASSERT_TRUE(s.SetTexture(Sized(256, 128), 64, 32, 32, 16));
  s.SetColor(0x80FF0000);
  s.Transform(10, 20, 0);
  const auto& v = s.Vertices();
  EXPECT_EQ(v[0].x, 9.5f);
  EXPECT_EQ(v[0].y, 19.5f);
  EXPECT_EQ(v[0].z, 0.5f);
  EXPECT_EQ(v[0].rhw, 1.0f);
  EXPECT_EQ(v[0].diffuse, 0x80FF0000u);
  EXPECT_EQ(v[0].u, 0.25f);
  EXPECT_EQ(v[3].x, 41.5f);
  EXPECT_EQ(v[3].y, 35.5f);
  EXPECT_EQ(v[3].v, 0.375f);
}

// Identity arguments push nothing. A scale or rotate about a non-zero centre pushes three entries,
// and one about the origin pushes one. A non-zero translate pushes one. ResetTransform empties the
// stack in every case.
TEST(SpriteStack, NeutralArgumentsPushNothing) {
  struct Case {
    const char* call;
    void (*apply)(Sprite&);
    size_t pushed;
  } cases[] = {
      {"Scale(1,1,1, 10,5,0)", [](Sprite& s) { s.Scale(1, 1, 1, 10, 5, 0); }, 0},
      {"Scale(2,1,1, 10,0,0)", [](Sprite& s) { s.Scale(2, 1, 1, 10, 0, 0); }, 3},
      {"Scale(2,1,1, 0,0,0)", [](Sprite& s) { s.Scale(2, 1, 1, 0, 0, 0); }, 1},
      {"Scale(1,1,-1, 0,0,3)", [](Sprite& s) { s.Scale(1, 1, -1, 0, 0, 3); }, 3},
      {"Rotate(0,0,0, 10,5,0)", [](Sprite& s) { s.Rotate(0, 0, 0, 10, 5, 0); }, 0},
      {"Rotate(0,0,90, 0,0,0)", [](Sprite& s) { s.Rotate(0, 0, 90, 0, 0, 0); }, 1},
      {"Rotate(45,0,0, 16,8,0)", [](Sprite& s) { s.Rotate(45, 0, 0, 16, 8, 0); }, 3},
      {"Translate(0,0,0)", [](Sprite& s) { s.Translate(0, 0, 0); }, 0},
      {"Translate(0,0,-1)", [](Sprite& s) { s.Translate(0, 0, -1); }, 1},
  };
  for (const Case& c : cases) {
    Sprite s;
    c.apply(s);
    EXPECT_EQ(s.Transforms().size(), c.pushed) << c.call;
    s.ResetTransform();
    EXPECT_TRUE(s.Transforms().empty());
  }
}

// With the translate applied first, corner 0 x is (0+5)*2 = 10 and corner 3 is (4+5)*2 = 18, which
// becomes 17.5 after the half-pixel shift. y is 4*3 = 12, giving 11.5.
TEST_F(SpriteTest, StackAppliesTheFirstPushedFirst) {
  Sprite s;
  ASSERT_TRUE(s.SetTexture(Sized(64, 64), 0, 0, 4, 4));
  s.Translate(5, 0, 0);
  s.Scale(2, 3, 1, 0, 0, 0);
  s.Transform(0, 0, 0);
  // (0 + 5) * 2 and (4 + 5) * 2, not 0 * 2 + 5.
  EXPECT_EQ(s.Vertices()[0].x, 9.5f);
  EXPECT_EQ(s.Vertices()[3].x, 17.5f);
  EXPECT_EQ(s.Vertices()[3].y, 11.5f);
}

// Rotate(rx, ry, rz) is pitch, yaw and roll; corners of a 32x16 quad, worked by hand.
TEST_F(SpriteTest, RotateTurnsTheCornersAboutTheCentre) {
  // Worked case: roll 90 about (16,8) maps an offset (dx,dy) to (-dy,dx). Corner 0 has offset
  // (-16,-8), which becomes (8,-16), plus the centre gives (24,-8). Corner 1 has offset (16,-8),
  // which becomes (8,16), giving (24,24).
  struct Case {
    const char* why;
    float rx, ry, rz, cx, cy;
    std::array<Vector3, 4> corners;
  } cases[] = {
      {"roll 90 about the centre: a quarter turn clockwise on screen",
       0,
       0,
       90,
       16,
       8,
       {Vector3{24, -8, 0}, {24, 24, 0}, {8, -8, 0}, {8, 24, 0}}},
      {"roll -90 about the origin", 0, 0, -90, 0, 0, {Vector3{0, 0, 0}, {0, -32, 0}, {16, 0, 0}, {16, -32, 0}}},
      {"pitch 90: y goes to z", 90, 0, 0, 0, 0, {Vector3{0, 0, 0}, {32, 0, 0}, {0, 0, 16}, {32, 0, 16}}},
      {"yaw 90: x goes to -z", 0, 90, 0, 0, 0, {Vector3{0, 0, 0}, {0, 0, -32}, {0, 16, 0}, {0, 16, -32}}},
      {"roll then pitch: (x, y) goes to (-y, 0, x)",
       90,
       0,
       90,
       0,
       0,
       {Vector3{0, 0, 0}, {0, 0, 32}, {-16, 0, 0}, {-16, 0, 32}}},
      {"roll, pitch, yaw: x stays, y goes to z",
       90,
       90,
       90,
       16,
       8,
       {Vector3{0, 8, -8}, {32, 8, -8}, {0, 8, 8}, {32, 8, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Sprite s;
    ASSERT_TRUE(s.SetTexture(Sized(64, 64), 0, 0, 32, 16));
    s.Rotate(c.rx, c.ry, c.rz, c.cx, c.cy, 0);
    s.Transform(0, 0, 0);
    for (int k = 0; k < 4; ++k) {
      // The vertices carry the same -0.5 x/y shift and +0.5 z offset that Transform adds, hence
      // the adjusted expectations.
      EXPECT_NEAR(s.Vertices()[k].x, c.corners[k].x - 0.5f, 1e-4) << "corner " << k;
      EXPECT_NEAR(s.Vertices()[k].y, c.corners[k].y - 0.5f, 1e-4) << "corner " << k;
      EXPECT_NEAR(s.Vertices()[k].z, c.corners[k].z + 0.5f, 1e-4) << "corner " << k;
    }
  }
}

// A copy shares only the texture cell. It gets its own transform stack, so resetting b leaves a's
// entry, but emptying a's cell also empties b's texture.
TEST_F(SpriteTest, CopiesShareTheTextureCellOnly) {
  Sprite a;
  ASSERT_TRUE(a.SetTexture(Sized(64, 64), 0, 0, 8, 8));
  a.Translate(1, 1, 0);
  Sprite b = a;
  EXPECT_TRUE(b.Texture().SharesCellWith(a.Texture()));
  EXPECT_EQ(b.Transforms().size(), 1u);
  b.ResetTransform();
  EXPECT_EQ(a.Transforms().size(), 1u);
  a.Texture().Empty();
  EXPECT_FALSE(b.Texture().HasTexture());
}

// Render draws one two-triangle strip with 28-byte vertices. The drawn copy is offset by
// (100,200), and its z is the stored 0.5 plus the 0.25 argument, giving 0.75. Corner 0 is drawn at
// 9.5 + 100 = 109.5, while the stored quad stays at 9.5.
TEST_F(SpriteTest, RenderDrawsOneOffsetStripBetweenBindAndUnbind) {
  TextureHandle texture = device_.MakeTexture(256, 128);
  Sprite s;
  ASSERT_TRUE(s.SetTexture(texture, 64, 32, 32, 16));
  s.SetColor(0xFF102030);
  s.Transform(10, 20, 0);
  const auto stored = s.Vertices();
  device_.ClearLog();

  s.Render(100, 200, 0.25f);

  auto draws = device_.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0]->draw.type, kPrimitiveTriangleStrip);
  EXPECT_EQ(draws[0]->draw.primitives, 2u);
  EXPECT_EQ(draws[0]->draw.upStride, 28u);
  EXPECT_EQ(draws[0]->state.bindings.fvf, kSpriteVertexFormat);
  EXPECT_EQ(RecordingActGraphics::BoundTexture(*draws[0]), RecordingActGraphics::IdOf(texture));
  EXPECT_NE(RecordingActGraphics::IdOf(texture), 0u);
  auto drawn = RecordingActGraphics::SpriteVerticesOf(*draws[0]);
  ASSERT_EQ(drawn.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(drawn[k].x, stored[k].x + 100) << k;
    EXPECT_EQ(drawn[k].y, stored[k].y + 200) << k;
    EXPECT_EQ(drawn[k].z, 0.75f) << k;
    EXPECT_EQ(drawn[k].diffuse, 0xFF102030u) << k;
    EXPECT_EQ(drawn[k].u, stored[k].u) << k;
  }
  EXPECT_EQ(drawn[0].x, 109.5f);
  // The stored quad is untouched and the stage is free again.
  EXPECT_EQ(s.Vertices()[0].x, 9.5f);
  EXPECT_EQ(device_.Device().GetTexture(0), nullptr);
}

// The failed cut still stored the zero-wide handle, so Render binds it but draws the old 8x8
// corners: corner 3 x is 8 - 0.5 = 7.5.
TEST_F(SpriteTest, RenderAfterAFailedCutBindsTheNewHandleWithTheOldCorners) {
  Sprite s;
  ASSERT_TRUE(s.SetTexture(device_.MakeTexture(64, 64), 0, 0, 8, 8));
  TextureHandle zeroWide(0, 64, device_.MakeTexture(32, 32).Cell());
  EXPECT_FALSE(s.SetTexture(zeroWide, 0, 0, 16, 16));
  s.Transform(0, 0, 0);
  device_.ClearLog();
  s.Render(0, 0, 0);
  auto draws = device_.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(RecordingActGraphics::BoundTexture(*draws[0]), RecordingActGraphics::IdOf(zeroWide));
  EXPECT_EQ(RecordingActGraphics::SpriteVerticesOf(*draws[0])[3].x, 7.5f);
}

// Emptying the test's handle empties the cell the sprite shares. Render still issues its one draw,
// but with no texture bound (id 0).
TEST_F(SpriteTest, RenderWithAnEmptyCellDrawsUntextured) {
  Sprite s;
  TextureHandle texture = device_.MakeTexture(16, 16);
  ASSERT_TRUE(s.SetTexture(texture, 0, 0, 16, 16));
  s.Transform(0, 0, 0);
  texture.Empty();
  device_.ClearLog();
  s.Render(0, 0, 0);
  auto draws = device_.Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(RecordingActGraphics::BoundTexture(*draws[0]), 0u);
}

}  // namespace
}  // namespace Act
