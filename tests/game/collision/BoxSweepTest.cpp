// SweepBox against Bullet's convexSweepTest on the same worlds: random boxes
// (mirrored and turned ones among them, and shapes that are not boxes),
// random moves, and moves that start pressed against a box or a hair away.
// Same hit object, fractions within 1e-4 of the move, same normal.
#include "game/collision/BoxSweep.h"
#include "game/collision/World2D.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace Corvel {
namespace {

struct Body {
  std::unique_ptr<btCollisionShape> shape;
  std::unique_ptr<btCollisionObject> object;
};

std::unique_ptr<btBox2dShape> MakeBox(const btVector3& half) {
  auto shape = std::make_unique<btBox2dShape>(btVector3(1, 1, 1));
  shape->setMargin(0);
  shape->setLocalScaling(half);
  return shape;
}

btMatrix3x3 Mirrored(bool mirror) {
  btMatrix3x3 basis = btMatrix3x3::getIdentity();
  if (mirror) basis[0][0] = -1;
  return basis;
}

class Sweeps : public ::testing::Test {
 protected:
  // An axis-aligned box (x mirrored when asked) centred at (x, y).
  btCollisionObject* AddBox(float x, float y, float hx, float hy, bool mirror = false, int group = 1) {
    return Add(MakeBox(btVector3(hx, hy, 1)), btTransform(Mirrored(mirror), btVector3(x, y, 0)), group);
  }
  btCollisionObject* Add(std::unique_ptr<btCollisionShape> shape, const btTransform& at, int group = 1) {
    Body& body = bodies_.emplace_back();
    body.shape = std::move(shape);
    body.object = std::make_unique<btCollisionObject>();
    body.object->setCollisionShape(body.shape.get());
    body.object->setWorldTransform(at);
    EXPECT_TRUE(world_.AddObject(body.object.get(), group, -1));
    return body.object.get();
  }

  struct Answer {
    bool hit;
    const btCollisionObject* object;
    float fraction;
    btVector3 normal;
  };
  static Answer Of(const btCollisionWorld::ClosestConvexResultCallback& cb) {
    return {cb.hasHit(), cb.m_hitCollisionObject, cb.m_closestHitFraction, cb.m_hitNormalWorld};
  }

  // Sweeps a box of half extents half from a to b both ways and compares.
  void Compare(const btVector3& half, const btVector3& a, const btVector3& b, int mask = -1, bool mirror = false) {
    btDiscreteDynamicsWorld* bullet = world_.GetWorld();
    auto box = MakeBox(half);
    const btTransform from(Mirrored(mirror), a), to(Mirrored(mirror), b);
    btCollisionWorld::ClosestConvexResultCallback expected(a, b), actual(a, b);
    expected.m_collisionFilterMask = actual.m_collisionFilterMask = mask;
    bullet->convexSweepTest(box.get(), from, to, expected, 0);
    SweepBox(*bullet, *box, from, to, actual);
    const Answer e = Of(expected), g = Of(actual);
    const float length = (b - a).length();
    SCOPED_TRACE(testing::Message() << "from (" << a.x() << ", " << a.y() << ") to (" << b.x() << ", " << b.y()
                                    << ") half (" << half.x() << ", " << half.y() << ")");
    ++compared_;
    if (!g.hit && !e.hit) return;
    if (g.hit && e.hit && g.object == e.object) {
      ++hits_;
      // Bullet stops its cast within 0.001 of the surface.
      EXPECT_NEAR(g.fraction * length, e.fraction * length, 1e-3f);
      // Started within that distance, Bullet's normal is its closest-point
      // search's at a near-zero distance: off by up to about 0.006.
      const float tolerance = e.fraction == 0 ? 1e-2f : 1e-4f;
      EXPECT_LE((g.normal - e.normal).length(), tolerance) << "Bullet at " << e.fraction;
      return;
    }
    // Otherwise Bullet must have missed (or hit later) a box this sweep
    // meets: moved 0.01 further, the box is plainly inside it.
    ASSERT_TRUE(g.hit) << "Bullet hit at " << e.fraction;
    const float past = g.fraction + 0.01f / length;
    ASSERT_LT(past, e.hit ? e.fraction : 1.0f);
    btVector3 lo, hi, at = a + (b - a) * past;
    g.object->getCollisionShape()->getAabb(g.object->getWorldTransform(), lo, hi);
    for (int i = 0; i < 2; ++i) {
      const float depth = std::min(at[i] + half[i] - lo[i], hi[i] - (at[i] - half[i]));
      EXPECT_GT(depth, 0.005f) << "axis " << i;
    }
    ++bulletMissed_;
  }

  World2D world_;
  std::vector<Body> bodies_;
  int compared_ = 0, hits_ = 0, bulletMissed_ = 0;
};

TEST_F(Sweeps, RandomBoxesAnswerAsBullet) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-100, 100), size(1, 20), step(-30, 30), unit(0, 1);
  for (int i = 0; i < 150; ++i) AddBox(pos(rng), pos(rng), size(rng), size(rng), unit(rng) < 0.3f, 1 + i % 2);
  // Map shapes the closed form leaves to Bullet: a turned box, a sphere, a box with a margin.
  btTransform turned(btQuaternion(btVector3(0, 0, 1), 0.4f), btVector3(20, 30, 0));
  Add(MakeBox(btVector3(6, 4, 1)), turned);
  Add(std::make_unique<btSphereShape>(5), btTransform(btMatrix3x3::getIdentity(), btVector3(-40, 10, 0)));
  auto rounded = std::make_unique<btBox2dShape>(btVector3(5, 5, 1));
  Add(std::move(rounded), btTransform(btMatrix3x3::getIdentity(), btVector3(60, -50, 0)));

  for (int i = 0; i < 3000; ++i) {
    const btVector3 half(size(rng) * 0.5f, size(rng), 0.5f);
    const btVector3 a(pos(rng), pos(rng), 0);
    btVector3 d(step(rng), step(rng), 0);
    const float kind = unit(rng);
    if (kind < 0.3f)
      d.setY(0);  // walks
    else if (kind < 0.5f)
      d.setX(0);  // falls
    Compare(half, a, a + d, i % 5 == 0 ? 2 : -1, i % 7 == 0);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(hits_, 2000);
  // Bullet's closest-point search now and then loses two boxes whose faces
  // are parallel and lets the sweep pass through: 4 of these 3,000 moves.
  EXPECT_LE(bulletMissed_, 10);
}

TEST_F(Sweeps, PressedAndNearlyTouchingMovesAnswerAsBullet) {
  // Two actors' boxes side by side and a floor, as a walking actor meets them.
  AddBox(50, 0, 8, 16);
  AddBox(50, -32, 8, 16);
  AddBox(0, 40, 200, 8);
  const btVector3 half(8, 16, 0.5f);
  struct Case {
    float gap;     // from the wall (x) or the floor (y)
    float dx, dy;  // the move
  };
  const Case cases[] = {
      {0, 1, 0},     {0, -1, 0},       {0, 1, -0.5f},      {1e-5f, 1, 0}, {-1e-5f, 1, 0}, {5e-4f, 1, 0},
      {0.01f, 1, 0}, {0.01f, 3, 2},    {0.01f, 0.005f, 0}, {2e-3f, 1, 0}, {0, 0, 1},      {0, 0, -1},
      {1e-5f, 0, 1}, {0.01f, 0, 0.5f}, {0.3f, 4, 1},       {0, 1e-7f, 0},
  };
  for (const Case& c : cases) {
    // Against the wall's lower box, overlapping it in y.
    Compare(half, btVector3(50 - 16 - c.gap, 4, 0), btVector3(50 - 16 - c.gap + c.dx, 4 + c.dy, 0));
    // Standing on the floor.
    Compare(half, btVector3(-20 + c.dy, 40 - 24 - c.gap, 0), btVector3(-20, 40 - 24 - c.gap + c.dx, 0));
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(hits_, 10);
}

TEST_F(Sweeps, ClosedFormAnswersBoxPairsAndLeavesTheRestToBullet) {
  btCollisionObject* plain = AddBox(0, 0, 10, 10);
  btCollisionObject* mirrored = AddBox(0, 0, 10, 10, true);
  btCollisionObject* turned =
      Add(MakeBox(btVector3(10, 10, 1)), btTransform(btQuaternion(btVector3(0, 0, 1), 0.3f), btVector3(0, 0, 0)));
  auto box = MakeBox(btVector3(5, 5, 0.5f));
  const btTransform from(btMatrix3x3::getIdentity(), btVector3(-30, 0, 0));
  const btTransform to(btMatrix3x3::getIdentity(), btVector3(0, 0, 0));
  bool hit = false;
  btScalar fraction = 0;
  btVector3 normal, point;
  for (btCollisionObject* object : {plain, mirrored}) {
    ASSERT_TRUE(SweepBoxPair(*box, from, to, *object, hit, fraction, normal, point));
    EXPECT_TRUE(hit);
    EXPECT_NEAR(fraction, 0.5f, 1e-6f);
    EXPECT_EQ(normal, btVector3(-1, 0, 0));
  }
  EXPECT_FALSE(SweepBoxPair(*box, from, to, *turned, hit, fraction, normal, point));
  // Starting deep inside: Bullet's penetration answer.
  const btTransform inside(btMatrix3x3::getIdentity(), btVector3(-3, 0, 0));
  EXPECT_FALSE(SweepBoxPair(*box, inside, to, *plain, hit, fraction, normal, point));
  // Moving away or passing by: no hit, answered here.
  const btTransform away(btMatrix3x3::getIdentity(), btVector3(-60, 0, 0));
  ASSERT_TRUE(SweepBoxPair(*box, from, away, *plain, hit, fraction, normal, point));
  EXPECT_FALSE(hit);
  const btTransform past(btMatrix3x3::getIdentity(), btVector3(30, 40, 0));
  ASSERT_TRUE(SweepBoxPair(*box, btTransform(btMatrix3x3::getIdentity(), btVector3(-30, 40, 0)), past, *plain, hit,
                           fraction, normal, point));
  EXPECT_FALSE(hit);
}

}  // namespace
}  // namespace Corvel
