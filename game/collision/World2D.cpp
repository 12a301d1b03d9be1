#include "game/collision/World2D.h"

#include <btBulletDynamicsCommon.h>

#include "game/collision/QueryBroadphase.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/ValueClasses.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Corvel {

namespace {

// What the narrow phase of one box pair depends on, one box's half: its
// shape as the algorithm sees it and its world transform. Compared field
// by field, bytewise: equal bytes give the very same answer.
struct BoxSide {
  const btCollisionShape* shape;
  btVector3 dimensions;
  btVector3 scaling;
  btScalar margin;
  btTransform transform;

  BoxSide() { std::memset(static_cast<void*>(this), 0, sizeof *this); }
  explicit BoxSide(const btCollisionObjectWrapper* wrapper)
      : shape(wrapper->getCollisionShape()),
        dimensions(static_cast<const btConvexInternalShape*>(shape)->getImplicitShapeDimensions()),
        scaling(shape->getLocalScaling()),
        margin(shape->getMargin()),
        transform(wrapper->getWorldTransform()) {}
  // Whether this is what BoxSide(wrapper) would hold, compared in place.
  bool Describes(const btCollisionObjectWrapper* wrapper) const {
    const auto* box = static_cast<const btConvexInternalShape*>(wrapper->getCollisionShape());
    const btScalar boxMargin = box->getMargin();
    return shape == box && std::memcmp(&transform, &wrapper->getWorldTransform(), sizeof transform) == 0 &&
           std::memcmp(&dimensions, &box->getImplicitShapeDimensions(), sizeof dimensions) == 0 &&
           std::memcmp(&scaling, &box->getLocalScaling(), sizeof scaling) == 0 &&
           std::memcmp(&margin, &boxMargin, sizeof margin) == 0;
  }
};

// The rest of it: the distance the query accepts.
struct BoxPairInput {
  BoxSide sides[2];
  btScalar threshold;
};

// A point of the pair (w0, w1) as a contact test of the Bullet world hands
// it on: the narrow phase's normal, point on b and depth, with the point on
// a and local points in each object's frame.
btManifoldPoint PointOf(const btCollisionObjectWrapper* w0, const btCollisionObjectWrapper* w1, const btVector3& normal,
                        const btVector3& pointOnB, btScalar depth) {
  const btVector3 pointOnA = pointOnB + normal * depth;
  btManifoldPoint point(w0->getCollisionObject()->getWorldTransform().invXform(pointOnA),
                        w1->getCollisionObject()->getWorldTransform().invXform(pointOnB), normal, depth);
  point.m_positionWorldOnA = pointOnA;
  point.m_positionWorldOnB = pointOnB;
  return point;
}

// Hands point of the pair (w0, w1) to result with the shapes' part and index ids.
void Report(btCollisionWorld::ContactResultCallback& result, const btCollisionObjectWrapper* w0,
            const btCollisionObjectWrapper* w1, btManifoldPoint& point, int partId0 = -1, int index0 = -1,
            int partId1 = -1, int index1 = -1) {
  point.m_partId0 = partId0;
  point.m_partId1 = partId1;
  point.m_index0 = index0;
  point.m_index1 = index1;
  result.addSingleResult(point, w0, partId0, index0, w1, partId1, index1);
}

// Candidates of a contact test taken together (see World2D::ContactTest).
constexpr int kContactBatch = 16;

// Where a collision object keeps the fields a contact test reads past its
// transform (for fetching them ahead; Bullet has no accessor returning
// their place).
struct ObjectFields : btCollisionObject {
  static const void* Shape(const btCollisionObject* object) { return &(object->*(&ObjectFields::m_collisionShape)); }
  static const void* User(const btCollisionObject* object) { return &(object->*(&ObjectFields::m_userObjectPointer)); }
};

// The narrow phase's output for a contact test: every point goes straight
// to the result callback, none into a manifold. When the algorithm reports
// through a manifold whose first body is the second object, the pair is
// handed on in the manifold's order.
class ContactBridge final : public btManifoldResult {
 public:
  ContactBridge(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                btCollisionWorld::ContactResultCallback& result)
      : btManifoldResult(a, b), result_(result) {
    m_manifoldPtr = nullptr;
    m_partId0 = m_partId1 = m_index0 = m_index1 = -1;
    // The world's contact test leaves the callback's closest distance
    // threshold out of the narrow phase; so does this one.
    m_closestPointDistanceThreshold = 0;
  }
  void addContactPoint(const btVector3& normal, const btVector3& pointOnB, btScalar depth) override {
    const bool swapped = m_manifoldPtr && m_manifoldPtr->getBody0() != m_body0Wrap->getCollisionObject();
    if (swapped) {
      btManifoldPoint point = PointOf(m_body1Wrap, m_body0Wrap, normal, pointOnB, depth);
      Report(result_, m_body1Wrap, m_body0Wrap, point, m_partId1, m_index1, m_partId0, m_index0);
    } else {
      btManifoldPoint point = PointOf(m_body0Wrap, m_body1Wrap, normal, pointOnB, depth);
      Report(result_, m_body0Wrap, m_body1Wrap, point, m_partId0, m_index0, m_partId1, m_index1);
    }
  }

 private:
  btCollisionWorld::ContactResultCallback& result_;
};

}  // namespace

// Closest points of two boxes, remembered per pair of objects: a contact
// test between boxes that have not moved since the last test answers the
// points the narrow phase found then, without running GJK and EPA again.
// Thousands of actors standing against each other test the same pairs every
// frame, and those algorithms were most of such a frame. The narrow phase is
// a pure function of the pair's input (fresh algorithm state every call, the
// world's dispatch settings never change), so an unchanged input gets the
// same answer. Owned by a World2D; the dispatcher asks it for box pairs.
class World2D::BoxContactMemo final : public btCollisionAlgorithmCreateFunc {
 public:
  BoxContactMemo(btCollisionAlgorithmCreateFunc* narrowPhase, btDispatcher* dispatcher)
      : narrowPhase_(narrowPhase), dispatcher_(dispatcher) {}

  btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                 const btCollisionObjectWrapper*,
                                                 const btCollisionObjectWrapper*) override {
    void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(Algorithm));
    return new (memory) Algorithm(info, *this);
  }

  // The contact test's question for box b against the query box a, without
  // an algorithm object or a manifold when the pair has not moved: its
  // points go to result.
  void Test(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, const btDispatcherInfo& dispatchInfo,
            btCollisionWorld::ContactResultCallback& result) {
    bool known = false;
    // The threshold is the one ContactBridge gives the narrow phase.
    Pair* pair = Find(a, b, 0, known);
    if (known) {
      const Busy busy(busy_);
      for (int i = 0; i < pair->count; ++i) {
        const Point& p = pair->At(i);
        btManifoldPoint point(p.localA, p.localB, p.normal, p.depth);
        point.m_positionWorldOnA = p.positionOnA;
        point.m_positionWorldOnB = p.position;
        Report(result, a, b, point);
      }
      return;
    }
    ContactBridge out(a, b, result);
    btCollisionAlgorithmConstructionInfo info(dispatcher_, 0);
    info.m_manifold = nullptr;  // left unset by that constructor: the algorithm makes its own
    RunNarrowPhase(pair, a, b, dispatchInfo, out, info);
  }

 private:
  // A point as the narrow phase reported it (normal, point on b, depth) and
  // as a contact test hands it on unswapped (points on a, local points).
  struct Point {
    btVector3 normal;
    btVector3 position;
    btVector3 positionOnA;
    btVector3 localA, localB;
    btScalar depth;
  };
  // One remembered pair; a box pair mostly has one point, kept in place.
  struct Pair {
    const btCollisionObject* a = nullptr;
    const btCollisionObject* b = nullptr;
    BoxPairInput input;
    int count = 0;
    Point first[2];
    btAlignedObjectArray<Point> more;
    // Of the manifold the narrow phase reported through.
    btScalar breakingThreshold = 0, processingThreshold = 0;

    const Point& At(int i) const { return i < 2 ? first[i] : more[i - 2]; }
    void Add(const Point& point) {
      if (count < 2) {
        first[count] = point;
      } else {
        more.push_back(point);
      }
      ++count;
    }
  };
  // Pairs of objects gone long ago stay until the table is this full.
  static constexpr std::size_t kMaxPairs = 4 * kMaxObjects;

  // Passes the narrow phase's points on and keeps a copy (when pair is set).
  class Recorder final : public btManifoldResult {
   public:
    Recorder(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b, btManifoldResult& out, Pair* pair)
        : btManifoldResult(a, b), out_(out), pair_(pair) {
      m_closestPointDistanceThreshold = out.m_closestPointDistanceThreshold;
    }
    void addContactPoint(const btVector3& normal, const btVector3& position, btScalar depth) override {
      btPersistentManifold* manifold = getPersistentManifold();
      if (pair_) {
        // As a contact test hands it on for the pair unswapped.
        const btManifoldPoint p = PointOf(m_body0Wrap, m_body1Wrap, normal, position, depth);
        pair_->Add(Point{normal, position, p.m_positionWorldOnA, p.m_localPointA, p.m_localPointB, depth});
        pair_->breakingThreshold = manifold->getContactBreakingThreshold();
        pair_->processingThreshold = manifold->getContactProcessingThreshold();
      }
      out_.setPersistentManifold(manifold);
      out_.addContactPoint(normal, position, depth);
    }

   private:
    btManifoldResult& out_;
    Pair* pair_;
  };

  // Marks the memo busy for a while: its entries or its manifold are in
  // use while result callbacks run, and a test a callback runs then goes
  // without the memo (which may move its entries).
  struct Busy {
    explicit Busy(bool& flag) : flag(flag), was(flag) { flag = true; }
    ~Busy() { flag = was; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    bool& flag;
    const bool was;
  };

  static std::size_t Hash(const btCollisionObject* a, const btCollisionObject* b) {
    const std::uint64_t h = (reinterpret_cast<std::uintptr_t>(a) * 0x9E3779B97F4A7C15ull) ^
                            (reinterpret_cast<std::uintptr_t>(b) * 0xC2B2AE3D27D4EB4Full);
    return std::size_t(h ^ (h >> 29));
  }

  // The pair's entry; known tells whether it holds the answer for input
  // (otherwise it is emptied, ready for RunNarrowPhase to fill). Null while
  // the memo is busy.
  Pair* Find(const btCollisionObjectWrapper* wrapperA, const btCollisionObjectWrapper* wrapperB, btScalar threshold,
             bool& known) {
    known = false;
    if (busy_) return nullptr;
    const btCollisionObject* a = wrapperA->getCollisionObject();
    const btCollisionObject* b = wrapperB->getCollisionObject();
    std::size_t mask = slots_.size() - 1;
    std::size_t slot = slots_.empty() ? 0 : Hash(a, b) & mask;
    Pair* pair = nullptr;
    if (!slots_.empty()) {
      for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
        Pair& candidate = pairs_[slots_[slot] - 1];
        if (candidate.a == a && candidate.b == b) {
          pair = &candidate;
          break;
        }
      }
    }
    if (pair) {
      known = std::memcmp(&pair->input.threshold, &threshold, sizeof threshold) == 0 &&
              pair->input.sides[0].Describes(wrapperA) && pair->input.sides[1].Describes(wrapperB);
      if (known) return pair;
      pair->count = 0;
      pair->more.resize(0);
    } else {
      if (pairs_.size() >= kMaxPairs) {
        pairs_.clear();
        std::fill(slots_.begin(), slots_.end(), 0u);
        slot = Hash(a, b) & mask;  // where a probe for the pair starts, free now
      }
      if (2 * (pairs_.size() + 1) > slots_.size()) {
        Grow();
        mask = slots_.size() - 1;
        for (slot = Hash(a, b) & mask; slots_[slot] != 0;) slot = (slot + 1) & mask;
      }
      pair = &pairs_.emplace_back();
      slots_[slot] = std::uint32_t(pairs_.size());
      pair->a = a;
      pair->b = b;
    }
    pair->input.sides[0] = BoxSide(wrapperA);
    pair->input.sides[1] = BoxSide(wrapperB);
    pair->input.threshold = threshold;
    return pair;
  }

  // Twice the slots, the pairs placed again.
  void Grow() {
    slots_.assign(std::max<std::size_t>(64, 2 * slots_.size()), 0u);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < pairs_.size(); ++i) {
      std::size_t slot = Hash(pairs_[i].a, pairs_[i].b) & mask;
      while (slots_[slot] != 0) slot = (slot + 1) & mask;
      slots_[slot] = std::uint32_t(i + 1);
    }
  }

  void RunNarrowPhase(Pair* pair, const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                      const btDispatcherInfo& dispatchInfo, btManifoldResult& out,
                      btCollisionAlgorithmConstructionInfo& info) {
    btCollisionAlgorithm* narrow = narrowPhase_->CreateCollisionAlgorithm(info, a, b);
    if (!narrow) return;
    Recorder recorder(a, b, out, pair);
    {
      const Busy busy(busy_);
      narrow->processCollision(a, b, dispatchInfo, &recorder);
    }
    narrow->~btCollisionAlgorithm();
    dispatcher_->freeCollisionAlgorithm(narrow);
  }

  // What the dispatcher hands a box pair (a contact test of the Bullet world).
  class Algorithm final : public btCollisionAlgorithm {
   public:
    Algorithm(btCollisionAlgorithmConstructionInfo& info, BoxContactMemo& memo)
        : btCollisionAlgorithm(info), info_(info), memo_(memo) {}

    void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                          const btDispatcherInfo& dispatchInfo, btManifoldResult* out) override {
      bool known = false;
      Pair* pair = memo_.Find(a, b, out->m_closestPointDistanceThreshold, known);
      if (!known) {
        memo_.RunNarrowPhase(pair, a, b, dispatchInfo, *out, info_);
        return;
      }
      if (pair->count == 0) return;
      // A manifold like the one the narrow phase reported through (same
      // bodies and thresholds), kept by the memo: the dispatcher's would
      // work out the thresholds from the shapes' bounding spheres again.
      const Busy busy(memo_.busy_);
      btPersistentManifold* before = out->getPersistentManifold();
      btPersistentManifold& manifold = memo_.manifold_;
      manifold.setBodies(a->getCollisionObject(), b->getCollisionObject());
      manifold.setContactBreakingThreshold(pair->breakingThreshold);
      manifold.setContactProcessingThreshold(pair->processingThreshold);
      out->setPersistentManifold(&manifold);
      for (int i = 0; i < pair->count; ++i) {
        const Point& p = pair->At(i);
        out->addContactPoint(p.normal, p.position, p.depth);
      }
      manifold.clearManifold();
      out->setPersistentManifold(before);
    }
    btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                   btManifoldResult*) override {
      return 1;
    }
    void getAllContactManifolds(btManifoldArray&) override {}

   private:
    btCollisionAlgorithmConstructionInfo info_;
    BoxContactMemo& memo_;
  };

  btCollisionAlgorithmCreateFunc* narrowPhase_;
  btDispatcher* dispatcher_;
  // Open addressing: slots_ holds 1 + the index of a pair in pairs_, 0 when
  // free; pairs only go all at once, so a probe stops at the first free slot.
  std::vector<Pair> pairs_;
  std::vector<std::uint32_t> slots_;
  bool busy_ = false;
  btPersistentManifold manifold_;
};

World2D::World2D() { Init(); }

World2D::World2D(HSQUIRRELVM vm) {
  AttachSystem(vm);
  Init();
}

World2D::~World2D() { Release(); }

void World2D::Init() {
  // Building over a live world would strand the objects registered in it.
  if (world_) Release();
  btDefaultCollisionConstructionInfo info;  // pools of 4096, EPA on
  configuration_ = std::make_unique<btDefaultCollisionConfiguration>(info);
  dispatcher_ = std::make_unique<btCollisionDispatcher>(configuration_.get());
  contactMemo_ = std::make_unique<BoxContactMemo>(
      configuration_->getClosestPointsAlgorithmCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE),
      dispatcher_.get());
  dispatcher_->registerClosestPointsCreateFunc(BOX_2D_SHAPE_PROXYTYPE, BOX_2D_SHAPE_PROXYTYPE, contactMemo_.get());
  broadphase_ = std::make_unique<QueryBroadphase>();
  solver_ = std::make_unique<btSequentialImpulseConstraintSolver>();
  world_ = std::make_unique<btDiscreteDynamicsWorld>(dispatcher_.get(), broadphase_.get(), solver_.get(),
                                                     configuration_.get());
  world_->setGravity(btVector3(0, 0, 0));
}

void World2D::Release() {
  if (world_) {
    Clear();
    pending_.clear();
    for (const btCollisionObject* object : added_)
      world_->removeCollisionObject(const_cast<btCollisionObject*>(object));
  }
  added_.clear();
  pending_.clear();
  ++generation_;
  world_.reset();
  solver_.reset();
  broadphase_.reset();
  dispatcher_.reset();
  contactMemo_.reset();
  configuration_.reset();
}

void World2D::Clear() {
  if (world_) {
    for (auto& [key, objects] : mapCollisions_)
      for (btCollisionObject* object : objects) world_->removeCollisionObject(object);
  }
  mapCollisions_.clear();
}

void World2D::Update() {
  FlushRemovals();
  if (world_) world_->stepSimulation(1.0f, 1, 1.0f / 60.0f);
}

void World2D::FlushRemovals() const {
  if (pending_.empty()) return;
  for (const btCollisionObject* object : pending_) {
    added_.erase(object);
    if (world_) world_->removeCollisionObject(const_cast<btCollisionObject*>(object));
  }
  pending_.clear();
}

bool World2D::RayTest(SqVector3* out, const SqVector3& from, const SqVector3& to, std::int32_t mask) {
  FlushRemovals();
  if (!world_) return false;
  const btVector3 a(from.x, from.y, from.z), b(to.x, to.y, to.z);
  btCollisionWorld::ClosestRayResultCallback result(a, b);
  result.m_closestHitFraction = 1.0f;
  result.m_collisionFilterGroup = -1;
  result.m_collisionFilterMask = Filter16(mask);
  world_->rayTest(a, b, result);
  if (!result.hasHit()) return false;
  if (out) {
    out->x = result.m_hitPointWorld.x();
    out->y = result.m_hitPointWorld.y();
    out->z = result.m_hitPointWorld.z();
  }
  return true;
}

void World2D::ContactTest(const btCollisionObject* object, btCollisionWorld::ContactResultCallback& result) {
  FlushRemovals();
  if (!world_ || !object || !object->getCollisionShape()) return;
  // The candidates as the broadphase meets them: the same filters and the
  // same narrow phase as the Bullet world's contact test, with box pairs
  // asked straight from the memo. They are taken in small batches, in the
  // order met: what each needs is fetched for the whole batch first, so the
  // waits on memory for boxes scattered over the heap overlap.
  struct Candidates final : btBroadphaseAabbCallback {
    Candidates(const btCollisionObject* object, btCollisionWorld::ContactResultCallback& result, World2D& world)
        : query(nullptr, object->getCollisionShape(), object, object->getWorldTransform(), -1, -1),
          queryIsBox(object->getCollisionShape()->getShapeType() == BOX_2D_SHAPE_PROXYTYPE),
          result(result),
          dispatcher(*world.dispatcher_),
          dispatchInfo(world.world_->getDispatchInfo()),
          memo(*world.contactMemo_) {}
    bool process(const btBroadphaseProxy* proxy) override {
      if (count == kContactBatch) Flush();
      const auto* other = static_cast<const btCollisionObject*>(proxy->m_clientObject);
      const btTransform& transform = other->getWorldTransform();
      __builtin_prefetch(&transform);
      __builtin_prefetch(reinterpret_cast<const char*>(&transform) + sizeof transform - 1);
      __builtin_prefetch(ObjectFields::Shape(other));
      __builtin_prefetch(ObjectFields::User(other));
      batch[count++] = proxy;
      return true;
    }
    // Tests the batch, in order.
    void Flush() {
      for (int i = 0; i < count; ++i) {
        const auto* other = static_cast<const btCollisionObject*>(batch[i]->m_clientObject);
        __builtin_prefetch(other->getCollisionShape());
        __builtin_prefetch(other->getUserPointer());
      }
      const int n = count;
      count = 0;
      for (int i = 0; i < n; ++i) Test(batch[i]);
    }
    void Test(const btBroadphaseProxy* proxy) {
      auto* other = static_cast<btCollisionObject*>(proxy->m_clientObject);
      if (other == query.getCollisionObject() || !result.needsCollision(const_cast<btBroadphaseProxy*>(proxy))) return;
      const btCollisionObjectWrapper wrapper(nullptr, other->getCollisionShape(), other, other->getWorldTransform(), -1,
                                             -1);
      if (queryIsBox && other->getCollisionShape()->getShapeType() == BOX_2D_SHAPE_PROXYTYPE) {
        memo.Test(&query, &wrapper, dispatchInfo, result);
        return;
      }
      btCollisionAlgorithm* algorithm =
          dispatcher.findAlgorithm(&query, &wrapper, nullptr, BT_CLOSEST_POINT_ALGORITHMS);
      if (!algorithm) return;
      ContactBridge out(&query, &wrapper, result);
      algorithm->processCollision(&query, &wrapper, dispatchInfo, &out);
      algorithm->~btCollisionAlgorithm();
      dispatcher.freeCollisionAlgorithm(algorithm);
    }
    const btBroadphaseProxy* batch[kContactBatch];
    int count = 0;
    const btCollisionObjectWrapper query;
    const bool queryIsBox;
    btCollisionWorld::ContactResultCallback& result;
    btDispatcher& dispatcher;
    const btDispatcherInfo& dispatchInfo;
    BoxContactMemo& memo;
  };
  btVector3 aabbMin, aabbMax;
  object->getCollisionShape()->getAabb(object->getWorldTransform(), aabbMin, aabbMax);
  Candidates candidates(object, result, *this);
  broadphase_->aabbTest(aabbMin, aabbMax, candidates);
  candidates.Flush();
}

bool World2D::AddObject(btCollisionObject* object, std::int32_t group, std::int32_t mask) {
  if (!world_ || !object) return false;
  if (pending_.count(object)) {
    const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
    if (proxy && proxy->m_collisionFilterGroup == Filter16(group) && proxy->m_collisionFilterMask == Filter16(mask)) {
      // Removed and added back before anyone looked: stay, with fresh bounds.
      pending_.erase(object);
      world_->updateSingleAabb(object);
      return true;
    }
    pending_.erase(object);
    added_.erase(object);
    world_->removeCollisionObject(object);
  }
  if (added_.size() >= kMaxObjects) FlushRemovals();  // removed objects still hold handles
  if (added_.count(object) || added_.size() >= kMaxObjects) return false;
  world_->addCollisionObject(object, Filter16(group), Filter16(mask));
  added_.insert(object);
  return true;
}

bool World2D::RefreshObject(btCollisionObject* object, std::uint64_t generation, std::int32_t group,
                            std::int32_t mask) {
  if (!world_ || generation != generation_) return false;
  if (pending_.empty() && mapCollisions_.empty()) {
    // Then every object in the Bullet world came through AddObject and is
    // still there: the world's own array answers without hashing.
    const int slot = object->getWorldArrayIndex();
    if (slot < 0 || slot >= world_->getNumCollisionObjects() || world_->getCollisionObjectArray()[slot] != object)
      return false;
  } else if (!Contains(object)) {
    return false;
  }
  const btBroadphaseProxy* proxy = object->getBroadphaseHandle();
  if (!proxy || proxy->m_collisionFilterGroup != Filter16(group) || proxy->m_collisionFilterMask != Filter16(mask))
    return false;
  // What the world's updateSingleAabb does for an object that is not a
  // rigid body and has sensible bounds, without its round trip.
  btVector3 aabbMin, aabbMax;
  object->getCollisionShape()->getAabb(object->getWorldTransform(), aabbMin, aabbMax);
  const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  aabbMin -= threshold;
  aabbMax += threshold;
  if (object->getInternalType() != btCollisionObject::CO_RIGID_BODY &&
      (object->isStaticObject() || (aabbMax - aabbMin).length2() < btScalar(1e12))) {
    broadphase_->setAabb(object->getBroadphaseHandle(), aabbMin, aabbMax, dispatcher_.get());
  } else {
    world_->updateSingleAabb(object);
  }
  return true;
}

void World2D::RemoveObject(btCollisionObject* object, std::uint64_t generation) {
  if (!world_ || generation != generation_ || !added_.count(object)) return;
  pending_.insert(object);
}

void World2D::RemoveObjectNow(btCollisionObject* object, std::uint64_t generation) {
  if (!world_ || generation != generation_ || !added_.erase(object)) return;
  pending_.erase(object);
  world_->removeCollisionObject(object);
}

/* ---- script class ---- */

namespace {

// RayTest(out or null, from, to, mask): arguments of the wrong kind answer false.
SQInteger RayTestNative(HSQUIRRELVM v) {
  World2D* world = nullptr;
  try {
    world = Sqrat::GetSelf<World2D>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  auto vector = [v](SQInteger idx) -> SqVector3* {
    Sqrat::InstanceRef* ref = Sqrat::FindInstanceRef(v, idx, &Sqrat::ClassType<SqVector3>::info);
    return ref && ref->object ? static_cast<SqVector3*>(ref->object) : nullptr;
  };
  bool hit = false;
  if (sq_gettop(v) >= 5) {
    SqVector3* out = sq_gettype(v, 2) == OT_NULL ? nullptr : vector(2);
    SqVector3* from = vector(3);
    SqVector3* to = vector(4);
    SQInteger mask = 0;
    const bool outOk = out || sq_gettype(v, 2) == OT_NULL;
    if (outOk && from && to && SQ_SUCCEEDED(sq_getinteger(v, 5, &mask)))
      hit = world->RayTest(out, *from, *to, std::int32_t(mask));
  }
  sq_pushbool(v, hit);
  return 1;
}

SQInteger IgnoreMapCall(HSQUIRRELVM) { return 0; }

}  // namespace

void World2D::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  Sqrat::Class<World2D, Sqrat::SharedPoolAllocator<World2D>> world(vm, "World2D");
  world.Func("Init", &World2D::Init)
      .Func("Release", &World2D::Release)
      .Func("Clear", &World2D::Clear)
      .Func("Update", &World2D::Update)
      .SquirrelFunc("CreateCollisionByMap", &IgnoreMapCall)
      .SquirrelFunc("RemoveCollisionByMap", &IgnoreMapCall)
      .SquirrelFunc("RayTest", &RayTestNative);
  table.Bind("World2D", world);
}

}  // namespace Corvel
