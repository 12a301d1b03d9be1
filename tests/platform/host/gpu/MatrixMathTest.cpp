#include "platform/host/gpu/MatrixMath.h"

#include <gtest/gtest.h>

namespace host::gpu {
namespace {

void ExpectNear(const Vector3& got, const Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-5f);
  EXPECT_NEAR(got.y, want.y, 1e-5f);
  EXPECT_NEAR(got.z, want.z, 1e-5f);
}

// Each rotation is checked by where it sends the unit axes, which is what
// the hand-computed matrices encode.
TEST(MatrixMath, RotationsSendAxesWhereExpected) {
  const float q = DegreesToRadians(90);
  struct Case {
    const char* name;
    Matrix m;
    Vector3 in, out;
  } cases[] = {
      {"roll maps x to y (clockwise on screen)", MatrixRotationYawPitchRoll(0, 0, q), {1, 0, 0}, {0, 1, 0}},
      {"roll maps y to -x", MatrixRotationYawPitchRoll(0, 0, q), {0, 1, 0}, {-1, 0, 0}},
      {"pitch maps y to z", MatrixRotationYawPitchRoll(0, q, 0), {0, 1, 0}, {0, 0, 1}},
      {"yaw maps z to x", MatrixRotationYawPitchRoll(q, 0, 0), {0, 0, 1}, {1, 0, 0}},
      {"yaw maps x to -z", MatrixRotationYawPitchRoll(q, 0, 0), {1, 0, 0}, {0, 0, -1}},
      // Roll first (x -> y), then pitch (y -> z), then yaw (z -> x).
      {"combined applies roll, pitch, yaw in order", MatrixRotationYawPitchRoll(q, q, q), {1, 0, 0}, {1, 0, 0}},
      {"combined sends y to z", MatrixRotationYawPitchRoll(q, q, q), {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(Vec3Transform(c.in, c.m), c.out);
  }
}

TEST(MatrixMath, ScaleThenTranslateAppliesLeftFirst) {
  Matrix m = MatrixScaling(2, 3, 4) * MatrixTranslation(10, 20, 30);
  ExpectNear(Vec3Transform({1, 1, 1}, m), {12, 23, 34});
  Vector4 full = Vec3TransformFull({1, 1, 1}, m);
  EXPECT_FLOAT_EQ(full.w, 1.0f);
}

TEST(MatrixMath, DegreesUseFloatPiInDouble) {
  EXPECT_EQ(DegreesToRadians(180), 3.1415927410125732f);
  EXPECT_EQ(DegreesToRadians(90), static_cast<float>(90 * 3.1415927410125732 / 180));
}

TEST(MatrixMath, LookAtPutsTargetOnPositiveZ) {
  Matrix view = MatrixLookAtLH({0, 0, -10}, {0, 0, 0}, {0, 1, 0});
  ExpectNear(Vec3Transform({0, 0, 0}, view), {0, 0, 10});
  ExpectNear(Vec3Transform({1, 2, 0}, view), {1, 2, 10});
  // A view from the side: looking along +x, the world's +z is the camera's left.
  Matrix side = MatrixLookAtLH({-5, 0, 0}, {0, 0, 0}, {0, 1, 0});
  ExpectNear(Vec3Transform({0, 0, 1}, side), {-1, 0, 5});
}

TEST(MatrixMath, PerspectiveMapsNearAndFarToDepthZeroAndOne) {
  Matrix p = MatrixPerspectiveFovLH(DegreesToRadians(90), 2.0f, 1.0f, 101.0f);
  Vector4 nearPt = Vec3TransformFull({0, 0, 1}, p);
  Vector4 farPt = Vec3TransformFull({0, 0, 101}, p);
  EXPECT_NEAR(nearPt.z / nearPt.w, 0.0f, 1e-6f);
  EXPECT_NEAR(farPt.z / farPt.w, 1.0f, 1e-6f);
  // 90 degrees vertically: y = z sits on the top edge; x is squeezed by the aspect.
  Vector4 edge = Vec3TransformFull({2, 1, 1}, p);
  EXPECT_NEAR(edge.y / edge.w, 1.0f, 1e-6f);
  EXPECT_NEAR(edge.x / edge.w, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace host::gpu
