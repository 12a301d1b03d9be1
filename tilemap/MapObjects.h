#pragma once
// The map objects a tile-map layout draws its entries with.
// - MapTMX_ActSpriteRender is one static tile: a copy of the tileset's sprite placed on the
//   isometric grid, with an optional ground shadow subtracted under it.
// - MapTMX_Animation2DRender is an actor of the game-object layer: each frame it reads the
//   actor's script object (position, visibility, colour, scale, sinking depth, effects) and
//   draws the first piece of its 2-D animation controller's current frame at the actor's map
//   point, cut off at the bottom when the actor sinks into the ground.
// Objects are shared between an entry and its ghosts. They are updated on the draw thread while
// scripts are stopped (the game loop's lock) and drawn there under the layout's entry lock;
// scripts change colours, shadows and the realtime flag under the same lock.

#include <cstdint>
#include <memory>

#include "act/layouts/core/Sprite.h"
#include "script/sqrat/sqrat.h"
#include "tilemap/MapEntries.h"

namespace Corvel {
class AnimationControllerBase;
class AnimationController2D;
}  // namespace Corvel

namespace ActEx {

class TMXFileResource;

class MapTMX_ActSpriteRender : public IMapObject {
 public:
  void Update(float x, float y, float z) override;
  // The tile with alpha blending, then the shadow subtracted from what lies under it.
  void Render(float x, float y, float z) override;
  void RenderInWalk(float x, float y, float z, MapDrawStates& states) override;
  bool StillQuad(QuadBounds& bounds) const override;
  void RenderEdge(float, float, float) override {}
  void GetPosition(float* x, float* y, float* z) override;
  void SetColor(int r, int g, int b) override;
  void SyncFromActor() override {}
  void SetRealtime(bool) override {}

  // What a still frame reads (GetPosition, Update) comes first, next to the object's vtable
  // pointer: the tiles of a large map do not fit in the cache, and each further line read costs
  // a miss per tile.
  float gx = 0, gy = 0, gz = 0;
  int32_t colorR = 255, colorG = 255, colorB = 255;
  bool shadowShown = false;
  bool shadowPresent = false;
  int32_t tileId = 0;

 private:
  // Where and how the last Update placed the sprites; they are set up before the first.
  bool placed_ = false;
  bool placedShadow_ = false;
  uint32_t placedColor_ = 0;
  float placedX_ = 0, placedY_ = 0, placedZ_ = 0;
  // The tile quad's bounds as placed, so that a draw off the target reads no vertices.
  QuadBounds tileBounds_;

 public:
  Act::Sprite tileSprite;
  Act::Sprite shadowSprite;
};

// How an actor looks in one frame; read from the actor's script object of the same names.
struct MapTMX_Animation2DRenderState {
  // Map units.
  float x = 0, y = 0, z = 0;
  bool visible = true;
  // The layer position handed to Update.
  float offsetX = 0, offsetY = 0;
  // Pixels of the image that sink below the ground.
  float dive_depth = 0;
  bool draw_edge = false;
  // 0..1.
  float alpha = 1.0f;
  // 0..255.
  int32_t base_r = 255, base_g = 255, base_b = 255;
  // The map colour (SetColor).
  int32_t colorR = 255, colorG = 255, colorB = 255;
  // The map colour leaves the actor untinted.
  bool self_lighting = false;
  float scale_x = 1.0f, scale_y = 1.0f;
  // A second, additive pass.
  bool luminous = false;
  bool blend_add = false;
  bool draw_shadow = false;
};

class MapTMX_Animation2DRender : public IMapObject, public MapTMX_Animation2DRenderState {
 public:
  // Pixels of the cell's bottom the scaling centre lies above.
  static constexpr float kScaleCentreRise = 16.0f;

  // Holds the controller (when it is held by shared pointers) and the actor's script object;
  // only a 2-D controller draws. Without a controller the object stands at (0, 0, 0) and draws
  // nothing.
  MapTMX_Animation2DRender(Corvel::AnimationControllerBase* controllerObject, TMXFileResource* tileMap,
                           Sqrat::Object actor);
  // The actor's handle goes back through its script system, which defers a release made off
  // the script thread.
  ~MapTMX_Animation2DRender() override;
  MapTMX_Animation2DRender(const MapTMX_Animation2DRender&) = delete;
  MapTMX_Animation2DRender& operator=(const MapTMX_Animation2DRender&) = delete;

  // Reads the actor's slots (a missing or null slot keeps its value), takes the position when
  // visible, copies the state into `snapshot` and tints it by the map colour.
  void Update(float x, float y, float z) override;
  // The image pass (alpha-tested; additive with blend_add), the luminous pass and the
  // subtracted shadow, at the actor's map point plus (x, y).
  void Render(float x, float y, float z) override;
  // The outline image right below the frame's cell in the texture; only with draw_edge.
  void RenderEdge(float x, float y, float z) override;
  void GetPosition(float* x, float* y, float* z) override;
  void SetColor(int r, int g, int b) override;
  void SyncFromActor() override;
  void SetRealtime(bool on) override { realtime = on; }

  std::shared_ptr<Corvel::AnimationControllerBase> controllerRef;
  Corvel::AnimationController2D* controller = nullptr;
  Sqrat::Object actor;
  TMXFileResource* tileMap = nullptr;
  bool realtime = true;
  Act::Sprite shadowSprite;
  bool shadowPresent = false;
  bool shadowShown = false;
  // The state as the last Update left it.
  MapTMX_Animation2DRenderState snapshot;

 private:
  // The first piece of the controller's current frame as it is when drawing: its texture, cell
  // and offset from the actor's point to the image's top-left corner. False when there is no
  // frame, piece or cell.
  struct Piece {
    Act::TextureHandle texture;
    int cl = 0, ct = 0, cw = 0, ch = 0;
    float ox = 0, oy = 0;
  };
  bool CurrentPiece(Piece& piece) const;
  // The screen point of the actor for a draw at (x, y).
  void DrawPoint(float x, float y, float& px, float& py) const;
  // Rows cut off at the bottom, 0..ch.
  float CutRows(const Piece& piece) const;
  // Sets sprite to the piece's cell from texture row `top` down, less the cut rows, scaled and
  // moved to where the actor draws it.
  void PlaceCut(Act::Sprite& sprite, const Piece& piece, float top) const;
};

}  // namespace ActEx
