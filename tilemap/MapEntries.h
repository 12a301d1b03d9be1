#pragma once
// The entries of a tile-map layout and the questions scripts ask about them: which entry a map
// point collides with (HitTestEx), how high the ground is under a point (GetElevationEx), the
// per-entry lists of ids to pass through, ghosts, and the per-frame refresh that sorts the
// entries into drawing order and files them into 32 spatial buckets.
//
// Map units: x runs along the map's rows, y along its columns, z is height; one unit is one
// tile. Bucket b holds the entries whose x truncates (toward zero) to b, so a query looks at
// three buckets instead of all entries.
//
// Threads: scripts add, remove and query entries on the update thread; the refresh runs on the
// draw thread while the update thread is stopped (the game loop's critical section); the
// layout's Render walks drawOrder on the draw thread while scripts may run. `mutex` keeps the
// changes of entries, drawOrder and buckets out of that walk: every member that changes them
// takes it, and Render holds it for its walk. Queries only read and take no lock.

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/sqrat/Core.h"

namespace Act {
class IGraphics;
}

namespace ActEx {

class TMXFileResource;
class MapEntries;

// A quad's screen bounds relative to the point it is drawn at.
struct QuadBounds {
  float left = 0, right = 0, top = 0, bottom = 0;

  // Whether the quad, drawn at (x, y), lies wholly outside a target of w x h pixels.
  // (All four tests, without branches: which one fails varies from quad to quad.)
  bool OffTarget(float x, float y, float w, float h) const {
    return (right + x < 0) | (left + x >= w) | (bottom + y < 0) | (top + y >= h);
  }
};

// The drawing states one walk over a layout's entries has set, so that each object's state calls
// reach the device only when they change something: a large map repeats the same three calls
// for every tile. Also the target's size, against which objects skip the draws (never the state
// changes) of quads wholly off it. Lives on the drawing thread for one Render.
class MapDrawStates {
 public:
  // Nothing is known of the device's states yet.
  MapDrawStates(Act::IGraphics& graphics, float targetWidth, float targetHeight)
      : graphics(graphics), targetWidth(targetWidth), targetHeight(targetHeight) {}

  void SetAlphaBlend(bool blend, bool alphaTest) {
    if (const int args = (blend ? 1 : 0) | (alphaTest ? 2 : 0); args != alphaBlend_) ApplyAlphaBlend(args);
  }
  void SetDepth(bool test, bool write) {
    if (const int args = (test ? 1 : 0) | (write ? 2 : 0); args != depth_) ApplyDepth(args);
  }
  void SetBlend(int kind) {
    if (kind != blend_) ApplyBlend(kind);
  }
  // What every still tile draws with, in its order: alpha blending without the alpha test, no
  // depth test or writes, blend mode 1.
  void SetTileStates() {
    SetAlphaBlend(true, false);
    SetDepth(false, false);
    SetBlend(1);
  }
  // After states were set on the device past this object.
  void Forget() { alphaBlend_ = depth_ = blend_ = kUnknown; }

  Act::IGraphics& graphics;
  const float targetWidth;
  const float targetHeight;

 private:
  static constexpr int kUnknown = -1000;
  // The device calls; args as the members keep them.
  void ApplyAlphaBlend(int args);
  void ApplyDepth(int args);
  void ApplyBlend(int kind);

  int alphaBlend_ = kUnknown;
  int depth_ = kUnknown;
  int blend_ = kUnknown;
};

// What draws a map entry and reports where it is: a static tile or an actor.
class IMapObject {
 public:
  virtual ~IMapObject() = default;
  // Once a frame: x, y, z is the layer's world position plus the layout's offset.
  virtual void Update(float x, float y, float z) = 0;
  virtual void Render(float x, float y, float z) = 0;
  // Render within the layout's walk: an object wholly outside the target skips its draws (its
  // state changes still happen), and states set through `states` are set only when they
  // change. The layout draws through this.
  virtual void RenderInWalk(float x, float y, float z, MapDrawStates& states) {
    Render(x, y, z);
    states.Forget();
  }
  // True when all Render does is set the still-tile states and draw one quad, which the last
  // Update placed within `bounds`: such an object, wholly off the target, needs no visit.
  virtual bool StillQuad(QuadBounds& bounds) const { return false; }
  // An outline pass the layout never asks for.
  virtual void RenderEdge(float x, float y, float z) = 0;
  // The position in map units.
  virtual void GetPosition(float* x, float* y, float* z) = 0;
  // Clamped to 0..255.
  virtual void SetColor(int r, int g, int b) = 0;
  virtual void SyncFromActor() = 0;
  virtual void SetRealtime(bool on) = 0;
};

// One map entry: a tile, an actor or a ghost ("TMXLayoutInfo" in scripts). Lives in its
// owner's entry list, whose nodes never move; scripts borrow it, and an instance kept after the
// entry is removed raises a script error when used.
struct LayoutInfo : public Sqrat::Trackable {
  static constexpr int kThroughSlots = 5;
  // What a query answers when nothing collides or counts as ground.
  static constexpr float kNoGround = -65535.0f;

  std::shared_ptr<IMapObject> object;
  float x = 0, y = 0, z = 0;
  float savedX = 0, savedY = 0, savedZ = 0;
  // The TMX layer number of a tile; 2 for an actor.
  int32_t layerNumber = 0;
  int32_t layout_id = -1;
  // -1 none; 1 to 4 slopes; anything else a box.
  int32_t collision_type = -1;
  float collision_height = 0;
  float savedCollisionHeight = 0;
  // Bit 0: takes part in hit tests; bit 1: in ground-height queries.
  int32_t collision_group = 3;
  int32_t collision_mask = -1;
  // Ids this entry passes through; -1 marks a free slot and ends every scan.
  std::array<int32_t, kThroughSlots> throughTargets{-1, -1, -1, -1, -1};
  MapEntries* owner = nullptr;
  int32_t chip_id = -1;
  // A ghost keeps its grid position at every refresh.
  bool ghost = false;
  float gx = 0, gy = 0, gz = 0;

  // Where queries see the entry: its object's position, or its own without an object.
  void Position(float& px, float& py, float& pz) const;

  int HitTest(float qx, float qy, float qz) const { return HitTestEx(qx, qy, qz, collision_mask, 0); }
  // The id of the first entry the point collides with; -1 for none or without an owner; 0 for a
  // point outside [0, 16) x [0, 16) (or not a number).
  int HitTestEx(float qx, float qy, float qz, int mask, int exclude) const;
  float GetElevation(float qx, float qy, float qz) const { return GetElevationEx(qx, qy, qz, collision_mask, 0); }
  // The highest ground under the point; kNoGround when nothing counts.
  float GetElevationEx(float qx, float qy, float qz, int mask, int exclude) const;

  // Own id ignored; a full list is sorted in decreasing order instead.
  void AddThroughTarget(int id);
  // An absent id sorts the list in decreasing order.
  void RemoveThroughTarget(int id);
  void ClearThroughTarget() { throughTargets.fill(-1); }
  // Whether id is in the list before its first free slot.
  bool PassesThrough(int id) const;

  // The tile property of chip_id in the owner's tile map; empty without one.
  std::string GetProperty(const char* name) const;
  // A copy sharing the object, with the owner's next id, appended to the owner; its id, or -1
  // without an owner.
  int CreateGhost(float gxNew, float gyNew, float gzNew);
  void EnableRealtime(bool on) {
    if (object) object->SetRealtime(on);
  }

 private:
  // The buckets a query at qx looks at, [first, last]; empty when first > last.
  static void BucketRange(float qx, int& first, int& last);
  // Calls visit(entry, its z) for each entry a query at (qx, qy) meets: in qx's buckets, in
  // `mask` and in the `kind` group (1 hits, 2 ground) but not in `exclude`, within half a tile
  // of the point, and neither this entry nor one that either lets through. Stops when visit
  // returns true.
  template <class Visit>
  void VisitNear(float qx, float qy, int mask, int kind, int exclude, Visit&& visit) const;
};

// The entry list, drawing order and buckets of one layout.
class MapEntries {
 public:
  static constexpr int kBuckets = 32;

  MapEntries() = default;
  // Copies the entries (sharing their objects); the draw order and buckets refer to the copy's
  // own entries, and the copy owns them.
  MapEntries(const MapEntries& other);
  MapEntries& operator=(const MapEntries&) = delete;

  // Appends to the entry list and the draw order and makes this the owner; the stored entry.
  LayoutInfo& Append(LayoutInfo entry);
  // A fresh entry with the next id.
  LayoutInfo& AppendNew(LayoutInfo entry);
  // Takes the first entry with the id out of the buckets, the draw order and the list.
  bool RemoveActor(int id);
  // The first entry with the id in list order, or in draw order.
  LayoutInfo* FindInList(int id);
  LayoutInfo* GetLayoutInfo(int id);
  int GetLayoutCollisionType(int id);
  void UpdateCollision();
  // Drops every entry.
  void Clear();

  // The per-frame refresh: positions from the objects (ghosts keep gx, gy), a stable sort,
  // the draw order and buckets rebuilt, and each object's Update at (ox, oy, oz).
  void Refresh(float ox, float oy, float oz);
  // The drawing order: by x band, then y band, then z, then collision height; NaN after every
  // number.
  static bool EntryLess(const LayoutInfo& a, const LayoutInfo& b);
  // The bucket of an x, or -1 when it truncates outside 0..31 or is not a number.
  static int BucketOf(float x);

  // What Render reads of the entry at the same place in drawOrder, so that it passes over still
  // quads off the target without touching their entries or objects (which lie all over memory).
  struct DrawItem {
    QuadBounds bounds;
    // The entry's height at the refresh (each refresh sets it from the object again, so a
    // script's change in between would last until the next refresh only).
    float z = 0;
    // The object is a still quad within bounds (all of them numbers).
    bool still = false;
  };
  // A run of draw items, [begin, end): up to kRunLength still quads of one height, or one other
  // item. A quad within its hull is off the target wherever the hull is (adding is monotonic),
  // so Render tests the hull first.
  struct DrawRun {
    static constexpr uint32_t kRunLength = 32;
    QuadBounds hull;
    float z = 0;
    bool still = false;
    uint32_t begin = 0, end = 0;
  };
  // The draw items and their runs as the last refresh left them, when nothing changed since:
  // not the entries, the draw order, an object or a shadow, nor where any layout sharing these
  // objects placed them; false otherwise. Under mutex.
  bool CurrentDrawItems(const std::vector<DrawItem>*& items, const std::vector<DrawRun>*& runs);
  // Drops the draw items until the next refresh; for changes of objects and their shadows.
  void ForgetDrawItems() {
    drawItems.clear();
    drawRuns.clear();
  }

  int32_t nextLayoutId = 1;
  TMXFileResource* tileMap = nullptr;
  std::list<LayoutInfo> entries;                           // guarded by mutex for changes
  std::vector<LayoutInfo*> drawOrder;                      // guarded by mutex for changes
  std::array<std::vector<LayoutInfo*>, kBuckets> buckets;  // guarded by mutex for changes
  mutable std::recursive_mutex mutex;

 private:
  // Where the objects were last placed: shared by a layout's clones, whose entries share the
  // objects, so that a placement by one makes the others' draw items stale.
  struct Placement {
    std::mutex mutex;
    bool placed = false;
    float x = 0, y = 0, z = 0;
    // Counts the placements at another point.
    uint64_t moves = 0;
  };
  // The placement count after placing the objects at (x, y, z).
  uint64_t Place(float x, float y, float z);
  // Whether the objects were last placed at (x, y, z), and by this layout's last refresh.
  bool PlacedAt(float x, float y, float z);
  static DrawItem ItemOf(const LayoutInfo& e);

  std::vector<DrawItem> drawItems;  // guarded by mutex
  std::vector<DrawRun> drawRuns;    // guarded by mutex; made from drawItems when first needed
  uint64_t drawItemsMoves = 0;      // guarded by mutex
  std::shared_ptr<Placement> placement = std::make_shared<Placement>();
};

}  // namespace ActEx
