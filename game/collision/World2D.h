#pragma once
// Corvel::World2D: one Bullet collision world (no gravity, no game logic) in
// which the actors of a group keep their collision boxes. Animation
// controllers add and remove their boxes through it, actors run contact tests
// and sweeps against GetWorld(), scripts step it once per frame and cast rays.
//
// Every object added through AddObject is tracked: Release removes them all
// before the Bullet objects go, and a generation count (bumped by Release)
// makes later removals of objects from an older world harmless. Groups and
// masks are 16-bit values: they are cut to 16 bits and sign-extended before
// Bullet (whose filters are int) sees them.
//
// Ownership and threads: a game object held by scripts and actor groups; used
// on the script thread only, no lock.
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

class btBroadphaseInterface;
class btCollisionDispatcher;
class btCollisionObject;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btSequentialImpulseConstraintSolver;
class btVector3;

namespace Corvel {

struct SqVector3;

class World2D : public Object {
 public:
  // The object limit of an axis-sweep broadphase (0x4000 handles, one kept
  // for itself), kept so that a world holds as many objects as before.
  static constexpr std::size_t kMaxObjects = 0x4000 - 1;

  // Built (Init has run); no system attached.
  World2D();
  // The script constructor: attaches to vm's system, then builds.
  explicit World2D(HSQUIRRELVM vm);
  ~World2D() override;
  World2D(const World2D&) = delete;
  World2D& operator=(const World2D&) = delete;

  // Builds the Bullet objects; a world already built is released first.
  void Init();
  // Removes every object added through this world and the map objects, then
  // destroys the Bullet objects. Released: GetWorld() is null.
  void Release();
  // Removes the map collision objects and empties their table.
  void Clear();
  // One collision pass: stepSimulation(1, 1, 1/60), which refreshes the
  // bounds (the broadphase keeps no pairs). Nothing when released.
  void Update();
  // Closest hit of the segment from..to against objects whose group meets
  // mask; out (may be null) gets the hit point. False when released or missed.
  bool RayTest(SqVector3* out, const SqVector3& from, const SqVector3& to, std::int32_t mask);

  // What the Bullet world's contactTest(object, result) reports (the same
  // candidates, filters, points and callbacks), for less work per candidate:
  // box pairs answer from the contact memo or the narrow phase directly,
  // other pairs go through the dispatcher without the world's wrapper.
  // Nothing when released. Carries out pending removals first.
  void ContactTest(const btCollisionObject* object, btCollisionWorld::ContactResultCallback& result);

  // Adds object with the group and mask cut to 16 bits. False (nothing added)
  // when released, already added, or the world holds kMaxObjects objects.
  bool AddObject(btCollisionObject* object, std::int32_t group, std::int32_t mask);
  // Removes object when it was added to this world in the given generation;
  // anything else is ignored. The Bullet removal waits until the world is
  // next used (GetWorld, Update, RayTest), so an object removed and added
  // back with the same filters in between (an actor's frame change) only has
  // its bounds refreshed instead of leaving and re-entering the broadphase.
  void RemoveObject(btCollisionObject* object, std::uint64_t generation);
  // As RemoveObject, at once (an object about to be destroyed).
  void RemoveObjectNow(btCollisionObject* object, std::uint64_t generation);
  // Fresh bounds for object when it is in this world, added in the given
  // generation with exactly these filters (cut to 16 bits); false, nothing
  // done, otherwise. What a removal and the same addition would do, without
  // the bookkeeping.
  bool RefreshObject(btCollisionObject* object, std::uint64_t generation, std::int32_t group, std::int32_t mask);
  bool Contains(const btCollisionObject* object) const {
    return added_.count(object) != 0 && (pending_.empty() || pending_.count(object) == 0);
  }
  std::size_t GetObjectCount() const { return added_.size() - pending_.size(); }
  std::uint64_t GetGeneration() const { return generation_; }

  // Null before Init and after Release. Carries out pending removals first.
  btDiscreteDynamicsWorld* GetWorld() const {
    FlushRemovals();
    return world_.get();
  }

  // A 16-bit group or mask as Bullet's int filters must see it.
  static std::int32_t Filter16(std::int32_t value) { return std::int16_t(std::uint16_t(value & 0xFFFF)); }

  // Registers the script class World2D into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);

 private:
  class BoxContactMemo;
  std::unique_ptr<btDefaultCollisionConfiguration> configuration_;
  std::unique_ptr<btCollisionDispatcher> dispatcher_;
  // Contact points of box pairs that have not moved (see World2D.cpp).
  std::unique_ptr<BoxContactMemo> contactMemo_;
  std::unique_ptr<btSequentialImpulseConstraintSolver> solver_;
  // Query-only: no overlapping pairs (see World2D.cpp).
  std::unique_ptr<btBroadphaseInterface> broadphase_;
  std::unique_ptr<btDiscreteDynamicsWorld> world_;
  // Collision objects of the map (nothing in this program adds any).
  std::map<std::int32_t, std::vector<btCollisionObject*>> mapCollisions_;
  void FlushRemovals() const;

  // Objects in the Bullet world that were added through this world; pending_
  // holds those removed since the world was last used (still in Bullet).
  mutable std::unordered_set<const btCollisionObject*> added_;
  mutable std::unordered_set<const btCollisionObject*> pending_;
  std::uint64_t generation_ = 1;
};

}  // namespace Corvel
