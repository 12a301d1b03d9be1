/*
 * Computes the vector lengths and normalization of SqVector3, and binds Vector3, IndexVector3 and
 * Rect as Sqrat classes into the given table. The two vector classes are created through pool
 * allocators; Rect uses Sqrat's default allocator.
 */
#include "scripthost/system/ValueClasses.h"

#include <cmath>

#include "scripthost/system/PoolAllocator.h"

namespace Corvel {

void SqVector3::Normalize() {
  float length = Length();
  // Scales by the reciprocal of the length. For (3, 0, 4) the length is 5, so each component is
  // multiplied by 0.2, giving (0.6, 0, 0.8).
  if (length > 0.0f) Mul(1.0f / length);
}

// Each length is the square root of its matching squared form, so LengthXY of (3, 4, 12) is 5.
float SqVector3::Length() const { return std::sqrt(LengthSq()); }
float SqVector3::LengthXY() const { return std::sqrt(LengthXYSq()); }
float SqVector3::LengthYZ() const { return std::sqrt(LengthYZSq()); }
float SqVector3::LengthZX() const { return std::sqrt(LengthZXSq()); }

void RegisterValueClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  Sqrat::Class<SqVector3, Sqrat::PoolAllocator<SqVector3>> vector3(vm, "Vector3");
  // _add and _sub are Squirrel metamethods, so scripts write a + b and a - b on vectors.
  vector3.Var("x", &SqVector3::x)
      .Var("y", &SqVector3::y)
      .Var("z", &SqVector3::z)
      .Func("_add", &SqVector3::Add)
      .Func("_sub", &SqVector3::Sub)
      .Func("Mul", &SqVector3::Mul)
      .Func("Div", &SqVector3::Div)
      .Func("Set", &SqVector3::Set)
      .Func("Normalize", &SqVector3::Normalize)
      .Func("Length", &SqVector3::Length)
      .Func("LengthSq", &SqVector3::LengthSq)
      .Func("LengthXY", &SqVector3::LengthXY)
      .Func("LengthYZ", &SqVector3::LengthYZ)
      .Func("LengthZX", &SqVector3::LengthZX)
      .Func("LengthXYSq", &SqVector3::LengthXYSq)
      .Func("LengthYZSq", &SqVector3::LengthYZSq)
      .Func("LengthZXSq", &SqVector3::LengthZXSq);
  table.Bind("Vector3", vector3);

  // As a derived class, IndexVector3 inherits every member bound on Vector3 and adds only index.
  Sqrat::DerivedClass<SqIndexVector3, SqVector3, Sqrat::PoolAllocator<SqIndexVector3>> indexVector3(vm, "IndexVector3");
  indexVector3.Var("index", &SqIndexVector3::index);
  table.Bind("IndexVector3", indexVector3);

  Sqrat::Class<QV4::RECTF> rect(vm, "Rect");
  rect.Var("left", &QV4::RECTF::left)
      .Var("top", &QV4::RECTF::top)
      .Var("right", &QV4::RECTF::right)
      .Var("bottom", &QV4::RECTF::bottom);
  table.Bind("Rect", rect);
}

}  // namespace Corvel
