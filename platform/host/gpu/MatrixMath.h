#pragma once
// Row-vector matrix helpers (v' = v * M), the convention every transform in the
// engine is written in: translation sits in the last row, and a product A * B
// applies A first. Angles are radians unless a name says otherwise.
#include "platform/host/gpu/Types.h"

namespace host::gpu {

struct Vector3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vector3&) const = default;
};

// Degrees to radians the way stored angles were always converted: the
// product is taken in double with pi rounded to float, then stored as float.
float DegreesToRadians(double degrees);

Matrix MatrixTranslation(float x, float y, float z);
Matrix MatrixScaling(float sx, float sy, float sz);
Matrix MatrixRotationX(float angle);
Matrix MatrixRotationY(float angle);
// Maps (1, 0) to (cos, sin): clockwise on a y-down screen.
Matrix MatrixRotationZ(float angle);
// Roll about z first, then pitch about x, then yaw about y.
Matrix MatrixRotationYawPitchRoll(float yaw, float pitch, float roll);

// (x, y, z, 1) * m in full. Inline: sprites run every corner through a stack of
// matrices each frame, and a call per product costs more than the product.
inline Vector4 Vec3TransformFull(const Vector3& v, const Matrix& m) {
  return {
      v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0) + m(3, 0), v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1) + m(3, 1),
      v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2) + m(3, 2), v.x * m(0, 3) + v.y * m(1, 3) + v.z * m(2, 3) + m(3, 3)};
}
// x, y, z of (x, y, z, 1) * m; no division by w.
inline Vector3 Vec3Transform(const Vector3& v, const Matrix& m) {
  return {v.x * m(0, 0) + v.y * m(1, 0) + v.z * m(2, 0) + m(3, 0),
          v.x * m(0, 1) + v.y * m(1, 1) + v.z * m(2, 1) + m(3, 1),
          v.x * m(0, 2) + v.y * m(1, 2) + v.z * m(2, 2) + m(3, 2)};
}

// Left-handed view and projection (depth 0..1), as the cameras expect.
Matrix MatrixLookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);

}  // namespace host::gpu
