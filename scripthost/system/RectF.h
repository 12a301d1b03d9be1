#pragma once
// A rectangle of floats; scripts see it as Rect, and cameras derive from it.

namespace QV4 {

struct RECTF {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

}  // namespace QV4
