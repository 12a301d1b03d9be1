// Camera matrices in clip-space numbers, what they publish, their commands.
#include "game/camera/Cameras.h"

#include <cmath>

#include "game/render/Command.h"
#include "platform/host/gpu/MatrixMath.h"
#include "tests/game/CameraReceiver.h"
#include "tests/game/GameTestSupport.h"

namespace Corvel::test {
namespace {

using host::gpu::Vector3;

class Cameras : public GameVM {
 protected:
  // receiver_ is initialised before this body runs, so every camera a test creates publishes its
  // matrices into the recorder.
  Cameras() { system_->SetTransformReceiver(receiver_); }

  // World point to clip space through the camera's view-projection.
  template <class Camera>
  Vector3 Clip(const Camera& camera, float x, float y, float z = 0.0f) {
    // Full transform keeps w, so the divide below gives normalised device coordinates for both
    // cameras.
    host::gpu::Vector4 p = host::gpu::Vec3TransformFull({x, y, z}, camera.viewProjection);
    return {p.x / p.w, p.y / p.w, p.z / p.w};
  }

  std::shared_ptr<RecordingReceiver> receiver_ = std::make_shared<RecordingReceiver>();
};

// Checks only x and y; the tests that care about clip depth read z on their own.
void ExpectClip(const Vector3& got, float x, float y) {
  EXPECT_NEAR(got.x, x, 1e-5);
  EXPECT_NEAR(got.y, y, 1e-5);
}

TEST_F(Cameras, Fresh2DCameraFillsTheScreen) {
  ASSERT_EQ(Run("c <- corvel.Camera2D();"), "");
  auto c = Native<Camera2D>("c");
  EXPECT_EQ(c->width, 1280.0f);
  EXPECT_EQ(c->height, 720.0f);
  EXPECT_EQ(c->depth, 1280.0f);
  EXPECT_EQ(Eval<float>("c.right"), 1280.0f);
  EXPECT_EQ(Eval<float>("c.bottom"), 720.0f);
  EXPECT_EQ(Eval<int>("c.updateGroup"), -1);
  // Default 2D view flips y: the top-left pixel (0, 0) maps to (-1, 1) and (1280, 720) maps to (1,
  // -1).
  ExpectClip(Clip(*c, 0, 0), -1, 1);
  ExpectClip(Clip(*c, 1280, 720), 1, -1);
  // z 640 is half the default depth of 1280 and reaches clip depth 1.
  EXPECT_NEAR(Clip(*c, 0, 0, 640).z, 1.0f, 1e-6);
  // Construction publishes both matrices, view before projection.
  EXPECT_EQ(receiver_->calls, (std::vector<std::string>{"view", "projection"}));
}

// Each case starts from a fresh camera and checks that one world point lands on the given clip
// point. For example, top 20 plus offset_y 5 puts world y 25 on the top edge, and halving right
// and bottom puts (320, 180) at the centre.
TEST_F(Cameras, TwoDimensionalMoves) {
  struct Case {
    const char* script;
    float worldX, worldY, clipX, clipY;
  } cases[] = {
      {"c.left = 100; c.UpdateViewMatrix();", 100, 0, -1, 1},
      {"c.offset_x = 10; c.UpdateViewMatrix();", 10, 0, -1, 1},
      {"c.right = 640; c.bottom = 360; c.UpdateViewMatrix();", 640, 360, 1, -1},
      {"c.right = 640; c.bottom = 360; c.UpdateViewMatrix();", 320, 180, 0, 0},
      {"c.top = 20; c.offset_y = 5; c.UpdateViewProjectionMatrix();", 0, 25, -1, 1},
      {"c.width = 640; c.height = 360; c.UpdateViewProjectionMatrix();", 1280, 720, 1, -1},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(Run(std::string("c <- corvel.Camera2D();") + k.script), "");
    auto c = Native<Camera2D>("c");
    SCOPED_TRACE(k.script);
    // The last case changes only width and height, and (1280, 720) still reaches the bottom-right
    // corner.
    ExpectClip(Clip(*c, k.worldX, k.worldY), k.clipX, k.clipY);
  }
  // A view update leaves the projection as it was.
  ASSERT_EQ(Run("c <- corvel.Camera2D();"), "");
  auto c = Native<Camera2D>("c");
  const host::gpu::Matrix projection = c->projection;
  // Changing width in a view-only update must not reach the projection matrix.
  ASSERT_EQ(Run("c.left = 100; c.width = 50; c.UpdateViewMatrix();"), "");
  EXPECT_EQ(c->projection, projection);
}

// Only an update that rebuilds the projection changes the stored depth. A negative value then
// reads back as 1, whether set before or after.
TEST_F(Cameras, OnlyProjectionUpdatesCorrectANegativeDepth) {
  ASSERT_EQ(Run("c <- corvel.Camera2D(); c.depth = -5; c.UpdateViewMatrix();"), "");
  EXPECT_EQ(Eval<float>("c.depth"), -5.0f);
  ASSERT_EQ(Run("c.UpdateProjectionMatrix();"), "");
  EXPECT_EQ(Eval<float>("c.depth"), 1.0f);
  ASSERT_EQ(Run("c.depth = -2; c.UpdateViewProjectionMatrix();"), "");
  EXPECT_EQ(Eval<float>("c.depth"), 1.0f);
}

TEST_F(Cameras, ReceiverGetsWhatWasRecomputedViewFirst) {
  ASSERT_EQ(Run("c <- corvel.Camera2D(); d <- corvel.Camera3D();"), "");
  // Clears the notifications from construction, so only the updates below are counted.
  receiver_->calls.clear();
  ASSERT_EQ(Run("c.UpdateViewMatrix(); c.UpdateProjectionMatrix(); d.UpdateProjectionMatrix(); d.UpdateViewMatrix();"
                "d.UpdateViewProjectionMatrix();"),
            "");
  // Each single update publishes just its own matrix. UpdateViewProjectionMatrix publishes view,
  // then projection.
  EXPECT_EQ(receiver_->calls,
            (std::vector<std::string>{"view", "projection", "projection", "view", "view", "projection"}));
}

TEST_F(Cameras, Fresh3DCameraLooksAlongX) {
  ASSERT_EQ(Run("d <- corvel.Camera3D();"), "");
  auto d = Native<Camera3D>("d");
  // Eye at the origin looking along +x with up (0, -1, 0), a 0.7853982 rad field of view, 1280/720
  // aspect, near plane 1 and far plane 256.
  EXPECT_EQ(d->view, host::gpu::MatrixLookAtLH({0, 0, 0}, {1, 0, 0}, {0, -1, 0}));
  EXPECT_EQ(d->projection, host::gpu::MatrixPerspectiveFovLH(0.7853982f, 1280.0f / 720.0f, 1.0f, 256.0f));
  EXPECT_EQ(Eval<float>("d.right"), 1280.0f);
  EXPECT_EQ(Eval<float>("d.bottom"), 720.0f);
  // Straight ahead is the centre; up is -y; near and far give depth 0 and 1.
  ExpectClip(Clip(*d, 10, 0, 0), 0, 0);
  // Up is -y, so world y of -1 ends up above the centre in clip space.
  EXPECT_GT(Clip(*d, 10, -1, 0).y, 0.0f);
  EXPECT_NEAR(Clip(*d, 1, 0, 0).z, 0.0f, 1e-5);
  EXPECT_NEAR(Clip(*d, 256, 0, 0).z, 1.0f, 1e-5);
  // The edge of the field of view: tan(fov / 2) at distance 1 reaches clip y 1.
  EXPECT_NEAR(Clip(*d, 10, -10 * std::tan(0.7853982f / 2), 0).y, 1.0f, 1e-4);
}

TEST_F(Cameras, UpVectorIsHalfReachable) {
  ASSERT_EQ(Run("d <- corvel.Camera3D(); d.up_y = 1; d.up_x = 0.5; d.UpdateViewMatrix();"), "");
  auto d = Native<Camera3D>("d");
  EXPECT_EQ(d->up_y, 1.0f);
  EXPECT_EQ(d->up_z, 0.0f);
  // up_z is closed to scripts: both writing and reading it fail.
  EXPECT_NE(Run("d.up_z = 1;"), "");
  EXPECT_NE(Run("local z = d.up_z;"), "");
  EXPECT_EQ(d->view, host::gpu::MatrixLookAtLH({0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}));
}

TEST_F(Cameras, CommandsWithoutARendererAreKeptButNotHandedOut) {
  ASSERT_EQ(Run("c <- corvel.Camera2D(); r <- c.CreateRenderCommand();"), "");
  // Without a renderer, the script receives null rather than a command.
  EXPECT_EQ(Eval<bool>("r == null"), true);
  auto c = Native<Camera2D>("c");
  auto first = c->CreateRenderCommand();
  auto second = c->CreateRenderCommand();
  // Each native call makes a new command.
  EXPECT_NE(first, second);
  std::weak_ptr<Renderer::Command> watch = first;
  first.reset();
  second.reset();
  // The camera itself keeps its commands alive after the caller's handles are dropped.
  EXPECT_FALSE(watch.expired());
  c.reset();
  ASSERT_EQ(Run("c = null;"), "");
  // The command dies only once the native handle and the script variable are both gone.
  EXPECT_TRUE(watch.expired());
}

TEST_F(Cameras, CommandsSetDepthAndReapplyTheMatrices) {
  ASSERT_EQ(Run("c <- corvel.Camera2D(); d <- corvel.Camera3D();"), "");
  auto device = graphics_->GetDevice()->GetDevice9();
  auto flat = Native<Camera2D>("c")->CreateRenderCommand();
  auto deep = Native<Camera3D>("d")->CreateRenderCommand();
  receiver_->calls.clear();
  // The 3D command switches depth testing and depth writes on, and the 2D command switches them
  // off.
  deep->Execute();
  EXPECT_EQ(device->GetRenderState(host::gpu::RS_ZENABLE), 1u);
  EXPECT_EQ(device->GetRenderState(host::gpu::RS_ZWRITEENABLE), 1u);
  flat->Execute();
  EXPECT_EQ(device->GetRenderState(host::gpu::RS_ZENABLE), 0u);
  EXPECT_EQ(device->GetRenderState(host::gpu::RS_ZWRITEENABLE), 0u);
  // Each Execute republishes the camera's view and projection in that order.
  EXPECT_EQ(receiver_->calls, (std::vector<std::string>{"view", "projection", "view", "projection"}));
}

}  // namespace
}  // namespace Corvel::test
