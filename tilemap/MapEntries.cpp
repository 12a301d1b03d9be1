#include "tilemap/MapEntries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "platform/actgraphics/ActGraphics.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {
namespace {

// -1, 0 or 1; NaN after every number and equal to another NaN, so that sorting stays a strict
// weak order whatever scripts write into positions.
int CompareNaNLast(float a, float b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Whether an entry at (px, py, pz) of the given type and height collides with a point at qz
// whose fractions are fx, fy.
bool Collides(int type, float height, float pz, float qz, float fx, float fy) {
  switch (type) {
    case -1:
      return false;
    case 1:
      return qz >= pz && qz < pz + (1 - fx);
    case 2:
      return qz >= pz && qz < pz + (1 - fy);
    case 3:
      return qz >= pz && qz < pz + fy;
    case 4:
      return qz >= pz && qz < pz + fx;
    default: {
      float lo = pz, hi = pz + height;
      if (lo > hi) std::swap(lo, hi);
      return qz >= lo && qz < hi;
    }
  }
}

}  // namespace

// LayoutInfo ------------------------------------------------------------------------------------

void LayoutInfo::Position(float& px, float& py, float& pz) const {
  if (object) {
    object->GetPosition(&px, &py, &pz);
  } else {
    px = x;
    py = y;
    pz = z;
  }
}

void LayoutInfo::BucketRange(float qx, int& first, int& last) {
  first = 1;
  last = 0;
  if (std::isnan(qx)) return;
  // In double: no float-to-int conversion of values that do not fit.
  const double t = std::trunc(static_cast<double>(qx));
  const double lo = std::max(t - 1, 0.0);
  const double hi = std::min(t + 1, double{MapEntries::kBuckets - 1});
  if (lo > hi) return;
  first = static_cast<int>(lo);
  last = static_cast<int>(hi);
}

bool LayoutInfo::PassesThrough(int id) const {
  for (int32_t slot : throughTargets) {
    if (slot < 0) return false;
    if (slot == id) return true;
  }
  return false;
}

template <class Visit>
void LayoutInfo::VisitNear(float qx, float qy, int mask, int kind, int exclude, Visit&& visit) const {
  int first, last;
  BucketRange(qx, first, last);
  for (int b = first; b <= last; ++b) {
    for (const LayoutInfo* c : owner->buckets[static_cast<size_t>(b)]) {
      if (!(c->collision_group & mask) || !(c->collision_group & kind) || (c->collision_group & exclude)) continue;
      float px, py, pz;
      c->Position(px, py, pz);
      if (!(std::fabs(qx - px) <= 0.5f && std::fabs(qy - py) <= 0.5f)) continue;
      if (c->layout_id == layout_id || PassesThrough(c->layout_id) || c->PassesThrough(layout_id)) continue;
      if (visit(*c, pz)) return;
    }
  }
}

int LayoutInfo::HitTestEx(float qx, float qy, float qz, int mask, int exclude) const {
  if (!owner) return -1;
  // Hits exist only inside the first 16 x 16 tiles; outside (or not a number) the answer is 0.
  if (!(qx >= 0 && qx < 16 && qy >= 0 && qy < 16)) return 0;
  const float fx = qx - std::trunc(qx);
  const float fy = qy - std::trunc(qy);
  int hit = -1;
  VisitNear(qx, qy, mask, 1, exclude, [&](const LayoutInfo& c, float pz) {
    if (!Collides(c.collision_type, c.collision_height, pz, qz, fx, fy)) return false;
    hit = c.layout_id;
    return true;
  });
  return hit;
}

float LayoutInfo::GetElevationEx(float qx, float qy, float qz, int mask, int exclude) const {
  float result = kNoGround;
  if (!owner) return result;
  const float fx = qx - std::trunc(qx);
  const float fy = qy - std::trunc(qy);
  VisitNear(qx, qy, mask, 2, exclude, [&](const LayoutInfo& c, float pz) {
    // The first layer of the map is flat ground.
    if (c.layerNumber <= 1) {
      result = std::max(result, 0.0f);
      return false;
    }
    switch (c.collision_type) {
      case -1:
        break;
      case 1:
        result = std::max(result, pz + (1 - fx));
        break;
      case 2:
        result = std::max(result, pz + (1 - fy));
        break;
      case 3:
        result = std::max(result, pz + fy);
        break;
      case 4:
        result = std::max(result, pz + fx);
        break;
      default: {
        float top = std::fabs(c.collision_height) <= 0.015f ? pz : pz + c.collision_height;
        float lo = pz;
        if (lo > top) std::swap(lo, top);
        // A box is ground only for an asker that reaches its top with its own height.
        if (qz + collision_height >= top) result = std::max(result, top);
      }
    }
    return false;
  });
  return result;
}

void LayoutInfo::AddThroughTarget(int id) {
  if (id == layout_id) return;
  for (int32_t& slot : throughTargets) {
    if (slot == -1) {
      slot = id;
      return;
    }
  }
  std::sort(throughTargets.begin(), throughTargets.end(), std::greater<int32_t>());
}

void LayoutInfo::RemoveThroughTarget(int id) {
  for (int32_t& slot : throughTargets) {
    if (slot == id) {
      slot = -1;
      return;
    }
  }
  std::sort(throughTargets.begin(), throughTargets.end(), std::greater<int32_t>());
}

std::string LayoutInfo::GetProperty(const char* name) const {
  if (!owner || !owner->tileMap) return {};
  return owner->tileMap->GetTileProperty(chip_id, name);
}

int LayoutInfo::CreateGhost(float gxNew, float gyNew, float gzNew) {
  if (!owner) return -1;
  LayoutInfo ghostEntry = *this;
  ghostEntry.collision_type = -1;
  ghostEntry.collision_height = 0.01f;
  ghostEntry.ghost = true;
  ghostEntry.gx = ghostEntry.x = gxNew;
  ghostEntry.gy = ghostEntry.y = gyNew;
  ghostEntry.gz = ghostEntry.z = gzNew;
  return owner->AppendNew(std::move(ghostEntry)).layout_id;
}

// MapEntries ------------------------------------------------------------------------------------

MapEntries::MapEntries(const MapEntries& other) : placement(other.placement) {
  std::lock_guard<std::recursive_mutex> hold(other.mutex);
  nextLayoutId = other.nextLayoutId;
  tileMap = other.tileMap;
  std::unordered_map<const LayoutInfo*, LayoutInfo*> copyOf;
  for (const LayoutInfo& e : other.entries) {
    entries.push_back(e);
    entries.back().owner = this;
    copyOf[&e] = &entries.back();
  }
  for (const LayoutInfo* e : other.drawOrder) drawOrder.push_back(copyOf.at(e));
  for (int b = 0; b < kBuckets; ++b)
    for (const LayoutInfo* e : other.buckets[static_cast<size_t>(b)])
      buckets[static_cast<size_t>(b)].push_back(copyOf.at(e));
}

LayoutInfo& MapEntries::Append(LayoutInfo entry) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  entry.owner = this;
  ForgetDrawItems();
  entries.push_back(std::move(entry));
  drawOrder.push_back(&entries.back());
  return entries.back();
}

LayoutInfo& MapEntries::AppendNew(LayoutInfo entry) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  entry.layout_id = nextLayoutId++;
  return Append(std::move(entry));
}

bool MapEntries::RemoveActor(int id) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  const auto it = std::find_if(entries.begin(), entries.end(), [id](const LayoutInfo& e) { return e.layout_id == id; });
  if (it == entries.end()) return false;
  auto byId = [id](const LayoutInfo* e) { return e->layout_id == id; };
  for (auto& bucket : buckets)
    if (auto p = std::find_if(bucket.begin(), bucket.end(), byId); p != bucket.end()) bucket.erase(p);
  if (auto p = std::find_if(drawOrder.begin(), drawOrder.end(), byId); p != drawOrder.end()) drawOrder.erase(p);
  // Another entry with the same id (ids are unique, but scripts can write layout_id) may still
  // be pointed at; the removed node must not be.
  ForgetDrawItems();
  const LayoutInfo* removed = &*it;
  auto isRemoved = [removed](const LayoutInfo* e) { return e == removed; };
  for (auto& bucket : buckets) std::erase_if(bucket, isRemoved);
  std::erase_if(drawOrder, isRemoved);
  entries.erase(it);
  return true;
}

LayoutInfo* MapEntries::FindInList(int id) {
  for (LayoutInfo& e : entries)
    if (e.layout_id == id) return &e;
  return nullptr;
}

LayoutInfo* MapEntries::GetLayoutInfo(int id) {
  for (LayoutInfo* e : drawOrder)
    if (e->layout_id == id) return e;
  return nullptr;
}

int MapEntries::GetLayoutCollisionType(int id) {
  const LayoutInfo* e = GetLayoutInfo(id);
  return e ? e->collision_type : -1;
}

void MapEntries::UpdateCollision() {
  for (LayoutInfo& e : entries) {
    e.savedX = e.x;
    e.savedY = e.y;
    e.savedZ = e.z;
    e.savedCollisionHeight = e.collision_height;
  }
}

void MapEntries::Clear() {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  for (auto& bucket : buckets) bucket.clear();
  drawOrder.clear();
  ForgetDrawItems();
  entries.clear();
}

namespace {
// Below 2^23 every float truncates exactly through int; larger values are whole already.
constexpr float kExactInt = 8388608.0f;

// -1, 0 or 1 for the truncated values, NaN last.
int CompareBands(float a, float b) {
  if (std::fabs(a) < kExactInt && std::fabs(b) < kExactInt) {
    const int ta = static_cast<int>(a), tb = static_cast<int>(b);
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
  }
  return CompareNaNLast(std::trunc(a), std::trunc(b));
}
}  // namespace

bool MapEntries::EntryLess(const LayoutInfo& a, const LayoutInfo& b) {
  // Truncation is monotonic, so bands that differ order like the values themselves.
  if (int c = CompareBands(a.x, b.x); c != 0) return c < 0;
  if (int c = CompareBands(a.y, b.y); c != 0) return c < 0;
  if (int c = CompareNaNLast(a.z, b.z); c != 0) return c < 0;
  return CompareNaNLast(a.collision_height, b.collision_height) < 0;
}

int MapEntries::BucketOf(float x) {
  // (-1, 32) truncates into 0..31; NaN fails both tests.
  if (!(x > -1.0f && x < static_cast<float>(kBuckets))) return -1;
  return static_cast<int>(x);
}

uint64_t MapEntries::Place(float x, float y, float z) {
  std::lock_guard<std::mutex> hold(placement->mutex);
  // Not a number never equals itself, so such a placement always counts as a move.
  if (!placement->placed || !(x == placement->x && y == placement->y && z == placement->z)) {
    placement->placed = true;
    placement->x = x;
    placement->y = y;
    placement->z = z;
    ++placement->moves;
  }
  return placement->moves;
}

bool MapEntries::PlacedAt(float x, float y, float z) {
  std::lock_guard<std::mutex> hold(placement->mutex);
  return placement->placed && placement->moves == drawItemsMoves && x == placement->x && y == placement->y &&
         z == placement->z;
}

MapEntries::DrawItem MapEntries::ItemOf(const LayoutInfo& e) {
  DrawItem item;
  item.z = e.z;
  item.still = e.object && e.object->StillQuad(item.bounds);
  const QuadBounds& b = item.bounds;
  // A bound that is no number would drop out of a run's hull.
  if (std::isnan(b.left) || std::isnan(b.right) || std::isnan(b.top) || std::isnan(b.bottom)) item.still = false;
  return item;
}

bool MapEntries::CurrentDrawItems(const std::vector<DrawItem>*& items, const std::vector<DrawRun>*& runs) {
  if (drawItems.size() != drawOrder.size() || drawItems.empty()) return false;
  {
    std::lock_guard<std::mutex> hold(placement->mutex);
    if (placement->moves != drawItemsMoves) return false;
  }
  if (drawRuns.empty()) {
    const auto sameZ = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const uint32_t n = static_cast<uint32_t>(drawItems.size());
    for (uint32_t i = 0; i < n;) {
      const DrawItem& first = drawItems[i];
      DrawRun run;
      run.hull = first.bounds;
      run.z = first.z;
      run.still = first.still;
      run.begin = i++;
      if (run.still) {
        for (; i < n && i - run.begin < DrawRun::kRunLength && drawItems[i].still && sameZ(drawItems[i].z, run.z);
             ++i) {
          const QuadBounds& b = drawItems[i].bounds;
          run.hull.left = std::min(run.hull.left, b.left);
          run.hull.right = std::max(run.hull.right, b.right);
          run.hull.top = std::min(run.hull.top, b.top);
          run.hull.bottom = std::max(run.hull.bottom, b.bottom);
        }
      }
      run.end = i;
      drawRuns.push_back(run);
    }
  }
  items = &drawItems;
  runs = &drawRuns;
  return true;
}

void MapEntries::Refresh(float ox, float oy, float oz) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  // One walk reads the positions, updates the objects (each object's update depends on nothing
  // but itself), notes what Render needs of them and files the entries, noting whether the
  // order still holds: in most frames nothing moved, and checking is linear where sorting is
  // not. Only a changed order costs a sort and a second filing.
  //
  // The draw items of the last refresh still hold for the entries whose height is the same
  // when the objects stay where it placed them (a changed list has dropped them).
  const bool keepItems = drawItems.size() == entries.size() && PlacedAt(ox, oy, oz);
  if (!keepItems) {
    drawItems.clear();
    drawItems.reserve(entries.size());
  }
  for (auto& bucket : buckets) bucket.clear();
  drawOrder.clear();
  drawOrder.reserve(entries.size());
  bool sorted = true;
  const LayoutInfo* previous = nullptr;
  size_t index = 0;
  for (LayoutInfo& e : entries) {
    if (e.object) {
      e.object->SyncFromActor();
      float px, py, pz;
      e.object->GetPosition(&px, &py, &pz);
      e.x = e.ghost ? e.gx : px;
      e.y = e.ghost ? e.gy : py;
      e.z = pz;
      e.object->Update(ox, oy, oz);
    }
    if (!keepItems) {
      drawItems.push_back(ItemOf(e));
    } else if (DrawItem& item = drawItems[index]; std::memcmp(&item.z, &e.z, sizeof e.z) != 0) {
      item = ItemOf(e);
      drawRuns.clear();
    }
    ++index;
    if (previous && sorted && EntryLess(e, *previous)) sorted = false;
    previous = &e;
    drawOrder.push_back(&e);
    if (const int b = BucketOf(e.x); b >= 0) buckets[static_cast<size_t>(b)].push_back(&e);
  }
  drawItemsMoves = Place(ox, oy, oz);
  if (!keepItems) drawRuns.clear();
  if (sorted) return;
  entries.sort(&MapEntries::EntryLess);
  for (auto& bucket : buckets) bucket.clear();
  drawOrder.clear();
  drawItems.clear();
  drawRuns.clear();
  for (LayoutInfo& e : entries) {
    drawOrder.push_back(&e);
    drawItems.push_back(ItemOf(e));
    if (const int b = BucketOf(e.x); b >= 0) buckets[static_cast<size_t>(b)].push_back(&e);
  }
}

// MapDrawStates ---------------------------------------------------------------------------------

void MapDrawStates::ApplyAlphaBlend(int args) {
  // A call that failed leaves the state unknown, so the next one tries again.
  alphaBlend_ = graphics.SetAlphaBlend((args & 1) != 0, (args & 2) != 0) == Act::S_OK ? args : kUnknown;
}

void MapDrawStates::ApplyDepth(int args) {
  depth_ = graphics.SetDepth((args & 1) != 0, (args & 2) != 0) == Act::S_OK ? args : kUnknown;
}

void MapDrawStates::ApplyBlend(int kind) {
  graphics.SetBlend(kind);
  blend_ = kind;
}

}  // namespace ActEx
