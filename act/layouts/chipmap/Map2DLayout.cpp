/*
 * Lays out a layer's chip map, a list of records that each place one chip of the layer's chip
 * resource with a position, scale, rotation and bound box. SetLayer attaches the resource and
 * caches each record's chip. PreArrangement recomputes bound boxes, sorts the records by bound
 * left then top, and derives the map extents and the search slack. UpdateRegion asks CollectChips
 * for the records near a region and builds their sprites into drawList and drawBounds_. Update
 * then snapshots the settings into drawn_, which Render reads to cull and draw. Save and Load
 * carry the records as 40-byte structs after the binder record.
 */
#include "act/layouts/chipmap/Map2DLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>

#include "act/document/Layer.h"
#include "act/layouts/common/LayoutCommon.h"

namespace Act {

namespace {

// Render and sampler states the chip map sets (Direct3D 9's numbers and values).
constexpr uint32_t kSampAddressU = 1, kSampAddressV = 2, kAddressWrap = 1;
constexpr uint32_t kSampMag = 5, kSampMin = 6, kSampMip = 7;
constexpr uint32_t kRsCullMode = 22, kCullNone = 1, kCullClockwise = 2, kCullCounterClockwise = 3;

// Stored bound boxes, offsets and positions are 32-bit; what is computed from them is not.
int32_t Clamp32(int64_t v) {
  // Saturates instead of wrapping: Clamp32(3000000000) is 2147483647 and Clamp32(-3000000000) is
  // -2147483648.
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Truncation toward zero that stays defined for NaN (0) and values beyond 64 bits.
int64_t Trunc(double v) {
  if (std::isnan(v)) return 0;
  // Clamping to plus or minus 2^62 keeps the cast in range for infinities and huge values; callers
  // then apply Clamp32, so 1e30 ends as 2147483647. Negative values round up, so -0.7 gives 0.
  constexpr double kLimit = 4611686018427387904.0;  // 2^62
  return static_cast<int64_t>(std::clamp(v, -kLimit, kLimit));
}

// One stored chip record: the first 40 bytes of a record as Save writes them.
struct StoredChip {
  // Field order and types match the stored bytes; the initial values stand for any field a short
  // record leaves out.
  int32_t chipID = 0, left = 0, top = 0;
  float scaleX = 1.0f, scaleY = 1.0f, rotation = 0.0f;
  int32_t boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
};
// Save writes this struct's bytes and Load reads into it, so it must have no padding and must keep
// this field order.
static_assert(sizeof(StoredChip) == 40, "chip-map records are 40 bytes");

}  // namespace

Binder<Map2DLayout>& Map2DLayout::StaticBinder() {
  static Binder<Map2DLayout> binder("Map2DLayout", ".?AVC2DMapLayout@@", [](Binder<Map2DLayout>& b) {
    b.AddProperty("layerType", &Map2DLayout::layerType);
    b.AddProperty("maxChipWidth", &Map2DLayout::maxChipWidth);
    b.AddProperty("maxChipHeight", &Map2DLayout::maxChipHeight);
    b.AddProperty("alpha", &Map2DLayout::alpha);
    b.AddProperty("scale", &Map2DLayout::scale);
    b.AddProperty("blend", &Map2DLayout::blend);
    b.AddProperty("textureFilter", &Map2DLayout::textureFilter);
    b.AddProperty("zTestEnable", &Map2DLayout::zTestEnable);
    b.AddProperty("zWriteEnable", &Map2DLayout::zWriteEnable);
    b.AddProperty("alphaTestEnable", &Map2DLayout::alphaTestEnable);
    b.AddProperty("curringType", &Map2DLayout::curringType);
    b.AddProperty("mapChipLeft", &Map2DLayout::mapChipLeft);
    b.AddProperty("mapChipRight", &Map2DLayout::mapChipRight);
    b.AddProperty("mapChipTop", &Map2DLayout::mapChipTop);
    b.AddProperty("mapChipBottom", &Map2DLayout::mapChipBottom);
  });
  return binder;
}

// ---- saving and loading ----

bool Map2DLayout::Save(IFileIO* stream) {
  if (!stream) return false;
  PreArrangement();  // records go out sorted with fresh bound boxes when a resource is there
  if (!StaticBinder().SaveRecord(this, stream)) return false;
  const uint32_t count = static_cast<uint32_t>(records.size());
  const uint32_t size = sizeof(StoredChip);
  if (!stream->WriteInt32(&count) || !stream->WriteInt32(&size)) return false;
  for (const _& r : records) {
    const StoredChip s{r.chipID,   r.left,      r.top,      r.scaleX,     r.scaleY,
                       r.rotation, r.boundLeft, r.boundTop, r.boundWidth, r.boundHeight};
    if (!stream->Write(&s, sizeof s)) return false;
  }
  return true;
}

bool Map2DLayout::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  uint32_t count = 0, size = 0;
  if (!stream->ReadInt32(&count) || !stream->ReadInt32(&size)) return false;
  // A count that is negative as a signed number loads nothing. Nothing is reserved from the
  // stored count: records are read until one fails.
  std::vector<_> loaded;
  bool ok = true;
  // A smaller stored size fills only the leading fields. A 12-byte record brings chipID, left and
  // top, and leaves scale 1, rotation 0 and an empty bound box.
  const uint32_t stored = std::min<uint32_t>(size, sizeof(StoredChip));
  for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
    StoredChip s;
    if (!stream->Read(&s, stored)) {
      ok = false;
      break;
    }
    // Bytes beyond the known 40 are stepped over; they never reach another field. Records that
    // run past the stream end the list like a failed read.
    if (size > sizeof(StoredChip) && !SkipBytes(*stream, size - sizeof(StoredChip))) {
      ok = false;
      break;
    }
    _ r;
    r.chipID = s.chipID;
    r.left = s.left;
    r.top = s.top;
    r.scaleX = s.scaleX;
    r.scaleY = s.scaleY;
    r.rotation = s.rotation;
    r.boundLeft = s.boundLeft;
    r.boundTop = s.boundTop;
    r.boundWidth = s.boundWidth;
    r.boundHeight = s.boundHeight;
    // layoutID is the record's position in the stream; it stays as set when PreArrangement later
    // reorders the records.
    r.layoutID = i;
    loaded.push_back(std::move(r));
  }
  // The old records end here: scripts that still hold one get an error, not another record.
  records = std::move(loaded);
  // The chip caches were indexed by the old records and the scan hint by their positions, so they
  // restart empty; a failed read still keeps the records read before it.
  chipInfos.clear();
  chipTextures.clear();
  scanHint = 0;
  return ok;
}

std::shared_ptr<LayerLayout> Map2DLayout::Clone() {
  auto copy = std::make_shared<Map2DLayout>();
  copy->CopyFrom(*this);
  // The flag makes the copy's first SetLayer detach instead of attaching; the attach happens at
  // the next call that finds no resource.
  copy->cloned = true;
  return copy;
}

void Map2DLayout::CopyFrom(const Map2DLayout& o) {
  // Records keep their sprite pointers, so both layouts share sprite objects until one rebuilds.
  // drawn_ is copied, so the copy can Render before its own Update.
  if (&o == this) return;
  layerType = o.layerType;
  maxChipWidth = o.maxChipWidth;
  maxChipHeight = o.maxChipHeight;
  mapChipLeft = o.mapChipLeft;
  mapChipTop = o.mapChipTop;
  mapChipRight = o.mapChipRight;
  mapChipBottom = o.mapChipBottom;
  records = o.records;
  chipInfos = o.chipInfos;
  chipTextures = o.chipTextures;
  chipTable = o.chipTable;
  layer_ = o.layer_;
  chipResource_ = o.chipResource_;
  alpha = o.alpha;
  scale = o.scale;
  blend = o.blend;
  textureFilter = o.textureFilter;
  drawOffsetX = o.drawOffsetX;
  drawOffsetY = o.drawOffsetY;
  drawZ = o.drawZ;
  zTestEnable = o.zTestEnable;
  zWriteEnable = o.zWriteEnable;
  alphaTestEnable = o.alphaTestEnable;
  curringType = o.curringType;
  drawList = o.drawList;
  drawBounds_ = o.drawBounds_;
  drawn_ = o.drawn_;
  scanHint = o.scanHint;
  cloned = o.cloned;
}

Map2DLayout::~Map2DLayout() {
  // BindScript pointed the layer's alpha and blend here.
  if (std::shared_ptr<Layer> layer = layer_.lock()) ClearAliasesInto(*layer, this, sizeof *this);
}

// ---- attaching the chip resource ----

std::shared_ptr<ChipResource> Map2DLayout::AttachedResource() const {
  return std::static_pointer_cast<ChipResource>(chipResource_.lock());
}

void Map2DLayout::DropSprites() {
  for (_& r : records) {
    r.sprite.reset();
    r.textureInfo.reset();
  }
}

HRESULT Map2DLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
  if (!layer) return E_FAIL;
  std::shared_ptr<ChipResource> resource;
  if (!layer->resource || cloned) {
    // A clone still holds its source's resource; it attaches its own layer's at first use.
    cloned = false;
  } else {
    void* kind = nullptr;
    // A resource of another kind fails with the resource detached, while layer_ and the caches
    // keep their old values.
    if (!layer->resource->IsKindOf(typeid(ChipResource), &kind)) {
      chipResource_.reset();
      return E_FAIL;
    }
    resource = std::static_pointer_cast<ChipResource>(layer->resource);
    // Only the sheets this map's chips use are loaded.
    std::vector<int32_t> used;
    for (const _& r : records)
      if (const ChipInfo* info = resource->GetChipInfo(r.chipID)) used.push_back(info->textureID);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    if (const std::shared_ptr<ChipData>& table = resource->Data())
      for (const std::shared_ptr<ResourceInfo>& t : table->textures)
        if (t && std::binary_search(used.begin(), used.end(), static_cast<int32_t>(t->resourceID)))
          resource->SetTextureFlag(static_cast<int>(t->resourceID), true);
    resource->ReloadTextures(nullptr);
  }
  chipResource_ = resource;
  // Written only when it changes: Render reads it on the draw thread, and a script's
  // PreArrangement comes here again with the same layer.
  if (layer_.lock() != layer) layer_ = layer;
  DropSprites();
  chipInfos.clear();
  chipTextures.clear();
  chipTable.reset();
  if (resource) {
    // chipInfos and chipTextures get one entry per record in record order, null for a chip ID the
    // resource lacks; chipTable remembers which table they came from.
    chipTable = resource->Data();
    for (const _& r : records) {
      const ChipInfo* info = resource->GetChipInfo(r.chipID);
      chipInfos.push_back(info);
      chipTextures.push_back(info ? resource->GetTextureInfo(info->textureID) : nullptr);
    }
  }
  return S_OK;
}

// ---- arranging ----

HRESULT Map2DLayout::PreArrangement() {
  std::shared_ptr<ChipResource> resource = AttachedResource();
  if (!resource) {
    // Attaches through the layer on first need; a layer without a chip resource leaves nothing to
    // arrange.
    std::shared_ptr<Layer> layer = LockLayer();
    if (!layer) return E_FAIL;
    SetLayer(layer);
    resource = AttachedResource();
    if (!resource) return E_FAIL;
  }
  if (!resource->Data()) return E_FAIL;
  // The sort below moves records, so per-record caches from SetLayer would point at the wrong
  // ones; with them dropped, CollectChips looks chips up by ID.
  chipInfos.clear();
  chipTextures.clear();
  chipTable.reset();

  constexpr double kPi = 3.1415926535;
  for (_& r : records) {
    const ChipInfo* info = resource->GetChipInfo(r.chipID);
    if (!info) {
      // A record whose chip is unknown keeps its stored bound size; only its origin follows the
      // position.
      r.boundLeft = r.left;
      r.boundTop = r.top;
      continue;
    }
    const double w = info->width, h = info->height;
    // The box is the chip rectangle scaled about its centre, rotated by rotation degrees, then
    // made axis-aligned from the truncated corners. For example, a 32x16 chip at (100, 50) with
    // scale 2 gives centre (116, 58) and the box (84, 42) sized 64x32.
    const double cx = static_cast<double>(static_cast<float>(r.left)) + w * 0.5;
    const double cy = static_cast<double>(static_cast<float>(r.top)) + h * 0.5;
    const double hw = w * r.scaleX * 0.5, hh = h * r.scaleY * 0.5;
    const double a = r.rotation * kPi / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double corners[4][2] = {{-hw, -hh}, {-hw, hh}, {hw, hh}, {hw, -hh}};
    int64_t minX = std::numeric_limits<int32_t>::max(), minY = minX;
    int64_t maxX = std::numeric_limits<int32_t>::min(), maxY = maxX;
    for (const auto& p : corners) {
      const int64_t X = Clamp32(Trunc(p[0] * c + p[1] * s + cx));
      const int64_t Y = Clamp32(Trunc(p[1] * c - p[0] * s + cy));
      minX = std::min(minX, X);
      minY = std::min(minY, Y);
      maxX = std::max(maxX, X);
      maxY = std::max(maxY, Y);
    }
    r.boundLeft = Clamp32(minX);
    r.boundTop = Clamp32(minY);
    r.boundWidth = Clamp32(maxX - minX);
    r.boundHeight = Clamp32(maxY - minY);
  }
  // CollectChips relies on this order to stop its scans early. The sort is not stable, and the
  // indexes that scripts use are positions after it.
  std::sort(records.begin(), records.end(), [](const _& a, const _& b) {
    return a.boundLeft != b.boundLeft ? a.boundLeft < b.boundLeft : a.boundTop < b.boundTop;
  });

  int64_t widest = std::numeric_limits<int32_t>::min(), tallest = widest;
  for (const _& r : records) {
    widest = std::max<int64_t>(widest, r.boundWidth);
    tallest = std::max<int64_t>(tallest, r.boundHeight);
  }
  if (records.empty()) {
    maxChipWidth = maxChipHeight = std::numeric_limits<int32_t>::min();
    mapChipLeft = mapChipTop = mapChipRight = mapChipBottom = 0;
    return S_OK;
  }
  // Twice the largest bound size is the slack that searches add to the left and top of a region: a
  // widest box of 64 gives 128.
  maxChipWidth = Clamp32(widest * 2);
  maxChipHeight = Clamp32(tallest * 2);
  int64_t left = std::numeric_limits<int64_t>::max(), top = left;
  int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
  for (const _& r : records) {
    left = std::min<int64_t>(left, r.boundLeft);
    top = std::min<int64_t>(top, r.boundTop);
    right = std::max<int64_t>(right, int64_t{r.boundLeft} + r.boundWidth);
    bottom = std::max<int64_t>(bottom, int64_t{r.boundTop} + r.boundHeight);
  }
  // Keeps the right and bottom edges no less than the last record's origin even when its stored
  // bound size is negative.
  right = std::max<int64_t>(right, records.back().boundLeft);
  bottom = std::max<int64_t>(bottom, records.back().boundTop);
  mapChipLeft = Clamp32(left);
  mapChipTop = Clamp32(top);
  mapChipRight = Clamp32(right);
  mapChipBottom = Clamp32(bottom);
  return S_OK;
}

// ---- selecting ----

HRESULT Map2DLayout::CollectChips(int64_t left, int64_t top, int64_t right, int64_t bottom, int* hint,
                                  std::vector<Found>& out) {
  std::shared_ptr<Layer> layer = LockLayer();
  if (!layer) return E_FAIL;
  std::shared_ptr<ChipResource> resource = AttachedResource();
  if (!resource) {
    SetLayer(layer);
    resource = AttachedResource();
    if (!resource) return E_FAIL;
  }
  const std::shared_ptr<ChipData> table = resource->Data();
  if (!table) return E_FAIL;

  const int64_t lx = Trunc(layer->dst_x), ly = Trunc(layer->dst_y);
  const int64_t n = static_cast<int64_t>(records.size());
  // A hint from 1 to n-1 picks the scan directions from it: forward while the region's right
  // reaches the hinted record's left, backward while the slack-widened left does. A hint of 0
  // scans forward only. A hint outside the records fails, so with no records every call fails.
  const int64_t h = hint ? *hint : 0;
  const int64_t slackX = maxChipWidth, slackY = maxChipHeight;
  const int64_t from = left - slackX, above = top - slackY;
  bool forward = true, backward = false;
  int64_t backStart = h;
  if (h > 0 && h < n) {
    const int64_t f = lx + records[static_cast<size_t>(h)].left;
    forward = right >= f;
    backward = from <= f;
    backStart = forward ? h - 1 : h;
  }
  // The hint comes back as the lowest index taken, or 0. Example: bound lefts and lefts 0, 100,
  // 200, 300, layer at 0, region 150 to 250, slack 64 (from 86), hint 2, and all records in range
  // vertically. Forward takes 2 and stops at 300; backward takes 1 and stops at 0; the hint
  // becomes 1.
  if (hint) *hint = 0;
  // The cache holds one chip per record while the table it was taken from lives.
  const std::shared_ptr<ChipData> cached = chipTable.lock();
  // The cache is used only while its table lives and it still has one entry per record; otherwise
  // each chip is looked up by ID.
  const bool useCache = cached && chipInfos.size() == records.size();
  auto take = [&](int64_t i) {
    _& r = records[static_cast<size_t>(i)];
    const ChipInfo* info = useCache ? chipInfos[static_cast<size_t>(i)] : table->Find(r.chipID);
    r.f_left = static_cast<float>(r.left) + layer->dst_x;
    r.f_top = static_cast<float>(r.top) + layer->dst_y;
    out.push_back(Found{info, &r, static_cast<int>(i)});
  };
  auto matches = [&](const _& r, int64_t x) {
    const int64_t y = int64_t{r.boundTop} + ly;
    // A record matches when its bound origin plus the layer position lies in the region widened
    // left and up by the slack; its far edges are not tested.
    return from <= x && x <= right && above <= y && y <= bottom;
  };
  if (forward) {
    if (h < 0 || h >= n) return E_FAIL;
    bool first = true;
    for (int64_t i = h; i < n; ++i) {
      const _& r = records[static_cast<size_t>(i)];
      const int64_t x = int64_t{r.boundLeft} + lx;
      // Bound lefts only grow from here, so the first record past the right ends the forward scan.
      if (x > right) break;
      if (!matches(r, x)) continue;
      take(i);
      if (first && hint) *hint = static_cast<int>(i);
      first = false;
    }
  }
  if (backward) {
    if (backStart < 0 || backStart >= n) return E_FAIL;
    for (int64_t i = backStart; i >= 0; --i) {
      const _& r = records[static_cast<size_t>(i)];
      const int64_t x = int64_t{r.boundLeft} + lx;
      if (x < from) break;
      if (!matches(r, x)) continue;
      take(i);
      if (hint) *hint = static_cast<int>(i);
    }
  }
  return S_OK;
}

HRESULT Map2DLayout::BuildChipSprites(_& record) {
  // The sprite is reset first: a chip that cannot be built leaves the record without a sprite, and
  // UpdateRegion skips it.
  record.sprite.reset();
  std::shared_ptr<ChipResource> resource = AttachedResource();
  const ChipInfo* info = resource ? resource->GetChipInfo(record.chipID) : nullptr;
  std::shared_ptr<ResourceInfo> descriptor = info ? resource->GetTextureInfo(info->textureID) : nullptr;
  if (!descriptor) return E_FAIL;
  const float w = info->width, h = info->height;
  // The draw origin is the chip's own offset plus the record position, added in 64 bits before the
  // conversion to float.
  const int64_t drawLeft = int64_t{info->offsetX} + record.left;
  const int64_t drawTop = int64_t{info->offsetY} + record.top;
  std::shared_ptr<Sprite> sprite;
  // A descriptor of another kind stores no sprite but still records its texture info and origin;
  // such a record is tried again at each update.
  if (auto* sheet = dynamic_cast<TextureResourceInfo*>(descriptor.get())) {
    sprite = std::make_shared<Sprite>();
    sprite->SetTexture(sheet->texture, info->left, info->top, w, h, 0, 0);
    // Scale and rotation turn about the chip's centre before the move to the draw origin; the
    // layout scale then applies about the origin.
    sprite->Scale(record.scaleX, record.scaleY, 1.0f, w * 0.5f, h * 0.5f, 0.0f);
    sprite->Rotate(0.0f, 0.0f, record.rotation, w * 0.5f, h * 0.5f, 0.0f);
    sprite->Translate(static_cast<float>(drawLeft), static_cast<float>(drawTop), 0.0f);
    // Clamped as a float first: NaN and out-of-range products have no int value.
    float a = static_cast<float>(static_cast<double>(alpha) * record.alpha * 255.0);
    a = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 255.0f);
    sprite->SetColor(static_cast<uint32_t>(static_cast<int>(a)) << 24 | 0xFFFFFFu);
    sprite->Scale(scale, scale, 1.0f, 0.0f, 0.0f, 0.0f);
    sprite->Transform(0.0f, 0.0f, 0.0f);
    const auto& v = sprite->Vertices();
    // spriteBounds is the box around the transformed vertices as {minX, minY, maxX, maxY}, which
    // Render culls against.
    std::array<float, 4> b{v[0].x, v[0].y, v[0].x, v[0].y};
    for (const SpriteVertex& p : v) {
      b[0] = std::min(b[0], p.x);
      b[1] = std::min(b[1], p.y);
      b[2] = std::max(b[2], p.x);
      b[3] = std::max(b[3], p.y);
    }
    record.spriteBounds = b;
  }
  record.sprite = std::move(sprite);
  record.textureInfo = std::move(descriptor);
  record.renderLeft = static_cast<float>(drawLeft);
  record.renderTop = static_cast<float>(drawTop);
  return S_OK;
}

HRESULT Map2DLayout::UpdateRegion(int left, int top, int right, int bottom) {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  std::shared_ptr<ChipResource> resource = AttachedResource();
  if (!resource) {
    SetLayer(layer.Get());
    resource = AttachedResource();
    if (!resource) return E_FAIL;
  }
  // A layer that has switched to another resource since the attach fails until SetLayer runs
  // again.
  if (layer->resource != resource) return E_FAIL;
  // chipTable is empty after PreArrangement or when its table is gone; the sprites are then
  // dropped, so the ones drawn next come from the resource as it is now.
  if (chipTable.expired() && !records.empty()) DropSprites();

  found_.clear();
  if (CollectChips(left, top, right, bottom, &scanHint, found_) != S_OK) return S_OK;
  // A search that ran and found nothing empties the list: chips moved out of the region must
  // not go on drawing where they were.
  float wx = 0.0f, wy = 0.0f, wz = 0.0f;
  layer->GetWorldPosition(&wx, &wy, &wz);
  drawOffsetX = wx - static_cast<float>(left);
  drawOffsetY = wy - static_cast<float>(top);
  drawZ = wz;
  regionLeft_ = static_cast<float>(left);
  regionTop_ = static_cast<float>(top);
  drawList.clear();
  drawBounds_.clear();
  for (const Found& f : found_) {
    if (!f.record->sprite) BuildChipSprites(*f.record);
    // drawList and drawBounds_ stay parallel: entry i of each belongs to one sprite, as Render
    // expects.
    if (f.record->sprite) {
      drawList.push_back(f.record->sprite);
      drawBounds_.push_back(f.record->spriteBounds);
    }
  }
  found_.clear();
  layer->PrepareQueue();
  return S_OK;
}

HRESULT Map2DLayout::Update() {
  const HRESULT result = UpdateRegion(0, 0, 0x7FFFFFFF, 0x7FFFFFFF);
  // Render draws with what this update saw; scripts may change the settings meanwhile.
  drawn_ = DrawSettings{drawOffsetX, drawOffsetY, drawZ,       -regionLeft_, -regionTop_,    textureFilter,
                        blend,       curringType, zTestEnable, zWriteEnable, alphaTestEnable};
  // Render checks the attachment as this update saw it: scripts may attach meanwhile.
  const std::shared_ptr<Layer> layer = LockLayer();
  const std::shared_ptr<ChipResource> resource = AttachedResource();
  drawn_.attached = layer && resource && layer->resource == resource;
  return result;
}

// ---- drawing ----

HRESULT Map2DLayout::Render(float x, float y) {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  const DrawSettings s = drawn_;
  // A layout that was not attached at its last Update draws nothing and leaves the device
  // untouched.
  if (!s.attached) return E_FAIL;
  IGraphics* g = GetGraphics();
  if (!g) return E_FAIL;

  // The values returned here are the ones written back at the end.
  const uint32_t addressU = g->SetSamplerState(0, kSampAddressU, kAddressWrap);
  const uint32_t addressV = g->SetSamplerState(0, kSampAddressV, kAddressWrap);
  const uint32_t filters[3] = {g->GetSamplerState(0, kSampMag), g->GetSamplerState(0, kSampMin),
                               g->GetSamplerState(0, kSampMip)};
  // In Direct3D 9's values, 2 is the linear filter and 1 the point filter: textureFilter 1 picks
  // linear, and anything else picks point.
  const uint32_t filter = s.textureFilter == 1 ? 2u : 1u;
  g->SetSamplerState(0, kSampMag, filter);
  g->SetSamplerState(0, kSampMin, filter);
  g->SetSamplerState(0, kSampMip, filter);
  g->SetDepth(s.zTest, s.zWrite);
  g->SetBlend(0);
  g->SetAlphaBlend(true, s.alphaTest);
  const uint32_t cull = g->GetRenderState(kRsCullMode);
  // curringType 1 culls counter-clockwise faces and 2 clockwise ones; any other value culls none.
  g->SetRenderState(kRsCullMode, s.curringType == 1   ? kCullCounterClockwise
                                 : s.curringType == 2 ? kCullClockwise
                                                      : kCullNone);
  g->SetBlend(s.blend);

  const float ox = x + s.offsetX, oy = y + s.offsetY;
  // Chips wholly outside the target are not submitted.
  const Size target = g->GetRenderTargetSize();
  const bool cullOff = target.width > 0 && target.height > 0;
  const float tw = static_cast<float>(target.width), th = static_cast<float>(target.height);
  // Vertices carry the half-pixel shift: a quad covers the pixel centres strictly inside
  // (-0.5, -0.5) to (width - 0.5, height - 0.5) or none.
  const float minX = -0.5f - ox, minY = -0.5f - oy, maxX = tw - 0.5f - ox, maxY = th - 0.5f - oy;
  // First the test over the packed extents, without branches, then the draws.
  const size_t n = drawList.size();
  visible_.resize(n);
  const bool drawAll = !cullOff;
  for (size_t i = 0; i < n; ++i) {
    const std::array<float, 4>& b = drawBounds_[i];
    visible_[i] = drawAll | ((b[2] > minX) & (b[3] > minY) & (b[0] < maxX) & (b[1] < maxY));
  }
  for (size_t i = 0; i < n; ++i)
    if (visible_[i]) drawList[i]->RenderTo(*g, ox, oy, s.z);
  // Queued commands already stand at the layer's world position; they scroll with the region
  // only, or a layer away from the origin would see them at twice its offset.
  layer->RenderQueue(x + s.queueX, y + s.queueY);

  g->SetTexture(ResourceHandle{}, 0);
  g->SetSamplerState(0, kSampAddressU, addressU);
  g->SetSamplerState(0, kSampAddressV, addressV);
  g->SetSamplerState(0, kSampMag, filters[0]);
  g->SetSamplerState(0, kSampMin, filters[1]);
  g->SetSamplerState(0, kSampMip, filters[2]);
  g->SetRenderState(kRsCullMode, cull);
  return S_OK;
}

// ---- script functions ----

int Map2DLayout::GetChipByPosition(int x, int y) {
  std::vector<Found> hits;
  int hint = 0;  // a local hint: a lookup must not move where the next frame's search starts
  // The box around (x, y) is padded by the largest chip size, and CollectChips pads its left and
  // top by the slack again.
  if (CollectChips(int64_t{x} - maxChipWidth, int64_t{y} - maxChipHeight, int64_t{x} + maxChipWidth,
                   int64_t{y} + maxChipHeight, &hint, hits) != S_OK)
    return -1;
  for (const Found& f : hits) {
    if (!f.info) continue;
    const int64_t l = f.record->left, t = f.record->top;
    // The hit test uses the stored position and the chip's unscaled, unrotated size, without the
    // layer position; the first hit in CollectChips' order wins. A 32x16 chip at (10, 20) covers x
    // from 10 to 41 and y from 20 to 35.
    if (l <= x && x < l + f.info->width && t <= y && y < t + f.info->height) return f.index;
  }
  return -1;
}

bool Map2DLayout::SetChipRect(int chipID, int left, int top, int width, int height) {
  std::shared_ptr<ChipResource> resource = AttachedResource();
  if (!resource || !resource->Data()) return false;
  ChipInfo* info = resource->GetChipInfo(chipID);
  if (!info) return false;
  // The chip rectangle lives in the resource and is cut to 16 bits, so a width of 70000 becomes
  // 4464. Every layout on that resource sees the change, but only this layout's sprites are
  // dropped.
  info->left = static_cast<int16_t>(left);
  info->top = static_cast<int16_t>(top);
  info->width = static_cast<int16_t>(width);
  info->height = static_cast<int16_t>(height);
  for (_& r : records)
    if (r.chipID == chipID) r.sprite.reset();
  return true;
}

bool Map2DLayout::SetChipLayout(int index, int left, int top) {
  if (index < 0 || index >= ChipCount()) return false;
  _& r = records[static_cast<size_t>(index)];
  // The bound box and sort order are not refreshed, so searches find the record by its old bound
  // box until PreArrangement.
  r.left = left;
  r.top = top;
  r.sprite.reset();
  return true;
}

Map2DLayout::_* Map2DLayout::GetChipLayout(int index) {
  if (index < 0 || index >= ChipCount()) return nullptr;
  return &records[static_cast<size_t>(index)];
}

bool Map2DLayout::SetChipID(int index, int chipID) {
  if (index < 0 || index >= ChipCount()) return false;
  records[static_cast<size_t>(index)].chipID = chipID;
  return true;
}

int Map2DLayout::GetChipID(int index) const {
  if (index < 0 || index >= ChipCount()) return -1;
  return records[static_cast<size_t>(index)].chipID;
}

// Records are sorted by bound left, so this is the position of the first record, not the least
// left over all records.
int Map2DLayout::Left() const { return records.empty() ? 0 : records.front().left; }

int Map2DLayout::Right() const {
  if (records.empty()) return 0;
  const int64_t last = records.back().left;
  std::shared_ptr<ChipResource> resource = AttachedResource();
  if (!resource || !resource->Data()) return static_cast<int>(last);
  int64_t r = last;
  // Only records whose left lies within the largest chip size of the last record are examined,
  // from the end back: with the last left at 500 and a slack of 128, the scan stops below 372. The
  // result is the furthest right chip edge among them.
  const int64_t stop = last - maxChipWidth;
  for (size_t i = records.size(); i-- > 0;) {
    const _& rec = records[i];
    if (rec.left < stop) break;
    if (const ChipInfo* info = resource->GetChipInfo(rec.chipID))
      r = std::max<int64_t>(r, int64_t{rec.left} + info->width);
  }
  return Clamp32(r);
}

}  // namespace Act
