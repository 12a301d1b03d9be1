#pragma once
// Act::SpriteLayout ("SpriteLayout", alias ".?AVC2DLayout@@"): shows its layer's image resource
// (an ImageResource or any kind of it: render targets, nested acts) as one textured quad, the
// resource's source rectangle scaled about one centre, rotated about another, placed at the
// layer's world position and tinted. The layout of CreateLayer2D layers.
//
// Owned through shared pointers (key frames, clones); the layer is held weakly. Threads:
// scripts write the 18 fields on the update thread; Update (inside the game loop's lock) turns
// them into a sprite and publishes it with the texture and settings it drew with; Render (draw
// thread) draws only that published state (see DrawHandOff).
#include <memory>

#include "act/layouts/common/LayoutCommon.h"
#include "act/layouts/core/LayerLayout.h"
#include "act/layouts/core/Sprite.h"

namespace Act {

class SpriteLayout : public LayerLayout, public SpriteFields {
 public:
  static Binder<SpriteLayout>& StaticBinder();

  SpriteLayout() = default;
  ~SpriteLayout() override;
  SpriteLayout(const SpriteLayout&) = delete;
  SpriteLayout& operator=(const SpriteLayout&) = delete;

  // The record of the 18 fields; after a successful Load the stored centres stay in force.
  bool Save(IFileIO* stream) override;
  bool Load(IFileIO* stream, int version) override;
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // A new layout filled by CopyFrom.
  std::shared_ptr<LayerLayout> Clone() override;
  // Keeps the layer and takes the resource's texture when none is held yet.
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
  HRESULT Update() override;
  HRESULT Render(float x, float y) override;
  HRESULT BindScript() override;

  // The script class "SpriteLayout" (no constructor, in no table). E_INVALIDARG for a null VM.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  // Takes the resource's texture (and, the first time, centres at half the source size).
  HRESULT RebuildSprite();
  // Copies the sprite, the fields, the layer reference, the texture (sharing its cell) and
  // whether the centres are set.
  void CopyFrom(const SpriteLayout& other);

  const Sprite& GetSprite() const { return sprite_; }
  const TextureHandle& HeldTexture() const { return texture_; }
  bool CentreSet() const { return centreSet_; }

 private:
  // What Render draws: the sprite as the last good Update built it.
  struct DrawState {
    Sprite sprite;
    TextureHandle texture;
    int blend = 1;
    int textureFilter = 0;
  };

  Sprite sprite_;
  std::weak_ptr<Layer> layer_;
  TextureHandle texture_;
  bool centreSet_ = false;
  DrawHandOff<DrawState> drawState_;
};

}  // namespace Act
