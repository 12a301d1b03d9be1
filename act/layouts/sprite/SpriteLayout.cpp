/*
 * Turns its layer's image resource into one sprite on each Update and hands a snapshot of it to
 * Render. Update rebuilds the held texture through RebuildSprite when it no longer shares a cell
 * with the resource's texture, applies the fields' transform and colour, and publishes a
 * DrawState; Render draws only that published state. SetLayer must come first, and BindScript
 * points the layer's aliases into the fields, which the destructor clears again.
 */
#include "act/layouts/sprite/SpriteLayout.h"

#include "act/layouts/core/TextureStates.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

Binder<SpriteLayout>& SpriteLayout::StaticBinder() {
  static Binder<SpriteLayout> binder("SpriteLayout", ".?AVC2DLayout@@",
                                     [](Binder<SpriteLayout>& b) { DeclareProperties(b); });
  return binder;
}

// Aliases that BindScript handed to the layer point into this object; the range given by this and
// its size lets them be cleared before the memory goes.
SpriteLayout::~SpriteLayout() {
  if (std::shared_ptr<Layer> layer = layer_.lock()) ClearAliasesInto(*layer, this, sizeof *this);
}

bool SpriteLayout::Save(IFileIO* stream) { return StaticBinder().SaveRecord(this, stream); }

bool SpriteLayout::Load(IFileIO* stream, int version) {
  if (!StaticBinder().LoadRecord(this, stream, version)) return false;
  // A loaded record carries its own centres, so RebuildSprite must not overwrite them with half
  // the source size.
  centreSet_ = true;
  return true;
}

std::shared_ptr<LayerLayout> SpriteLayout::Clone() {
  auto copy = std::make_shared<SpriteLayout>();
  copy->CopyFrom(*this);
  return copy;
}

void SpriteLayout::CopyFrom(const SpriteLayout& other) {
  if (&other == this) return;
  sprite_ = other.sprite_;
  static_cast<SpriteFields&>(*this) = other;
  layer_ = other.layer_;
  texture_ = other.texture_;
  centreSet_ = other.centreSet_;
  drawState_.Publish(other.drawState_.Take());
}

HRESULT SpriteLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
  if (!layer) return E_FAIL;
  layer_ = layer;
  // A clone already shares its source's texture, so only a layout without one fetches it here; a
  // failed fetch is left for Update, which retries whenever no texture is held.
  if (!texture_.HasTexture()) RebuildSprite();
  return S_OK;
}

HRESULT SpriteLayout::RebuildSprite() {
  std::shared_ptr<Layer> layer = layer_.lock();
  if (!layer || !layer->resource) return E_FAIL;
  ImageResource* image = AsImage(layer->resource);
  if (!image) return E_FAIL;
  TextureHandle texture = ImageTexture(*image);
  if (!texture.HasTexture()) return E_FAIL;
  // Example: a 64 by 32 source puts both the scale and the rotation centre at (32, 16); later
  // rebuilds keep whatever centres are set.
  if (!centreSet_) {
    cor_x = cos_x = static_cast<float>(static_cast<double>(image->src_width) * 0.5);
    cor_y = cos_y = static_cast<float>(static_cast<double>(image->src_height) * 0.5);
    centreSet_ = true;
  }
  texture_ = texture;
  return S_OK;
}

HRESULT SpriteLayout::Update() {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  ImageResource* image = AsImage(layer->resource);
  if (!image) {
    drawState_.Publish(nullptr);
    return E_FAIL;
  }
  const TextureHandle resourceTexture = ImageTexture(*image);
  // The resource may have moved to a texture in a new cell since the last rebuild; a held texture
  // in another cell is stale.
  if (!texture_.HasTexture() || !texture_.SharesCellWith(resourceTexture)) {
    if (!resourceTexture.HasTexture()) {
      // Only this layout lets go: clones, other layouts and queued blits share the cell and
      // still draw what it holds.
      texture_ = TextureHandle();
      drawState_.Publish(nullptr);
      return E_FAIL;
    }
    RebuildSprite();
    if (!texture_.HasTexture()) {
      drawState_.Publish(nullptr);
      return E_FAIL;
    }
  }
  // Emptied here too, so a texture the sprite refuses cannot let the stack grow every frame.
  sprite_.ResetTransform();
  sprite_.SetTexture(texture_, image->src_x, image->src_y, image->src_width, image->src_height, 0, 0);
  // Order matters: scale about (cos_x, cos_y, cos_z), then rotate about (cor_x, cor_y, cor_z),
  // then move to the layer's world position.
  sprite_.Scale(scale_x, scale_y, scale_z, cos_x, cos_y, cos_z);
  sprite_.Rotate(roll_x, roll_y, roll_z, cor_x, cor_y, cor_z);
  float wx = 0, wy = 0, wz = 0;
  layer->GetWorldPosition(&wx, &wy, &wz);
  sprite_.Translate(wx, wy, wz);
  sprite_.SetColor(Argb());
  sprite_.Transform(0, 0, 0);

  // A new state each time, so a state Render may still be drawing is never changed after it is
  // published.
  auto state = std::make_shared<DrawState>();
  state->sprite = sprite_;
  state->texture = texture_;
  state->blend = blend;
  state->textureFilter = textureFilter;
  drawState_.Publish(std::move(state));
  return S_OK;
}

HRESULT SpriteLayout::Render(float x, float y) {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  // Nothing published: the last Update found no image, or the texture had gone from it.
  const std::shared_ptr<const DrawState> state = drawState_.Take();
  if (!state || !state->texture.HasTexture()) return E_FAIL;
  IGraphics* graphics = GetGraphics();
  if (!graphics) return E_FAIL;
  // Filter and blend come from the published state, not the live fields, so a script write after
  // Update does not reach this frame.
  DrawWithTextureStates(*graphics, state->texture, state->textureFilter, state->blend,
                        [&] { state->sprite.RenderTo(*graphics, x, y, 0); });
  return S_OK;
}

HRESULT SpriteLayout::BindScript() {
  std::shared_ptr<Layer> layer;
  const HRESULT result = BindLayoutScript(*this, layer_, &layer);
  if (result != S_OK) return result;
  // Only after a successful bind, since the aliases need the layer BindLayoutScript returned.
  PointAliases(*layer);
  return S_OK;
}

HRESULT SpriteLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<SpriteLayout>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::FlexibleClass<SpriteLayout> cls(vm, "SpriteLayout");
  SpriteFields::DeclareScriptVars(cls);
  cls.Prop(
         "colorR", +[](SpriteLayout* s) { return s->colorR; },
         +[](SpriteLayout* s, int v) { s->colorR = ClampColor(v); })
      .Prop(
          "colorG", +[](SpriteLayout* s) { return s->colorG; },
          +[](SpriteLayout* s, int v) { s->colorG = ClampColor(v); })
      .Prop(
          "colorB", +[](SpriteLayout* s) { return s->colorB; },
          +[](SpriteLayout* s, int v) { s->colorB = ClampColor(v); });
  return S_OK;
}

}  // namespace Act
