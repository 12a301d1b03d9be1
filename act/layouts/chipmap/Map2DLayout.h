#pragma once
// Act::Map2DLayout ("Map2DLayout"): the layer layout that shows a chip map. Each chip record
// places one chip of the layer's chip resource (scaled and rotated); the records are kept
// sorted by their bound boxes (PreArrangement) so that a view region selects only the chips
// near it. Each frame Update selects the chips, builds a sprite once per chip and Render draws
// them scrolled so that the region's top-left corner falls on the layer's position, followed
// by the layer's draw queue (drawn here, once, scrolled with the map).
//
// Owned through shared pointers (key frames, clones); holds its layer weakly and its chip
// resource without owning it. Threads: scripts (update thread, inside the game loop's lock)
// change records and settings; Update runs in the player's prepare step (inside the loop's
// lock) and captures what Render needs into `drawList` and `drawn_`; Render (draw thread,
// outside the loop's lock) reads only those two. Update and Render both run under the player's
// layerLock, which is what keeps them apart; the layout takes no lock of its own.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "act/binding/Serializable.h"
#include "act/document/ChipResource.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/core/Sprite.h"

namespace Act {

class Map2DLayout : public LayerLayout {
 public:
  // One chip record. Scripts get records borrowed (GetChipLayout): a record that Load replaced
  // or whose layout is gone raises a script error when a script uses it.
  struct _ : public Sqrat::Trackable {
    _() = default;
    _(const _&) = default;
    _(_&&) = default;
    _& operator=(const _&) = default;
    _& operator=(_&&) = default;

    int32_t chipID = 0;
    int32_t left = 0, top = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    float rotation = 0.0f;  // degrees
    int32_t boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
    float f_left = 0.0f, f_top = 0.0f;  // left and top plus the layer's position
    int32_t layoutID = 0;
    bool visible = true;
    float alpha = 1.0f;
    std::shared_ptr<Sprite> sprite;             // built on demand
    std::shared_ptr<ResourceInfo> textureInfo;  // keeps the sheet while the sprite lives
    float renderLeft = 0.0f, renderTop = 0.0f;
    // The built sprite's extent (left, top, right, bottom), for leaving out chips off target.
    std::array<float, 4> spriteBounds{};
  };
  using ChipRecord = _;

  // One chip a region search found.
  struct Found {
    const ChipInfo* info;  // null when the resource has no chip of that id
    _* record;
    int index;
  };

  static Binder<Map2DLayout>& StaticBinder();

  Map2DLayout() = default;
  // Clears the layer's alias fields that BindScript pointed at this layout.
  ~Map2DLayout() override;
  Map2DLayout(const Map2DLayout&) = delete;
  Map2DLayout& operator=(const Map2DLayout&) = delete;

  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  std::shared_ptr<LayerLayout> Clone() override;
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
  HRESULT Update() override;
  HRESULT Render(float x, float y) override;
  HRESULT BindScript() override;
  bool DrawsLayerQueue() const override { return true; }

  // Selects the chips whose bound boxes lie in the region (map coordinates of the layer's
  // parent, widened by maxChipWidth and maxChipHeight), builds their sprites and prepares the
  // layer's queue. Update selects (0, 0) to (0x7FFFFFFF, 0x7FFFFFFF).
  HRESULT UpdateRegion(int left, int top, int right, int bottom);
  // Bound boxes, sort order and map bounds from the records and the resource's chips.
  HRESULT PreArrangement();
  // The record's sprite from its chip and sheet; E_FAIL (and no sprite) without them.
  HRESULT BuildChipSprites(_& record);
  // The region search; hint (may be null) is where it starts and ends at the smallest index
  // found. E_FAIL when it cannot search; the entries found before a failure stay in out.
  HRESULT CollectChips(int64_t left, int64_t top, int64_t right, int64_t bottom, int* hint, std::vector<Found>& out);
  void CopyFrom(const Map2DLayout& other);

  // The script class "Map2DLayout" (in the root table) and the chip record class (in none).
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);
  // Script functions.
  int GetChipByPosition(int x, int y);
  bool SetChipRect(int chipID, int left, int top, int width, int height);
  bool SetChipLayout(int index, int left, int top);
  _* GetChipLayout(int index);
  bool SetChipID(int index, int chipID);
  int GetChipID(int index) const;
  int Left() const;
  int Right() const;
  int ChipCount() const { return static_cast<int>(records.size()); }

  // The attached resource (null when none or gone).
  std::shared_ptr<ChipResource> AttachedResource() const;
  const std::vector<std::shared_ptr<Sprite>>& DrawList() const { return drawList; }

  int32_t layerType = 0;
  int32_t maxChipWidth = 0x7FFFFFFF, maxChipHeight = 0x7FFFFFFF;
  int32_t mapChipLeft = 0, mapChipTop = 0, mapChipRight = 0, mapChipBottom = 0;
  std::vector<_> records;
  std::vector<const ChipInfo*> chipInfos;  // per record; valid while chipTable lives
  std::vector<std::shared_ptr<ResourceInfo>> chipTextures;
  std::weak_ptr<ChipData> chipTable;
  float alpha = 1.0f;
  float scale = 1.0f;
  int32_t blend = 1;
  int32_t textureFilter = 0;
  float drawOffsetX = 0.0f, drawOffsetY = 0.0f, drawZ = 0.0f;
  bool zTestEnable = false, zWriteEnable = false, alphaTestEnable = true;
  int32_t curringType = 0;
  int scanHint = 0;
  bool cloned = false;

 private:
  // The settings Render draws with, as the last Update saw them.
  struct DrawSettings {
    float offsetX = 0, offsetY = 0, z = 0;
    float queueX = 0, queueY = 0;  // the layer queue's scroll: minus the region's corner
    int32_t textureFilter = 0, blend = 1, curringType = 0;
    bool zTest = false, zWrite = false, alphaTest = true;
    bool attached = false;  // the layer showed the chip resource this layout attached
  };

  std::shared_ptr<Layer> LockLayer() const { return layer_.lock(); }
  void DropSprites();

  std::weak_ptr<Layer> layer_;
  std::weak_ptr<Resource> chipResource_;          // not owned; checked to be a ChipResource on attach
  std::vector<std::shared_ptr<Sprite>> drawList;  // Update writes, Render reads (layerLock)
  // The extent of each drawList sprite, side by side so that Render's test for chips off the
  // target reads one small array rather than every sprite.
  std::vector<std::array<float, 4>> drawBounds_;  // likewise
  DrawSettings drawn_;                            // likewise
  float regionLeft_ = 0, regionTop_ = 0;          // of the last selection that ran
  std::vector<Found> found_;                      // Update's scratch list
  std::vector<uint8_t> visible_;                  // Render's scratch list
};

}  // namespace Act
