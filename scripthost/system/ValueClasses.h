#pragma once
// The script value classes Vector3, IndexVector3 and Rect.
//
// Vector arguments (of _add, _sub and Set) must be Vector3 or IndexVector3
// instances; anything else raises a script error instead of being read as
// vector data.

#include "script/sqrat/sqrat.h"
#include "scripthost/system/RectF.h"

namespace Corvel {

struct SqVector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  SqVector3 Add(const SqVector3& v) const { return {x + v.x, y + v.y, z + v.z}; }
  SqVector3 Sub(const SqVector3& v) const { return {x - v.x, y - v.y, z - v.z}; }
  void Mul(float s) {
    x *= s;
    y *= s;
    z *= s;
  }
  // By the reciprocal, so 0 gives infinities or NaN rather than an error.
  void Div(float s) { Mul(1.0f / s); }
  void Set(const SqVector3& v) {
    x = v.x;
    y = v.y;
    z = v.z;
  }
  // A zero vector stays zero.
  void Normalize();
  float Length() const;
  float LengthSq() const { return x * x + y * y + z * z; }
  float LengthXY() const;
  float LengthYZ() const;
  float LengthZX() const;
  float LengthXYSq() const { return x * x + y * y; }
  float LengthYZSq() const { return y * y + z * z; }
  float LengthZXSq() const { return z * z + x * x; }
};

// index starts at 0.
struct SqIndexVector3 : SqVector3 {
  int index = 0;
};

// Registers Vector3, IndexVector3 and Rect into table, in that order.
void RegisterValueClasses(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel
