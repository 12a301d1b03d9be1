#pragma once
// Act::ActLayout: shows a nested act inside a layer. The layer's resource is a nested act
// resource; the layout makes that resource's player draw the act straight into whatever target
// is current, at the layer's world position. The nested act's time and staging belong to the
// resource; the layout only draws it.

#include <memory>

#include "act/layouts/core/LayerLayout.h"

namespace Act {

class ActFileResource;
class Layer;

// Owned by its key frame; keeps its layer weakly. Update (draw thread, inside the game loop's
// lock, or the script thread) captures the resource and the layer's position; Render (draw
// thread, outside the lock) reads only what Update captured. The captured resource is a
// shared reference so that Render never holds the last one: it is replaced by the next
// Update, where no script runs.
class ActLayout : public LayerLayout {
 public:
  static Binder<ActLayout>& StaticBinder();

  ActLayout() = default;
  ~ActLayout() override = default;

  bool Save(IFileIO* stream) override { return StaticBinder().SaveRecord(this, stream); }
  // Version 1 only; the record has no properties.
  bool Load(IFileIO* stream, int version) override { return StaticBinder().LoadRecord(this, stream, version); }
  IPropertyBinder* GetBinder() override { return &StaticBinder(); }
  // A new layout with nothing copied and no layer.
  std::shared_ptr<LayerLayout> Clone() override;
  HRESULT SetLayer(const std::shared_ptr<Layer>& layer) override;
  // E_FAIL unless the layer's resource is a nested act resource (or derived from one) with a
  // player; the position recorded before stays then.
  HRESULT Update() override;
  // Draws the nested player at the position of the last Update (x and y are not used) into the
  // current target, and gives the player its own target back. E_FAIL without a nested player
  // or deeper than NestedRenderScope allows; otherwise the player's result.
  HRESULT Render(float x, float y) override;
  HRESULT BindScript() override;
  // A class without members or constructor; scripts can only pass "layout" around.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  float worldX = 0.0f;
  float worldY = 0.0f;
  float worldZ = 0.0f;

 private:
  std::shared_ptr<ActFileResource> actResource_;
  std::weak_ptr<Layer> layer_;
};

}  // namespace Act
