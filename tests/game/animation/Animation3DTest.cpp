// 3-D and BM sets and controllers: a writer-made mesh, a fake transform
// receiver whose drawables record their calls, time units, unknown ids.
#include "game/animation/Animation3D.h"
#include "platform/graphics/mesh/Mesh.h"
#include "tests/game/animation/TakeDataFixture.h"
#include "tests/platform/graphics/mesh/MeshFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Corvel {
namespace {

struct RecordingDrawable : IBMDrawable {
  void SetTime(float t) override { calls.push_back("time " + std::to_string(int(t))); }
  void Draw() override { calls.push_back("draw"); }
  void SetMatrix(const Matrix4x4& m) override { calls.push_back("matrix " + std::to_string(int(m[12]))); }
  void SetColor(float r, float, float, float a) override { calls.push_back("color " + std::to_string(int(r * 10))); }
  bool IsFinished() const override { return finished; }
  std::vector<std::string> calls;
  bool finished = false;
};

struct DrawableReceiver : test::RecordingReceiver {
  std::shared_ptr<IBMDrawable> CreateDrawable(const std::shared_ptr<BMResource>& resource) override {
    if (!resource) return nullptr;
    made.push_back(std::make_shared<RecordingDrawable>());
    return made.back();
  }
  std::vector<std::shared_ptr<RecordingDrawable>> made;
};

class Animation3DTest : public test::TakeDataTest {
 protected:
  void SetUp() override {
    test::TakeDataTest::SetUp();
    receiver_ = std::make_shared<DrawableReceiver>();
    system_->SetTransformReceiver(receiver_);
  }
  std::shared_ptr<DrawableReceiver> receiver_;
};

TEST_F(Animation3DTest, MeshSetAndController) {
  QV4::InstallMeshLoaders();
  QV4::test::ScopedPackage package({{"m/a.msh", QV4::tools::WriteMesh(QV4::test::SampleMesh())},
                                    {"m/b.msh", QV4::tools::WriteMesh(QV4::test::SampleMesh())},
                                    {"tex.mat", QV4::test::TexMaterial()},
                                    {"tex.png", QV4::test::QuadTexturePng()}});
  auto set = MakeSet<AnimationSet3D>();
  ASSERT_TRUE(set->LoadMesh(1, "m/a.msh"));
  EXPECT_FALSE(set->LoadMesh(2, "m/none.msh"));
  EXPECT_EQ(set->GetMeshTable().size(), 1u);

  AnimationController3D controller(nullptr, nullptr, set);
  controller.SetSystem(std::shared_ptr<ISystem>(system_));
  controller.Draw();  // no mesh yet: nothing
  EXPECT_FALSE(controller.SetMotion(5, 0));
  EXPECT_EQ(controller.motion, 0);
  ASSERT_TRUE(controller.SetMotion(1, 0));
  const auto first = set->GetMeshTable().at(1);

  // Reloading the id: the next SetMotion gets the new mesh, a controller
  // already on it keeps the one it was given.
  ASSERT_TRUE(set->LoadMesh(1, "m/b.msh"));
  EXPECT_NE(set->GetMeshTable().at(1), first);
  controller.Snapshot();
  controller.Draw();

  controller.SetFrame(3);
  EXPECT_EQ(controller.GetTime(), 300.0f);
  EXPECT_EQ(controller.GetFrame(), 3);
  controller.SetColor(0.5f, 0.25f, 0.5f, 0.75f);
  EXPECT_EQ(controller.GetRed(), 0.25f);
  EXPECT_EQ(controller.GetFilter(), 2);
  EXPECT_TRUE(controller.SetTake(4));
  EXPECT_TRUE(controller.SetKeyFrame(4));
  EXPECT_EQ(controller.GetFrameValue(0), 0);
}

TEST_F(Animation3DTest, BMSetAndController) {
  QV4::test::ScopedPackage package({{"bm/walk.bm", {1, 2, 3}}, {"bm/missing.bm", {1}}});
  auto set = MakeSet<AnimationSetBM>();
  EXPECT_FALSE(set->Load(1, "bm/none.bm"));     // not in the packages
  EXPECT_FALSE(set->Load(1, "bm/missing.bm"));  // the receiver refuses it
  ASSERT_TRUE(set->Load(1, "bm/walk.bm"));
  EXPECT_EQ(set->Find(1)->GetType(), IAnimationTake::kTypeBM);

  auto controller = std::make_shared<AnimationControllerBM>(nullptr, nullptr, set);
  controller->SetSystem(std::shared_ptr<ISystem>(system_));
  // Before a motion nothing reaches a drawable.
  controller->Update();
  controller->Snapshot();
  controller->Draw();
  EXPECT_FALSE(controller->SetMotion(9, 0));
  EXPECT_TRUE(receiver_->made.empty());

  int ends = 0;
  controller->SetEndOfMotionHook([&] { ++ends; });
  ASSERT_TRUE(controller->SetMotion(1, 30));
  EXPECT_EQ(controller->GetTime(), 30.0f);
  for (int i = 0; i < 50; ++i) controller->Update();
  EXPECT_EQ(controller->GetTime(), 80.0f);
  EXPECT_EQ(controller->GetFrame(), 0);

  RecordingDrawable& drawable = *receiver_->made.back();
  host::gpu::Matrix world = host::gpu::MatrixTranslation(12, 0, 0);
  controller->SetWorldMatrix(world);
  controller->SetRed(0.5f);
  controller->Snapshot();
  controller->DrawAt(100, 100);
  EXPECT_EQ(drawable.calls, (std::vector<std::string>{"matrix 12", "color 5", "time 80", "draw"}));

  // A finished drawable is not drawn, and the hook runs on every update.
  drawable.finished = true;
  drawable.calls.clear();
  controller->Draw();
  controller->Update();
  controller->Update();
  EXPECT_TRUE(drawable.calls.empty());
  EXPECT_EQ(ends, 2);
  ASSERT_TRUE(controller->SetMotion(1, 0));
  EXPECT_EQ(receiver_->made.size(), 2u);

  // Without a receiver a new motion does nothing.
  system_->SetTransformReceiver(nullptr);
  EXPECT_FALSE(controller->SetMotion(1, 0));
  EXPECT_FALSE(set->Load(2, "bm/walk.bm"));
}

TEST_F(Animation3DTest, ExtendedTakesInterleaveDrawablesByLayerOrder) {
  auto set = MakeSet<AnimationSet2DEx>();
  Actor2DTakeDataEx& take = set->GetExTakes().emplace_back();
  take.loop = 1;
  take.drawables = {std::make_shared<BMResource>(), std::make_shared<BMResource>()};
  PlacementMatrix moved{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1};
  take.placements = {moved};  // the second drawable has no placement: identity
  take.frames.resize(2);
  take.frames[0].endTime = 100;
  take.frames[1].endTime = 200;
  take.length = 200;
  take.frames[0].pieces.resize(1);
  // Frame 0: drawable, piece, drawable, then entries past the drawables and
  // pieces there are; frame 1 has no layer order.
  take.layerOrders.resize(1);
  take.layerOrders[0].entries = {1, 0, 1, 1, 0};
  take.layerOrders[0].count = 9;  // more than the entries: bounded by them
  set->SetMotion(2, &take);

  auto controller = std::make_shared<AnimationController2DEx>(std::shared_ptr<ISystem>(system_), nullptr, set);
  ASSERT_TRUE(controller->SetMotion(2, 0));
  ASSERT_EQ(controller->GetDrawableCount(), 2);
  controller->SetWorldMatrix(host::gpu::MatrixTranslation(100, 0, 0));
  controller->SetRed(0.5f);
  controller->Snapshot();
  controller->Draw();
  RecordingDrawable& a = *receiver_->made[0];
  RecordingDrawable& b = *receiver_->made[1];
  EXPECT_EQ(a.calls, (std::vector<std::string>{"color 5", "matrix 107", "time 0", "draw"}));
  EXPECT_EQ(b.calls, (std::vector<std::string>{"color 5", "matrix 100", "time 0", "draw"}));

  // A frame without a layer order draws only its pieces.
  controller->Update();
  a.calls.clear();
  controller->Snapshot();
  controller->Draw();
  EXPECT_EQ(a.calls, (std::vector<std::string>{"color 5", "matrix 107", "time 1"}));

  // A plain take has no drawables.
  Actor2DTakeData& plain = set->GetTakes().emplace_back();
  plain.frames.resize(1);
  plain.frames[0].endTime = 100;
  plain.length = 100;
  set->SetMotion(3, &plain);
  ASSERT_TRUE(controller->SetMotion(3, 0));
  EXPECT_EQ(controller->GetDrawableCount(), 0);
  controller->Snapshot();
  controller->Draw();
}

}  // namespace
}  // namespace Corvel
