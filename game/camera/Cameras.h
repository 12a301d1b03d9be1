#pragma once
// The script cameras of the "corvel" table: an orthographic camera over a
// rectangle of the 2-D world and a left-handed perspective camera. Each
// computes view, projection and view-projection (row vectors, D3DX layout)
// and publishes them: the view-projection to the graphics context (under
// the device lock, since the draw thread reads it), view and projection to
// the transform receiver when one is set. Cameras are game objects made by
// scripts and used on the script thread; the render commands they make
// (owned by the camera) run wherever their queue runs.

#include <memory>
#include <vector>

#include "platform/host/gpu/Types.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"
#include "scripthost/system/RectF.h"

namespace Corvel {

namespace Renderer {
class Command;
}

class Camera2D : public Object, public QV4::RECTF {
 public:
  explicit Camera2D(HSQUIRRELVM vm);

  void UpdateViewMatrix();
  // A negative depth becomes 1 here.
  void UpdateProjectionMatrix();
  void UpdateViewProjectionMatrix();
  // A new command (kept by the camera until it dies) that turns depth off
  // and re-applies this camera's matrices.
  std::shared_ptr<Renderer::Command> CreateRenderCommand();

  host::gpu::Matrix view, projection, viewProjection;
  float x = 0, y = 0, cx = 0, cy = 0;
  float offset_x = 0, offset_y = 0;
  float width = 0, height = 0, depth = 0;
  int updateGroup = -1;
  // Group bits that each side of the rectangle stops.
  int groupLeft = 0, groupTop = 0, groupRight = 0, groupBottom = 0;

 private:
  void ComputeView();
  void ComputeProjection();
  std::vector<std::shared_ptr<Renderer::Command>> commands_;
};

class Camera3D : public Object, public QV4::RECTF {
 public:
  explicit Camera3D(HSQUIRRELVM vm);

  void UpdateViewMatrix();
  // The aspect is the screen's, read anew each time.
  void UpdateProjectionMatrix();
  void UpdateViewProjectionMatrix();
  // As Camera2D's, with depth on.
  std::shared_ptr<Renderer::Command> CreateRenderCommand();

  host::gpu::Matrix view, projection, viewProjection;
  float eye_x = 0, eye_y = 0, eye_z = 0;
  float at_x = 1, at_y = 0, at_z = 0;
  float up_x = 0, up_y = -1, up_z = 0;  // up_z has no script name
  float z_near = 1.0f, z_far = 256.0f;
  float fov = 0.7853982f;
  float offset_x = 0, offset_y = 0;
  int updateGroup = -1;

 private:
  void ComputeView();
  void ComputeProjection();
  std::vector<std::shared_ptr<Renderer::Command>> commands_;
};

// Registers Camera2D, then Camera3D, into table.
void RegisterCameraClasses(HSQUIRRELVM vm, Sqrat::Table& table);

}  // namespace Corvel
