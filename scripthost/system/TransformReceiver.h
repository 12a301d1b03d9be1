#pragma once
// The transform receiver: an outside object a host or plug-in may give the
// script system. It receives the cameras' matrices and is the only source of
// BM resources and drawables. Nothing in the program makes one; callers skip
// it when none is set.
//
// Threads: the receiver's own operations, SetTime and IsFinished are called
// on the thread that runs scripts; Draw, SetMatrix and SetColor while actors
// are drawn (the draw side). Implementations guard their own state.

#include <memory>

namespace Corvel {

// 4 x 4 floats, row-major, row vectors (the D3DX layout).
using Matrix4x4 = float[16];

// Opaque to the game objects.
class BMResource {
 public:
  virtual ~BMResource() = default;
};

class IBMDrawable {
 public:
  virtual ~IBMDrawable() = default;
  // time in game frames
  virtual void SetTime(float time) = 0;
  virtual void Draw() = 0;
  virtual void SetMatrix(const Matrix4x4& world) = 0;
  // each 0 to 1
  virtual void SetColor(float red, float green, float blue, float alpha) = 0;
  // True once the drawable has nothing more to show.
  virtual bool IsFinished() const = 0;
};

class ITransformReceiver {
 public:
  virtual ~ITransformReceiver() = default;
  // After a camera recomputes its projection or view matrix.
  virtual void SetProjection(const Matrix4x4& projection) = 0;
  virtual void SetView(const Matrix4x4& view) = 0;
  // Empty on failure.
  virtual std::shared_ptr<BMResource> LoadResource(const char* path) = 0;
  virtual std::shared_ptr<IBMDrawable> CreateDrawable(const std::shared_ptr<BMResource>& resource) = 0;
};

}  // namespace Corvel
