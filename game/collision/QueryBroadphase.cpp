#include "game/collision/QueryBroadphase.h"

#include <algorithm>

namespace Corvel {

namespace {

// How many frames of its last move a moving proxy's filed volume reaches
// ahead, and at most how far: a volume much larger than its box slows every
// query.
constexpr btScalar kFramesAhead = 8;
constexpr btScalar kMaxAhead = 16;
// How much longer than its bounds a cast may be and still be answered by the
// box it sweeps.
constexpr btScalar kShortMove = 4;
constexpr btScalar kCastPad = btScalar(0.01);
// A proxy covering more cells than this waits in the list of large ones.
constexpr std::int64_t kMaxProxyCells = 16;
// A query covering more cells than this, or meeting more large proxies,
// walks the tree.
constexpr std::int64_t kMaxQueryCells = 64;
constexpr std::size_t kMaxBig = 32;
// Proxies a grid query reads ahead of visiting them.
constexpr std::int32_t kMaxMet = 32;
// Beyond this far from the origin (in cells) the grid does not file: such
// volumes count as covering too many cells.
constexpr btScalar kCellLimit = btScalar(1 << 24);
constexpr std::int32_t kWide = 1 << 28;
// Slots the grid starts with, and the entries per slot past which it
// doubles them.
constexpr std::size_t kFirstSlots = 64;
constexpr std::size_t kLoad = 1;

}  // namespace

// A box query meets the proxies whose reach it meets.
struct QueryBroadphase::BoxReach final : btDbvt::ICollide {
  BoxReach(btBroadphaseAabbCallback& callback, const btDbvtVolume& bounds) : callback(callback), bounds(bounds) {}
  void Visit(Proxy* proxy) {
    if (Intersect(proxy->reach, bounds)) callback.process(proxy);
  }
  void Process(const btDbvtNode* node) override { Visit(static_cast<Proxy*>(node->data)); }
  btBroadphaseAabbCallback& callback;
  btDbvtVolume bounds;
};

// A cast meets the proxies whose reach, grown by the cast's bounds, its ray
// meets: the test the tree runs on its own nodes.
struct QueryBroadphase::RayReach final : btDbvt::ICollide {
  RayReach(btBroadphaseRayCallback& callback, const btVector3& from, const btVector3& aabbMin, const btVector3& aabbMax)
      : callback(callback), from(from), aabbMin(aabbMin), aabbMax(aabbMax) {}
  void Visit(Proxy* proxy) {
    btVector3 bounds[2] = {proxy->reach.Mins() - aabbMax, proxy->reach.Maxs() - aabbMin};
    btScalar tmin = 1;
    if (btRayAabb2(from, callback.m_rayDirectionInverse, callback.m_signs, bounds, tmin, 0, callback.m_lambda_max))
      callback.process(proxy);
  }
  void Process(const btDbvtNode* node) override { Visit(static_cast<Proxy*>(node->data)); }
  btBroadphaseRayCallback& callback;
  btVector3 from, aabbMin, aabbMax;
};

QueryBroadphase::QueryBroadphase() : slots_(kFirstSlots), spill_(kFirstSlots) {}

QueryBroadphase::~QueryBroadphase() {
  // Proxies the world did not destroy (it destroys all of its own).
  for (Proxy* proxy : all_) delete proxy;
}

QueryBroadphase::Cells QueryBroadphase::CellsOf(const btVector3& lo, const btVector3& hi) {
  constexpr btScalar limit = kCellLimit * kCellSize;
  // Far away or not a number: as wide as the grid (never filed).
  if (!(lo.x() > -limit && lo.y() > -limit && hi.x() < limit && hi.y() < limit && lo.x() <= hi.x() && lo.y() <= hi.y()))
    return Cells{-kWide, -kWide, kWide, kWide};
  return Cells{CellOf(lo.x()), CellOf(lo.y()), CellOf(hi.x()), CellOf(hi.y())};
}

QueryBroadphase::Entry* QueryBroadphase::Find(std::uint32_t slot, const Proxy* proxy) {
  const std::uint32_t count = slots_[slot].count;
  for (std::uint32_t i = 0; i < count; ++i) {
    Entry& entry = EntryAt(slot, i);
    if (entry.proxy == proxy) return &entry;
  }
  return nullptr;
}

void QueryBroadphase::File(Proxy* proxy) {
  proxy->cells = CellsOf(proxy->filed.Mins(), proxy->filed.Maxs());
  if (proxy->cells.Count() > kMaxProxyCells) {
    proxy->bigSlot = std::int32_t(big_.size());
    big_.push_back(proxy);
    return;
  }
  proxy->bigSlot = -1;
  const Cells& c = proxy->cells;
  const btVector3& lo = proxy->filed.Mins();
  const btVector3& hi = proxy->filed.Maxs();
  const Entry entry{{lo.x(), lo.y()}, {hi.x(), hi.y()}, proxy};
  for (std::int32_t y = c.y0; y <= c.y1; ++y) {
    for (std::int32_t x = c.x0; x <= c.x1; ++x) {
      const std::uint32_t slot = SlotOf(x, y);
      // Two cells of one proxy may share a slot: it is filed there once.
      if (Find(slot, proxy)) continue;
      Slot& s = slots_[slot];
      if (s.count < kInline) {
        s.entries[s.count] = entry;
      } else {
        spill_[slot].push_back(entry);
      }
      ++s.count;
      ++filedCount_;
    }
  }
}

void QueryBroadphase::Unfile(Proxy* proxy) {
  if (proxy->bigSlot >= 0) {
    big_[proxy->bigSlot] = big_.back();
    big_[proxy->bigSlot]->bigSlot = proxy->bigSlot;
    big_.pop_back();
    proxy->bigSlot = -1;
    return;
  }
  const Cells& c = proxy->cells;
  for (std::int32_t y = c.y0; y <= c.y1; ++y) {
    for (std::int32_t x = c.x0; x <= c.x1; ++x) {
      const std::uint32_t slot = SlotOf(x, y);
      Entry* entry = Find(slot, proxy);
      if (!entry) continue;  // gone with another cell of the same slot
      Slot& s = slots_[slot];
      --s.count;
      if (s.count >= kInline) {
        *entry = spill_[slot].back();
        spill_[slot].pop_back();
      } else {
        *entry = s.entries[s.count];
      }
      --filedCount_;
    }
  }
}

void QueryBroadphase::GrowIfFull() {
  if (filedCount_ <= slots_.size() * kLoad) return;
  const std::size_t size = slots_.size() * 2;
  slots_.assign(size, Slot{});
  spill_.assign(size, {});
  filedCount_ = 0;
  big_.clear();
  for (Proxy* proxy : all_) File(proxy);
}

template <class Visit>
bool QueryBroadphase::VisitGrid(const btVector3& lo, const btVector3& hi, Visit&& visit) {
  const Cells q = CellsOf(lo, hi);
  if (q.Count() > kMaxQueryCells || big_.size() > kMaxBig) return false;
  for (Proxy* proxy : big_) visit(proxy);
  // The cells' slots and then the proxies met are read in batches, each
  // fetched ahead of use: a query's time goes to waiting on memory, and
  // waits started together overlap.
  std::uint32_t slots[kMaxQueryCells];
  std::int32_t count = 0;
  for (std::int32_t y = q.y0; y <= q.y1; ++y) {
    for (std::int32_t x = q.x0; x <= q.x1; ++x) {
      slots[count] = SlotOf(x, y);
      const char* at = reinterpret_cast<const char*>(&slots_[slots[count]]);
      __builtin_prefetch(at);
      __builtin_prefetch(at + 64);
      ++count;
    }
  }
  Proxy* met[kMaxMet];
  std::int32_t metCount = 0;
  const btScalar qx0 = lo.x(), qy0 = lo.y(), qx1 = hi.x(), qy1 = hi.y();
  constexpr btScalar scale = btScalar(1) / kCellSize;
  std::int32_t i = 0;
  for (std::int32_t y = q.y0; y <= q.y1; ++y) {
    // An entry lies in cell row y when the floor of its scaled bounds
    // brackets y: compared without working the floors out (y and y + 1
    // are exact as floats in the grid's range).
    const btScalar cy = btScalar(y), cy1 = btScalar(y + 1);
    for (std::int32_t x = q.x0; x <= q.x1; ++x) {
      const btScalar cx = btScalar(x), cx1 = btScalar(x + 1);
      const std::uint32_t slot = slots[i++];
      const std::uint32_t filed = slots_[slot].count;
      for (std::uint32_t k = 0; k < filed; ++k) {
        const Entry& entry = EntryAt(slot, k);
        // Its reach lies inside the volume it is filed by.
        if (entry.lo[0] > qx1 || entry.hi[0] < qx0 || entry.lo[1] > qy1 || entry.hi[1] < qy0) continue;
        // Filed under another cell of this slot, or met in an earlier cell
        // of the query: the first cell both cover meets it. (Its cells are
        // CellOf of these bounds, the same products as when it was filed.)
        const btScalar x0 = entry.lo[0] * scale, y0 = entry.lo[1] * scale;
        if (!(x0 < cx1 && entry.hi[0] * scale >= cx && y0 < cy1 && entry.hi[1] * scale >= cy)) continue;
        if (!((x == q.x0 || x0 >= cx) && (y == q.y0 || y0 >= cy))) continue;
        if (metCount == kMaxMet) {
          for (std::int32_t m = 0; m < metCount; ++m) visit(met[m]);
          metCount = 0;
        }
        __builtin_prefetch(&entry.proxy->reach);
        met[metCount++] = entry.proxy;
      }
    }
  }
  for (std::int32_t m = 0; m < metCount; ++m) visit(met[m]);
  return true;
}

btBroadphaseProxy* QueryBroadphase::createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int, void* userPtr,
                                                int group, int mask, btDispatcher*) {
  auto* proxy = new Proxy(aabbMin, aabbMax, userPtr, group, mask);
  proxy->m_uniqueId = ++lastId_;
  proxy->reach = proxy->filed = btDbvtVolume::FromMM(aabbMin, aabbMax);
  proxy->leaf = tree_.insert(proxy->filed, proxy);
  proxy->slot = std::int32_t(all_.size());
  all_.push_back(proxy);
  File(proxy);
  GrowIfFull();
  return proxy;
}

void QueryBroadphase::destroyProxy(btBroadphaseProxy* base, btDispatcher*) {
  auto* proxy = static_cast<Proxy*>(base);
  Unfile(proxy);
  if (proxy->staleSlot >= 0) {
    stale_[proxy->staleSlot] = stale_.back();
    stale_[proxy->staleSlot]->staleSlot = proxy->staleSlot;
    stale_.pop_back();
  }
  tree_.remove(proxy->leaf);
  all_[proxy->slot] = all_.back();
  all_[proxy->slot]->slot = proxy->slot;
  all_.pop_back();
  delete proxy;
}

void QueryBroadphase::setAabb(btBroadphaseProxy* base, const btVector3& aabbMin, const btVector3& aabbMax,
                              btDispatcher*) {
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
  if (proxy->filed.Contain(proxy->reach)) return;
  proxy->filed = proxy->reach;
  proxy->filed.SignedExpand(ahead);
  if (proxy->staleSlot < 0) {
    proxy->staleSlot = std::int32_t(stale_.size());
    stale_.push_back(proxy);
  }
  const btVector3& lo = proxy->filed.Mins();
  const btVector3& hi = proxy->filed.Maxs();
  if (proxy->bigSlot < 0 && CellsOf(lo, hi) == proxy->cells) {
    // Still in the same cells: only its entries' bounds change.
    const Cells& c = proxy->cells;
    for (std::int32_t y = c.y0; y <= c.y1; ++y) {
      for (std::int32_t x = c.x0; x <= c.x1; ++x) {
        if (Entry* entry = Find(SlotOf(x, y), proxy)) *entry = Entry{{lo.x(), lo.y()}, {hi.x(), hi.y()}, proxy};
      }
    }
    return;
  }
  Unfile(proxy);
  File(proxy);
  GrowIfFull();
}

void QueryBroadphase::rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& callback,
                              const btVector3& aabbMin, const btVector3& aabbMax) {
  RayReach reach{callback, rayFrom, aabbMin, aabbMax};
  const btVector3 move = rayTo - rayFrom;
  const btVector3 extent = aabbMax - aabbMin + btVector3(kShortMove, kShortMove, kShortMove);
  if (btFabs(move.x()) <= extent.x() && btFabs(move.y()) <= extent.y() && btFabs(move.z()) <= extent.z()) {
    // A short cast (an actor's step): the box it sweeps is hardly larger
    // than the cast, and every proxy the ray test would accept meets that
    // box. Padded a little: the ray test rounds.
    const btVector3 pad(kCastPad, kCastPad, kCastPad);
    btVector3 lo = rayFrom, hi = rayFrom;
    lo.setMin(rayTo);
    hi.setMax(rayTo);
    lo += aabbMin - pad;
    hi += aabbMax + pad;
    if (VisitGrid(lo, hi, [&reach](Proxy* proxy) { reach.Visit(proxy); })) return;
    FlushTree();
    tree_.collideTV(tree_.m_root, btDbvtVolume::FromMM(lo, hi), reach);
    return;
  }
  FlushTree();
  tree_.rayTestInternal(tree_.m_root, rayFrom, rayTo, callback.m_rayDirectionInverse, callback.m_signs,
                        callback.m_lambda_max, aabbMin, aabbMax, rayStack_, reach);
}

void QueryBroadphase::aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) {
  BoxReach reach{callback, btDbvtVolume::FromMM(aabbMin, aabbMax)};
  if (VisitGrid(aabbMin, aabbMax, [&reach](Proxy* proxy) { reach.Visit(proxy); })) return;
  FlushTree();
  tree_.collideTV(tree_.m_root, reach.bounds, reach);
}

void QueryBroadphase::FlushTree() const {
  for (Proxy* proxy : stale_) {
    tree_.update(proxy->leaf, proxy->filed);
    proxy->staleSlot = -1;
  }
  stale_.clear();
}

void QueryBroadphase::getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const {
  FlushTree();
  if (tree_.m_root) {
    aabbMin = tree_.m_root->volume.Mins();
    aabbMax = tree_.m_root->volume.Maxs();
  } else {
    aabbMin = aabbMax = btVector3(0, 0, 0);
  }
}

}  // namespace Corvel
