/*
 * Script-facing 2-D and 3-D cameras. Each update method rebuilds the view, the projection or both
 * from the public fields. It multiplies them into viewProjection, view first in row-vector order,
 * and hands the result to Publish, which feeds the graphics context and the transform receiver.
 * Constructors read the screen size and run the full update once, so a new camera is published
 * straight away. Render commands capture the camera by pointer and, when executed, reset depth
 * state and re-run the full update; RegisterCameraClasses exposes the methods and fields to
 * Squirrel.
 */
#include "game/camera/Cameras.h"

#include <algorithm>
#include <mutex>

#include "game/classes/ScriptInstance.h"
#include "game/render/Command.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/device/GraphicsContext.h"
#include "platform/host/gpu/MatrixMath.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

namespace Corvel {

namespace {

using host::gpu::Matrix;

// Views the matrix's element storage in place as a Matrix4x4, with no copy, so the receiver gets
// the same numbers in the same order.
const Matrix4x4& AsArray(const Matrix& m) { return *reinterpret_cast<const Matrix4x4*>(m.m.data()); }

// Both outputs stay 0 when the object has no graphics, because w and h start at zero and only the
// device fills them.
void ScreenSize(const Object& object, float& width, float& height) {
  uint32_t w = 0, h = 0;
  if (const auto& graphics = object.GetGraphics()) graphics->GetScreenSize(&w, &h);
  width = static_cast<float>(w);
  height = static_cast<float>(h);
}

// The view-projection to the context, then the view and the projection (each
// only when recomputed) to the transform receiver.
void Publish(const Object& camera, const Matrix* view, const Matrix* projection, const Matrix& viewProjection) {
  const std::shared_ptr<ISystem>& system = camera.GetSystem();
  if (!system) return;
  if (system->GetGraphics()) {
    if (std::shared_ptr<QV4::IGraphicsContext> context = system->GetContext()) {
      std::shared_ptr<QV4::D3D9DeviceContext> deviceContext = context->GetDeviceContext();
      std::shared_ptr<host::gpu::Device> device = deviceContext ? deviceContext->GetDevice9() : nullptr;
      if (device) {
        // The draw thread reads the shared parameter under the same lock.
        std::lock_guard lock(device->Mutex());
        context->SetViewProjection(viewProjection);
      } else {
        context->SetViewProjection(viewProjection);
      }
    }
  }
  // The receiver is fed even without a graphics device; a null view or projection pointer means
  // that matrix was not recomputed by the caller.
  if (const std::shared_ptr<ITransformReceiver>& receiver = system->GetTransformReceiver()) {
    if (view) receiver->SetView(AsArray(*view));
    if (projection) receiver->SetProjection(AsArray(*projection));
  }
}

void SetDepthStates(const Object& camera, bool on) {
  const std::shared_ptr<ISystem>& system = camera.GetSystem();
  // One flag drives both depth test and depth write: 2-D commands pass false, 3-D commands pass
  // true.
  if (!system || !system->GetGraphics()) return;
  if (std::shared_ptr<QV4::IGraphicsContext> context = system->GetContext()) {
    context->SetZTest(on);
    context->SetZWrite(on);
  }
}

template <class Camera>
SQInteger CreateRenderCommandNative(HSQUIRRELVM v) {
  Camera* camera = nullptr;
  try {
    camera = Sqrat::GetSelf<Camera>(v);
  } catch (const Sqrat::Exception& e) {
    // A self that is not an instance of this camera class becomes a script error rather than a
    // null dereference below.
    return Sqrat::RaiseError(v, e.Message());
  }
  std::shared_ptr<Renderer::Command> command = camera->CreateRenderCommand();
  // Only the raw pointer is pushed; the copy kept in the camera's commands_ keeps the command
  // alive. Returning 1 hands the pushed value back to the script.
  Renderer::PushCommandInstance(v, command.get());
  return 1;
}

}  // namespace

/* ---- Camera2D ---- */

Camera2D::Camera2D(HSQUIRRELVM vm) {
  AttachSystem(vm);
  ScreenSize(*this, width, height);
  // Depth starts as the larger screen side and the rectangle as the whole screen, so the first
  // view is an identity scale with no translation.
  depth = std::max(width, height);
  left = 0;
  top = 0;
  right = width;
  bottom = height;
  UpdateViewProjectionMatrix();
}

void Camera2D::ComputeView() {
  // Row vectors, so the translation applies first: shift by the rectangle's top-left plus offsets,
  // then scale so the rectangle spans the screen. Example: left 100, right 420, width 640 gives
  // scale 2, mapping x=100 to 0 and x=420 to 640.
  view = host::gpu::MatrixTranslation(-left - offset_x, -top - offset_y, 0.0f) *
         host::gpu::MatrixScaling(width / (right - left), height / (bottom - top), 1.0f);
}

void Camera2D::ComputeProjection() {
  if (depth < 0.0f) depth = 1.0f;
  // Maps screen pixels to clip space with y flipped: on a 640x480 screen x=0 goes to -1, x=640 to
  // 1, y=0 to 1 and y=480 to -1, while z becomes z/depth + 0.5.
  projection = host::gpu::MatrixScaling(2.0f / width, -2.0f / height, 1.0f / depth) *
               host::gpu::MatrixTranslation(-1.0f, 1.0f, 0.5f);
}

void Camera2D::UpdateViewMatrix() {
  ComputeView();
  // The projection from the last update is reused unchanged, so a stale projection stays in effect
  // until one of the other two updates runs.
  viewProjection = view * projection;
  Publish(*this, &view, nullptr, viewProjection);
}

void Camera2D::UpdateProjectionMatrix() {
  ComputeProjection();
  viewProjection = view * projection;
  Publish(*this, nullptr, &projection, viewProjection);
}

void Camera2D::UpdateViewProjectionMatrix() {
  ComputeProjection();
  ComputeView();
  viewProjection = view * projection;
  Publish(*this, &view, &projection, viewProjection);
}

std::shared_ptr<Renderer::Command> Camera2D::CreateRenderCommand() {
  // The camera owns the command, so the command never outlives it.
  auto command = std::make_shared<Renderer::Command>([this] {
    SetDepthStates(*this, false);
    // The full update runs when the command executes, so the matrices reflect the fields at that
    // moment rather than at creation.
    UpdateViewProjectionMatrix();
  });
  commands_.push_back(command);
  return command;
}

/* ---- Camera3D ---- */

Camera3D::Camera3D(HSQUIRRELVM vm) {
  AttachSystem(vm);
  float w = 0, h = 0;
  ScreenSize(*this, w, h);
  left = 0;
  top = 0;
  right = w;
  bottom = h;
  UpdateViewProjectionMatrix();
}

void Camera3D::ComputeView() {
  view = host::gpu::MatrixLookAtLH({eye_x, eye_y, eye_z}, {at_x, at_y, at_z}, {up_x, up_y, up_z});
}

void Camera3D::ComputeProjection() {
  float w = 0, h = 0;
  ScreenSize(*this, w, h);
  // The aspect is taken from the current screen size, so a resized screen changes it on the next
  // projection update.
  projection = host::gpu::MatrixPerspectiveFovLH(fov, w / h, z_near, z_far);
}

void Camera3D::UpdateViewMatrix() {
  ComputeView();
  viewProjection = view * projection;
  Publish(*this, &view, nullptr, viewProjection);
}

void Camera3D::UpdateProjectionMatrix() {
  ComputeProjection();
  viewProjection = view * projection;
  Publish(*this, nullptr, &projection, viewProjection);
}

void Camera3D::UpdateViewProjectionMatrix() {
  ComputeView();
  ComputeProjection();
  viewProjection = view * projection;
  Publish(*this, &view, &projection, viewProjection);
}

std::shared_ptr<Renderer::Command> Camera3D::CreateRenderCommand() {
  auto command = std::make_shared<Renderer::Command>([this] {
    SetDepthStates(*this, true);
    UpdateViewProjectionMatrix();
  });
  commands_.push_back(command);
  return command;
}

/* ---- script classes ---- */

void RegisterCameraClasses(HSQUIRRELVM vm, Sqrat::Table& table) {
  // Instances come from shared pool allocators, so the script object holds a shared owner of the
  // native camera.
  Sqrat::Class<Camera2D, Sqrat::SharedPoolAllocator<Camera2D>> camera2d(vm, "Camera2D");
  camera2d.Func("UpdateViewMatrix", &Camera2D::UpdateViewMatrix)
      .Func("UpdateProjectionMatrix", &Camera2D::UpdateProjectionMatrix)
      .Func("UpdateViewProjectionMatrix", &Camera2D::UpdateViewProjectionMatrix)
      .SquirrelFunc("CreateRenderCommand", &CreateRenderCommandNative<Camera2D>)
      .Var("x", &Camera2D::x)
      .Var("y", &Camera2D::y)
      .Var("cx", &Camera2D::cx)
      .Var("cy", &Camera2D::cy)
      .Var("offset_x", &Camera2D::offset_x)
      .Var("offset_y", &Camera2D::offset_y)
      .Var("left", &QV4::RECTF::left)
      .Var("top", &QV4::RECTF::top)
      .Var("right", &QV4::RECTF::right)
      .Var("bottom", &QV4::RECTF::bottom)
      .Var("width", &Camera2D::width)
      .Var("height", &Camera2D::height)
      .Var("depth", &Camera2D::depth)
      .Var("updateGroup", &Camera2D::updateGroup)
      .Var("groupLeft", &Camera2D::groupLeft)
      .Var("groupTop", &Camera2D::groupTop)
      .Var("groupRight", &Camera2D::groupRight)
      .Var("groupBottom", &Camera2D::groupBottom);
  table.Bind("Camera2D", camera2d);

  // Camera3D exposes no width, height or depth; its projection reads the screen size instead.
  Sqrat::Class<Camera3D, Sqrat::SharedPoolAllocator<Camera3D>> camera3d(vm, "Camera3D");
  camera3d.Func("UpdateViewMatrix", &Camera3D::UpdateViewMatrix)
      .Func("UpdateProjectionMatrix", &Camera3D::UpdateProjectionMatrix)
      .Func("UpdateViewProjectionMatrix", &Camera3D::UpdateViewProjectionMatrix)
      .SquirrelFunc("CreateRenderCommand", &CreateRenderCommandNative<Camera3D>)
      .Var("offset_x", &Camera3D::offset_x)
      .Var("offset_y", &Camera3D::offset_y)
      .Var("left", &QV4::RECTF::left)
      .Var("top", &QV4::RECTF::top)
      .Var("right", &QV4::RECTF::right)
      .Var("bottom", &QV4::RECTF::bottom)
      .Var("eye_x", &Camera3D::eye_x)
      .Var("eye_y", &Camera3D::eye_y)
      .Var("eye_z", &Camera3D::eye_z)
      .Var("at_x", &Camera3D::at_x)
      .Var("at_y", &Camera3D::at_y)
      .Var("at_z", &Camera3D::at_z)
      .Var("up_x", &Camera3D::up_x)
      .Var("up_y", &Camera3D::up_y)
      .Var("z_near", &Camera3D::z_near)
      .Var("z_far", &Camera3D::z_far)
      .Var("fov", &Camera3D::fov)
      .Var("updateGroup", &Camera3D::updateGroup);
  table.Bind("Camera3D", camera3d);
}

}  // namespace Corvel
