#pragma once
// Corvel::QueryBroadphase: the broadphase World2D gives its Bullet world.
#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

#include <vector>

namespace Corvel {

// The broadphase of a world that is only queried: one dynamic AABB tree
// that sweeps, contact tests and rays walk. No overlapping pairs are kept:
// the boxes only detect and nothing reads pairs, while keeping a sorted
// sweep and its pair cache up to date cost most of a frame with thousands of
// moving boxes.
//
// Each proxy keeps two volumes. Its reach is the volume a plain Bullet
// tree's leaf would hold for it (bounds grown by a small margin whenever
// they leave it, exact after a jump), and a query meets exactly the proxies
// whose reach it meets: the narrow phase accepts points a little apart, so
// which pairs it sees is part of the answer. The tree's leaf is the reach
// grown further along the proxy's last move, so a box walking a unit a frame
// is re-inserted every few frames instead of every frame. The order in which
// a query meets proxies is the tree's, which carries no meaning.
class QueryBroadphase final : public btBroadphaseInterface {
 public:
  QueryBroadphase() = default;
  ~QueryBroadphase() override {
    // Proxies the world did not destroy (it destroys all of its own).
    RemoveAll(tree_.m_root);
  }
  QueryBroadphase(const QueryBroadphase&) = delete;
  QueryBroadphase& operator=(const QueryBroadphase&) = delete;

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int, void* userPtr, int group,
                                 int mask, btDispatcher*) override {
    auto* proxy = new Proxy(aabbMin, aabbMax, userPtr, group, mask);
    proxy->m_uniqueId = ++lastId_;
    proxy->reach = btDbvtVolume::FromMM(aabbMin, aabbMax);
    proxy->leaf = tree_.insert(proxy->reach, proxy);
    return proxy;
  }
  void destroyProxy(btBroadphaseProxy* base, btDispatcher*) override {
    auto* proxy = static_cast<Proxy*>(base);
    tree_.remove(proxy->leaf);
    delete proxy;
  }
  void setAabb(btBroadphaseProxy* base, const btVector3& aabbMin, const btVector3& aabbMax, btDispatcher*) override {
    auto* proxy = static_cast<Proxy*>(base);
    const btDbvtVolume bounds = btDbvtVolume::FromMM(aabbMin, aabbMax);
    btVector3 ahead(0, 0, 0);
    if (!Intersect(proxy->reach, bounds)) {
      proxy->reach = bounds;  // a jump
    } else if (!proxy->reach.Contain(bounds)) {
      proxy->reach = bounds;
      proxy->reach.Expand(btVector3(gDbvtMargin, gDbvtMargin, gDbvtMargin));
      ahead = (aabbMin + aabbMax - proxy->m_aabbMin - proxy->m_aabbMax) * (btScalar(0.5) * kFramesAhead);
      ahead.setMax(btVector3(-kMaxAhead, -kMaxAhead, -kMaxAhead));
      ahead.setMin(btVector3(kMaxAhead, kMaxAhead, kMaxAhead));
    }
    proxy->m_aabbMin = aabbMin;
    proxy->m_aabbMax = aabbMax;
    if (proxy->leaf->volume.Contain(proxy->reach)) return;
    btDbvtVolume leaf = proxy->reach;
    leaf.SignedExpand(ahead);
    tree_.update(proxy->leaf, leaf);
  }
  void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override {
    aabbMin = proxy->m_aabbMin;
    aabbMax = proxy->m_aabbMax;
  }
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& callback,
               const btVector3& aabbMin, const btVector3& aabbMax) override {
    RayReach reach{callback, rayFrom, aabbMin, aabbMax};
    const btVector3 move = rayTo - rayFrom;
    const btVector3 extent = aabbMax - aabbMin + btVector3(kShortMove, kShortMove, kShortMove);
    if (btFabs(move.x()) <= extent.x() && btFabs(move.y()) <= extent.y() && btFabs(move.z()) <= extent.z()) {
      // A short cast (an actor's step): the box it sweeps is hardly larger
      // than the cast, and a box test per node costs a third of a ray test.
      // Every node the ray test would enter meets that box.
      // Padded a little: the ray test rounds.
      const btVector3 pad(kCastPad, kCastPad, kCastPad);
      btVector3 lo = rayFrom, hi = rayFrom;
      lo.setMin(rayTo);
      hi.setMax(rayTo);
      tree_.collideTV(tree_.m_root, btDbvtVolume::FromMM(lo + aabbMin - pad, hi + aabbMax + pad), reach);
      return;
    }
    tree_.rayTestInternal(tree_.m_root, rayFrom, rayTo, callback.m_rayDirectionInverse, callback.m_signs,
                          callback.m_lambda_max, aabbMin, aabbMax, rayStack_, reach);
  }
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override {
    BoxReach reach{callback, btDbvtVolume::FromMM(aabbMin, aabbMax)};
    tree_.collideTV(tree_.m_root, reach.bounds, reach);
  }
  void calculateOverlappingPairs(btDispatcher*) override {}
  btOverlappingPairCache* getOverlappingPairCache() override { return &pairs_; }
  const btOverlappingPairCache* getOverlappingPairCache() const override { return &pairs_; }
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override {
    if (tree_.m_root) {
      aabbMin = tree_.m_root->volume.Mins();
      aabbMax = tree_.m_root->volume.Maxs();
    } else {
      aabbMin = aabbMax = btVector3(0, 0, 0);
    }
  }
  void resetPool(btDispatcher*) override {}
  void printStats() override {}

 private:
  // How many frames of its last move a moving proxy's leaf reaches ahead,
  // and at most how far: a leaf much larger than its box slows every query.
  static constexpr btScalar kFramesAhead = 8;
  static constexpr btScalar kMaxAhead = 16;
  // How much longer than its bounds a cast may be and still walk the tree by
  // the box it sweeps.
  static constexpr btScalar kShortMove = 4;
  static constexpr btScalar kCastPad = btScalar(0.01);

  struct Proxy final : btBroadphaseProxy {
    Proxy(const btVector3& aabbMin, const btVector3& aabbMax, void* userPtr, int group, int mask)
        : btBroadphaseProxy(aabbMin, aabbMax, userPtr, group, mask) {}
    btDbvtNode* leaf = nullptr;
    btDbvtVolume reach;
  };

  // A box query meets the proxies whose reach it meets.
  struct BoxReach final : btDbvt::ICollide {
    BoxReach(btBroadphaseAabbCallback& callback, const btDbvtVolume& bounds) : callback(callback), bounds(bounds) {}
    void Process(const btDbvtNode* node) override {
      auto* proxy = static_cast<Proxy*>(node->data);
      if (Intersect(proxy->reach, bounds)) callback.process(proxy);
    }
    btBroadphaseAabbCallback& callback;
    btDbvtVolume bounds;
  };

  // A cast meets the proxies whose reach, grown by the cast's bounds, its
  // ray meets: the test the tree runs on its own nodes.
  struct RayReach final : btDbvt::ICollide {
    RayReach(btBroadphaseRayCallback& callback, const btVector3& from, const btVector3& aabbMin,
             const btVector3& aabbMax)
        : callback(callback), from(from), aabbMin(aabbMin), aabbMax(aabbMax) {}
    void Process(const btDbvtNode* node) override {
      auto* proxy = static_cast<Proxy*>(node->data);
      btVector3 bounds[2] = {proxy->reach.Mins() - aabbMax, proxy->reach.Maxs() - aabbMin};
      btScalar tmin = 1;
      if (btRayAabb2(from, callback.m_rayDirectionInverse, callback.m_signs, bounds, tmin, 0, callback.m_lambda_max))
        callback.process(proxy);
    }
    btBroadphaseRayCallback& callback;
    btVector3 from, aabbMin, aabbMax;
  };

  void RemoveAll(btDbvtNode* root) {
    std::vector<btDbvtNode*> stack;
    if (root) stack.push_back(root);
    while (!stack.empty()) {
      btDbvtNode* node = stack.back();
      stack.pop_back();
      if (node->isinternal()) {
        stack.push_back(node->childs[0]);
        stack.push_back(node->childs[1]);
      } else {
        delete static_cast<Proxy*>(node->data);
      }
    }
  }

  btNullPairCache pairs_;
  btDbvt tree_;
  btAlignedObjectArray<const btDbvtNode*> rayStack_;
  int lastId_ = 0;
};

}  // namespace Corvel
