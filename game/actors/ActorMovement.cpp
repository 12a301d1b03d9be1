// The physical side of Actor2D: moves bounded by the camera and swept through
// the collision world, the walking move with step-up, the target boxes kept
// in the world, and the per-actor contact test.
#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/camera/Cameras.h"
#include "game/collision/BoxSweep.h"
#include "game/collision/World2D.h"

#include <btBulletDynamicsCommon.h>

#include <bit>

namespace Corvel {

namespace {

constexpr std::int32_t kKindMap = 7;
constexpr std::int32_t kIndexOneWay = 5;

// The closest accepted hit of a sweep. Hits on boxes of the same owner, on
// the lower faces of one-way objects and (ground sweeps) on surfaces that do
// not face the motion are refused before Bullet records them.
struct SweepCallback : btCollisionWorld::ClosestConvexResultCallback {
  SweepCallback(const btVector3& from, const btVector3& to, const Actor2D* owner, const btVector3* movement)
      : ClosestConvexResultCallback(from, to), owner(owner), movement(movement) {}

  // Boxes of the same owner are refused before the narrow phase: the swept
  // box starts inside them, the costliest case of a cast.
  bool needsCollision(btBroadphaseProxy* proxy) const override {
    if (!ClosestConvexResultCallback::needsCollision(proxy)) return false;
    const ActorCollisionData* record =
        ActorCollisionData::Of(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    return !record || record->owner != owner;
  }

  btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override {
    const btCollisionObject* hit = result.m_hitCollisionObject;
    btVector3 normal =
        normalInWorldSpace ? result.m_hitNormalLocal : hit->getWorldTransform().getBasis() * result.m_hitNormalLocal;
    // The tests below and the slide expect a unit normal.
    if (normal.length2() > SIMD_EPSILON) normal.normalize();
    result.m_hitNormalLocal = normal;
    normalInWorldSpace = true;
    const ActorCollisionData* record = ActorCollisionData::Of(hit);
    if (record && record->owner == owner) return 1;
    if (record && record->kind == kKindMap && record->index == kIndexOneWay) {
      const btVector3 up = hit->getWorldTransform().getBasis() * btVector3(0, -1, 0);
      if (normal.dot(up) < 0.9f) return 1;
    }
    if (movement && normal.dot(*movement) >= -0.01f) return 1;
    const btBroadphaseProxy* proxy = hit->getBroadphaseHandle();
    hitGroup = proxy ? World2D::Filter16(proxy->m_collisionFilterGroup) : 0;
    return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
  }

  const Actor2D* owner;
  const btVector3* movement;
  std::int32_t hitGroup = 0;
};

}  // namespace

bool Actor2D::Sweep(const btVector3& from, const btVector3& to, const btVector3* movement, float& fraction,
                    btVector3& normal, std::int32_t& group) {
  btDiscreteDynamicsWorld* bullet = world_ ? world_->GetWorld() : nullptr;
  if (!bullet || !controller_ || controller_->GetBodyCount() == 0) return false;
  const ActorCollisionData& body = *controller_->GetBodyList()[0];
  const btTransform& start = body.object.getWorldTransform();
  const btTransform a(start.getBasis(), from), b(start.getBasis(), to);
  SweepCallback callback(from, to, this, movement);
  callback.m_collisionFilterGroup = -1;
  callback.m_collisionFilterMask = World2D::Filter16(collisionMask);
  // Every box spans the same z range; a swept box half as deep never meets
  // another on a z face, so hits answer normals in the plane.
  btBox2dShape shape(btVector3(1, 1, 1));
  shape.setMargin(0);
  shape.setLocalScaling(body.shape->getLocalScaling() * btVector3(1, 1, 0.5f));
  SweepBox(*bullet, shape, a, b, callback);
  if (!callback.hasHit()) return false;
  fraction = callback.m_closestHitFraction;
  normal = callback.m_hitNormalWorld;
  group = callback.hitGroup;
  return true;
}

void Actor2D::Move(Camera2D* camera, float dx, float dy) {
  if (collisionMask == 0) {
    x += dx;
    y += dy;
    UpdateCollision();
    return;
  }
  // No camera: nothing to clamp against.
  if (camera) {
    if (camera->groupLeft & collisionMask) {
      const float e = left + dx - camera->left;
      if (e < 0) {
        hitLeft |= camera->groupLeft;
        dx -= e;
      }
    }
    if (camera->groupRight & collisionMask) {
      const float e = right + dx - camera->right;
      if (e > 0) {
        hitRight |= camera->groupRight;
        dx -= e;
      }
    }
    if (camera->groupTop & collisionMask) {
      const float e = top + dy - camera->top;
      if (e < 0) {
        hitTop |= camera->groupTop;
        dy -= e;
      }
    }
    if (camera->groupBottom & collisionMask) {
      const float e = bottom + dy - camera->bottom;
      if (e > 0) {
        hitBottom |= camera->groupBottom;
        dy -= e;
      }
    }
  }
  if (stepHeight > 0) {
    SweepTestCollisionOnGround(dx, dy);
  } else {
    SweepTest(dx, dy);
  }
  x += dx;
  y += dy;
  UpdateCollision();
}

void Actor2D::SweepTest(float& dx, float& dy) {
  if (!controller_ || controller_->GetBodyCount() == 0 || collisionMask == 0) return;
  const btVector3 from = controller_->GetBodyList()[0]->object.getWorldTransform().getOrigin();
  float f = 1;
  btVector3 normal;
  std::int32_t group = 0;
  if (!Sweep(from, from + btVector3(dx, dy, 0), nullptr, f, normal, group) || f >= 1) return;
  if (dx > 0) hitRight |= group;
  if (dx < 0) hitLeft |= group;
  if (dy > 0) hitBottom |= group;
  if (dy < 0) hitTop |= group;
  dx *= f;
  dy *= f;
}

void Actor2D::SweepTestCollisionOnGround(float& dx, float& dy) {
  if (!controller_ || controller_->GetBodyCount() == 0 || collisionMask == 0) return;
  const btVector3 p0 = controller_->GetBodyList()[0]->object.getWorldTransform().getOrigin();
  const float lift = dy >= 0 ? -stepHeight : 0.0f;
  const btVector3 raise(0, lift, 0);
  // The planned move follows the ground.
  const btVector3 d = dx * btVector3(-groundNormal_.y(), groundNormal_.x(), 0);
  btVector3 t = p0 + d;
  if (dx != 0) {
    // The raise by the step height is not swept.
    btVector3 c = p0 + raise;
    t += raise;
    float remaining = 1.0f;
    for (int i = 0; i < 4; ++i) {
      if (remaining <= 0.01f) break;
      const btVector3 movement = t - c;
      float f = 1;
      btVector3 n;
      std::int32_t group = 0;
      if (!Sweep(c, t, &movement, f, n, group)) break;
      remaining -= f;
      if (dx > 0) hitRight |= group;
      if (dx < 0) hitLeft |= group;
      const btVector3 m = t - c;
      const float length = m.length();
      if (length < 0.01f) {
        t = c;
        break;
      }
      const btVector3 hitNormal(n.x(), n.y(), 0);
      const btVector3 dir = m / length;
      btVector3 r = dir - 2 * dir.dot(hitNormal) * hitNormal;
      r.normalize();
      // The part of the reflection along the surface, at the full move length.
      const btVector3 p = (r - hitNormal * r.dot(hitNormal)) * length;
      const float g = f - 0.01f / length;  // stop 0.01 short of the surface
      if (p.length2() <= 1.1920929e-7f || p.dot(d) <= 0) {
        t = c + (t - c) * g;
        break;
      }
      c = c + (t - c) * g;
      // The slide is as long as the part already travelled.
      t = c + p * f;
    }
    t -= raise;
  }
  float newY = t.y();
  if (dy != 0) {
    const btVector3 from = t + raise;
    const btVector3 to = t + btVector3(0, dy - lift, 0);
    const btVector3 movement(0, dy, 0);
    float f = 1;
    btVector3 n;
    std::int32_t group = 0;
    if (!Sweep(from, to, &movement, f, n, group)) {
      newY = t.y() + dy;
      groundNormal_ = btVector3(0, -1, 0);
    } else {
      newY = from.y() + f * (to.y() - from.y());
      if (dy < 0) {
        hitTop |= group;
        groundNormal_ = btVector3(0, -1, 0);
      } else {
        hitBottom |= group;
        groundNormal_ = btVector3(n.x(), n.y(), n.z());
      }
    }
  }
  dx = t.x() - p0.x();
  dy = newY - p0.y();
}

namespace {

bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

inline bool Actor2D::CollisionPlaced(std::int32_t count) const {
  // The place first: a moving actor fails here.
  const CollisionPlacement& p = placement_;
  if (!p.valid || !SameBits(p.place[0], x) || !SameBits(p.place[1], y)) return false;
  if (p.controller != controller_.get() || p.revision != controller_->GetCollisionRevision() ||
      p.world != world_.get() || p.count != count || inWorld_ != count || p.group != callbackGroup)
    return false;
  if (world_ && p.generation != world_->GetGeneration()) return false;
  return SameBits(p.place[2], direction) && SameBits(p.place[3], left) && SameBits(p.place[4], top) &&
         SameBits(p.place[5], right) && SameBits(p.place[6], bottom);
}

inline void Actor2D::RememberPlacement(std::int32_t count) {
  CollisionPlacement& p = placement_;
  p.valid = true;
  p.controller = controller_.get();
  p.revision = controller_->GetCollisionRevision();
  p.world = world_.get();
  p.generation = world_ ? world_->GetGeneration() : 0;
  p.count = count;
  p.group = callbackGroup;
  p.place[0] = x;
  p.place[1] = y;
  p.place[2] = direction;
  p.place[3] = left;
  p.place[4] = top;
  p.place[5] = right;
  p.place[6] = bottom;
}

void Actor2D::UpdateCollision() {
  if (!controller_) return;
  const std::int32_t count = world_ && isActive ? std::int32_t(controller_->GetTargetCount()) : 0;
  if (CollisionPlaced(count)) return;
  btMatrix3x3 basis = btMatrix3x3::getIdentity();
  basis[0][0] = direction;
  const btVector3 origin(x, y, 0);
  controller_->SetCollisionTransform(origin, basis);
  controller_->UpdateCollisionTransforms();
  // The first inWorld_ targets are exactly what this actor put into the
  // world (a world released or rebuilt since ignores their removal: its
  // generation moved on); the first `count` targets belong there now. A box
  // in both only gets fresh bounds, as its removal and addition would give.
  const CollisionList& targets = controller_->GetTargetList();
  const std::int32_t size = std::int32_t(targets.size());
  if (world_) {
    for (std::int32_t i = 0; i < inWorld_ && i < size; ++i) {
      ActorCollisionData& target = *targets[i];
      if (i < count && target.Refresh(*world_, callbackGroup, -1)) continue;
      target.RemoveFrom(*world_);
      // Added after the transforms, so the broadphase sees where the box is now.
      if (i < count) target.AddTo(*world_, callbackGroup, -1);
    }
    for (std::int32_t i = inWorld_; i < count && i < size; ++i) targets[i]->AddTo(*world_, callbackGroup, -1);
  }
  inWorld_ = count;
  if (controller_->GetBodyCount() > 0) {
    const ActorCollisionData& body = *controller_->GetBodyList()[0];
    btVector3 lo, hi;
    body.shape->getAabb(body.WorldUnder(btTransform(basis, origin)), lo, hi);
    left = lo.x();
    top = lo.y();
    right = hi.x();
    bottom = hi.y();
  } else {
    left = right = x;
    top = bottom = y;
  }
  RememberPlacement(count);
}

void Actor2D::RemoveCollision() {
  if (world_ && controller_) {
    const CollisionList& targets = controller_->GetTargetList();
    for (std::int32_t i = 0; i < inWorld_ && std::size_t(i) < targets.size(); ++i) targets[i]->RemoveFrom(*world_);
  }
  inWorld_ = 0;
  placement_.valid = false;
}

void Actor2D::ContactTest() {
  // Without a world there is nothing to find: ask before locking the group.
  if (!moved_ || !world_ || !controller_) return;
  btDiscreteDynamicsWorld* bullet = world_->GetWorld();
  if (!bullet) return;
  std::shared_ptr<Actor2DGroup> group = group_.lock();
  if (!group) return;
  // Nothing would receive the results: spare the queries.
  if (!group->actorContactFunction_.IsSet() && !group->mapContactFunction_.IsSet()) return;
  Actor2DGroup::ContactResultActor& callback = group->SharedContactCallback();
  callback.Reset(this, callbackMask, false);
  const CollisionList& contacts = controller_->GetContactList();
  for (std::uint32_t i = 0; i < controller_->GetContactCount(); ++i) {
    callback.query = &contacts[i]->object;
    world_->ContactTest(&contacts[i]->object, callback);
  }
  std::vector<Actor2DGroup::ContactResultActor::Entry> entries;
  entries.swap(callback.entries);
  callback.Reset(nullptr, 0, false);
  for (const auto& entry : entries) {
    if (entry.kind == ActorCollisionData::kKindActorBox) {
      std::shared_ptr<Actor2D> other = entry.other.lock();
      if (other) group->CallContactFunction(group->actorContactFunction_, this, other.get(), entry.points);
    } else if (entry.kind == kKindMap) {
      group->CallContactFunction(group->mapContactFunction_, this, nullptr, entry.points);
    }
  }
  // Back to the shared callback, whose next reset keeps the point lists'
  // storage (a function above may have run tests of its own meanwhile).
  if (callback.entries.empty()) {
    entries.swap(callback.entries);
    callback.Reset(nullptr, 0, false);
  }
}

}  // namespace Corvel
