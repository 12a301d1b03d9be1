#pragma once
// ActEx::MapTMXLayout: the layer layout that shows a tile map (TMXFileResource) as an isometric
// scene. Attached to a layer whose resource is a tile map, it turns every non-empty cell of the
// chosen TMX layers into a map entry with a static-tile object; scripts add actors and ghosts.
// Every frame Update refreshes the entries' positions, sorts them into drawing order and files
// them into the buckets the collision queries search; Render draws them in that order.
//
// Owned by the key frame that shows it; keeps its layer weakly. Threads: SetLayer and the script
// operations run on the script thread, Update on the draw thread with scripts stopped, Render on
// the draw thread while scripts may run. The entry lock (entries.mutex) keeps every change of
// the entry list, draw order and buckets out of Render's walk.

#include <memory>
#include <string>

#include "act/document/Layer.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/core/TextureHandle.h"
#include "tilemap/MapEntries.h"
#include "tilemap/MapObjects.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {

class MapTMXLayout : public Act::LayerLayout {
 public:
  using IMapObject = ActEx::IMapObject;
  using LayoutInfo = ActEx::LayoutInfo;

  // Pixels one unit of height lifts an entry.
  static constexpr float kHeightPixels = 27.0f;
  static constexpr const char* kShadowImage = "data/map/img/ground_shadow.png";

  static Act::Binder<MapTMXLayout>& StaticBinder();

  MapTMXLayout() = default;
  // Shows only the TMX layer of that name; empty shows all layers.
  explicit MapTMXLayout(const char* layerName) : layerName(layerName ? layerName : "") {}

  // Never stored in act files.
  bool Save(Act::IFileIO*) override { return false; }
  bool Load(Act::IFileIO*, int) override { return false; }
  Act::IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // Copies everything; the copy's entries share their map objects.
  std::shared_ptr<Act::LayerLayout> Clone() override;
  // Rebuilds every entry from the layer's tile map. E_FAIL for no layer, a resource that is no
  // tile map, or a layer name that names no TMX layer (the entries are gone by then).
  Act::HRESULT SetLayer(const std::shared_ptr<Act::Layer>& layer) override;
  Act::HRESULT Update() override { return UpdateObjects(0, 0); }
  // Sets the platform's view-projection for pixel coordinates of the target, then draws every
  // entry in drawing order, each unit of height 27 pixels higher.
  Act::HRESULT Render(float x, float y) override;
  // Sets "layout" in the layer's script object, registering the script classes in its VM
  // first when the root table has no "MapTMXLayout". E_FAIL without a layer or script object,
  // E_INVALIDARG when the object has no VM.
  Act::HRESULT BindScript() override;
  // "MapTMXLayout" and "TMXLayoutInfo" in the VM's root table; E_INVALIDARG for no VM.
  static Act::HRESULT RegisterScriptClasses(HSQUIRRELVM vm);
  bool DrawsLayerQueue() const override { return true; }

  // One static-tile entry per cell with a sprite, placed isometrically. E_FAIL for a layer
  // without cells.
  Act::HRESULT BuildLayer(const TMXFileResource::LayerInfo& tmxLayer);
  // The per-frame refresh at the layer's world position plus (dx, dy).
  Act::HRESULT UpdateObjects(float dx, float dy);

  // Binds a script actor to the map. With no entry of that id, a new entry (layer 2, the next
  // id) gets an actor object, or none for a null actor; with one, an actor object takes its
  // place at the position the old object reported (written back into the actor), keeping the
  // tile's ground shadow. `controller` is the actor's animation controller, null for none; a
  // controller argument whose native object is gone (controllerGone) adds nothing. The entry,
  // or null when nothing changed.
  LayoutInfo* AccosiateActor(int layoutId, const Sqrat::Object& actor, Corvel::AnimationControllerBase* controller,
                             bool controllerGone = false);
  // Scripts' colour for every object, each value clamped to 0..255.
  void SetSpriteColor(int r, int g, int b);
  // Shows or hides the ground shadows of the tiles that have one and of every actor.
  void EnableTerrainShadow(bool on);

  std::weak_ptr<Act::Layer> layer;
  std::shared_ptr<Act::Resource> resource;
  TMXFileResource* tileMap = nullptr;
  std::string layerName;
  // Index in tileMap->layers of the layer found by layerName; -1 when none.
  int selectedLayer = -1;
  // Entries, draw order, buckets, the id counter and their lock.
  MapEntries entries;
  Act::TextureHandle shadowTexture;

 private:
  MapTMXLayout(const MapTMXLayout& other);
};

// The "chips" layer the act host's LoadTMX builds around a loaded map: one key frame (from
// frame 0, one frame long, at layer position 566, 190) holding a layout of all the map's layers,
// the map associated with the layer and the layout attached to it. Null for a null map.
std::shared_ptr<Act::Layer> MakeTileMapLayer(const std::shared_ptr<Act::Resource>& tileMap);

}  // namespace ActEx
