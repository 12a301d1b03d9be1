/*
 * Implements the two kinds of object a tile-map layout draws. A static tile builds its tile and
 * shadow sprites once, then re-transforms their vertices only when the layer position, tint or
 * shadow switch changes, and caches the tile quad's bounds so that culling reads no vertices. An
 * actor pulls its look from its script object in Update, using a slot reader that restores the VM
 * stack, and freezes that look into `snapshot`, tinted by the map colour. At draw time it takes
 * the first piece of its animation controller's current frame and places it at the isometric
 * screen point of the snapshot position, so Render and RenderEdge show what the last Update
 * captured.
 */
#include "tilemap/MapObjects.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "game/animation/AnimationControllers.h"
#include "scripthost/system/System.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {

namespace {
// Seeds the box from the first vertex instead of infinities, so the sprite must have at least one
// vertex; the loop then widens it to cover every corner.
QuadBounds BoundsOf(const Act::Sprite& sprite) {
  const auto& v = sprite.Vertices();
  QuadBounds b{v[0].x, v[0].x, v[0].y, v[0].y};
  for (const Act::SpriteVertex& c : v) {
    b.left = std::min(b.left, c.x);
    b.right = std::max(b.right, c.x);
    b.top = std::min(b.top, c.y);
    b.bottom = std::max(b.bottom, c.y);
  }
  return b;
}
}  // namespace

void MapTMX_ActSpriteRender::Update(float x, float y, float z) {
  // Packs an opaque ARGB colour; for example r=255, g=128, b=0 gives 0xFFFF8000. SetColor keeps
  // each channel within one byte.
  const uint32_t color = 0xFF000000u | static_cast<uint32_t>(colorR) << 16 | static_cast<uint32_t>(colorG) << 8 |
                         static_cast<uint32_t>(colorB);
  // The sprites are set up once, so only the layer's position, the colour and the shadow switch
  // change their vertices: a still map costs no transforms. (NaN never compares equal.)
  if (placed_ && x == placedX_ && y == placedY_ && z == placedZ_ && color == placedColor_ &&
      shadowShown == placedShadow_)
    return;
  tileSprite.SetColor(color);
  tileSprite.Transform(x, y, z);
  // Turning the shadow on changes placedShadow_, so the next Update gets past the early return and
  // moves the shadow to the current position.
  if (shadowShown) shadowSprite.Transform(x, y, z);
  // The bounds are taken after the transform, so RenderInWalk and StillQuad cull against the
  // vertices as they were actually placed.
  tileBounds_ = BoundsOf(tileSprite);
  placed_ = true;
  placedColor_ = color;
  placedX_ = x;
  placedY_ = y;
  placedZ_ = z;
  placedShadow_ = shadowShown;
}

// Outside a layout walk there is no render target to cull against, so the walk gets unbounded
// sizes in place of the target's width and height.
void MapTMX_ActSpriteRender::Render(float x, float y, float z) {
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return;
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  MapDrawStates states(*graphics, kUnbounded, kUnbounded);
  RenderInWalk(x, y, z, states);
}

void MapTMX_ActSpriteRender::RenderInWalk(float x, float y, float z, MapDrawStates& states) {
  // Tile states are set again for every object, because the previous object may have left the
  // shadow's blend or an actor's states behind.
  states.SetTileStates();
  const float w = states.targetWidth, h = states.targetHeight;
  // Before the first Update the vertices are read; after it, the bounds it kept.
  const QuadBounds tile = placed_ ? tileBounds_ : BoundsOf(tileSprite);
  if (!tile.OffTarget(x, y, w, h)) tileSprite.RenderTo(states.graphics, x, y, z);
  if (shadowShown) {
    states.SetBlend(3);
    // The shadow's bounds are not cached, so its vertices are read on every draw.
    if (!BoundsOf(shadowSprite).OffTarget(x, y, w, h)) shadowSprite.RenderTo(states.graphics, x, y, z);
  }
}

bool MapTMX_ActSpriteRender::StillQuad(QuadBounds& bounds) const {
  // The cached bounds cover only the tile quad. A shadowed tile, or one never placed, therefore
  // reports no still quad, and the walk calls the object itself.
  if (!placed_ || shadowShown) return false;
  bounds = tileBounds_;
  return true;
}

void MapTMX_ActSpriteRender::GetPosition(float* x, float* y, float* z) {
  *x = gx;
  *y = gy;
  *z = gz;
}

// The new colour reaches the vertices at the next Update, because placedColor_ will no longer
// match.
void MapTMX_ActSpriteRender::SetColor(int r, int g, int b) {
  colorR = std::clamp(r, 0, 255);
  colorG = std::clamp(g, 0, 255);
  colorB = std::clamp(b, 0, 255);
}

/* ---- actors ---- */

namespace {

// Slot reads of the actor's script object. A missing or null slot, or one of another type,
// leaves the value as it was; numbers convert between integer and float, and booleans are read
// only from booleans. The stack is left as it was found.
class SlotReader {
 public:
  // Saves the stack top and pushes the object, so the object sits at top_ + 1 for every Fetch.
  // Without a VM nothing is pushed, and every Read returns at once.
  SlotReader(HSQUIRRELVM vm, const Sqrat::Object& object) : vm_(vm), top_(vm ? sq_gettop(vm) : 0) {
    if (vm_) object.Push();
  }
  ~SlotReader() {
    if (vm_) sq_settop(vm_, top_);
  }
  SlotReader(const SlotReader&) = delete;
  SlotReader& operator=(const SlotReader&) = delete;

  void Read(const char* name, float& out) {
    if (!Fetch(name)) return;
    const SQObjectType type = sq_gettype(vm_, -1);
    SQFloat value = 0;
    // sq_getfloat also converts integer slots, so a script's 3 reads as 3.0f.
    if ((type == OT_FLOAT || type == OT_INTEGER) && SQ_SUCCEEDED(sq_getfloat(vm_, -1, &value)))
      out = static_cast<float>(value);
    sq_pop(vm_, 1);
  }
  void Read(const char* name, int32_t& out) {
    if (!Fetch(name)) return;
    const SQObjectType type = sq_gettype(vm_, -1);
    if (type == OT_INTEGER) {
      SQInteger value = 0;
      sq_getinteger(vm_, -1, &value);
      // Wide integers saturate, so 5000000000 reads as 2147483647.
      out = static_cast<int32_t>(std::clamp<SQInteger>(value, INT32_MIN, INT32_MAX));
    } else if (type == OT_FLOAT) {
      SQFloat value = 0;
      sq_getfloat(vm_, -1, &value);
      // Truncated toward zero; out-of-range values saturate, NaN keeps the old value.
      if (!std::isnan(value))
        out = static_cast<int32_t>(std::clamp<double>(std::trunc(double(value)), INT32_MIN, INT32_MAX));
    }
    sq_pop(vm_, 1);
  }
  void Read(const char* name, bool& out) {
    if (!Fetch(name)) return;
    // Integers and other types are not taken as booleans; the flag keeps its value.
    if (sq_gettype(vm_, -1) == OT_BOOL) {
      SQBool value = SQFalse;
      sq_getbool(vm_, -1, &value);
      out = value != SQFalse;
    }
    sq_pop(vm_, 1);
  }

 private:
  // The slot's value on top (true), or nothing pushed (false) when absent or null.
  bool Fetch(const char* name) {
    if (!vm_) return false;
    const SQInteger object = sq_gettop(vm_);
    // When the push left nothing above the saved top, there is no object to index.
    if (object <= top_) return false;
    sq_pushstring(vm_, name, -1);
    // sq_get replaces the key with the value on success. On failure the stack is cut back to just
    // the object, so the next Fetch finds the same layout.
    if (SQ_FAILED(sq_get(vm_, top_ + 1))) {
      sq_settop(vm_, object);
      return false;
    }
    if (sq_gettype(vm_, -1) == OT_NULL) {
      sq_settop(vm_, object);
      return false;
    }
    return true;
  }

  HSQUIRRELVM vm_;
  SQInteger top_;
};

// For example, alpha 0.5 with scale 255 gives 127.5, truncated to 0x7F, and with scale 128 gives
// 0x40. Colour channels are clamped to 0..255.
uint32_t Argb(float alpha, float scale, int32_t r, int32_t g, int32_t b) {
  // Alpha is 0..1 (NaN as 0); the product truncates toward zero.
  const float a = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
  const auto byte = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  return (static_cast<uint32_t>(static_cast<int>(a * scale)) & 0xFF) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Unbinds stage 0's texture and, when the device also implements the shader interface, the pixel
// shader, so the draws that follow the actor do not inherit them.
void ResetDrawState(Act::IGraphics& graphics) {
  graphics.SetTexture(Act::ResourceHandle(), 0);
  if (auto* shader = dynamic_cast<Act::IGraphicsShader*>(&graphics)) shader->SetPixelShader(Act::ResourceHandle());
}

}  // namespace

MapTMX_Animation2DRender::MapTMX_Animation2DRender(Corvel::AnimationControllerBase* controllerObject,
                                                   TMXFileResource* map, Sqrat::Object actorObject)
    : actor(std::move(actorObject)), tileMap(map) {
  // controllerRef keeps the controller alive for as long as this object lives. A controller that
  // is not 2-D leaves `controller` null, and Update, Render and RenderEdge then return at once.
  if (controllerObject) {
    controllerRef = controllerObject->GetShared();
    if (controllerRef) controller = dynamic_cast<Corvel::AnimationController2D*>(controllerRef.get());
  }
}

MapTMX_Animation2DRender::~MapTMX_Animation2DRender() {
  // The script system is reached through the controller, so without one only the local Release
  // runs.
  if (controllerRef && controllerRef->GetSystem() && !actor.IsNull()) controllerRef->GetSystem()->ReleaseObject(actor);
  actor.Release();
}

void MapTMX_Animation2DRender::Update(float dx, float dy, float) {
  if (!controller || !tileMap) return;
  {
    SlotReader slots(actor.GetVM(), actor);
    slots.Read("visible", visible);
    slots.Read("dive_depth", dive_depth);
    slots.Read("draw_edge", draw_edge);
    slots.Read("alpha", alpha);
    slots.Read("base_r", base_r);
    slots.Read("base_g", base_g);
    slots.Read("base_b", base_b);
    // Scripts may write any integer, so the channels are clamped after reading; for example 300
    // becomes 255.
    base_r = std::clamp(base_r, 0, 255);
    base_g = std::clamp(base_g, 0, 255);
    base_b = std::clamp(base_b, 0, 255);
    slots.Read("self_lighting", self_lighting);
    slots.Read("scale_x", scale_x);
    slots.Read("scale_y", scale_y);
    slots.Read("luminous", luminous);
    slots.Read("blend_add", blend_add);
    slots.Read("draw_shadow", draw_shadow);
  }
  // A hidden actor keeps its last position and layer offset.
  if (visible) {
    GetPosition(&x, &y, &z);
    offsetX = dx;
    offsetY = dy;
  }
  // Copies only the state part of this object.
  snapshot = static_cast<const MapTMX_Animation2DRenderState&>(*this);
  controller->Snapshot();
  // Only the snapshot is tinted, so the script's base colour is not compounded across frames. For
  // example, base 200 with a map colour of 128 gives 200 * 128 / 255 = 100 in integer division.
  if (!self_lighting) {
    snapshot.base_r = snapshot.base_r * colorR / 255;
    snapshot.base_g = snapshot.base_g * colorG / 255;
    snapshot.base_b = snapshot.base_b * colorB / 255;
  }
}

bool MapTMX_Animation2DRender::CurrentPiece(Piece& piece) const {
  // A frame reference keeps its take alive while the update thread moves on.
  const Corvel::FrameRef frame = controller->GetCurrentFrameRecord();
  if (!frame || frame->pieces.empty()) return false;
  const Corvel::Actor2DSpritePiece& first = frame->pieces.front();
  // A piece without a source has no cell to cut from the texture.
  if (!first.source) return false;
  Act::ResourceHandle texture;
  if (const auto& object = first.sprite.GetTexture().Texture()) {
    texture.object = object;
    // The texture's size is taken from mip level 0.
    texture.width = object->Width(0);
    texture.height = object->Height(0);
  }
  piece.texture = Act::TextureHandle::Over(texture);
  piece.cl = first.source->sourceX;
  piece.ct = first.source->sourceY;
  piece.cw = first.source->width;
  piece.ch = first.source->height;
  piece.ox = first.source->offsetX;
  piece.oy = first.source->offsetY;
  return true;
}

// The snapshot's map position (sx, sy) becomes ((sy - sx) * tw / 2, (sx + sy) * th / 2). With
// tw=64, th=32, sx=2 and sy=3 that is (32, 80), before the draw origin and the layer offset are
// added.
void MapTMX_Animation2DRender::DrawPoint(float x0, float y0, float& px, float& py) const {
  const float tw = static_cast<float>(tileMap->tileWidth);
  const float th = static_cast<float>(tileMap->tileHeight);
  const float sx = snapshot.x, sy = snapshot.y;
  const float mx = static_cast<float>(-tw * sx / 2) + static_cast<float>(sy * tw / 2);
  const float my = static_cast<float>(sx * th / 2) + static_cast<float>(sy * th / 2);
  px = x0 + mx + snapshot.offsetX;
  py = y0 + my + snapshot.offsetY;
}

float MapTMX_Animation2DRender::CutRows(const Piece& piece) const {
  const float ch = static_cast<float>(piece.ch);
  const float dive = dive_depth;
  // A positive dive is measured from the image's bottom edge. With ch=64, oy=-60 and dive=10,
  // dd=14, so 14 rows are cut; a zero or negative dive cuts none.
  const float dd = dive > 0 ? dive + piece.oy + ch : dive;
  // Never more rows than the cell has, nor fewer than none (which would reach below the cell).
  if (!(dd > 0)) return 0;
  return std::min(dd, ch);
}

void MapTMX_Animation2DRender::PlaceCut(Act::Sprite& sprite, const Piece& piece, float top) const {
  const float ch = static_cast<float>(piece.ch);
  const float cw = static_cast<float>(piece.cw);
  sprite.SetTexture(piece.texture, static_cast<float>(piece.cl), top, cw, ch - CutRows(piece), 0, 0);
  // Scaling is about the cell's horizontal middle, kScaleCentreRise pixels above its bottom edge,
  // and is skipped at unit scale.
  if (scale_x != 1.0f || scale_y != 1.0f) sprite.Scale(scale_x, scale_y, 1.0f, cw / 2, ch - kScaleCentreRise, 0);
  // Moving down by dive_depth sinks the image, and the cut rows keep it from showing below the
  // ground line.
  sprite.Translate(piece.ox, piece.oy + dive_depth, 0);
}

void MapTMX_Animation2DRender::Render(float x0, float y0, float) {
  if (!controller || !tileMap || !snapshot.visible) return;
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return;
  Piece piece;
  if (!CurrentPiece(piece)) return;
  float px, py;
  DrawPoint(x0, y0, px, py);
  const float dive = dive_depth;
  const float ch = static_cast<float>(piece.ch);

  // An actor sunk by the full cell height or more draws no image, but its shadow may still draw.
  if (ch > dive) {
    graphics->SetAlphaBlend(true, true);
    graphics->SetBlend(blend_add ? 2 : 1);
    Act::Sprite image;
    PlaceCut(image, piece, static_cast<float>(piece.ct));
    image.SetColor(Argb(snapshot.alpha, 255.0f, snapshot.base_r, snapshot.base_g, snapshot.base_b));
    image.Transform(0, 0, 0);
    image.RenderTo(*graphics, px, py, 0);
    // The luminous pass repeats the image with blend 2, the same blend blend_add selects, at scale
    // 128 rather than 255.
    if (luminous) {
      graphics->SetBlend(2);
      image.SetColor(Argb(snapshot.alpha, 128.0f, snapshot.base_r, snapshot.base_g, snapshot.base_b));
      image.Transform(0, 0, 0);
      image.RenderTo(*graphics, px, py, 0);
    }
  }
  // The shadow uses the live z, not the snapshot's, and draws only while z is below zero.
  if (shadowShown && snapshot.draw_shadow && z < 0) {
    graphics->SetBlend(3);
    // ResetTransform drops any placement copied from a tile's shadow, so the shadow is placed
    // relative to the actor's draw point, like the image.
    shadowSprite.ResetTransform();
    shadowSprite.Translate(piece.ox, piece.oy + dive, 0);
    shadowSprite.Transform(0, 0, 0);
    shadowSprite.RenderTo(*graphics, px, py, 0);
  }
  ResetDrawState(*graphics);
}

void MapTMX_Animation2DRender::RenderEdge(float x0, float y0, float) {
  if (!controller || !tileMap || !snapshot.visible || !snapshot.draw_edge) return;
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return;
  Piece piece;
  if (!CurrentPiece(piece)) return;
  float px, py;
  DrawPoint(x0, y0, px, py);
  const float ch = static_cast<float>(piece.ch);
  if (ch > dive_depth) {
    graphics->SetAlphaBlend(true, false);
    graphics->SetDepth(false, false);
    graphics->SetBlend(1);
    Act::Sprite edge;
    // The edge cell lies ch rows below the frame's cell in the texture, so the same cut and
    // placement are applied there.
    PlaceCut(edge, piece, static_cast<float>(piece.ct) + ch);
    edge.Transform(0, 0, 0);
    edge.RenderTo(*graphics, px, py, 0);
    // The second pass tints the outline with the snapshot colour at a fixed partial alpha.
    edge.SetColor(0x4C000000u | static_cast<uint32_t>(snapshot.base_r) << 16 |
                  static_cast<uint32_t>(snapshot.base_g) << 8 | static_cast<uint32_t>(snapshot.base_b));
    edge.Transform(0, 0, 0);
    edge.RenderTo(*graphics, px, py, 0);
  }
  ResetDrawState(*graphics);
}

void MapTMX_Animation2DRender::GetPosition(float* px, float* py, float* pz) {
  // In realtime mode the position is re-read from the script on every call; otherwise the last
  // values are returned.
  if (realtime) SyncFromActor();
  *px = x;
  *py = y;
  *pz = z;
}

void MapTMX_Animation2DRender::SetColor(int r, int g, int b) {
  colorR = std::clamp(r, 0, 255);
  colorG = std::clamp(g, 0, 255);
  colorB = std::clamp(b, 0, 255);
}

void MapTMX_Animation2DRender::SyncFromActor() {
  // Zeroing first means a slot the actor lacks reads as 0 here, unlike Update's slots, which keep
  // their value.
  x = y = z = 0;
  if (!controller) return;
  SlotReader slots(actor.GetVM(), actor);
  slots.Read("x", x);
  slots.Read("y", y);
  slots.Read("z", z);
}

}  // namespace ActEx
