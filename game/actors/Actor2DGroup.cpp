/*
 * Keeps a group's actors in one list, orders them by priority for updating and drawing, and
 * gathers Bullet contacts between them for script callbacks. AddActor appends to actors_ and
 * raises refresh_, and Refresh rebuilds sorted_, count_ and each layer's [start, end) under
 * drawMutex_, which DrawLayer also takes on the drawing side. Update, CacheContactTest and
 * FinishWalk share walking_: while it is nonzero, Refresh returns at once, and Update and Clear
 * only note their request. The outermost walk runs those requests when it ends. CacheContactTest
 * fills cache_ with one ContactResultActor per actor that found partners, and ContactTest later
 * drains the matching entries into a script function.
 */
#include "game/actors/Actor2DGroup.h"

#include "game/camera/Cameras.h"
#include "game/collision/World2D.h"
#include "platform/graphics/device/GraphicsContext.h"
#include "platform/host/gpu/Device.h"
#include "platform/host/gpu/MatrixMath.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"
#include "scripthost/system/ValueClasses.h"

#include <algorithm>

namespace Corvel {

namespace {

// Deferred update runs per top-level Update: a callback that asks for an
// update on every run must not keep the group busy for ever.
constexpr int kMaxDeferredUpdates = 4;

}  // namespace

/* ---- ContactResultActor ---- */

void Actor2DGroup::ContactResultActor::Hold(Actor2D::Weak& weak, Actor2D* actor) {
  // A live actor at the same address is the same actor.
  if (weak.actor == actor && (!actor || !weak.life.expired())) return;
  // Otherwise the reference is taken anew: for another address, for an expired reference, or for a
  // null actor over a held one, which leaves an empty Weak.
  weak = actor ? actor->GetWeak() : Actor2D::Weak{};
}

// The filter group of -1 sets every group bit, so only the mask narrows what the base
// needsCollision lets through.
void Actor2DGroup::ContactResultActor::Reset(Actor2D* ownerActor, std::int32_t mask, bool onlyActors) {
  ownerRaw = ownerActor;
  m_collisionFilterGroup = -1;
  m_collisionFilterMask = World2D::Filter16(mask);
  actorsOnly = onlyActors;
  // CacheContactTest sets query to each box just before that box's ContactTest.
  query = nullptr;
  // Most actors meet the same partners in the same order frame after
  // frame: the next entries take these back, first one first.
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    // Clearing keeps each point list's capacity. With entries A, B, C, spareEntries ends in C, B,
    // A, so the next new entry pops A. spareEntries is never cleared, so it only grows across
    // resets.
    e->points.clear();
    spareEntries.push_back(std::move(*e));
  }
  entries.clear();
}

// With a null ownerRaw, records whose owner is null are refused as well.
bool Actor2DGroup::ContactResultActor::needsCollision(btBroadphaseProxy* proxy) const {
  if (!ContactResultCallback::needsCollision(proxy)) return false;
  const ActorCollisionData* record =
      ActorCollisionData::Of(static_cast<const btCollisionObject*>(proxy->m_clientObject));
  return !record || record->owner != ownerRaw;
}

btScalar Actor2DGroup::ContactResultActor::addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int,
                                                           int, const btCollisionObjectWrapper* w1, int, int) {
  const btCollisionObject* o0 = w0->getCollisionObject();
  // The partner is whichever side is not the box under test. If neither side is query, the first
  // object is taken.
  const btCollisionObject* other = o0 == query ? w1->getCollisionObject() : o0;
  const ActorCollisionData* record = ActorCollisionData::Of(other);
  // Objects without an ActorCollisionData record, and the owner's own boxes, add no point.
  if (!record || record->owner == ownerRaw) return 0;
  const void* key = record;
  if (actorsOnly) {
    // Only actor boxes with an owner count in this mode. Keying by the owner folds all of one
    // partner's boxes into a single entry, and the partner's flag makes CacheContactTest call its
    // function too.
    if (record->kind != ActorCollisionData::kKindActorBox || !record->owner) return 0;
    key = record->owner;
    record->owner->contactFlag_ = 1;
  }
  // A partner's boxes mostly come one after the other: its entry is the last.
  auto it = !entries.empty() && entries.back().key == key
                ? entries.end() - 1
                : std::find_if(entries.begin(), entries.end(), [key](const Entry& e) { return e.key == key; });
  // A new partner takes a spare entry when one exists, keeping that entry's point storage and weak
  // reference.
  if (it == entries.end()) {
    if (spareEntries.empty()) {
      entries.emplace_back();
    } else {
      entries.push_back(std::move(spareEntries.back()));
      spareEntries.pop_back();
    }
    Entry& e = entries.back();
    e.key = key;
    e.kind = record->kind;
    Hold(e.other, record->owner);
    it = entries.end() - 1;
  }
  // The world-space point on object B, with the record's index so the script can tell which box
  // was hit.
  const btVector3& p = cp.getPositionWorldOnB();
  it->points.push_back({p.x(), p.y(), p.z(), record->index});
  return 0;
}

/* ---- render layer ---- */

void Actor2DGroup::Actor2DGroupRenderLayer::Execute() {
  // The layer holds the group weakly, so once the group is gone nothing is drawn.
  if (std::shared_ptr<Actor2DGroup> group = group_.lock()) group->DrawLayer(*this);
}

void Actor2DGroup::DrawLayer(Actor2DGroupRenderLayer& layer) {
  std::lock_guard lock(drawMutex_);
  // Clamping to count_ keeps a range from reading past the entries that Refresh filled.
  const std::uint32_t end = std::min(layer.end, count_);
  // An empty range may have start past end: draw nothing then.
  if (layer.start >= end) return;
  for (std::uint32_t i = layer.start; i < end; ++i) {
    Actor2D& a = *sorted_[i];
    if (!a.isActive || !a.isVisible || !a.controller_) continue;
    // Translating by minus the origin, then scaling and rotating, and then adding x + ox turns the
    // actor about its origin. With ox = 10 and x = 100, the local point (10, 0) goes to 0, stays
    // there through scale and rotation, and lands at 110. A direction of -1 mirrors x and the
    // roll.
    host::gpu::Matrix world = host::gpu::MatrixTranslation(-a.ox, -a.oy, 0) *
                              host::gpu::MatrixScaling(a.sx * a.direction, a.sy, 1) *
                              host::gpu::MatrixRotationYawPitchRoll(a.ry, a.rx, a.rz * a.direction);
    world(3, 0) += a.x + a.ox;
    world(3, 1) += a.y + a.oy;
    // z replaces the translation row's z instead of being added to it.
    world(3, 2) = a.z;
    a.controller_->SetWorldMatrix(world);
    a.controller_->Snapshot();
  }
  // If any link in the system, context and device chain is missing, there is no block: the actors
  // still draw, but their render states are not restored.
  std::shared_ptr<host::gpu::StateBlock> block;
  if (const std::shared_ptr<ISystem>& system = GetSystem(); system && system->GetGraphics()) {
    if (std::shared_ptr<QV4::IGraphicsContext> context = system->GetContext()) {
      if (std::shared_ptr<QV4::D3D9DeviceContext> device = context->GetDeviceContext()) block = device->GetStateBlock();
    }
  }
  // The capture comes after every actor's matrix is set and before any draw, so Apply restores the
  // state from before the draws.
  if (block) block->Capture();
  for (std::uint32_t i = layer.start; i < end; ++i) {
    Actor2D& a = *sorted_[i];
    if (a.isActive && a.isVisible && a.controller_) a.controller_->Draw();
  }
  // The actors' blend and filter settings do not outlast the layer.
  if (block) block->Apply();
}

/* ---- group ---- */

Actor2DGroup::Actor2DGroup(HSQUIRRELVM vm) {
  AttachSystem(vm);
  TrackHandles(this);
}

void Actor2DGroup::DropScriptHandles(ISystem* system) {
  // Each actor's instance count and the three callbacks go, as the destructor also does.
  for (const auto& actor : actors_) system->ReleaseHandle(actor->groupRef_);
  moveCallback_.Clear(system);
  actorContactFunction_.Clear(system);
  mapContactFunction_.Clear(system);
}

Actor2DGroup::~Actor2DGroup() {
  UntrackHandles(this);
  ISystem* system = GetSystem().get();
  {
    // sorted_ and count_ are emptied under drawMutex_, like every other write to them.
    std::lock_guard lock(drawMutex_);
    sorted_.clear();
    count_ = 0;
  }
  for (const auto& actor : actors_) {
    // Without a system, the counts on the instances are not released.
    if (system) system->ReleaseHandle(actor->groupRef_);
  }
  cache_.clear();
  spareContacts_.clear();
  sharedContact_.entries.clear();
  actors_.clear();
  layers_.clear();
  moveCallback_.Clear(system);
  actorContactFunction_.Clear(system);
  mapContactFunction_.Clear(system);
}

void Actor2DGroup::ReleaseCount(Actor2D& actor) {
  if (ISystem* system = GetSystem().get()) system->ReleaseHandle(actor.groupRef_);
}

void Actor2DGroup::AddActor(const std::shared_ptr<Actor2D>& actor) {
  // A null actor is refused, and so is one whose group is still alive. An actor whose earlier
  // group is gone may join.
  if (!actor || !actor->group_.expired()) return;
  std::shared_ptr<Object> self = weak_from_this().lock();
  ISystem* system = GetSystem().get();
  if (HSQUIRRELVM v = system ? system->GetVM() : nullptr) {
    if (actor->PushInstance(v)) {
      // groupRef_ takes an added reference to the pushed instance. ReleaseCount and
      // DropScriptHandles give it back.
      sq_getstackobj(v, -1, &actor->groupRef_);
      sq_addref(v, &actor->groupRef_);
    }
    sq_pop(v, 1);
  }
  // The aliasing constructor shares self's ownership while pointing at this. If no shared_ptr owns
  // the group, group_ stays empty.
  if (self) actor->group_ = std::shared_ptr<Actor2DGroup>(self, this);
  actor->world_ = world_;
  actor->placement_.valid = false;
  actors_.push_back(actor);
  // A std::list iterator stays valid through other insertions, erasures and splices, so MoveToBack
  // can use it directly.
  actor->listPosition_ = std::prev(actors_.end());
  refresh_ = true;
}

void Actor2DGroup::MoveToBack(Actor2D* actor) {
  if (!actor || actor->group_.lock().get() != this) return;
  // Because the sort is stable, after the next Refresh the actor comes last among actors of its
  // own priority.
  actors_.splice(actors_.end(), actors_, actor->listPosition_);
  refresh_ = true;
}

std::vector<Actor2D*> Actor2DGroup::GetSorted() const {
  // Copies the first count_ pointers without the lock, which is enough on the script thread, the
  // only writer.
  return std::vector<Actor2D*>(sorted_.begin(), sorted_.begin() + count_);
}

void Actor2DGroup::Refresh() {
  // During a walk the flag stays raised; the walk refreshes when it ends.
  if (walking_ || !refresh_ || actors_.empty()) return;
  std::vector<std::shared_ptr<Actor2D>> leaving;
  {
    std::lock_guard lock(drawMutex_);
    // Reserving twice the size leaves room for the list to grow without reallocating on every
    // refresh.
    if (sorted_.capacity() < actors_.size()) sorted_.reserve(2 * actors_.size() + 1);
    sorted_.clear();
    for (auto it = actors_.begin(); it != actors_.end();) {
      // Released actors leave the list here but stay alive in leaving until after the lock is
      // released.
      if ((*it)->released_) {
        leaving.push_back(std::move(*it));
        it = actors_.erase(it);
      } else {
        sorted_.push_back(it->get());
        ++it;
      }
    }
    // Stable, so actors of equal priority keep their list order.
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [](const Actor2D* a, const Actor2D* b) { return a->priority < b->priority; });
    count_ = std::uint32_t(sorted_.size());
    // A layer with no actors of its priority ends up with an empty range.
    for (auto& [p, layer] : layers_) layer->start = layer->end = 0;
    auto layer = layers_.begin();
    std::uint32_t i = 0;
    // This walks sorted_ and the ascending layer map together. Priorities 1,2,2,5 with layers 2
    // and 4 give layer 2 the range [1,3). Layer 4 gets start 3 and end 0, which DrawLayer treats
    // as empty. The loop stops once the layers run out.
    while (i < count_ && layer != layers_.end()) {
      Actor2D* a = sorted_[i];
      if (a->priority == layer->first) {
        a->index_ = std::int32_t(i);
        layer->second->end = i + 1;
        ++i;
      } else if (a->priority < layer->first) {
        a->index_ = std::int32_t(i);
        layer->second->start = i + 1;
        ++i;
      } else if (++layer != layers_.end()) {
        layer->second->start = i;
      }
    }
    // Actors past the last layer still need their index_.
    for (; i < count_; ++i) sorted_[i]->index_ = std::int32_t(i);
  }
  refresh_ = false;
  // Outside the lock: these may be the actors' last owners.
  for (const auto& actor : leaving) {
    // This releases each leaving actor's instance count and group link. Dropping leaving at scope
    // end may destroy the actor.
    ReleaseCount(*actor);
    actor->group_.reset();
  }
}

void Actor2DGroup::Update() {
  if (walking_) {
    // The running Update loops again once its walk has returned.
    pendingUpdate_ = true;
    return;
  }
  // A callback may drop the last reference to this group.
  std::shared_ptr<Object> keep = weak_from_this().lock();
  int runs = 0;
  // At most kMaxDeferredUpdates passes run. runs reaches 1, 2 and 3 before passes two, three and
  // four, and a request during the fourth pass is dropped at the reset below.
  do {
    pendingUpdate_ = false;
    // sequential_ is false by default, so updates are batched until SetUpdateType is given
    // anything but 1.
    if (sequential_) {
      UpdateSequential();
    } else {
      UpdateBatched();
    }
  } while (pendingUpdate_ && ++runs < kMaxDeferredUpdates);
  pendingUpdate_ = false;
}

void Actor2DGroup::UpdateBatched() {
  Refresh();
  // While walking_ is nonzero, Refresh returns at once, so sorted_ and count_ stay fixed through
  // both passes even if callbacks add or release actors.
  ++walking_;
  for (std::uint32_t i = 0; i < count_; ++i) {
    Actor2D* a = sorted_[i];
    if (a->isActive && InMask(*a)) a->RunUpdate(true);  // the list holds a
  }
  if (moveCallback_.IsSet()) {
    // The move callback runs once, between the update pass and the move pass, with its environment
    // as the only argument and errors raised. The stack is reset afterwards.
    HSQUIRRELVM v = moveCallback_.function.GetVM();
    const SQInteger top = sq_gettop(v);
    sq_pushobject(v, moveCallback_.function.GetFunc());
    sq_pushobject(v, moveCallback_.function.GetEnv());
    sq_call(v, 1, SQFalse, SQTrue);
    sq_settop(v, top);
  }
  for (std::uint32_t i = 0; i < count_; ++i) {
    Actor2D* a = sorted_[i];
    // Only actors flagged moved_ move, and their hit flags are cleared before Move sets them
    // again.
    if (a->isActive && InMask(*a) && a->moved_) {
      a->hitLeft = a->hitTop = a->hitRight = a->hitBottom = 0;
      a->Move(camera_.get(), a->vx, a->vy);
    }
  }
  --walking_;
  FinishWalk();
}

void Actor2DGroup::UpdateSequential() {
  Refresh();
  ++walking_;
  // Unlike the batched walk, each actor updates, moves and tests contacts before the next actor
  // starts.
  for (std::uint32_t i = 0; i < count_; ++i) {
    Actor2D* a = sorted_[i];
    if (a->isActive && InMask(*a)) {
      a->RunUpdate(true);  // the list holds a
      if (a->moved_) {
        a->hitLeft = a->hitTop = a->hitRight = a->hitBottom = 0;
        a->Move(camera_.get(), a->vx, a->vy);
      }
      // The actor's group is this one (or gone): without this group's
      // contact functions its test would find nothing to hand on.
      if (actorContactFunction_.IsSet() || mapContactFunction_.IsSet()) a->ContactTest();
    } else if (!a->isActive && !a->released_ && a->HasOnScreenTest()) {
      a->RunOnScreenTest(camera_.get());
    }
  }
  --walking_;
  FinishWalk();
}

void Actor2DGroup::FinishWalk() {
  // Only the outermost walk runs the deferred work.
  if (walking_) return;
  std::vector<std::int32_t> clears;
  // Swapping empties pendingClears_ before the clears run.
  clears.swap(pendingClears_);
  // The Refresh below then drops the actors these clears released.
  for (std::int32_t mask : clears) ClearNow(mask);
  Refresh();
}

void Actor2DGroup::Clear(std::int32_t mask) {
  if (walking_) {
    pendingClears_.push_back(mask);
    return;
  }
  // Outside a walk the clear runs at once, but the cleared actors stay in the list until the next
  // Refresh.
  ClearNow(mask);
}

void Actor2DGroup::ClearNow(std::int32_t mask) {
  // Only the actors of the last refresh: one that joined since stays.
  for (std::uint32_t i = 0; i < count_; ++i) {
    Actor2D* a = sorted_[i];
    // A mask of -1 matches every actor with a nonzero updateGroup, and an actor whose updateGroup
    // is 0 is never cleared.
    if ((a->updateGroup & mask) == 0) continue;
    ReleaseCount(*a);
    a->released_ = true;
    a->isActive = false;
    a->RemoveCollision();
  }
  refresh_ = true;
}

void Actor2DGroup::SetMoveCallback(HSQUIRRELVM v, SQInteger fnIdx) {
  ISystem* system = GetSystem().get();
  // The old callback is cleared first, so a missing or non-closure argument leaves no callback
  // set.
  moveCallback_.Clear(system);
  if (sq_gettop(v) < fnIdx || sq_gettype(v, fnIdx) != OT_CLOSURE || !system) return;
  // Called with the system's table as its environment.
  sq_pushobject(v, system->GetTable().GetObject());
  moveCallback_.Set(system, v, fnIdx, sq_gettop(v));
  sq_pop(v, 1);
}

std::shared_ptr<Actor2DGroup::Actor2DGroupRenderLayer> Actor2DGroup::CreateRenderLayer(std::int32_t p) {
  auto it = layers_.find(p);
  // One layer exists per priority, so asking again returns the same layer.
  if (it != layers_.end()) return it->second;
  std::shared_ptr<Object> self = weak_from_this().lock();
  std::weak_ptr<Actor2DGroup> group;
  if (self) group = std::shared_ptr<Actor2DGroup>(self, this);
  auto layer = std::make_shared<Actor2DGroupRenderLayer>(group, p);
  // The insert happens under drawMutex_, as Refresh reads layers_ under it. The new layer's range
  // stays empty until a later Refresh runs.
  std::lock_guard lock(drawMutex_);
  layers_.emplace(p, layer);
  return layer;
}

void Actor2DGroup::PrefetchContactQuery(std::uint32_t i) const {
  // Each stage reads what the stage before fetched two actors earlier: one
  // query is not always long enough for a fetch to arrive.
  auto actor = [this](std::uint32_t j) { return j < count_ ? sorted_[j] : nullptr; };
  if (const Actor2D* a = actor(i + 10)) {
    __builtin_prefetch(&a->isActive);
    __builtin_prefetch(&a->controller_);
  }
  auto controller = [&](std::uint32_t j) -> const AnimationControllerBase* {
    const Actor2D* a = actor(j);
    return a ? a->controller_.get() : nullptr;
  };
  if (const AnimationControllerBase* c = controller(i + 8)) {
    __builtin_prefetch(&c->GetContactList());
    __builtin_prefetch(&c->GetContactList() + 1);
  }
  auto firstBox = [&](std::uint32_t j) -> const ActorCollisionData* {
    const AnimationControllerBase* c = controller(j);
    return c && c->GetContactCount() && !c->GetContactList().empty() ? c->GetContactList()[0].get() : nullptr;
  };
  if (const AnimationControllerBase* c = controller(i + 6); c && !c->GetContactList().empty())
    __builtin_prefetch(c->GetContactList().data());
  if (const ActorCollisionData* box = firstBox(i + 4)) {
    // Its transform, and its shape pointer further on.
    const btTransform& transform = box->object.getWorldTransform();
    __builtin_prefetch(&transform);
    __builtin_prefetch(&transform + 1);
    __builtin_prefetch(&transform + 3);
  }
  if (const ActorCollisionData* box = firstBox(i + 2)) {
    const char* shape = reinterpret_cast<const char*>(box->object.getCollisionShape());
    __builtin_prefetch(shape);
    __builtin_prefetch(shape + 64);
  }
}

void Actor2DGroup::CacheContactTest() {
  btDiscreteDynamicsWorld* bullet = world_ ? world_->GetWorld() : nullptr;
  // A contact-test function that asks again would never end.
  if (!bullet || caching_) return;
  std::shared_ptr<Object> keep = weak_from_this().lock();
  caching_ = true;
  ++walking_;
  // Flags from the last run are cleared before new contacts set them again.
  for (std::uint32_t i = 0; i < count_; ++i) sorted_[i]->contactFlag_ = 0;
  // Last frame's results nobody else holds serve again, each for the actor
  // it served then while the same actors keep finding contacts (taken from
  // the back, so pushed last first). Each is reset when it is next used.
  for (auto cb = cache_.rbegin(); cb != cache_.rend(); ++cb) {
    // A use count of 1 means only cache_ holds the result. With cache_ A, B, C all unheld,
    // spareContacts_ gains C, B, A, and next() hands out A first. Results held elsewhere are left
    // to their holders.
    if (cb->use_count() == 1) spareContacts_.push_back(std::move(*cb));
  }
  cache_.clear();
  auto next = [this] {
    // Without a spare, next() makes a new pooled result.
    if (spareContacts_.empty()) return Sqrat::MakePooledShared<ContactResultActor>();
    std::shared_ptr<ContactResultActor> cb = std::move(spareContacts_.back());
    spareContacts_.pop_back();
    return cb;
  };
  auto callback = next();
  for (std::uint32_t i = 0; i < count_; ++i) {
    PrefetchContactQuery(i);
    Actor2D* a = sorted_[i];
    if (!a->isActive || !InMask(*a) || !a->controller_) continue;
    callback->Reset(a, a->callbackMask, true);
    const CollisionList& contacts = a->controller_->GetContactList();
    for (std::uint32_t k = 0; k < a->controller_->GetContactCount(); ++k) {
      // query tells addSingleResult which side of each pair is the partner.
      callback->query = &contacts[k]->object;
      world_->ContactTest(&contacts[k]->object, *callback);
    }
    // A result with no entries is reused for the next actor, whose Reset empties it.
    if (!callback->entries.empty()) {
      a->contactFlag_ = 1;
      callback->KeepOwner();
      cache_.push_back(std::move(callback));
      callback = next();
    }
  }
  // The unused last result is reset with no owner and kept as a spare.
  callback->Reset(nullptr, 0, false);
  spareContacts_.push_back(std::move(callback));
  for (std::uint32_t i = 0; i < count_; ++i) {
    // Owners and partners were both flagged, so each flagged actor's function runs once, in sorted
    // order, after every query has finished.
    if (sorted_[i]->contactFlag_ == 1) sorted_[i]->CallContactTestFunction();
  }
  // Only now may CacheContactTest run again, and the deferred work runs through FinishWalk.
  caching_ = false;
  --walking_;
  FinishWalk();
}

void Actor2DGroup::ContactTest(std::int32_t maskA, std::int32_t maskB, HSQUIRRELVM v, SQInteger fnIdx) {
  ISystem* system = GetSystem().get();
  // Without a world, a system or a closure at fnIdx, cache_ is left untouched.
  if (!world_ || !system || sq_gettop(v) < fnIdx || sq_gettype(v, fnIdx) != OT_CLOSURE) return;
  ScriptCallback fn;
  sq_pushobject(v, system->GetTable().GetObject());
  fn.Set(system, v, fnIdx, sq_gettop(v));
  sq_pop(v, 1);
  // Take every matching entry first, then call: the function may run
  // contact tests of its own.
  struct Call {
    std::shared_ptr<Actor2D> owner, other;
    std::vector<ContactResultActor::Point> points;
  };
  std::vector<Call> calls;
  for (const auto& cb : cache_) {
    std::shared_ptr<Actor2D> owner = cb->owner.lock();
    if (!owner) {
      // Results whose owner is gone are emptied and removed below.
      cb->entries.clear();
      continue;
    }
    // Owners outside maskA keep all their entries for a later call.
    if ((owner->callbackGroup & maskA) == 0) continue;
    for (auto e = cb->entries.begin(); e != cb->entries.end();) {
      std::shared_ptr<Actor2D> other = e->other.lock();
      if (!other) {
        e = cb->entries.erase(e);
      } else if (other->callbackGroup & maskB) {
        // Matched pairs are moved out and erased, so each cached pair is delivered at most once.
        // Pairs that do not match maskB stay cached.
        calls.push_back({owner, other, std::move(e->points)});
        e = cb->entries.erase(e);
      } else {
        ++e;
      }
    }
  }
  std::erase_if(cache_, [](const std::shared_ptr<ContactResultActor>& cb) { return cb->entries.empty(); });
  std::shared_ptr<Object> keep = weak_from_this().lock();
  // Each Call holds both actors, so they live through every call even if a callback drops them.
  for (const Call& call : calls) CallContactFunction(fn, call.owner.get(), call.other.get(), call.points);
  // fn's references are released once every call has been made.
  fn.Clear(system);
}

void Actor2DGroup::CallContactFunction(const ScriptCallback& fn, Actor2D* owner, Actor2D* other,
                                       const std::vector<ContactResultActor::Point>& points) {
  if (!fn.IsSet()) return;
  HSQUIRRELVM v = fn.function.GetVM();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, fn.function.GetFunc());
  sq_pushobject(v, fn.function.GetEnv());
  owner->PushInstance(v);
  // The arguments are the environment, owner, other (when given) and the array, so there are 3 or
  // 4.
  SQInteger args = 3;
  if (other) {
    other->PushInstance(v);
    ++args;
  }
  // Copies the script may keep: the points are not views of native storage.
  sq_newarray(v, 0);
  try {
    for (const auto& p : points) {
      SqIndexVector3 value;
      value.x = p.x;
      value.y = p.y;
      value.z = p.z;
      value.index = p.index;
      Sqrat::PushVar(v, value);
      sq_arrayappend(v, -2);
    }
  } catch (const Sqrat::Exception&) {
    // If a conversion throws, the stack goes back to its entry height and the function is not
    // called.
    sq_settop(v, top);
    return;
  }
  sq_call(v, args, SQFalse, SQTrue);
  sq_settop(v, top);
}

}  // namespace Corvel
