// The 2-D controllers over in-memory takes: frame timing, loops and chains,
// the end hooks (also when they clear the set or drop the controller),
// bounds on scripts' indexes, sets cleared under a controller, collision
// boxes as Bullet sees them, and the Null and trail controllers.
#include "tests/game/animation/ControllerFixture.h"

#include "game/collision/World2D.h"

#include <btBulletDynamicsCommon.h>

#include <gtest/gtest.h>

namespace Corvel {
namespace {

using test::AddTake;
using test::Box;
using test::Chain;
using test::Durations;
using test::MakeController;

class ControllerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AnimationSet2D> set_ = std::make_shared<AnimationSet2D>();
};

TEST_F(ControllerTest, FrameTimingTable) {
  struct Case {
    std::vector<std::int32_t> durations;
    bool loop;
    std::int32_t speed;
    int updates;
    std::int32_t keyFrame, frame, takeTime, applies;
  } cases[] = {
      // five updates per frame at normal speed
      {{5, 5, 5}, true, 100, 4, 0, 4, 400, 1},
      {{5, 5, 5}, true, 100, 5, 1, 5, 500, 2},
      {{5, 5, 5}, true, 100, 10, 2, 10, 1000, 3},
      // one update skips a frame with a single frame change
      {{1, 1, 2}, true, 300, 1, 2, 3, 300, 2},
      // a looping take of length 1000 restarts while frame keeps counting
      {{5, 5}, true, 100, 10, 0, 10, 0, 3},
      // frozen
      {{1, 1}, true, 0, 50, 0, 0, 0, 1},
  };
  // Hooks that may run scripts and hooks called in place fire alike.
  for (bool runsScripts : {true, false}) {
    for (const Case& c : cases) {
      auto set = std::make_shared<AnimationSet2D>();
      std::vector<test::FrameDesc> frames;
      for (auto d : c.durations) frames.push_back({d, {}, {}, {}});
      set->SetMotion(1, &AddTake(*set, frames, c.loop));
      auto controller = MakeController(set);
      int applies = 0;
      controller->SetFrameChangeHook([&] { ++applies; }, runsScripts);
      controller->SetSpeed(c.speed);
      ASSERT_TRUE(controller->SetMotion(1, 0));
      for (int i = 0; i < c.updates; ++i) controller->Update();
      EXPECT_EQ(controller->keyFrame, c.keyFrame) << c.updates;
      EXPECT_EQ(controller->GetFrame(), c.frame) << c.updates;
      EXPECT_EQ(controller->GetTakeTime(), c.takeTime) << c.updates;
      EXPECT_EQ(applies, c.applies) << c.updates;
      // The draw side sees the frame the update side shows.
      EXPECT_EQ(controller->GetCurrentFrameRecord().get(), controller->GetCurrentFrame()) << c.updates;
    }
  }
}

TEST_F(ControllerTest, NonLoopingLastTakeFiresBothHooksOnEveryUpdate) {
  set_->SetMotion(1, &AddTake(*set_, Durations({1, 1}), false));
  auto controller = MakeController(set_);
  std::vector<char> calls;
  controller->SetEndOfTakeHook([&] { calls.push_back('t'); });
  controller->SetEndOfMotionHook([&] { calls.push_back('m'); });
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->Update();
  EXPECT_TRUE(calls.empty());
  controller->Update();
  controller->Update();
  EXPECT_EQ(calls, (std::vector<char>{'t', 'm', 't', 'm'}));
  EXPECT_EQ(controller->keyFrame, 1);
}

TEST_F(ControllerTest, EndOfTakeHookChoosingAnotherMotionStopsTheChain) {
  Actor2DTakeData& a = AddTake(*set_, Durations({1}), false);
  Actor2DTakeData& b = AddTake(*set_, Durations({1}), false);
  Chain({&a, &b});
  set_->SetMotion(1, &a);
  set_->SetMotion(2, &AddTake(*set_, Durations({3}), true));
  auto controller = MakeController(set_);
  bool motionEnded = false;
  controller->SetEndOfTakeHook([&] { controller->SetMotion(2, 0); });
  controller->SetEndOfMotionHook([&] { motionEnded = true; });
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->Update();
  EXPECT_EQ(controller->motion, 2);
  EXPECT_EQ(controller->keyTake, 0);
  EXPECT_EQ(controller->GetTake(), set_->FindMotion(2));
  EXPECT_FALSE(motionEnded);
}

TEST_F(ControllerTest, EndOfTakeHookRestartingTheMotionStillEndsIt) {
  set_->SetMotion(1, &AddTake(*set_, Durations({1, 1}), false));
  auto controller = MakeController(set_);
  int motionEnds = 0;
  controller->SetEndOfTakeHook([&] { controller->SetMotion(1, 0); });
  controller->SetEndOfMotionHook([&] { ++motionEnds; });
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->Update();
  controller->Update();
  EXPECT_EQ(controller->keyFrame, 0);
  EXPECT_EQ(controller->GetTime(), 0);
  EXPECT_EQ(motionEnds, 1);
}

TEST_F(ControllerTest, ChainAdvancesToTheNextTakeAtItsEnd) {
  Actor2DTakeData& a = AddTake(*set_, Durations({1}), false);
  Actor2DTakeData& b = AddTake(*set_, Durations({2}), false);
  Chain({&a, &b});
  set_->SetMotion(4, &a);
  auto controller = MakeController(set_);
  int takeEnds = 0;
  controller->SetEndOfTakeHook([&] { ++takeEnds; });
  ASSERT_TRUE(controller->SetMotion(4, 0));
  controller->Update();
  EXPECT_EQ(takeEnds, 1);
  EXPECT_EQ(controller->keyTake, 1);
  EXPECT_EQ(controller->GetTake(), &b);
  EXPECT_EQ(controller->GetTakeLength(), 200);
}

TEST_F(ControllerTest, TakeAndFrameSelectionIsBoundsChecked) {
  Actor2DTakeData& a = AddTake(*set_, Durations({1}), true);
  Actor2DTakeData& b = AddTake(*set_, Durations({1}), true);
  Actor2DTakeData& c = AddTake(*set_, Durations({5}), true);
  Chain({&a, &b, &c});
  set_->SetMotion(1, &a);
  auto controller = MakeController(set_);
  ASSERT_TRUE(controller->SetMotion(1, 0));

  EXPECT_TRUE(controller->SetTake(2));
  EXPECT_EQ(controller->keyTake, 2);
  EXPECT_EQ(controller->keyFrame, 0);
  EXPECT_EQ(controller->GetTime(), 0);
  EXPECT_EQ(controller->GetTakeTime(), 0);
  EXPECT_TRUE(controller->SetTake(40));  // past the chain: the last take
  EXPECT_EQ(controller->keyTake, 2);
  EXPECT_EQ(controller->GetTake(), &c);
  EXPECT_TRUE(controller->SetTake(-3));
  EXPECT_EQ(controller->GetTake(), &a);

  EXPECT_FALSE(controller->SetKeyFrame(1));
  EXPECT_FALSE(controller->SetKeyFrame(-1));
  EXPECT_EQ(controller->keyFrame, 0);

  // Unknown motion: nothing changes.
  controller->SetTake(2);
  EXPECT_FALSE(controller->SetMotion(99, 0));
  EXPECT_EQ(controller->motion, 1);
  EXPECT_EQ(controller->keyTake, 2);

  // SetFrame on a take of length 500.
  controller->SetFrame(7);
  EXPECT_EQ(controller->GetTime(), 700);
  EXPECT_EQ(controller->GetTakeTime(), 200);

  // Query indexes outside their ranges answer 0.
  for (int bad : {-1, 2, 99}) {
    EXPECT_EQ(controller->GetTakeValue(bad), 0);
    EXPECT_EQ(controller->GetFrameFlag(bad), 0);
  }
  EXPECT_EQ(controller->GetFrameValue(24), 0);
  EXPECT_EQ(controller->GetFramePointX(3), 0);
  EXPECT_EQ(controller->GetFramePointY(-1), 0);

  // A script may write any keyFrame; the next update must not index with it.
  for (int written : {-7, 1000}) {
    controller->keyFrame = written;
    for (int i = 0; i < 12; ++i) controller->Update();
    EXPECT_GE(controller->keyFrame, 0);
    EXPECT_LT(controller->keyFrame, 1);
  }
}

TEST_F(ControllerTest, FrameQueriesReadTheCurrentFrame) {
  Actor2DTakeData& take = AddTake(*set_, Durations({1, 1}), true);
  take.takeValue0 = -5;
  take.takeValue1 = 9;
  take.frames[1].flags = {0x10, -1};
  take.frames[1].values[23] = -2;
  take.frames[1].pointX[2] = -300;
  take.frames[1].pointY[0] = 17;
  set_->SetMotion(0, &take);
  auto controller = MakeController(set_);
  controller->SetMotion(0, 0);
  controller->SetKeyFrame(1);
  EXPECT_EQ(controller->GetTakeValue(0), -5);
  EXPECT_EQ(controller->GetTakeValue(1), 9);
  EXPECT_EQ(controller->GetFrameFlag(1), -1);
  EXPECT_EQ(controller->GetFrameValue(23), -2);
  EXPECT_EQ(controller->GetFramePointX(2), -300);
  EXPECT_EQ(controller->GetFramePointY(0), 17);
  EXPECT_EQ(controller->GetTime(), 100);
}

TEST_F(ControllerTest, WithoutASetOrFramesEverythingIsNeutral) {
  auto controller = std::make_shared<AnimationController2D>();
  EXPECT_FALSE(controller->SetMotion(0, 0));
  EXPECT_FALSE(controller->SetTake(1));
  EXPECT_FALSE(controller->SetKeyFrame(0));
  controller->Update();
  controller->SetFrame(3);
  EXPECT_EQ(controller->GetTakeLength(), 0);
  EXPECT_EQ(controller->GetFrame(), 0);
  EXPECT_EQ(controller->GetFrameValue(0), 0);
  EXPECT_EQ(controller->GetCurrentFrameRecord(), nullptr);
  controller->Snapshot();
  controller->Draw();

  // A take without frames is entered but has no current frame.
  set_->SetMotion(3, &AddTake(*set_, {}, true));
  controller->Init(set_);
  EXPECT_TRUE(controller->SetMotion(3, 0));
  EXPECT_EQ(controller->GetCurrentFrame(), nullptr);
  controller->Update();
  controller->SetFrame(2);
  EXPECT_EQ(controller->keyFrame, 0);
}

TEST_F(ControllerTest, LoopsWithWrappedOrEqualEndsNeverHang) {
  // 400 frames of one game frame: ends past 32,767 wrap negative.
  std::vector<test::FrameDesc> frames(400, test::FrameDesc{1, {}, {}, {}});
  set_->SetMotion(1, &AddTake(*set_, frames, true));
  // Equal ends and a length of 0 (as version 5 files can hold).
  Actor2DTakeData& flat = AddTake(*set_, Durations({0, 0, 0}), true);
  set_->SetMotion(2, &flat);
  // Equal non-zero ends.
  Actor2DTakeData& equal = AddTake(*set_, Durations({1, 0, 0}), true);
  set_->SetMotion(3, &equal);
  for (int id : {1, 2, 3}) {
    for (std::int32_t speed : {100, 7, 40000, 1 << 30}) {
      auto controller = MakeController(set_);
      controller->SetSpeed(speed);
      ASSERT_TRUE(controller->SetMotion(id, 0));
      for (int i = 0; i < 900; ++i) controller->Update();
      controller->SetFrame(123456);
      controller->SetFrame(-5);
      EXPECT_GE(controller->keyFrame, 0) << id;
      EXPECT_NE(controller->GetCurrentFrame(), nullptr) << id;
    }
  }
}

TEST_F(ControllerTest, ClearingTheSetDropsTheTakeButKeepsShownFramesAlive) {
  set_->SetMotion(1, &AddTake(*set_, Durations({1, 1}), true));
  set_->GetTakes().back().frames[0].values[0] = 42;
  auto controller = MakeController(set_);
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->Snapshot();
  FrameRef shown = controller->GetCurrentFrameRecord();
  ASSERT_NE(shown, nullptr);

  set_->Clear();
  EXPECT_FALSE(controller->SetMotion(1, 0));
  controller->Update();
  EXPECT_EQ(controller->GetCurrentFrameRecord(), nullptr);
  EXPECT_EQ(controller->GetFrameValue(0), 0);
  EXPECT_EQ(controller->GetTakeLength(), 0);
  // The draw side's reference still reads the old take's memory.
  EXPECT_EQ(shown->values[0], 42);
  controller->Draw();  // draws the snapshot taken before Clear

  // A set dropped by everyone else stays alive with its controller.
  std::weak_ptr<AnimationSet2D> weak = set_;
  set_.reset();
  EXPECT_FALSE(weak.expired());
}

TEST_F(ControllerTest, HooksMayClearTheSetOrDropTheController) {
  Actor2DTakeData& a = AddTake(*set_, Durations({1}), false);
  Actor2DTakeData& b = AddTake(*set_, Durations({1}), false);
  Chain({&a, &b});
  set_->SetMotion(1, &a);

  auto controller = MakeController(set_);
  bool motionEnded = false;
  controller->SetEndOfTakeHook([&] { set_->Clear(); });
  controller->SetEndOfMotionHook([&] { motionEnded = true; });
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->Update();
  EXPECT_EQ(controller->GetTake(), nullptr);
  EXPECT_FALSE(motionEnded);

  // The last owner goes inside the hook; the update must finish safely.
  set_->SetMotion(2, &AddTake(*set_, Durations({1}), false));
  auto owned = MakeController(set_);
  std::weak_ptr<AnimationController2D> weak = owned;
  owned->SetEndOfTakeHook([&] { owned.reset(); });
  owned->SetEndOfMotionHook([&] { motionEnded = true; });
  ASSERT_TRUE(owned->SetMotion(2, 0));
  AnimationController2D* raw = owned.get();
  raw->Update();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(motionEnded);

  // A frame-change hook that replaces itself.
  auto replacing = MakeController(set_);
  int calls = 0;
  replacing->SetFrameChangeHook([&] {
    ++calls;
    replacing->SetFrameChangeHook(nullptr);
  });
  replacing->SetMotion(2, 0);
  replacing->SetKeyFrame(0);
  EXPECT_EQ(calls, 1);
}

// The box as Bullet sees it: the AABB of the object's shape at its world transform.
void Aabb(const ActorCollisionData& data, btVector3& low, btVector3& high) {
  data.object.getCollisionShape()->getAabb(data.object.getWorldTransform(), low, high);
}

TEST_F(ControllerTest, BoxesBecomeScaledBulletObjects) {
  test::FrameDesc first{1, {Box(-8, -16, 7, -1)}, {Box(0, 0, 9, 3)}, {Box(10, 20, 29, 59), Box(0, 0, 1, 1)}};
  test::FrameDesc second{1, {Box(-4, -4, 3, 3)}, {}, {Box(0, 0, 3, 3)}};
  set_->SetMotion(1, &AddTake(*set_, {first, second}, true));
  auto controller = MakeController(set_);
  controller->SetCollisionTransform(btVector3(100, 200, 0), btMatrix3x3(-1, 0, 0, 0, 1, 0, 0, 0, 1));
  ASSERT_TRUE(controller->SetMotion(1, 0));
  ASSERT_EQ(controller->GetBodyCount(), 1u);
  ASSERT_EQ(controller->GetContactCount(), 1u);
  ASSERT_EQ(controller->GetTargetCount(), 2u);

  btVector3 low, high;
  const ActorCollisionData& target = *controller->GetTargetList()[0];
  EXPECT_EQ(target.kind, 1);
  EXPECT_EQ(target.index, 0);
  EXPECT_EQ(target.object.getUserPointer(), &target);
  EXPECT_EQ(target.object.getCollisionShape()->getMargin(), 0.0f);
  Aabb(target, low, high);
  // Mirrored by the actor's basis: x from 100 - 30 to 100 - 10.
  EXPECT_NEAR(low.x(), 70, 1e-3);
  EXPECT_NEAR(high.x(), 90, 1e-3);
  EXPECT_NEAR(low.y(), 220, 1e-3);
  EXPECT_NEAR(high.y(), 260, 1e-3);
  // The body box never mirrors.
  Aabb(*controller->GetBodyList()[0], low, high);
  EXPECT_NEAR(low.x(), 92, 1e-3);
  EXPECT_NEAR(high.x(), 108, 1e-3);

  // Scaling: contact and target boxes at once, body boxes from the next frame.
  controller->SetCollisionScaling(2, 2, 1);
  Aabb(*controller->GetContactList()[0], low, high);
  EXPECT_NEAR(high.x() - low.x(), 20, 1e-3);
  EXPECT_NEAR(high.y() - low.y(), 8, 1e-3);
  Aabb(*controller->GetBodyList()[0], low, high);
  EXPECT_NEAR(high.x() - low.x(), 16, 1e-3);
  controller->Update();
  ASSERT_EQ(controller->keyFrame, 1);
  EXPECT_EQ(controller->GetTargetCount(), 1u);
  EXPECT_EQ(controller->GetTargetList().size(), 2u);  // entries are kept for reuse
  Aabb(*controller->GetBodyList()[0], low, high);
  EXPECT_NEAR(high.x() - low.x(), 16, 1e-3);

  // Rotation turns the contact and target boxes about the actor's point.
  controller->SetCollisionTransform(btVector3(0, 0, 0), btMatrix3x3::getIdentity());
  controller->SetCollisionRotation(0, 0, SIMD_HALF_PI);
  controller->UpdateCollisionTransforms();
  Aabb(*controller->GetTargetList()[0], low, high);
  // Box (0,0)-(4,4) x2 is (0,0)-(8,8); a quarter turn maps x to y, y to -x.
  EXPECT_NEAR(low.x(), -8, 1e-3);
  EXPECT_NEAR(high.x(), 0, 1e-3);
  EXPECT_NEAR(low.y(), 0, 1e-3);
  EXPECT_NEAR(high.y(), 8, 1e-3);
}

// Records' transforms are worked out again only when something changed:
// every step of frames with equal and different boxes, moves, a mirror and a
// stand-still must leave Bullet's boxes where a full recomputation puts them.
TEST_F(ControllerTest, BoxesFollowEveryChangeOfFrameAndPlace) {
  const test::FrameDesc a{1, {Box(-8, -16, 7, -1)}, {}, {Box(0, 0, 9, 9)}};
  const test::FrameDesc same{1, {Box(-8, -16, 7, -1)}, {}, {Box(0, 0, 9, 9)}};
  const test::FrameDesc moved{1, {Box(-8, -16, 7, -1)}, {}, {Box(4, 2, 13, 11)}};
  const test::FrameDesc wider{1, {Box(-8, -16, 7, -1)}, {}, {Box(0, 0, 19, 9)}};
  set_->SetMotion(1, &AddTake(*set_, {a, same, moved, wider, a}, true));
  auto controller = MakeController(set_);
  const btMatrix3x3 plain = btMatrix3x3::getIdentity();
  const btMatrix3x3 mirror(-1, 0, 0, 0, 1, 0, 0, 0, 1);
  struct Step {
    bool update;  // advance one frame first
    float x, y;
    bool mirrored;
    float low, high, top;  // the target box's x range and top
  } steps[] = {
      {false, 100, 50, false, 100, 110, 50},  // frame a
      {true, 100, 50, false, 100, 110, 50},   // same box, same place
      {false, 120, 50, false, 120, 130, 50},  // a move
      {false, 120, 50, false, 120, 130, 50},  // standing still
      {true, 120, 50, false, 124, 134, 52},   // a box that moved within the frame
      {false, 120, 50, true, 106, 116, 52},   // mirrored in place
      {true, 120, 50, true, 100, 120, 50},    // a wider box
      {true, 120, 60, false, 120, 130, 60},   // back to the first box, moved and unmirrored
      {true, 120, 60, false, 120, 130, 60},   // the same box again in the next frame
  };
  ASSERT_TRUE(controller->SetMotion(1, 0));
  int n = 0;
  for (const Step& step : steps) {
    if (step.update) controller->Update();
    controller->SetCollisionTransform(btVector3(step.x, step.y, 0), step.mirrored ? mirror : plain);
    controller->UpdateCollisionTransforms();
    btVector3 low, high;
    Aabb(*controller->GetTargetList()[0], low, high);
    EXPECT_NEAR(low.x(), step.low, 1e-3) << "step " << n;
    EXPECT_NEAR(high.x(), step.high, 1e-3) << "step " << n;
    EXPECT_NEAR(low.y(), step.top, 1e-3) << "step " << n;
    Aabb(*controller->GetBodyList()[0], low, high);
    EXPECT_NEAR(low.x(), step.x - 8, 1e-3) << "step " << n;
    EXPECT_NEAR(low.y(), step.y - 16, 1e-3) << "step " << n;
    ++n;
  }
}

TEST_F(ControllerTest, TargetBoxesEnterAndLeaveTheWorld) {
  test::FrameDesc two{1, {}, {}, {Box(0, 0, 9, 9), Box(20, 0, 29, 9)}};
  test::FrameDesc one{1, {}, {}, {Box(0, 0, 9, 9)}};
  set_->SetMotion(1, &AddTake(*set_, {two, one}, true));
  auto world = std::make_shared<World2D>();
  auto controller = MakeController(set_);
  ASSERT_TRUE(controller->SetMotion(1, 0));
  controller->AddCollisionToWorld(*world, 1, -1);
  EXPECT_EQ(world->GetObjectCount(), 2u);
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 2);
  controller->Update();  // frame 1 uses one box; the other is still in the world
  controller->RemoveCollisionFromWorld(*world);
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 0);

  // Dying controllers take their boxes out of the world.
  controller->AddCollisionToWorld(*world, 1, -1);
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 1);
  controller.reset();
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 0);
  EXPECT_EQ(world->GetObjectCount(), 0u);
}

// A refresh of a box that did not move since it entered or was refreshed
// does nothing, yet answers as a full one: false once the box left the
// world, the world moved on to a new generation or the filters differ.
TEST_F(ControllerTest, RefreshesOfBoxesFollowMovesAndTheWorld) {
  set_->SetMotion(1, &AddTake(*set_, {{1, {}, {}, {Box(0, 0, 9, 9)}}}, true));
  auto world = std::make_shared<World2D>();
  auto controller = MakeController(set_);
  ASSERT_TRUE(controller->SetMotion(1, 0));
  ActorCollisionData& box = *controller->GetTargetList()[0];
  auto place = [&](float x) {
    controller->SetCollisionTransform(btVector3(x, 0, 0), btMatrix3x3::getIdentity());
    controller->UpdateCollisionTransforms();
  };
  auto low = [&] { return box.object.getBroadphaseHandle()->m_aabbMin.x(); };
  place(10);
  ASSERT_TRUE(box.AddTo(*world, 1, -1));
  EXPECT_NEAR(low(), 10, 0.1);
  EXPECT_TRUE(box.Refresh(*world, 1, -1));  // unchanged
  place(30);
  EXPECT_TRUE(box.Refresh(*world, 1, -1));
  EXPECT_NEAR(low(), 30, 0.1);
  place(30);
  EXPECT_TRUE(box.Refresh(*world, 1, -1));
  EXPECT_NEAR(low(), 30, 0.1);
  EXPECT_FALSE(box.Refresh(*world, 2, -1));  // other filters: a removal and addition
  box.RemoveFrom(*world);
  EXPECT_FALSE(box.Refresh(*world, 1, -1));
  ASSERT_TRUE(box.AddTo(*world, 1, -1));
  EXPECT_TRUE(box.Refresh(*world, 1, -1));
  world->Init();  // a new Bullet world: the box is no longer in it
  EXPECT_FALSE(box.Refresh(*world, 1, -1));
  EXPECT_EQ(world->GetWorld()->getNumCollisionObjects(), 0);
}

TEST_F(ControllerTest, NullControllerAnswersNeutralValues) {
  AnimationControllerNull controller;
  EXPECT_EQ(controller.GetSpeed(), 100);
  EXPECT_EQ(controller.GetFrame(), 0);
  EXPECT_EQ(controller.GetFilter(), 1);
  EXPECT_EQ(controller.GetRed(), 1.0f);
  EXPECT_EQ(controller.GetAlpha(), 1.0f);
  EXPECT_TRUE(controller.SetMotion(5, 0));
  EXPECT_TRUE(controller.SetTake(1));
  EXPECT_TRUE(controller.SetKeyFrame(9));
  controller.SetSpeed(3);
  controller.SetColor(0.5f, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(controller.GetSpeed(), 100);
  EXPECT_EQ(controller.GetRed(), 1.0f);
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(controller.GetTakeValue(i), 0);
    EXPECT_EQ(controller.GetFrameFlag(i), 0);
    EXPECT_EQ(controller.GetFrameValue(i), 0);
    EXPECT_EQ(controller.GetFramePointX(i), 0);
    EXPECT_EQ(controller.GetFramePointY(i), 0);
  }
  controller.Update();
  controller.Draw();
}

TEST_F(ControllerTest, TrailAnimatesWithoutCollisionObjects) {
  test::FrameDesc boxed{1, {Box(0, 0, 1, 1)}, {Box(0, 0, 1, 1)}, {Box(0, 0, 1, 1)}};
  set_->SetMotion(1, &AddTake(*set_, {boxed, boxed}, false));
  auto trail = MakeController<AnimationControllerTrail>(set_);
  int ends = 0;
  trail->SetEndOfMotionHook([&] { ++ends; });
  ASSERT_TRUE(trail->SetMotion(1, 0));
  trail->Update();
  EXPECT_EQ(trail->keyFrame, 1);
  trail->Update();
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(trail->GetBodyCount() + trail->GetContactCount() + trail->GetTargetCount(), 0u);
  EXPECT_TRUE(trail->GetTargetList().empty());
}

TEST_F(ControllerTest, SharedFromTheBase) {
  auto controller = MakeController(set_);
  std::shared_ptr<AnimationControllerBase> base = controller->GetShared();
  EXPECT_EQ(base.get(), controller.get());
  EXPECT_NE(std::dynamic_pointer_cast<AnimationController2D>(base), nullptr);
  AnimationControllerNull unshared;
  EXPECT_EQ(unshared.GetShared(), nullptr);
}

}  // namespace
}  // namespace Corvel
