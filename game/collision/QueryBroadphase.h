#pragma once
// Corvel::QueryBroadphase: the broadphase World2D gives its Bullet world.
#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Corvel {

// The broadphase of a world that is only queried. No overlapping pairs are
// kept: the boxes only detect and nothing reads pairs, while keeping a
// sorted sweep and its pair cache up to date cost most of a frame with
// thousands of moving boxes.
//
// Each proxy keeps two volumes. Its reach is the volume a plain Bullet
// tree's leaf would hold for it (bounds grown by a small margin whenever
// they leave it, exact after a jump), and a query meets exactly the proxies
// whose reach it meets: the narrow phase accepts points a little apart, so
// which pairs it sees is part of the answer. Its filed volume is the reach
// grown further along the proxy's last move, so a box walking a unit a
// frame is filed again every few frames instead of every frame.
//
// Proxies are filed twice by that volume. A uniform grid over x and y (a
// hashed table of cells about the size of an actor's box, whose entries sit
// in the table itself) answers box queries and short casts from the few
// cells they cover; proxies covering
// many cells wait in a list every grid query reads. A dynamic AABB tree of
// all proxies answers rays and long casts, and any query the grid would
// answer slowly (many cells, many large proxies); its leaves follow the
// proxies only when a query is about to walk it. The order in which a
// query meets proxies carries no meaning.
class QueryBroadphase final : public btBroadphaseInterface {
 public:
  QueryBroadphase();
  ~QueryBroadphase() override;
  QueryBroadphase(const QueryBroadphase&) = delete;
  QueryBroadphase& operator=(const QueryBroadphase&) = delete;

  btBroadphaseProxy* createProxy(const btVector3& aabbMin, const btVector3& aabbMax, int, void* userPtr, int group,
                                 int mask, btDispatcher*) override;
  void destroyProxy(btBroadphaseProxy* base, btDispatcher*) override;
  void setAabb(btBroadphaseProxy* base, const btVector3& aabbMin, const btVector3& aabbMax, btDispatcher*) override;
  void getAabb(btBroadphaseProxy* proxy, btVector3& aabbMin, btVector3& aabbMax) const override {
    aabbMin = proxy->m_aabbMin;
    aabbMax = proxy->m_aabbMax;
  }
  void rayTest(const btVector3& rayFrom, const btVector3& rayTo, btBroadphaseRayCallback& callback,
               const btVector3& aabbMin, const btVector3& aabbMax) override;
  void aabbTest(const btVector3& aabbMin, const btVector3& aabbMax, btBroadphaseAabbCallback& callback) override;
  void calculateOverlappingPairs(btDispatcher*) override {}
  btOverlappingPairCache* getOverlappingPairCache() override { return &pairs_; }
  const btOverlappingPairCache* getOverlappingPairCache() const override { return &pairs_; }
  void getBroadphaseAabb(btVector3& aabbMin, btVector3& aabbMax) const override;
  void resetPool(btDispatcher*) override {}
  void printStats() override {}

  // The grid's cell edge, in world units.
  static constexpr btScalar kCellSize = 64;

 private:
  // A rectangle of grid cells, both ends included.
  struct Cells {
    std::int32_t x0, y0, x1, y1;
    bool operator==(const Cells&) const = default;
    std::int64_t Count() const { return (std::int64_t(x1) - x0 + 1) * (std::int64_t(y1) - y0 + 1); }
  };
  struct Proxy final : btBroadphaseProxy {
    Proxy(const btVector3& aabbMin, const btVector3& aabbMax, void* userPtr, int group, int mask)
        : btBroadphaseProxy(aabbMin, aabbMax, userPtr, group, mask) {}
    btDbvtVolume reach;
    btDbvtVolume filed;  // contains reach; the grid and the tree file the proxy by it
    Cells cells{};
    btDbvtNode* leaf = nullptr;   // its volume lags behind filed while the proxy waits in stale_
    std::int32_t staleSlot = -1;  // in stale_, or -1
    std::int32_t slot = 0;        // in all_
    std::int32_t bigSlot = -1;    // in big_, or -1 when in the grid's cells
  };

  // A proxy filed under a cell, with what a query needs to pass it by
  // without reading the proxy: the x and y of its filed volume (its cells
  // follow from them).
  struct Entry {
    btScalar lo[2], hi[2];
    Proxy* proxy;
  };
  // The entries of the cells that hash to one slot. Neighbouring cells of a
  // row hash to neighbouring slots, and a slot holds its first entries
  // itself: a query reads a short contiguous run of memory per row of
  // cells, not a table of lists and then each list. Entries past the first
  // kInline wait in spill_ under the slot's index.
  static constexpr std::uint32_t kInline = 5;
  struct alignas(64) Slot {
    std::uint32_t count = 0;  // entries, the first kInline of them in entries
    Entry entries[kInline];
  };

  struct BoxReach;
  struct RayReach;

  static std::int32_t CellOf(btScalar v) {
    v *= btScalar(1) / kCellSize;
    const auto whole = std::int32_t(v);
    return whole - (v < btScalar(whole) ? 1 : 0);
  }
  static Cells CellsOf(const btVector3& lo, const btVector3& hi);
  std::uint32_t SlotOf(std::int32_t x, std::int32_t y) const {
    return (std::uint32_t(x) + std::uint32_t(y) * 0x9E3779B1u) & std::uint32_t(slots_.size() - 1);
  }
  Entry& EntryAt(std::uint32_t slot, std::uint32_t i) {
    return i < kInline ? slots_[slot].entries[i] : spill_[slot][i - kInline];
  }
  // The proxy's entry in the slot, or null.
  Entry* Find(std::uint32_t slot, const Proxy* proxy);
  // Into the grid (or big_) by proxy->filed, and out again.
  void File(Proxy* proxy);
  void Unfile(Proxy* proxy);
  // Doubles the slots (and files every proxy again) when they hold more
  // than kLoad entries each on average.
  void GrowIfFull();
  // Brings the tree's leaves up to date before a walk.
  void FlushTree() const;
  // Calls visit(proxy) once for every proxy filed where [lo, hi] may meet
  // it; false (nothing visited) when the tree would answer faster.
  template <class Visit>
  bool VisitGrid(const btVector3& lo, const btVector3& hi, Visit&& visit);

  btNullPairCache pairs_;
  mutable btDbvt tree_;
  // Proxies whose tree leaf waits for their new filed volume: most frames
  // no query walks the tree, and leaves are only brought up to date (in a
  // batch) before one does.
  mutable std::vector<Proxy*> stale_;
  btAlignedObjectArray<const btDbvtNode*> rayStack_;
  std::vector<Slot> slots_;                // a power of two of them
  std::vector<std::vector<Entry>> spill_;  // one per slot
  std::size_t filedCount_ = 0;             // entries in slots_
  std::vector<Proxy*> big_;
  std::vector<Proxy*> all_;
  int lastId_ = 0;
};

}  // namespace Corvel
