/*
 * Builds and draws a tile-map layer. SetLayer resolves the layer's resource as a TMX map and turns
 * either the named map layer or every map layer (last first) into entries, one static tile object
 * per non-empty cell, with a shadow under ground tiles. UpdateObjects hands the layer's world
 * position to the entries' refresh, which must run before Render can use its draw items and runs.
 * Render holds the entries' mutex, saves the sampler and cull state, switches to wrapped point
 * sampling, walks the draw order while culling still tiles and runs that lie off the target, draws
 * the layer's queue and restores the saved state. The script-facing calls retint, toggle shadows
 * and bind actors to entries under the same mutex.
 */
#include "tilemap/MapTMXLayout.h"

#include <algorithm>
#include <limits>

#include "act/document/KeyFrame.h"
#include "platform/graphics/device/Graphics.h"
#include "platform/host/gpu/MatrixMath.h"

namespace ActEx {
namespace {

// Direct3D's numbers, which the act graphics interface keeps.
constexpr uint32_t kSampAddressU = 1, kSampAddressV = 2, kSampMagFilter = 5, kSampMinFilter = 6, kSampMipFilter = 7;
constexpr uint32_t kAddressWrap = 1, kFilterPoint = 1;
constexpr uint32_t kRenderStateCullMode = 22, kCullNone = 1;

// Sets the actor's "x", "y" and "z": its slots or bound variables, or new slots of a table.
void WriteActorPosition(const Sqrat::Object& actor, float x, float y, float z) {
  // A null object or missing VM writes nothing.
  HSQUIRRELVM vm = actor.GetVM();
  if (!vm || actor.IsNull()) return;
  const SQInteger top = sq_gettop(vm);
  const std::pair<const char*, float> slots[] = {{"x", x}, {"y", y}, {"z", z}};
  for (const auto& [name, value] : slots) {
    actor.Push();
    sq_pushstring(vm, name, -1);
    sq_pushfloat(vm, value);
    // sq_set fails when the slot does not exist. A table then gets a new slot; any other object is
    // left without it.
    if (SQ_FAILED(sq_set(vm, -3)) && actor.GetType() == OT_TABLE) {
      sq_settop(vm, top);
      actor.Push();
      sq_pushstring(vm, name, -1);
      sq_pushfloat(vm, value);
      sq_newslot(vm, -3, SQFalse);
    }
    // The top is restored after each slot, so every pass finds the stack as it started.
    sq_settop(vm, top);
  }
}

// Half of i x size in double, as float.
float Half(int i, float size) { return static_cast<float>(static_cast<double>(i) * size / 2.0); }

// Screen offset of map point (row a, column b): ((b - a) x tw / 2, (a + b) x th / 2), here for
// the cell corner (i, j) lifted by gz tiles.
void Place(int i, int j, float gz, float tw, float th, float& px, float& py) {
  // With i=1, j=2, tw=64, th=32 and gz=0 this gives (32, 48); gz=-1 moves y up by th, to 16.
  px = static_cast<float>(static_cast<double>(Half(j, tw)) - Half(i, tw));
  py = static_cast<float>(static_cast<double>(Half(i, th)) + Half(j, th) + static_cast<double>(gz * th));
}

}  // namespace

Act::Binder<MapTMXLayout>& MapTMXLayout::StaticBinder() {
  // A function-local static, built once on the first call.
  static Act::Binder<MapTMXLayout> binder("MapTMXLayout", nullptr);
  return binder;
}

// The base layout is built fresh rather than copied; only the map, the entries and the shadow
// texture are taken from the other layout.
MapTMXLayout::MapTMXLayout(const MapTMXLayout& other)
    : Act::LayerLayout(),
      layer(other.layer),
      resource(other.resource),
      tileMap(other.tileMap),
      layerName(other.layerName),
      selectedLayer(other.selectedLayer),
      entries(other.entries),
      shadowTexture(other.shadowTexture) {}

std::shared_ptr<Act::LayerLayout> MapTMXLayout::Clone() {
  try {
    return std::shared_ptr<Act::LayerLayout>(new MapTMXLayout(*this));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Act::HRESULT MapTMXLayout::SetLayer(const std::shared_ptr<Act::Layer>& newLayer) {
  // Everything is reset before any check, so a failed call leaves an empty layout with no map.
  selectedLayer = -1;
  tileMap = nullptr;
  entries.tileMap = nullptr;
  layer = newLayer;
  entries.Clear();
  if (!newLayer) return Act::E_FAIL;
  if (Act::IGraphics* graphics = Act::GetGraphics())
    shadowTexture = Act::TextureHandle::Over(graphics->LoadTexture(kShadowImage));
  resource = newLayer->resource;
  tileMap = dynamic_cast<TMXFileResource*>(resource.get());
  if (!tileMap) return Act::E_FAIL;
  entries.tileMap = tileMap;
  if (!layerName.empty()) {
    const auto& layers = tileMap->layers;
    const auto it = std::find_if(layers.begin(), layers.end(),
                                 [this](const TMXFileResource::LayerInfo& l) { return l.name == layerName; });
    // An unknown layer name fails with no entries built; when several layers share the name, the
    // first one is used.
    if (it == layers.end()) return Act::E_FAIL;
    selectedLayer = static_cast<int>(it - layers.begin());
    BuildLayer(*it);
  } else {
    // Built in reverse, so the last map layer's entries are appended first.
    for (auto it = tileMap->layers.rbegin(); it != tileMap->layers.rend(); ++it) BuildLayer(*it);
  }
  return Act::S_OK;
}

Act::HRESULT MapTMXLayout::BuildLayer(const TMXFileResource::LayerInfo& tmxLayer) {
  if (!tileMap || !tmxLayer.cells || tmxLayer.cellCount <= 0) return Act::E_FAIL;
  const float tw = static_cast<float>(tileMap->tileWidth);
  const float th = static_cast<float>(tileMap->tileHeight);
  // z_offset raises gx, gy and gz together by the same number of tiles.
  const int zOffset = tileMap->GetLayerPropertyValue(tmxLayer.number, "z_offset", 0);
  const bool background = tileMap->GetLayerPropertyValue(tmxLayer.number, "background", 0) != 0;
  for (int i = 0; i < tmxLayer.height; ++i) {
    for (int j = 0; j < tmxLayer.width; ++j) {
      const int32_t* cell = tmxLayer.Cell(i, j);
      if (!cell) continue;
      const int gid = *cell;
      const Act::Sprite* sprite = tileMap->GetTileSprite(gid);
      if (!sprite) continue;
      auto object = std::make_shared<MapTMX_ActSpriteRender>();
      // Cell (0, 0) gets the map point (-0.5, -0.5).
      object->gx = static_cast<float>(i - 1) + 0.5f;
      object->gy = static_cast<float>(j - 1) + 0.5f;
      object->gz = 0;
      object->tileId = gid;
      if (zOffset != 0) {
        object->gx += static_cast<float>(zOffset);
        object->gy += static_cast<float>(zOffset);
        object->gz += static_cast<float>(zOffset);
      }
      object->tileSprite = *sprite;
      float px, py;
      // The tile is placed before any ground lowering, so a ground tile's image keeps the
      // unlowered height while its gz drops.
      Place(i, j, object->gz, tw, th, px, py);
      object->tileSprite.Translate(px, py, 0);

      LayoutInfo entry;
      entry.layerNumber = tmxLayer.number;
      // A layer whose background property is nonzero gives every cell collision type 7 instead of
      // the tile's own collision property.
      entry.collision_type = background ? 7 : tileMap->GetTilePropertyInt(gid, "collision", 0);
      entry.collision_height = tileMap->GetTilePropertyFloat(gid, "collision_height", 1.0f);
      entry.chip_id = gid;

      if (tileMap->GetTilePropertyInt(gid, "ground", 0) != 0) {
        object->gz -= 1.0f;
        // The shadow lies on the ground only: a tile lifted above it casts none.
        if (object->gz <= 0.01f) {
          float sx, sy;
          Place(i, j, object->gz, tw, th, sx, sy);
          // The shadow uses a 64 x 64 region of the shadow texture, shifted up and left by half a
          // tile width and a full tile height from the lowered corner.
          object->shadowSprite.SetTexture(shadowTexture, 0, 0, 64, 64, 0, 0);
          object->shadowSprite.ResetTransform();
          object->shadowSprite.Translate(-tw / 2, -th, 0);
          object->shadowSprite.Translate(sx, sy, 0);
          object->shadowShown = true;
          object->shadowPresent = true;
        }
      }
      entry.object = std::move(object);
      entries.AppendNew(std::move(entry));
    }
  }
  Update();
  return Act::S_OK;
}

Act::HRESULT MapTMXLayout::UpdateObjects(float dx, float dy) {
  const std::shared_ptr<Act::Layer> owner = layer.lock();
  if (!owner) return Act::E_FAIL;
  // A hidden layer skips the refresh, so its objects keep their previous placement.
  if (!owner->visible || entries.entries.empty()) return Act::S_OK;
  float ox = 0, oy = 0, oz = 0;
  owner->GetWorldPosition(&ox, &oy, &oz);
  entries.Refresh(ox + dx, oy + dy, oz);
  return Act::S_OK;
}

Act::HRESULT MapTMXLayout::Render(float x, float y) {
  const std::shared_ptr<Act::Layer> owner = layer.lock();
  if (!owner) return Act::E_FAIL;
  // The lock is taken before the checks so the entries cannot change during the walk.
  std::lock_guard<std::recursive_mutex> hold(entries.mutex);
  if (!owner->visible || entries.entries.empty()) return Act::S_OK;
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return Act::E_FAIL;

  // Later effect draws in this frame take pixel coordinates of the target; the tiles themselves
  // are pre-transformed quads.
  const Act::Size size = graphics->GetRenderTargetSize();
  // Maps target pixels to clip space: x from 0..w to -1..1 and y from 0..h to 1..-1; for example,
  // x = w gives 2/w * w - 1 = 1.
  if (const auto& current = QV4::GetCurrentGraphics(); current.graphics && size.width > 0 && size.height > 0) {
    if (auto context = current.graphics->GetContext())
      context->SetViewProjection(host::gpu::MatrixScaling(2.0f / static_cast<float>(size.width),
                                                          -2.0f / static_cast<float>(size.height), 0.001f) *
                                 host::gpu::MatrixTranslation(-1.0f, 1.0f, 0.5f));
  }

  // A target with no size becomes unbounded, so nothing is culled.
  const float targetWidth = size.width > 0 ? static_cast<float>(size.width) : std::numeric_limits<float>::infinity();
  const float targetHeight = size.height > 0 ? static_cast<float>(size.height) : std::numeric_limits<float>::infinity();
  MapDrawStates states(*graphics, targetWidth, targetHeight);

  // Each state is read before it is overwritten and restored in the same way after the walk. All
  // early returns come before any change, so none of them needs to restore anything.
  const uint32_t addressU = graphics->GetSamplerState(0, kSampAddressU);
  const uint32_t addressV = graphics->GetSamplerState(0, kSampAddressV);
  graphics->SetSamplerState(0, kSampAddressU, kAddressWrap);
  graphics->SetSamplerState(0, kSampAddressV, kAddressWrap);
  const uint32_t magFilter = graphics->GetSamplerState(0, kSampMagFilter);
  const uint32_t minFilter = graphics->GetSamplerState(0, kSampMinFilter);
  const uint32_t mipFilter = graphics->GetSamplerState(0, kSampMipFilter);
  graphics->SetSamplerState(0, kSampMagFilter, kFilterPoint);
  graphics->SetSamplerState(0, kSampMinFilter, kFilterPoint);
  graphics->SetSamplerState(0, kSampMipFilter, kFilterPoint);
  states.SetDepth(false, false);
  states.SetAlphaBlend(true, false);
  const uint32_t cullMode = graphics->GetRenderState(kRenderStateCullMode);
  graphics->SetRenderState(kRenderStateCullMode, kCullNone);
  states.SetBlend(1);

  // A still tile wholly off the target only sets the still-tile states, so its entry and object
  // need not be read while the refresh's draw items hold: a large map's tiles lie all over
  // memory, and most of them are off the target.
  const std::vector<MapEntries::DrawItem>* items = nullptr;
  const std::vector<MapEntries::DrawRun>* runs = nullptr;
  const auto drawEntry = [&](size_t i) {
    const LayoutInfo* e = entries.drawOrder[i];
    // Each entry is lifted by its height times kHeightPixels.
    if (e->object) e->object->RenderInWalk(x, y - e->z * kHeightPixels, 0, states);
  };
  // Runs group consecutive draw items under one hull. A still run that lies off the target is
  // skipped with a single SetTileStates, so the following entries see the states a tile would have
  // left.
  if (entries.CurrentDrawItems(items, runs)) {
    for (const MapEntries::DrawRun& run : *runs) {
      if (run.still && run.hull.OffTarget(x, y - run.z * kHeightPixels, targetWidth, targetHeight)) {
        states.SetTileStates();
        continue;
      }
      for (uint32_t i = run.begin; i < run.end; ++i) {
        const MapEntries::DrawItem& item = (*items)[i];
        if (item.still && item.bounds.OffTarget(x, y - item.z * kHeightPixels, targetWidth, targetHeight))
          states.SetTileStates();
        else
          drawEntry(i);
      }
    }
  } else {
    // Without current draw items, every entry is walked and each object does its own culling.
    for (size_t i = 0; i < entries.drawOrder.size(); ++i) drawEntry(i);
  }
  // The layer's queued blits lie over the map; the player leaves them to this layout.
  owner->RenderQueue(x, y);

  // The texture is unbound before the sampler states go back to the values saved above.
  graphics->SetTexture(Act::ResourceHandle(), 0);
  graphics->SetSamplerState(0, kSampAddressU, addressU);
  graphics->SetSamplerState(0, kSampAddressV, addressV);
  graphics->SetSamplerState(0, kSampMagFilter, magFilter);
  graphics->SetSamplerState(0, kSampMinFilter, minFilter);
  graphics->SetSamplerState(0, kSampMipFilter, mipFilter);
  graphics->SetRenderState(kRenderStateCullMode, cullMode);
  return Act::S_OK;
}

void MapTMXLayout::SetSpriteColor(int r, int g, int b) {
  std::lock_guard<std::recursive_mutex> hold(entries.mutex);
  // Clamped once here; tiles take the new colour at their next Update.
  r = std::clamp(r, 0, 255);
  g = std::clamp(g, 0, 255);
  b = std::clamp(b, 0, 255);
  for (LayoutInfo& e : entries.entries)
    if (e.object) e.object->SetColor(r, g, b);
}

void MapTMXLayout::EnableTerrainShadow(bool on) {
  std::lock_guard<std::recursive_mutex> hold(entries.mutex);
  // Showing a shadow changes whether a tile reports a still quad, so the draw items built from the
  // old answer are dropped.
  entries.ForgetDrawItems();
  for (LayoutInfo& e : entries.entries) {
    // A tile that never had a shadow stays without one; an actor takes the flag as given.
    if (auto* tile = dynamic_cast<MapTMX_ActSpriteRender*>(e.object.get()))
      tile->shadowShown = on && tile->shadowPresent;
    else if (auto* actor = dynamic_cast<MapTMX_Animation2DRender*>(e.object.get()))
      actor->shadowShown = on;
  }
}

LayoutInfo* MapTMXLayout::AccosiateActor(int layoutId, const Sqrat::Object& actor,
                                         Corvel::AnimationControllerBase* controller, bool controllerGone) {
  std::lock_guard<std::recursive_mutex> hold(entries.mutex);
  entries.ForgetDrawItems();
  LayoutInfo* found = entries.FindInList(layoutId);
  // With no entry for layoutId, a new one is appended with fixed layer and collision values. A
  // null actor gets an entry without an object. An actor with no controller and controllerGone set
  // gets nothing, and nullptr is returned.
  if (!found) {
    LayoutInfo e;
    if (!actor.IsNull()) {
      if (!controller && controllerGone) return nullptr;
      e.object = std::make_shared<MapTMX_Animation2DRender>(controller, tileMap, actor);
    }
    e.layerNumber = 2;
    e.collision_type = -1;
    e.collision_height = 0.01f;
    e.chip_id = -1;
    return &entries.AppendNew(std::move(e));
  }
  // Replacing an existing entry's object needs a controller; without one the entry keeps its
  // object.
  if (!controller) return nullptr;
  auto object = std::make_shared<MapTMX_Animation2DRender>(controller, tileMap, actor);
  float px, py, pz;
  found->Position(px, py, pz);
  object->x = px;
  object->y = py;
  object->z = pz;
  // The script's position is set to the entry's position, so the actor and the map agree before
  // the first Update.
  WriteActorPosition(actor, px, py, pz);
  // An actor replacing a tile inherits the tile's shadow sprite and flags, with the shadow texture
  // bound again.
  if (auto* tile = dynamic_cast<MapTMX_ActSpriteRender*>(found->object.get())) {
    object->shadowSprite = tile->shadowSprite;
    object->shadowSprite.SetTexture(shadowTexture, 0, 0, 64, 64, 0, 0);
    object->shadowShown = tile->shadowShown;
    object->shadowPresent = tile->shadowPresent;
  }
  found->object = std::move(object);
  return found;
}

std::shared_ptr<Act::Layer> MakeTileMapLayer(const std::shared_ptr<Act::Resource>& tileMap) {
  if (!tileMap) return nullptr;
  std::shared_ptr<Act::Layer> layer = Act::Layer::Create();
  auto layout = std::make_shared<MapTMXLayout>("");
  Act::KeyFramePtr frame(new Act::KeyFrame);
  frame->beginFrame = 0;
  frame->activeLength = 1;
  // The layout sits at a fixed layer position, active from frame 0 for one frame.
  frame->layerX = 566.0f;
  frame->layerY = 190.0f;
  frame->layout = layout;
  layer->keyFrames.push_back(std::move(frame));
  layer->stName = "chips";
  // The resource is associated before SetLayer, because SetLayer reads it from the layer; the
  // empty layout name makes it build every map layer.
  layer->AssociateResource(tileMap);
  layout->SetLayer(layer);
  return layer;
}

}  // namespace ActEx
