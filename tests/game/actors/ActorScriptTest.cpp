// The script API of actors, groups and the manager: the edge cases of each,
// as scripts see them, and what happens when scripts drop objects in any
// order.
#include "tests/game/actors/ActorFixture.h"

#include <cstdarg>
#include <cstdio>

namespace Corvel::test {
namespace {

class ActorScript : public ActorVM {
 protected:
  ActorScript() {
    Scene();
    Run("order <- []; function Tag(id) { return function() { ::order.append(id); return true; }; }");
  }
  std::shared_ptr<Actor2DGroup> Group() { return Native<Actor2DGroup>("g"); }
  std::string Order() {
    std::string out;
    const int n = Eval<int>("order.len()");
    for (int i = 0; i < n; ++i) out += Eval<std::string>("order[" + std::to_string(i) + "]");
    Run("order.clear();");
    return out;
  }
};

TEST_F(ActorScript, PriorityOrderAndLayerRanges) {
  ASSERT_EQ(Make("a", 0, 0, 0, "priority = 2; SetUpdateFunction(::Tag(\"a\"));"), "");
  ASSERT_EQ(Make("b", 0, 0, 0, "priority = 1; SetUpdateFunction(::Tag(\"b\"));"), "");
  ASSERT_EQ(Make("c", 0, 0, 0, "priority = 2; SetUpdateFunction(::Tag(\"c\"));"), "");
  ASSERT_EQ(Make("e", 0, 0, 0, "priority = 5; SetUpdateFunction(::Tag(\"e\"));"), "");
  auto group = Group();
  auto l1 = group->CreateRenderLayer(1);
  auto l2 = group->CreateRenderLayer(2);
  auto l3 = group->CreateRenderLayer(3);
  Frames(1);
  EXPECT_EQ(Order(), "bace");  // e has no layer: updated, never drawn
  EXPECT_EQ(std::make_pair(l1->start, l1->end), std::make_pair(0u, 1u));
  EXPECT_EQ(std::make_pair(l2->start, l2->end), std::make_pair(1u, 3u));
  EXPECT_GE(l3->start, l3->end);  // no priority-3 actor: an empty range

  // Writing priority sorts nothing until something raises a refresh.
  Run("b.priority = 9;");
  Frames(1);
  EXPECT_EQ(Order(), "bace");
  // SetPriority raises one (b's 9 counts from it too); an equal priority
  // goes behind the others.
  Run("a.SetPriority(2);");
  Frames(1);
  EXPECT_EQ(Order(), "caeb");
  EXPECT_EQ(group->CreateRenderLayer(2), l2);
}

TEST_F(ActorScript, ClearReleasesByUpdateGroupAndRefreshDropsThem) {
  ASSERT_EQ(Make("a", 0, 0, 0, "updateGroup = 4; SetUpdateFunction(::Tag(\"a\"));"), "");
  ASSERT_EQ(Make("b", 0, 0, 0, "group = 1; SetUpdateFunction(::Tag(\"b\"));"), "");
  ASSERT_EQ(Make("c", 0, 0, 0, "updateGroup = 6; SetUpdateFunction(::Tag(\"c\"));"), "");
  EXPECT_EQ(Eval<int>("b.updateGroup"), 1);  // `group` is updateGroup
  Frames(1);
  Order();
  // Joined after the last refresh: Clear does not see it.
  ASSERT_EQ(Make("d", 0, 0, 0, "updateGroup = 4; SetUpdateFunction(::Tag(\"d\"));"), "");
  std::weak_ptr<Actor2D> a = Actor("a");
  ASSERT_EQ(Run("g.Clear(4);"), "");
  EXPECT_TRUE(Eval<bool>("!a.isActive && b.isActive && !c.isActive && d.isActive"));
  EXPECT_EQ(Actor("a")->GetInWorldCount(), 0);
  Frames(1);
  EXPECT_EQ(Order(), "bd");
  EXPECT_EQ(Group()->GetActorCount(), 2u);
  Run("a = null;");
  EXPECT_TRUE(a.expired());
  // The update mask: only actors whose updateGroup meets it.
  Run("g.SetUpdateMask(1);");
  Frames(1);
  EXPECT_EQ(Order(), "b");
  Run("g.ClearAll();");
  Frames(1);
  EXPECT_EQ(Group()->GetActorCount(), 0u);
}

TEST_F(ActorScript, BatchedMoveCallbackSeesAllUpdatedNoneMoved) {
  ASSERT_EQ(Make("a", 10, 0, 0, "vx = 1;"), "");
  ASSERT_EQ(Make("b", 20, 0, 0, "vx = 1;"), "");
  Run("seen <- []; g.SetMoveCallbackFunction(function() {"
      "  ::seen.append(::a.frame + ::b.frame); ::seen.append(::a.x + ::b.x); });");
  Frames(3);
  // The first step skips the controllers (SetMotion in the initialisers).
  EXPECT_EQ(Eval<int>("seen[4]"), 4);
  EXPECT_FLOAT_EQ(Eval<float>("seen[5]"), 34.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.x + b.x"), 36.0f);
}

TEST_F(ActorScript, CachedContactsReachBothSidesOnce) {
  // a's contact box overlaps b's target box; b has no contact boxes.
  ASSERT_EQ(Make("a", 100, 100, 0,
                 "callbackGroup = 1; callbackMask = 2;"
                 "SetContactTestCallbackFunction(function() { ::order.append(\"a\"); });"),
            "");
  ASSERT_EQ(Make("b", 104, 100, 1,
                 "callbackGroup = 2;"
                 "SetContactTestCallbackFunctionEx(function() { ::order.append(this.name); }, {name = \"b\"});"),
            "");
  ASSERT_EQ(Make("c", 400, 100, 1, "callbackGroup = 2;"), "");
  Frames(1);
  Run("g.CacheContactTest();");
  EXPECT_EQ(Order(), "ab");
  EXPECT_EQ(Actor("c")->GetContactFlag(), 0);
  Run("calls <- []; function Got(owner, other, points) { ::calls.append([owner, other, points]); }");
  Run("g.ContactTest(4, 2, Got);");  // a's callbackGroup does not meet 4
  EXPECT_EQ(Eval<int>("calls.len()"), 0);
  Run("g.ContactTest(1, 2, Got); g.ContactTest(1, 2, Got);");
  ASSERT_EQ(Eval<int>("calls.len()"), 1);
  EXPECT_TRUE(Eval<bool>("calls[0][0] == a && calls[0][1] == b"));
  const int points = Eval<int>("calls[0][2].len()");
  EXPECT_GE(points, 1);
  EXPECT_TRUE(Eval<bool>("calls[0][2][0] instanceof ::corvel.IndexVector3"));
  EXPECT_EQ(Eval<int>("calls[0][2][0].index"), 0);
  EXPECT_EQ(Group()->GetCachedContactCount(), 0u);
  // The points are the script's own copies: they outlive the actors.
  Run("g.ClearAll(); g.Refresh(); a = null; b = null; c = null;");
  Run("calls[0][0] = null; calls[0][1] = null;");
  const float y = Eval<float>("calls[0][2][0].y");
  EXPECT_GE(y, 67.0f);
  EXPECT_LE(y, 101.0f);
}

TEST_F(ActorScript, CachedContactsUnreadAreReusedForTheNextPartners) {
  // a's contact box meets b or c wherever it is warped to; results nobody
  // read serve the next cache, which must report only its own partners.
  ASSERT_EQ(Make("a", 100, 100, 0, "callbackGroup = 1; callbackMask = 2; updateGroup = 1;"), "");
  ASSERT_EQ(Make("b", 104, 100, 1, "callbackGroup = 2; updateGroup = 2;"), "");
  ASSERT_EQ(Make("c", 404, 100, 1, "callbackGroup = 2; updateGroup = 1;"), "");
  Run("calls <- []; function Got(owner, other, points) { ::calls.append([owner, other, points.len()]); }");
  struct Step {
    float x;            // where a stands
    const char* other;  // its partner
    bool read;          // ContactTest after the cache
  };
  const Step steps[] = {{100, "b", false}, {400, "c", true},  {100, "b", false},
                        {100, "b", true},  {400, "c", false}, {100, "b", true}};
  int points = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.x);
    Run("a.Warp(" + std::to_string(step.x) + ", 100);");
    Frames(1);
    Run("calls.clear(); g.CacheContactTest();");
    EXPECT_EQ(Actor(step.other)->GetContactFlag(), 1);
    EXPECT_EQ(Actor(*step.other == 'b' ? "c" : "b")->GetContactFlag(), 0);
    if (!step.read) continue;
    Run("g.ContactTest(1, 2, Got);");
    ASSERT_EQ(Eval<int>("calls.len()"), 1);
    EXPECT_TRUE(Eval<bool>(std::string("calls[0][0] == a && calls[0][1] == ") + step.other));
    if (points == 0) points = Eval<int>("calls[0][2]");
    EXPECT_EQ(Eval<int>("calls[0][2]"), points);  // nothing left over
  }
  // A partner gone since the cache is skipped, and a later cache finds it
  // no more.
  Run("g.CacheContactTest(); g.Clear(2);");
  Frames(1);
  std::weak_ptr<Actor2D> b = Actor("b");
  Run("b = null; calls.clear();");
  ASSERT_TRUE(b.expired());
  Run("g.ContactTest(1, 2, Got);");
  EXPECT_EQ(Eval<int>("calls.len()"), 0);
  Run("g.CacheContactTest(); g.ContactTest(1, 2, Got);");
  EXPECT_EQ(Eval<int>("calls.len()"), 0);
  EXPECT_EQ(Actor("a")->GetContactFlag(), 0);
}

TEST_F(ActorScript, SequentialUpdateTestsContactsOfActorsThatMoved) {
  Run("g.SetUpdateType(0); got <- [];");
  // b first: its boxes enter the world with its new callbackGroup at its
  // first move, before a's test in the same walk.
  ASSERT_EQ(Make("b", 104, 100, 1, "callbackGroup = 2;"), "");
  ASSERT_EQ(Make("a", 100, 100, 0, "callbackMask = 2;"), "");
  // No script operation sets the group's actor contact function: natively.
  const SQInteger top = sq_gettop(v_);
  ASSERT_EQ(Run("fn <- function(owner, other, points) { ::got.append([owner, other, points.len()]); };"), "");
  Sqrat::RootTable(v_).GetSlot("fn").Push();
  sq_pushroottable(v_);
  Group()->actorContactFunction_.Set(system_.get(), v_, top + 1, top + 2);
  sq_settop(v_, top);
  Frames(1);
  ASSERT_EQ(Eval<int>("got.len()"), 1);  // b has no contact box
  EXPECT_TRUE(Eval<bool>("got[0][0] == a && got[0][1] == b && got[0][2] >= 1"));
  // An actor that did not move is not tested.
  Run("a.SetUpdateFunction(function() { return false; });");
  Frames(1);
  EXPECT_EQ(Eval<int>("got.len()"), 1);
  // Moving again, frame after frame: the same partner with as many points
  // each time (nothing left over from the frame before).
  Run("a.SetUpdateFunction(function() { return true; });");
  Frames(2);
  ASSERT_EQ(Eval<int>("got.len()"), 3);
  EXPECT_TRUE(Eval<bool>("got[1][1] == b && got[2][1] == b && got[1][2] == got[0][2] && got[2][2] == got[0][2]"));
}

TEST_F(ActorScript, CallbacksMayRefreshUpdateAndClearTheirGroup) {
  ASSERT_EQ(Make("a", 0, 0, 0,
                 "SetUpdateFunction(function() { ::order.append(\"a\"); ::g.Refresh(); ::g.Update();"
                 "  ::g.Clear(-1); return true; });"),
            "");
  ASSERT_EQ(Make("b", 0, 0, 0, "SetUpdateFunction(::Tag(\"b\"));"), "");
  Frames(1);
  // The walk finished with both; the clear ran after it, and the update it
  // asked for found nobody left.
  EXPECT_EQ(Order(), "ab");
  EXPECT_TRUE(Eval<bool>("!a.isActive && !b.isActive"));
  EXPECT_EQ(Group()->GetActorCount(), 0u);
}

std::string g_errors;

void CaptureErrors(HSQUIRRELVM, const SQChar* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  g_errors += buf;
}

// The group calls update and move callbacks with `this` alone: one that takes more is refused, and
// the refusal reaches the error handler as an error inside it would.
TEST_F(ActorScript, CallbacksRefusedForTheirArgumentsReachTheErrorHandler) {
  g_errors.clear();
  sq_setprintfunc(v_, nullptr, CaptureErrors);
  ASSERT_EQ(Make("a", 0, 0, 0, "SetUpdateFunction(function(dt) { ::order.append(\"a\"); return true; });"), "");
  ASSERT_EQ(Make("b", 0, 0, 0, "SetUpdateFunction(::Tag(\"b\"));"), "");
  Run("g.SetMoveCallbackFunction(function(step) { ::order.append(\"m\"); });");
  Group()->Update();  // as the game loop calls it: no script below
  EXPECT_EQ(Order(), "b");
  const std::string refused = "\nAN ERROR HAS OCCURED [wrong number of parameters]\n\nCALLSTACK\n\nLOCALS\n";
  EXPECT_EQ(g_errors, refused + refused);
  // A script's g.Update(): the group keeps the errors, and each is reported as it returns.
  g_errors.clear();
  Frames(1);
  EXPECT_EQ(Order(), "b");
  const std::string seen = "\nAN ERROR HAS OCCURED [wrong number of parameters]\n\nCALLSTACK\n*FUNCTION [Update()] ";
  const size_t first = g_errors.find(seen), second = g_errors.find(seen, first + 1);
  EXPECT_EQ(first, 0u) << g_errors;
  EXPECT_NE(second, std::string::npos) << g_errors;
  EXPECT_EQ(g_errors.find(seen, second + 1), std::string::npos) << g_errors;
}

TEST_F(ActorScript, OnScreenTestWakesAnInactiveActor) {
  Run("g.SetUpdateType(0);");
  ASSERT_EQ(Make("a", -80, 100, 0,
                 "isActive = false; vx = 5; ::woke <- 0;"
                 "SetOnScreenCallbackFunction(function() { ::woke++; }, 64);"
                 "SetUpdateFunction(::Tag(\"a\"));"),
            "");
  ASSERT_EQ(Make("n", -80, 300, 0, "isActive = false; SetOnScreenCallbackFunction(print, 64);"), "");
  // Right edge -72: more than 64 from the camera's left edge.
  Frames(2);
  EXPECT_EQ(Eval<int>("woke"), 0);
  EXPECT_EQ(Order(), "");
  Run("a.Warp(-70, 100);");  // right edge -62
  Frames(1);
  EXPECT_EQ(Eval<int>("woke"), 1);
  EXPECT_EQ(Order(), "a");  // one update and move in the waking step
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), -65.0f);
  EXPECT_TRUE(Eval<bool>("a.isActive && !n.isActive"));
  Frames(1);
  EXPECT_EQ(Eval<int>("woke"), 1);
  EXPECT_EQ(Order(), "a");
}

TEST_F(ActorScript, BindFunctionsAddPropertiesToLiveActors) {
  ASSERT_EQ(Make("a", 50, 0, 0), "");
  ASSERT_EQ(Run("::corvel.Actor2D.BindFrameValue(\"hp\", 5); a.BindTakeValue(\"kind\", 0);"
                "a.BindFrameFlag(\"mode\", 1); a.BindFrameValue(\"bad\", 24); a.BindTakeValue(\"bad2\", 2);"
                "a.BindFrameValue(\"x\", 5);"),
            "");
  EXPECT_EQ(Eval<int>("a.hp"), 55);
  EXPECT_EQ(Eval<int>("a.kind"), 7);
  EXPECT_EQ(Eval<int>("a.mode"), 4);
  EXPECT_FLOAT_EQ(Eval<float>("a.x"), 50.0f);  // the class's own names stay
  EXPECT_NE(Run("local v = a.bad;"), "");
  EXPECT_NE(Run("local v = a.bad2;"), "");
  EXPECT_EQ(Run("a.hp = 3;"), "member 'hp' is read-only");
  // Every actor of the VM, made before or after.
  ASSERT_EQ(Make("b", 0, 0, 0), "");
  Frames(3);
  EXPECT_EQ(Eval<int>("b.hp"), 56);
  EXPECT_EQ(Eval<int>("::corvel.Actor2D().hp"), 0);  // no frame: 0
}

TEST_F(ActorScript, EndTakeAndEndMotionCallbacks) {
  ASSERT_EQ(Make("a", 0, 0, 5,
                 "::takes <- 0; ::motions <- 0;"
                 "SetEndTakeCallbackFunction(function() { ::takes++; });"
                 "SetEndMotionCallbackFunctionEx(function() { ::motions += this.step; }, {step = 10});"),
            "");
  Frames(2);
  EXPECT_EQ(Eval<int>("takes"), 1);
  EXPECT_EQ(Eval<int>("a.keyTake"), 1);
  Frames(2);
  EXPECT_EQ(Eval<int>("takes"), 3);
  EXPECT_EQ(Eval<int>("motions"), 20);  // again on every update while ended
  Run("a.SetEndTakeCallbackFunction(null); a.SetMotion(5, 0);");
  Frames(3);
  EXPECT_EQ(Eval<int>("takes"), 3);
  EXPECT_EQ(Eval<int>("a.keyTake"), 1);  // the chain still advances
}

TEST_F(ActorScript, PointsFollowPivotScaleAndMirror) {
  ASSERT_EQ(Make("a", 100, 200, 0, "direction = -1;"), "");
  EXPECT_FLOAT_EQ(Eval<float>("a.point0_x"), 90.0f);
  EXPECT_FLOAT_EQ(Eval<float>("a.point0_y"), 180.0f);
  Run("a.direction = 1; a.sx = 2; a.ox = 4; a.rz = 1.5707964;");
  // u = (10 - 4) x 2 = 12, v = -20: turned a quarter, (x + ox + 20, y + 12).
  EXPECT_NEAR(Eval<float>("a.point0_x"), 124.0f, 1e-3);
  EXPECT_NEAR(Eval<float>("a.point0_y"), 212.0f, 1e-3);
  EXPECT_NEAR(Eval<float>("a.point1_x"), 104.0f, 1e-3);
  EXPECT_NEAR(Eval<float>("a.point1_y"), 192.0f, 1e-3);
}

TEST_F(ActorScript, ScriptMadeActorHasANullController) {
  ASSERT_EQ(Run("s <- ::corvel.Actor2D(); s.Update(); s.SetPriority(3); s.Release(); s.Warp(1, 2);"
                "s.SetCollisionRotation(0, 0, 1); s.SetCollisionScaling(2, 2, 1);"),
            "");
  EXPECT_TRUE(Eval<bool>("s.CreateActor2D(0, 0, 1, null, null) == null"));
  EXPECT_TRUE(Eval<bool>("s.CreateActorBM(0, 0, 1, null, null) == null"));
  EXPECT_TRUE(Eval<bool>("s.SetMotion(0, 0)"));
  EXPECT_EQ(Eval<int>("s.frame"), 0);
  EXPECT_FLOAT_EQ(Eval<float>("s.point2_y"), 2.0f);
  EXPECT_EQ(Eval<int>("s.priority"), 3);
  EXPECT_TRUE(Eval<bool>("!s.isActive"));
}

TEST_F(ActorScript, ManagerFactories) {
  // Before Init: made and initialised, in no group.
  ASSERT_EQ(Run("m2 <- ::corvel.Actor2DManager(); m2.Init(42); m2.Init(null);"
                "lone <- m2.CreateActor2D(5, 6, -1, null, null);"),
            "");
  EXPECT_TRUE(Eval<bool>("lone instanceof ::corvel.Actor2D"));
  EXPECT_FLOAT_EQ(Eval<float>("lone.direction"), -1.0f);
  EXPECT_EQ(Actor("lone")->GetGroup(), nullptr);
  EXPECT_TRUE(Eval<bool>("m2.LoadMotionData(\"x\") && m.LoadMotionData(null)"));
  EXPECT_FALSE(Eval<bool>("m2.LoadAnimationData(\"none.dat\", \"pal\")"));
  EXPECT_FALSE(Eval<bool>("m2.CreateAnimationData(42)"));
  EXPECT_FALSE(Eval<bool>("m2.LoadMesh(1, \"none.qvms\")"));
  EXPECT_FALSE(Eval<bool>("m2.LoadBMBinary(1, \"none.bm\")"));

  // The kinds, the argument of the initialiser, and the forwarders.
  ASSERT_EQ(Run("got <- null; t <- m.CreateActor2DTrail(1, 2, 1, function(x) { ::got = x; SetMotion(0, 0); }, 9);"
                "d3 <- m.CreateActor3D(0, 0, 1, null, null); bm <- m.CreateActorBM(0, 0, 1, null, null);"
                "kid <- t.CreateActor2D(7, 8, 1, null, null);"),
            "");
  EXPECT_EQ(Eval<int>("got"), 9);
  EXPECT_NE(std::dynamic_pointer_cast<AnimationControllerTrail>(Actor("t")->GetController()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AnimationController3D>(Actor("d3")->GetController()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AnimationControllerBM>(Actor("bm")->GetController()), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AnimationController2DEx>(Actor("kid")->GetController()), nullptr);
  EXPECT_EQ(Actor("kid")->GetGroup(), Group());
  EXPECT_FALSE(Eval<bool>("d3.SetMotion(1, 0)"));

  ASSERT_EQ(Run("ctl <- m.CreateAnimationController2D();"), "");
  EXPECT_TRUE(Eval<bool>("ctl.SetMotion(0, 0)"));
  Run("ctl.Update(); ctl.Update();");
  EXPECT_EQ(Eval<int>("ctl.frame"), 2);

  // The manager gone: forwarders answer null, the actors live on.
  Run("m = null; m2 = null;");
  EXPECT_TRUE(Eval<bool>("t.CreateActor2D(0, 0, 1, null, null) == null"));
  Frames(2);
  EXPECT_TRUE(Eval<bool>("ctl.SetMotion(0, 0)"));  // the controller keeps its set
}

TEST_F(ActorScript, DroppingManagerAndGroupFirstLeavesNothingBehind) {
  std::vector<std::weak_ptr<Actor2D>> actors;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "a" + std::to_string(i);
    ASSERT_EQ(Make(name, float(100 * i), 0, 0,
                   "vx = 1; collisionMask = 1; callbackGroup = 1;"
                   "SetUpdateFunction(function() { return true; });"
                   "SetContactTestCallbackFunction(function() {});"),
              "");
    actors.push_back(Actor(name.c_str()));
  }
  std::weak_ptr<Actor2DGroup> group = Group();
  std::weak_ptr<World2D> world = Native<World2D>("w");
  Frames(2);
  Run("g.CacheContactTest(); held <- a0; m = null; g = null;");
  EXPECT_TRUE(group.expired());
  // The group's count on each instance is gone with it: only held remains.
  Run("a0 = null; a1 = null; a2 = null; a3 = null;");
  EXPECT_TRUE(actors[1].expired() && actors[2].expired() && actors[3].expired());
  ASSERT_FALSE(actors[0].expired());
  // Without a group Release and SetPriority only mark the actor.
  ASSERT_EQ(Run("held.SetPriority(3); held.Release(); held.Update(); held.Warp(5, 5);"), "");
  EXPECT_EQ(Native<World2D>("w")->GetObjectCount(), 0u);
  Run("held = null; w.Release(); w = null;");
  EXPECT_TRUE(actors[0].expired());
  EXPECT_TRUE(world.expired());
  EXPECT_EQ(sq_collectgarbage(v_), 0);  // nothing was left in a cycle
}

}  // namespace
}  // namespace Corvel::test
