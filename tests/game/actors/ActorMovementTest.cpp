// Moves through Bullet, natively: actors made without a manager over
// in-memory takes, against boxes placed straight into a World2D. Sweeps are
// compared to 0.01. Several tests pin behaviour that looks odd but is how
// moves have always worked (the slide length, the unmirrored sweep).
#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/collision/World2D.h"
#include "scripthost/system/PoolAllocator.h"
#include "tests/game/animation/ControllerFixture.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>

namespace Corvel::test {
namespace {

// A box of the world that belongs to no actor (as a map would add it):
// centre, half extents, angle in radians, record kind and index.
struct StaticBox {
  StaticBox(World2D& world, float cx, float cy, float hx, float hy, std::int32_t group, float angle = 0,
            std::int32_t kind = 0, std::int32_t index = 0)
      : record(index, nullptr, &parent) {
    record.kind = kind;
    Actor2DCollisionBox box;
    box.basis = btMatrix3x3(btQuaternion(btVector3(0, 0, 1), angle));
    box.center = btVector3(cx, cy, 0);
    box.halfExtents = btVector3(hx, hy, 1);
    record.SetBox(box, btVector3(1, 1, 1));
    record.UpdateWorldTransform();
    EXPECT_TRUE(record.AddTo(world, group, -1));
  }
  btTransform parent = btTransform::getIdentity();
  ActorCollisionData record;
};

class ActorMoves : public ::testing::Test {
 protected:
  ActorMoves() {
    set_ = Sqrat::MakePooledShared<AnimationSet2D>();
    // 0: body 16 x 32 over the origin; 1: body x 0..16 (right of the origin).
    set_->SetMotion(0, &AddTake(*set_, {{1, {Box(-8, -32, 7, -1)}, {}, {Box(-8, -32, 7, -1)}}}, true));
    set_->SetMotion(1, &AddTake(*set_, {{1, {Box(0, -32, 15, -1)}, {}, {}}}, true));
    group_->SetWorld(world_);
  }

  std::shared_ptr<Actor2D> MakeActor(float x, float y, std::int32_t motion = 0) {
    auto actor = Sqrat::MakePooledShared<Actor2D>(std::shared_ptr<ISystem>());
    actor->SetController(Sqrat::MakePooledShared<AnimationController2D>(nullptr, actor.get(), set_));
    group_->AddActor(actor);
    actor->Initialize(x, y, 1, Sqrat::Object(), Sqrat::Object());
    EXPECT_TRUE(actor->SetMotion(motion, 0));
    return actor;
  }

  std::shared_ptr<AnimationSet2D> set_;
  std::shared_ptr<World2D> world_ = Sqrat::MakePooledShared<World2D>();
  std::shared_ptr<Actor2DGroup> group_ = Sqrat::MakePooledShared<Actor2DGroup>();
};

TEST_F(ActorMoves, SweepStopsAtTheContactWithTheSignExtendedGroup) {
  auto a = MakeActor(0, 100);
  StaticBox wall(*world_, 23, 80, 10, 40, 0x8000);  // left face at 13, 5 from a's right edge
  a->collisionMask = 0x18000;                       // only the low 16 bits meet
  float dx = 10, dy = 0;
  a->SweepTest(dx, dy);
  EXPECT_NEAR(dx, 5.0f, 0.01f);
  EXPECT_EQ(dy, 0.0f);
  EXPECT_EQ(a->hitRight, -32768);
  EXPECT_EQ(a->hitLeft | a->hitTop | a->hitBottom, 0);
  // The same move through Move: the actor and its bounds stop at the wall.
  a->hitRight = 0;
  a->Move(nullptr, 10, 0);
  EXPECT_NEAR(a->right, 13.0f, 0.01f);
  // A mask of bits above 15 only: the zero test passes, the sweep meets nothing.
  a->Warp(0, 100);
  a->collisionMask = 0x10000;
  a->Move(nullptr, 30, 0);
  EXPECT_FLOAT_EQ(a->x, 30.0f);
}

TEST_F(ActorMoves, HitNormalsPointOutOfTheHitSurface) {
  auto a = MakeActor(0, 100);
  StaticBox floor(*world_, 0, 120, 200, 10, 1);  // top face at 110
  a->collisionMask = 1;
  a->stepHeight = 8;
  for (int i = 0; i < 5; ++i) a->Move(nullptr, 0, 3);
  EXPECT_NEAR(a->y, 110.0f, 0.01f);
  EXPECT_EQ(a->hitBottom, 1);
  // Out of the floor's top face, against the fall.
  EXPECT_NEAR(a->GetGroundNormal().x(), 0.0f, 1e-4);
  EXPECT_NEAR(a->GetGroundNormal().y(), -1.0f, 1e-4);
  // Walking off the end: nothing within dy + stepHeight, a free fall of dy.
  a->Warp(215, 110);
  a->Move(nullptr, 2, 1);
  EXPECT_NEAR(a->y, 111.0f, 0.01f);
}

TEST_F(ActorMoves, SlideAlongASlopeIsAsLongAsThePartTravelled) {
  auto a = MakeActor(0, 100);
  a->collisionMask = 1;
  a->stepHeight = 1;
  // A square turned 45 degrees: its upper-left face is the line x + y = 110,
  // which a's raised bottom-right corner (8, 99) meets after 3 of a 10 move.
  const float h = 20, diagonal = h * std::sqrt(2.0f);
  StaticBox slope(*world_, 110 - 100 + diagonal, 100, h, h, 1, float(M_PI / 4));
  float dx = 10, dy = 0;
  a->SweepTestCollisionOnGround(dx, dy);
  // f = 0.3: back off 0.01, then slide P x f = (5, -5) x 0.3 along the face.
  EXPECT_NEAR(dx, 15 * 0.3f - 0.01f, 0.01f);
  EXPECT_NEAR(dy, -1.5f, 0.01f);
  EXPECT_EQ(a->hitRight, 1);
}

TEST_F(ActorMoves, BoundsAreMirroredTheSweepIsNot) {
  auto a = MakeActor(0, 100, 1);  // body x 0..16
  a->direction = -1;
  a->UpdateCollision();
  EXPECT_FLOAT_EQ(a->left, -16.0f);
  EXPECT_FLOAT_EQ(a->right, 0.0f);
  StaticBox wall(*world_, 30, 80, 10, 40, 1);  // left face at 20
  a->collisionMask = 1;
  float dx = 10, dy = 0;
  a->SweepTest(dx, dy);
  EXPECT_NEAR(dx, 4.0f, 0.01f);  // the swept body still spans 0..16
}

TEST_F(ActorMoves, TargetBoxesFollowReleasedAndRebuiltWorlds) {
  auto a = MakeActor(0, 100);
  EXPECT_EQ(a->GetInWorldCount(), 1);
  EXPECT_EQ(world_->GetObjectCount(), 1u);
  world_->Release();
  a->Warp(5, 100);  // nothing to remove from or add to
  world_->Init();
  a->Warp(6, 100);
  EXPECT_EQ(world_->GetObjectCount(), 1u);
  // Inactive: no boxes after the next UpdateCollision; Release removes them at once.
  a->isActive = false;
  EXPECT_EQ(world_->GetObjectCount(), 1u);
  a->UpdateCollision();
  EXPECT_EQ(world_->GetObjectCount(), 0u);
  a->isActive = true;
  a->UpdateCollision();
  a->Release();
  EXPECT_EQ(world_->GetObjectCount(), 0u);
  EXPECT_EQ(a->GetInWorldCount(), 0);
  // The actor dies before its controller (a tile map may keep that).
  std::shared_ptr<AnimationControllerBase> controller = a->GetController();
  a.reset();
  group_->Refresh();
  EXPECT_EQ(controller->GetOwner(), nullptr);
  EXPECT_EQ(controller->GetTargetList()[0]->owner, nullptr);
  controller->Update();
  controller->SetMotion(0, 0);
  EXPECT_EQ(world_->GetObjectCount(), 0u);
}

// UpdateCollision leaves an actor alone while its place, boxes, world and
// filters are as the last call left them. Each change below must still reach
// the boxes, the world and the bounds: the state after one UpdateCollision
// equals the state after moving the actor away and back, and differs from
// the state the change alone left.
TEST_F(ActorMoves, AnUnchangedActorIsLeftAloneAndEveryChangeStillReachesItsBoxes) {
  struct State {
    float bounds[4];
    std::int32_t inWorld;
    std::size_t objects;
    btVector3 origin, scaling;
    std::int32_t filterGroup;
    bool proxyCovers;  // the broadphase bounds hold the box where it is now
    bool operator==(const State&) const = default;
  };
  auto state = [this](const Actor2D& a) {
    State s{{a.left, a.top, a.right, a.bottom}, a.GetInWorldCount(), world_->GetObjectCount(), {}, {}, 0, false};
    const auto& targets = a.GetController()->GetTargetList();
    if (!targets.empty()) {
      const btCollisionObject& object = targets[0]->object;
      s.origin = object.getWorldTransform().getOrigin();
      s.scaling = targets[0]->shape->getLocalScaling();
      if (const btBroadphaseProxy* proxy = world_->Contains(&object) ? object.getBroadphaseHandle() : nullptr) {
        btVector3 lo, hi;
        targets[0]->shape->getAabb(object.getWorldTransform(), lo, hi);
        s.filterGroup = proxy->m_collisionFilterGroup;
        s.proxyCovers = proxy->m_aabbMin.x() <= lo.x() && proxy->m_aabbMin.y() <= lo.y() &&
                        proxy->m_aabbMax.x() >= hi.x() && proxy->m_aabbMax.y() >= hi.y();
      }
    }
    return s;
  };
  struct Case {
    const char* name;
    std::int32_t motion;
    void (*change)(Actor2D&, World2D&);
  };
  const Case cases[] = {
      {"bounds written by a script", 0, [](Actor2D& a, World2D&) { a.left = a.top = a.right = a.bottom = 999; }},
      {"world rebuilt", 0,
       [](Actor2D&, World2D& w) {
         w.Release();
         w.Init();
       }},
      {"callback group", 0, [](Actor2D& a, World2D&) { a.callbackGroup = 3; }},
      {"collision scaling", 0, [](Actor2D& a, World2D&) { a.SetCollisionScaling(2, 3, 1); }},
      {"inactive", 0, [](Actor2D& a, World2D&) { a.isActive = false; }},
      {"direction", 1, [](Actor2D& a, World2D&) { a.direction = -1; }},
      {"boxes of another frame", 0,
       [](Actor2D& a, World2D&) {
         a.GetController()->SetFrameChangeHook(nullptr);  // only the next UpdateCollision may see it
         a.GetController()->SetMotion(1, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_->Init();
    auto a = MakeActor(0, 100, c.motion);
    a->UpdateCollision();
    c.change(*a, *world_);
    const State changed = state(*a);
    a->UpdateCollision();
    const State after = state(*a);
    a->Warp(1, 100);
    a->Warp(0, 100);
    EXPECT_EQ(after, state(*a));
    EXPECT_FALSE(after == changed);  // the change needed that UpdateCollision
    a->Release();
  }
}

TEST_F(ActorMoves, NoWorldOrCameraSkipsSweepsAndClamps) {
  auto lone = Sqrat::MakePooledShared<Actor2D>(std::shared_ptr<ISystem>());
  lone->SetController(Sqrat::MakePooledShared<AnimationController2D>(nullptr, lone.get(), set_));
  lone->Initialize(0, 100, 1, Sqrat::Object(), Sqrat::Object());
  lone->SetMotion(0, 0);
  lone->collisionMask = -1;
  lone->stepHeight = 4;
  lone->Move(nullptr, 7, 2);
  EXPECT_FLOAT_EQ(lone->x, 7.0f);
  EXPECT_FLOAT_EQ(lone->y, 102.0f);
  lone->ContactTest();
  EXPECT_EQ(lone->hitLeft | lone->hitRight | lone->hitTop | lone->hitBottom, 0);
}

TEST_F(ActorMoves, GroupWorldIsCopiedWhenActorsJoin) {
  auto a = MakeActor(0, 100);
  auto other = Sqrat::MakePooledShared<World2D>();
  group_->SetWorld(other);
  auto b = MakeActor(50, 100);
  EXPECT_EQ(a->GetWorld(), world_);
  EXPECT_EQ(b->GetWorld(), other);
  EXPECT_EQ(other->GetObjectCount(), 1u);
}

}  // namespace
}  // namespace Corvel::test
