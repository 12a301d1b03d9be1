#pragma once
// Corvel::SweepBox: the sweep of a box through a collision world, as
// btCollisionWorld::convexSweepTest (no allowed penetration) answers it, for
// the actors' moves. The candidates come from the same broadphase walk in
// the same order and pass the callback's needsCollision and addSingleResult
// alike; only the time of impact of two axis-aligned boxes without margins
// is computed directly (Bullet's conservative advancement run on the boxes'
// exact distance, in place of GJK at every step). Other shapes, turned boxes
// and the cases where the boxes start overlapping or end close to an edge or
// corner get Bullet's own cast. Stateless; any thread that may query world.
#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <btBulletCollisionCommon.h>

namespace Corvel {

void SweepBox(btCollisionWorld& world, const btBox2dShape& box, const btTransform& from, const btTransform& to,
              btCollisionWorld::ConvexResultCallback& callback);

// The box-pair cast alone: false when it cannot answer as Bullet would (the
// caller then asks Bullet); otherwise hit tells whether there is a time of
// impact, given in fraction (of the move) with normal out of the other box.
bool SweepBoxPair(const btBox2dShape& box, const btTransform& from, const btTransform& to,
                  const btCollisionObject& other, bool& hit, btScalar& fraction, btVector3& normal, btVector3& point);

}  // namespace Corvel
