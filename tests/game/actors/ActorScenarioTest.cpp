// Whole scenes driven by scripts: a world, a camera, a group and a manager
// with a take file made by the take-data writer; actors animate, move, stop
// at other actors' boxes, walk up steps, stop short of walls and stand on
// one-way objects.
#include "tests/game/actors/ActorFixture.h"

namespace Corvel::test {
namespace {

using ActorScenario = ActorVM;

TEST_F(ActorScenario, NewActorDefaultsAndAnimation) {
  Scene();
  ASSERT_EQ(Make("a", 100, 200, 0), "");
  EXPECT_FLOAT_EQ(Eval<float>("a.sx"), 1.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.sy"), 1.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.direction"), 1.0f);
  EXPECT_EQ(Eval<int>("a.updateGroup"), -1);
  EXPECT_EQ(Eval<int>("a.group"), -1);
  EXPECT_TRUE(Eval<bool>("a.isActive && a.isVisible"));
  EXPECT_EQ(Eval<int>("a.motion"), 0);
  // SetMotion in the initialiser: the body box gives the bounds at once.
  EXPECT_FLOAT_EQ(Eval<float>("a.left"), 92.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.right"), 108.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.top"), 168.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.bottom"), 200.0f);
  EXPECT_EQ(Actor("a")->GetInWorldCount(), 1);

  // No update function: moved stays true, so the actor moves every step.
  Run("a.vx = 3; a.vy = -1;");
  Frames(3);
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), 109.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.y"), 197.0f);
  // The initialiser's SetMotion skipped the first controller update.
  EXPECT_EQ(Eval<int>("a.frame"), 2);
  EXPECT_EQ(Eval<int>("a.keyFrame"), 1);
  EXPECT_EQ(Run("a.motion = 3;"), "member 'motion' is read-only");
}

TEST_F(ActorScenario, UpdateFunctionsDecideTheStep) {
  Scene();
  ASSERT_EQ(Make("a", 100, 100, 0, "vx = 1; ::n <- 0; SetUpdateFunction(function() { ::n++; return ::n > 2; });"), "");
  ASSERT_EQ(Make("b", 300, 100, 0,
                 "vx = 1; ::once <- true;"
                 "SetUpdateFunction(function() { if (frame == 1 && ::once) { ::once = false; SetMotion(0, 0); } return "
                 "true; });"),
            "");
  ASSERT_EQ(Make("c", 500, 100, 0, "vx = 1; SetUpdateFunction(function() { throw \"no\"; });"), "");
  ASSERT_EQ(Make("d", 700, 100, 0, "vx = 1; SetUpdateFunction(function() { });"), "");
  Frames(4);
  // a returned false twice: no controller update, no move in those steps.
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), 102.0f);
  EXPECT_EQ(Eval<int>("a.frame"), 2);
  // b (skipped once after its initialiser's SetMotion) restarts its motion at
  // frame 1: that step keeps frame 0 for a whole step.
  EXPECT_EQ(Eval<int>("b.frame"), 1);
  EXPECT_FLOAT_EQ(Eval<float>("b.x"), 304.0f);
  // Raising and returning nothing both count as false.
  EXPECT_FLOAT_EQ(Eval<float>("c.x"), 500.0f);
  EXPECT_FLOAT_EQ(Eval<float>("d.x"), 700.0f);
  EXPECT_EQ(Eval<int>("d.frame"), 0);
  EXPECT_FALSE(Actor("d")->HasMoved());
}

TEST_F(ActorScenario, StopsAtAnotherActorsTargetBox) {
  Scene();
  // a's body (92..108) walks at 2 per step towards b's post (132..148).
  ASSERT_EQ(Make("a", 100, 100, 0, "vx = 2; collisionMask = 4;"), "");
  ASSERT_EQ(Make("b", 140, 100, 1, "callbackGroup = 4;"), "");
  ASSERT_EQ(Make("c", 100, 300, 0, "vx = 2; collisionMask = 2;"), "");
  ASSERT_EQ(Make("d", 140, 300, 1, "callbackGroup = 4;"), "");
  Frames(20);
  EXPECT_NEAR(Eval<float>("a.x"), 124.0f, 0.01f);
  EXPECT_EQ(Eval<int>("a.hitRight"), 4);
  EXPECT_EQ(Eval<int>("a.hitLeft | a.hitTop | a.hitBottom"), 0);
  // Masks that do not meet: straight through.
  EXPECT_FLOAT_EQ(Eval<float>("c.x"), 140.0f);
  EXPECT_EQ(Eval<int>("c.hitRight"), 0);
}

TEST_F(ActorScenario, CameraSidesClampTheBounds) {
  Scene();
  ASSERT_EQ(Make("a", 13, 100, 0, "vx = -10; collisionMask = 8;"), "");
  Frames(1);
  EXPECT_FLOAT_EQ(Eval<float>("a.left"), 0.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), 8.0f);
  EXPECT_EQ(Eval<int>("a.hitLeft"), 8);
  // Writing x moves no box until the next move or Warp; Warp sets no flags.
  Run("a.vx = 0; a.hitLeft = 0; a.x = 600; a.Warp(400, 50); a.Warp(400, 60, 3);");
  EXPECT_FLOAT_EQ(Eval<float>("a.left"), 392.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.bottom"), 60.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.z"), 3.0f);
  EXPECT_EQ(Eval<int>("a.hitLeft | a.hitTop | a.hitRight | a.hitBottom"), 0);
}

TEST_F(ActorScenario, ClimbsAStepAndStopsShortOfAWall) {
  Scene();
  ASSERT_EQ(Make("floor", 500, 100, 4, "callbackGroup = 1;"), "");
  ASSERT_EQ(Make("step", 200, 100, 2, "callbackGroup = 1;"), "");
  ASSERT_EQ(Make("wall", 700, 100, 3, "callbackGroup = 1;"), "");
  // Odd positions: the body never ends exactly at the step's face, where a
  // zero-margin sweep meets an edge and answers a tilted normal.
  ASSERT_EQ(Make("a", 131, 100, 0, "vx = 2; vy = 1; stepHeight = 8; collisionMask = 1;"), "");
  // Onto the step (top 94) and along it.
  Frames(20);
  EXPECT_NEAR(Eval<float>("a.y"), 94.0f, 0.01f);
  EXPECT_NEAR(Eval<float>("a.x"), 171.0f, 0.01f);
  EXPECT_EQ(Eval<int>("a.hitBottom"), 1);
  // Off the step's far end (x 250) back down to the floor: 6 is within dy + stepHeight.
  Frames(50);
  EXPECT_NEAR(Eval<float>("a.y"), 100.0f, 0.01f);
  // Then into the 10-high wall (695..705): stops 0.01 short, hitRight set.
  Frames(250);
  EXPECT_NEAR(Eval<float>("a.right"), 694.99f, 0.01f);
  EXPECT_EQ(Eval<int>("a.hitRight"), 1);
  EXPECT_NEAR(Eval<float>("a.y"), 100.0f, 0.01f);
}

TEST_F(ActorScenario, OneWayObjectIsStoodOnAndPassedFromBelow) {
  Scene();
  auto world = Native<World2D>("w");
  OneWayObject platform(*world, 0, 200, 400, 210);
  ASSERT_TRUE(platform.added);
  ASSERT_EQ(Make("down", 100, 150, 0, "vy = 3; collisionMask = 1;"), "");
  ASSERT_EQ(Make("up", 300, 260, 0, "vy = -3; collisionMask = 1;"), "");
  ASSERT_EQ(Make("side", 450, 205, 0, "vx = -3; collisionMask = 1;"), "");
  Frames(40);
  EXPECT_NEAR(Eval<float>("down.y"), 200.0f, 0.01f);
  EXPECT_EQ(Eval<int>("down.hitBottom"), 1);
  EXPECT_NEAR(Eval<float>("up.y"), 140.0f, 0.01f);
  EXPECT_EQ(Eval<int>("up.hitTop"), 0);
  EXPECT_NEAR(Eval<float>("side.x"), 330.0f, 0.01f);
}

}  // namespace
}  // namespace Corvel::test
