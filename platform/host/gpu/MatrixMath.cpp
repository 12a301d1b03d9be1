/*
 * Builds the row-vector transform matrices declared in the header: translation, scaling, rotations
 * about each axis, a yaw-pitch-roll product, and a left-handed look-at view and perspective
 * projection. Each public function fills sixteen floats row by row through FromRows. The small
 * vector helpers in the unnamed namespace are used only by the look-at. No state is shared between
 * calls.
 */
#include "platform/host/gpu/MatrixMath.h"

#include <cmath>

namespace host::gpu {
namespace {

Matrix FromRows(float a0, float a1, float a2, float a3, float b0, float b1, float b2, float b3, float c0, float c1,
                float c2, float c3, float d0, float d1, float d2, float d3) {
  Matrix m;
  m.m = {a0, a1, a2, a3, b0, b1, b2, b3, c0, c1, c2, c3, d0, d1, d2, d3};
  return m;
}

Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector stays zero instead of turning into NaNs.
Vector3 Normalize(const Vector3& v) {
  float len = std::sqrt(Dot(v, v));
  if (len == 0.0f) return v;
  return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

float DegreesToRadians(double degrees) { return static_cast<float>(degrees * 3.1415927410125732 / 180.0); }

Matrix MatrixTranslation(float x, float y, float z) { return FromRows(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1); }

Matrix MatrixScaling(float sx, float sy, float sz) {
  return FromRows(sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationX(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return FromRows(1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationY(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return FromRows(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationZ(float angle) {
  float c = std::cos(angle), s = std::sin(angle);
  return FromRows(c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll) {
  return MatrixRotationZ(roll) * MatrixRotationX(pitch) * MatrixRotationY(yaw);
}

Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) {
  Vector3 zAxis = Normalize(Sub(at, eye));
  Vector3 xAxis = Normalize(Cross(up, zAxis));
  Vector3 yAxis = Cross(zAxis, xAxis);
  // The axes sit in columns and the last row moves the eye to the origin. For example, eye (0, 0,
  // -5) looking at the origin with up (0, 1, 0) gives zAxis (0, 0, 1), xAxis (1, 0, 0), yAxis (0,
  // 1, 0) and a last row of (0, 0, 5, 1).
  return FromRows(xAxis.x, yAxis.x, zAxis.x, 0,  //
                  xAxis.y, yAxis.y, zAxis.y, 0,  //
                  xAxis.z, yAxis.z, zAxis.z, 0,  //
                  -Dot(xAxis, eye), -Dot(yAxis, eye), -Dot(zAxis, eye), 1);
}

Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  float yScale = 1.0f / std::tan(fovY / 2.0f);
  float xScale = yScale / aspect;
  float depth = zFar / (zFar - zNear);
  // The 1 in the third row makes w equal view z, so after the divide, z = zNear maps to 0 and z =
  // zFar maps to 1. With zNear 1 and zFar 101, depth is 1.01: z 1 gives (1.01 - 1.01) / 1 = 0, and
  // z 101 gives (102.01 - 1.01) / 101 = 1.
  return FromRows(xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, depth, 1, 0, 0, -zNear * depth, 0);
}

}  // namespace host::gpu
