#include "game/collision/BoxSweep.h"

#include <LinearMath/btTransformUtil.h>

#include <cmath>

namespace Corvel {

namespace {

// Bullet's cast stops advancing once the boxes are this close.
constexpr btScalar kCloseEnough = btScalar(0.001);
// Bullet gives a cast at most 64 steps; ours take one or two. Past this
// many, let Bullet decide.
constexpr int kMaxSteps = 32;
// Closer to an edge or a corner than this, Bullet's closest points may turn
// to its penetration solver: let Bullet answer.
constexpr btScalar kEdge = btScalar(1e-4);
// Overlaps deeper than this at the start are Bullet's penetration solver's.
constexpr btScalar kTouch = btScalar(1e-3);

// World half extents of a box whose basis only swaps or mirrors axes; false
// for any other basis or a box with a margin.
bool AlignedHalfExtents(const btBox2dShape& shape, const btMatrix3x3& basis, btVector3& half) {
  if (shape.getMargin() != 0) return false;
  const btVector3 local = shape.getHalfExtentsWithMargin();
  for (int row = 0; row < 3; ++row) {
    int found = -1;
    for (int col = 0; col < 3; ++col) {
      const btScalar v = basis[row][col];
      if (v == 0) continue;
      if ((v != 1 && v != -1) || found >= 0) return false;
      found = col;
    }
    if (found < 0) return false;
    half[row] = local[found];
  }
  return true;
}

// Where the moving box stands against the other at one point of the move.
struct State {
  btScalar distance;  // the boxes' distance, or minus the shallowest overlap
  btVector3 normal;   // out of the other box
  int separated;      // axes on which the boxes are apart
  btScalar nearest;   // the largest gap among the axes that overlap
};

// The state at lambda; false when the boxes overlap with no clear shallowest axis.
bool StateAt(const btVector3& start, const btVector3& move, const btVector3& center, const btVector3& half,
             btScalar lambda, State& s) {
  btScalar gap[3], side[3];
  btScalar sum = 0;
  s.separated = 0;
  for (int i = 0; i < 3; ++i) {
    const btScalar d = start[i] + lambda * move[i] - center[i];
    side[i] = d < 0 ? btScalar(-1) : btScalar(1);
    gap[i] = std::fabs(d) - half[i];
    if (gap[i] > 0) {
      sum += gap[i] * gap[i];
      ++s.separated;
    }
  }
  s.nearest = -BT_LARGE_FLOAT;
  if (s.separated > 0) {
    s.distance = std::sqrt(sum);
    for (int i = 0; i < 3; ++i) {
      s.normal[i] = gap[i] > 0 ? side[i] * gap[i] / s.distance : btScalar(0);
      if (gap[i] <= 0 && gap[i] > s.nearest) s.nearest = gap[i];
    }
    return true;
  }
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (gap[i] > gap[k]) k = i;
  for (int i = 0; i < 3; ++i) {
    if (i != k && gap[i] > gap[k] - kTouch) return false;
    if (i != k && gap[i] > s.nearest) s.nearest = gap[i];
  }
  if (gap[k] < -kTouch) return false;
  s.distance = gap[k];
  s.normal.setZero();
  s.normal[k] = side[k];
  return true;
}

// The identity, or the identity with x mirrored (an actor facing left).
bool UnturnedOrMirroredInX(const btMatrix3x3& basis) {
  return (basis[0][0] == 1 || basis[0][0] == -1) && basis[1][1] == 1 && basis[2][2] == 1 && basis[0][1] == 0 &&
         basis[0][2] == 0 && basis[1][0] == 0 && basis[1][2] == 0 && basis[2][0] == 0 && basis[2][1] == 0;
}

bool SweepAlignedPair(const btVector3& halfA, const btTransform& from, const btTransform& to,
                      const btCollisionObject& other, bool& hit, btScalar& fraction, btVector3& normal,
                      btVector3& point);

// Passes the world's broadphase candidates to the box cast, the way
// Bullet's own sweep callback passes them to its convex cast.
class BroadphaseSweep final : public btBroadphaseRayCallback {
 public:
  BroadphaseSweep(const btBox2dShape& box, const btTransform& from, const btTransform& to,
                  btCollisionWorld::ConvexResultCallback& callback)
      : box_(box), from_(from), to_(to), callback_(callback) {
    const btVector3 move = to.getOrigin() - from.getOrigin();
    const btVector3 dir = move.fuzzyZero() ? btVector3(0, 0, 0) : move.normalized();
    for (int i = 0; i < 3; ++i) {
      m_rayDirectionInverse[i] = dir[i] == btScalar(0) ? btScalar(BT_LARGE_FLOAT) : btScalar(1) / dir[i];
      m_signs[i] = m_rayDirectionInverse[i] < 0;
    }
    m_lambda_max = dir.dot(move);
  }

  bool process(const btBroadphaseProxy* proxy) override {
    if (callback_.m_closestHitFraction == btScalar(0)) return false;
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    // The proxy met is the object's own handle: asked without reading it again.
    if (!callback_.needsCollision(const_cast<btBroadphaseProxy*>(proxy))) return true;
    bool hit = false;
    btScalar fraction = 1;
    btVector3 normal, point;
    if (Aligned() && SweepAlignedPair(halfA_, from_, to_, *object, hit, fraction, normal, point)) {
      if (hit && fraction < callback_.m_closestHitFraction) {
        btCollisionWorld::LocalConvexResult result(object, nullptr, normal, point, fraction);
        callback_.addSingleResult(result, true);
      }
    } else {
      btCollisionWorld::objectQuerySingle(&box_, from_, to_, object, object->getCollisionShape(),
                                          object->getWorldTransform(), callback_, 0);
    }
    return true;
  }

 private:
  const btBox2dShape& box_;
  const btTransform& from_;
  const btTransform& to_;
  btCollisionWorld::ConvexResultCallback& callback_;
  // Whether the box keeps its turn and lies along the axes (then halfA_
  // holds its half extents): the same for every candidate, worked out for
  // the first that needs it.
  bool Aligned() {
    if (aligned_ < 0)
      aligned_ = from_.getBasis() == to_.getBasis() && AlignedHalfExtents(box_, from_.getBasis(), halfA_) ? 1 : 0;
    return aligned_ != 0;
  }

  btVector3 halfA_;
  int aligned_ = -1;
};

// The moving box's half extents in the world (halfA) for a move that does
// not turn it; otherwise as SweepBoxPair.
bool SweepAlignedPair(const btVector3& halfA, const btTransform& from, const btTransform& to,
                      const btCollisionObject& other, bool& hit, btScalar& fraction, btVector3& normal,
                      btVector3& point) {
  const btCollisionShape* shape = other.getCollisionShape();
  if (!shape || shape->getShapeType() != BOX_2D_SHAPE_PROXYTYPE) return false;
  btVector3 halfB;
  const btTransform& placed = other.getWorldTransform();
  if (!AlignedHalfExtents(*static_cast<const btBox2dShape*>(shape), placed.getBasis(), halfB)) return false;
  const btVector3 start = from.getOrigin();
  const btVector3 move = to.getOrigin() - start;
  const btVector3 center = placed.getOrigin();
  const btVector3 half = halfA + halfB;

  // Conservative advancement as Bullet runs it: step by distance over the
  // closing speed until the boxes are close enough, giving up when they do
  // not close, the step leaves the move or makes no progress.
  hit = false;
  State s;
  if (!StateAt(start, move, center, half, 0, s)) return false;
  btScalar lambda = 0, last = 0;
  if (-move.dot(s.normal) <= SIMD_EPSILON) return true;
  for (int steps = 0; s.distance > kCloseEnough; ++steps) {
    if (steps >= kMaxSteps) return false;
    const btScalar closing = -move.dot(s.normal);
    if (closing <= SIMD_EPSILON) return true;
    lambda += s.distance / closing;
    if (lambda > btScalar(1) || lambda < btScalar(0) || lambda <= last) return true;
    last = lambda;
    if (!StateAt(start, move, center, half, lambda, s)) return false;
  }
  // Ending against a face, clear of its edges: the face's normal is the
  // answer. Near an edge or a corner, Bullet's closest points decide.
  if (s.separated > 1 || s.nearest > -kEdge) return false;
  hit = true;
  fraction = lambda;
  normal = s.normal;
  const btVector3 at = start + lambda * move;
  for (int i = 0; i < 3; ++i) point[i] = btClamped(at[i], center[i] - halfB[i], center[i] + halfB[i]);
  return true;
}

}  // namespace

bool SweepBoxPair(const btBox2dShape& box, const btTransform& from, const btTransform& to,
                  const btCollisionObject& other, bool& hit, btScalar& fraction, btVector3& normal, btVector3& point) {
  // A turning move is Bullet's.
  if (!(from.getBasis() == to.getBasis())) return false;
  btVector3 halfA;
  if (!AlignedHalfExtents(box, from.getBasis(), halfA)) return false;
  return SweepAlignedPair(halfA, from, to, other, hit, fraction, normal, point);
}

void SweepBox(btCollisionWorld& world, const btBox2dShape& box, const btTransform& from, const btTransform& to,
              btCollisionWorld::ConvexResultCallback& callback) {
  // The cast box's bounds as Bullet's sweep takes them: turned as the start,
  // grown by any turning on the way.
  btVector3 castMin, castMax;
  if (UnturnedOrMirroredInX(from.getBasis()) && from.getBasis() == to.getBasis()) {
    // An actor's step: no turning, and the start's rotation comes out of
    // its quaternion as exactly the identity. The same bounds without the
    // quaternions. A box without a margin at the origin, unturned, spans
    // exactly its half extents either way.
    castMax = box.getHalfExtentsWithMargin();
    if (box.getMargin() == 0 && std::isfinite(castMax.x()) && std::isfinite(castMax.y()) &&
        std::isfinite(castMax.z())) {
      castMin = -castMax;
    } else {
      box.getAabb(btTransform::getIdentity(), castMin, castMax);
    }
    BroadphaseSweep sweep(box, from, to, callback);
    world.getBroadphase()->rayTest(from.getOrigin(), to.getOrigin(), sweep, castMin, castMax);
    return;
  }
  btVector3 linear, angular;
  btTransformUtil::calculateVelocity(from, to, btScalar(1), linear, angular);
  btTransform rotation = btTransform::getIdentity();
  rotation.setRotation(from.getRotation());
  // Without turning that growth is zero: the plain bounds, without the
  // bounding-sphere work of the general form.
  if (angular.isZero()) {
    box.getAabb(rotation, castMin, castMax);
  } else {
    box.calculateTemporalAabb(rotation, btVector3(0, 0, 0), angular, btScalar(1), castMin, castMax);
  }
  BroadphaseSweep sweep(box, from, to, callback);
  world.getBroadphase()->rayTest(from.getOrigin(), to.getOrigin(), sweep, castMin, castMax);
}

}  // namespace Corvel
