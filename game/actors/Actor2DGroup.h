#pragma once
// Corvel::Actor2DGroup: the actors that are updated, moved, collided and
// drawn together. A script gives it a World2D and a Camera2D, hands it to the
// actor manager and calls Update once a frame. Drawing goes through render
// layers, one render command per priority, each covering the group's actors
// of that priority in the sorted order.
//
// Ownership: held by scripts and by the manager that directs new actors
// here. The group owns its actors' list entries and counts their script
// instances; layers and cached contacts refer back weakly (to the group, to
// actors), so nothing dangles whichever side a script drops first.
//
// Re-entrancy: update functions, the move callback and contact callbacks
// may call Refresh, Update or Clear on this group; during a walk these are
// noted and run once the walk is over.
//
// Threads: everything but the layers' Execute runs on the script thread.
// drawMutex_ guards sorted_, count_ and the layers' ranges: Refresh rebuilds
// them under it and a layer reads them under it on the drawing side.
// Actors leave the list (and may die) only after the lock is given back.
#include "game/actors/Actor2D.h"
#include "game/render/Command.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

#include <btBulletDynamicsCommon.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvel {

class Camera2D;
class World2D;

class Actor2DGroup : public Object, public ScriptHandleHolder {
 public:
  // The draw command of one priority: the actors of sorted [start, end).
  class Actor2DGroupRenderLayer : public Renderer::Command {
   public:
    Actor2DGroupRenderLayer(std::weak_ptr<Actor2DGroup> group, std::int32_t priority)
        : group_(std::move(group)), priority_(priority) {}
    void Execute() override;
    std::int32_t GetPriority() const { return priority_; }
    // Guarded by the group's drawMutex_.
    std::uint32_t start = 0, end = 0;

   private:
    std::weak_ptr<Actor2DGroup> group_;
    std::int32_t priority_;
  };

  // Bullet contact callback of one actor's contact boxes: the points found,
  // per partner (another actor, or a record of another kind), in the order
  // found. Partners are kept by weak reference, never by index.
  //
  // Results are reused frame after frame, mostly for the same owner and the
  // same partners: a weak reference already held for the same live actor is
  // kept rather than taken again (taking and dropping one writes to the
  // actor's shared count, far away in memory).
  class ContactResultActor : public btCollisionWorld::ContactResultCallback {
   public:
    struct Point {
      float x, y, z;
      std::int32_t index;
    };
    struct Entry {
      const void* key = nullptr;  // the partner actor (actorsOnly) or record
      std::int32_t kind = 0;
      Actor2D::Weak other;
      std::vector<Point> points;
    };

    // Owner, filter mask and mode for the next tests: with actorsOnly only
    // actor boxes count, one entry per partner actor, and both sides get
    // their contact flag. The weak owner is left as it is (see KeepOwner).
    void Reset(Actor2D* owner, std::int32_t mask, bool actorsOnly);
    // owner refers to ownerRaw from now on (the result is being kept).
    void KeepOwner() { Hold(owner, ownerRaw); }
    // Also refuses the owner's own boxes, before the narrow phase.
    bool needsCollision(btBroadphaseProxy* proxy) const override;
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int partId0, int index0,
                             const btCollisionObjectWrapper* w1, int partId1, int index1) override;

    Actor2D* ownerRaw = nullptr;
    Actor2D::Weak owner;
    const btCollisionObject* query = nullptr;  // the box being tested
    bool actorsOnly = false;
    std::vector<Entry> entries;
    // Entries of earlier tests, last first: their point lists are empty but
    // keep their storage, their weak references their partners.
    std::vector<Entry> spareEntries;

   private:
    // weak refers to actor (null: to nothing), taken anew only when needed.
    static void Hold(Actor2D::Weak& weak, Actor2D* actor);
  };

  Actor2DGroup() { TrackHandles(this); }
  // The script constructor: attaches to vm's system.
  explicit Actor2DGroup(HSQUIRRELVM vm);
  ~Actor2DGroup() override;
  Actor2DGroup(const Actor2DGroup&) = delete;
  Actor2DGroup& operator=(const Actor2DGroup&) = delete;

  // The current update procedure (batched unless SetUpdateType chose the
  // sequential one).
  void Update();
  // Rebuilds the order when asked to: drops released actors (and the count
  // on their instances), stable-sorts by priority, sets the layer ranges.
  void Refresh();
  void Clear(std::int32_t mask);
  void ClearAll() { Clear(-1); }
  void CacheContactTest();
  // Hands cached contacts to fn(owner, other, points); fn is the closure at
  // fnIdx of v (anything else: nothing happens).
  void ContactTest(std::int32_t maskA, std::int32_t maskB, HSQUIRRELVM v, SQInteger fnIdx);
  void SetWorld(std::shared_ptr<World2D> world) { world_ = std::move(world); }
  void SetCamera(std::shared_ptr<Camera2D> camera) { camera_ = std::move(camera); }
  void SetUpdateType(std::int32_t type) { sequential_ = type != 1; }
  void SetUpdateMask(std::int32_t mask) { updateMask_ = mask; }
  void SetMoveCallback(HSQUIRRELVM v, SQInteger fnIdx);
  // The layer of priority p, made on first use.
  std::shared_ptr<Actor2DGroupRenderLayer> CreateRenderLayer(std::int32_t p);

  // The actor joins: the group counts its instance, the actor gets the group
  // and the group's world.
  void AddActor(const std::shared_ptr<Actor2D>& actor);
  void MoveToBack(Actor2D* actor);
  void RaiseRefresh() { refresh_ = true; }

  const std::shared_ptr<World2D>& GetWorld() const { return world_; }
  const std::shared_ptr<Camera2D>& GetCamera() const { return camera_; }
  std::size_t GetActorCount() const { return actors_.size(); }
  // The sorted order after the last refresh (script thread).
  std::vector<Actor2D*> GetSorted() const;
  std::size_t GetCachedContactCount() const { return cache_.size(); }

  // Native-only contact functions of the sequential update's per-actor
  // contact test; no script operation sets them.
  ScriptCallback actorContactFunction_, mapContactFunction_;
  ContactResultActor& SharedContactCallback() { return sharedContact_; }
  // fn(owner, other (or no argument when null), IndexVector3 array).
  void CallContactFunction(const ScriptCallback& fn, Actor2D* owner, Actor2D* other,
                           const std::vector<ContactResultActor::Point>& points);

  // The counts on the actors' instances and the callbacks go.
  void DropScriptHandles(ISystem* system) override;
  ISystem* GetHandleSystem() const override { return GetSystem().get(); }
  std::shared_ptr<void> KeepHandleHolder() override { return weak_from_this().lock(); }

  // Registers the script class Actor2DGroup into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);

 private:
  void UpdateBatched();
  void UpdateSequential();
  void ClearNow(std::int32_t mask);
  void ReleaseCount(Actor2D& actor);
  bool InMask(const Actor2D& actor) const { return (actor.updateGroup & updateMask_) != 0; }
  // Runs what callbacks asked for during the walk that just ended.
  void FinishWalk();
  void DrawLayer(Actor2DGroupRenderLayer& layer);
  // Fetches ahead what the contact queries of the next few actors of sorted_
  // after the i-th will read (actor, controller, box list, box, shape): the
  // actors lie scattered over the heap and each query would otherwise wait
  // on them one after the other.
  void PrefetchContactQuery(std::uint32_t i) const;

  std::map<std::int32_t, std::shared_ptr<Actor2DGroupRenderLayer>> layers_;
  std::list<std::shared_ptr<Actor2D>> actors_;
  mutable std::mutex drawMutex_;
  std::vector<Actor2D*> sorted_;  // guarded by drawMutex_ (written on the script thread only)
  std::uint32_t count_ = 0;       // guarded by drawMutex_
  std::int32_t updateMask_ = -1;
  bool refresh_ = false;
  std::shared_ptr<World2D> world_;
  ScriptCallback moveCallback_;
  std::vector<std::shared_ptr<ContactResultActor>> cache_;
  // Results nobody else holds, kept for the next CacheContactTest, which
  // resets each as it takes it (their weak references keep no actor alive).
  std::vector<std::shared_ptr<ContactResultActor>> spareContacts_;
  ContactResultActor sharedContact_;
  std::shared_ptr<Camera2D> camera_;
  bool sequential_ = false;

  int walking_ = 0;       // nesting depth of update and contact walks
  bool caching_ = false;  // inside CacheContactTest
  bool pendingUpdate_ = false;
  std::vector<std::int32_t> pendingClears_;
};

}  // namespace Corvel
