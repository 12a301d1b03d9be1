#pragma once
// Helpers shared by the layouts that read the act document (sprite, mesh, chip map, nested act):
//
// - LayerGuard: the opening of Update, Render and BindScript. A layer that is gone gives
//   E_FAIL; an invisible one gives S_OK and nothing happens.
// - Image typing: a layer's resource counts as an image when it is an ImageResource or of any
//   kind derived from it (render targets, nested acts), so that layers show render targets.
// - BindLayoutScript: the common BindScript steps (register the class in the layer's VM, set
//   "layout" in the layer's script object and script table as a borrowed instance).
// - SpriteFields: the 18 saved fields of sprite-like layouts, their properties and the layer
//   alias links to them.
// - DrawHandOff: what Update built, handed to Render on the draw thread.
#include <cstdint>
#include <memory>
#include <mutex>

#include "act/binding/Serializable.h"
#include "act/document/ImageResource.h"
#include "act/document/Layer.h"
#include "act/layouts/core/TextureHandle.h"
#include "platform/actgraphics/ActGraphics.h"
#include "script/sqrat/sqrat.h"

namespace Act {

// Locks a layout's weak layer. Usage:
//   LayerGuard guard(layer_);
//   if (!guard.Proceed()) return guard.Result();
class LayerGuard {
 public:
  explicit LayerGuard(const std::weak_ptr<Layer>& layer) : layer_(layer.lock()) {}
  // The layer is there and visible.
  bool Proceed() const { return layer_ && layer_->visible; }
  // What to return when not proceeding: E_FAIL for a layer that is gone, S_OK for an invisible one.
  HRESULT Result() const { return layer_ ? S_OK : E_FAIL; }
  Layer* operator->() const { return layer_.get(); }
  Layer& operator*() const { return *layer_; }
  const std::shared_ptr<Layer>& Get() const { return layer_; }

 private:
  std::shared_ptr<Layer> layer_;
};

// The resource as an image (an ImageResource or any kind derived from it); null for none and
// for other kinds. A kind that is not derived from ImageResource but should show as one is
// made an image by deriving from it.
ImageResource* AsImage(Resource* resource);
inline ImageResource* AsImage(const std::shared_ptr<Resource>& resource) { return AsImage(resource.get()); }

// A copy of an image's texture handle, taken under the render target's own lock where the
// image is one (render targets replace their handle while the draw thread reads it).
TextureHandle ImageTexture(const ImageResource& image);

// The common BindScript steps for layout class T (with a static RegisterScriptClass(vm)):
// layer gone or without script object: E_FAIL; script object without VM: E_INVALIDARG; class
// registration failing: E_FAIL. Otherwise "layout" is set, as an instance that does not own
// the layout, in the layer's script object and (created or replaced) in its script table; S_OK.
// The caller then points the layer's alias fields.
HRESULT BindLayoutInstance(Layer& layer, HRESULT (*registerClass)(HSQUIRRELVM),
                           void (*pushInstance)(HSQUIRRELVM, void*), void* layout);

template <class T>
HRESULT BindLayoutScript(T& layout, const std::weak_ptr<Layer>& weak, std::shared_ptr<Layer>* bound = nullptr) {
  std::shared_ptr<Layer> layer = weak.lock();
  if (!layer) return E_FAIL;
  const HRESULT result = BindLayoutInstance(
      *layer, &T::RegisterScriptClass,
      [](HSQUIRRELVM vm, void* p) { Sqrat::PushInstanceBorrowed(vm, static_cast<T*>(p)); }, &layout);
  if (result == S_OK && bound) *bound = layer;
  return result;
}

// Clears every alias field of layer that points into [object, object + size): a layout that
// ends must not leave the layer pointing at its fields.
void ClearAliasesInto(Layer& layer, const void* object, std::size_t size);

// The 18 saved fields of sprite-like layouts, in declaration order, with their defaults.
struct SpriteFields {
  float roll_x = 0, roll_y = 0, roll_z = 0;
  float cor_x = 0, cor_y = 0, cor_z = 0;
  float scale_x = 1, scale_y = 1, scale_z = 1;
  float cos_x = 0, cos_y = 0, cos_z = 0;
  float alpha = 1;
  std::int32_t blend = 1;
  std::int32_t textureFilter = 0;
  std::int32_t colorR = 255, colorG = 255, colorB = 255;

  // The saved property table ("roll.x", ..., "cor_x", ..., "colorB").
  template <class T>
  static void DeclareProperties(Binder<T>& b);
  // The script variables "roll_x" ... "textureFilter" of a layout's script class; the colour
  // fields are left to the layout (they clamp what scripts write).
  template <class ScriptClass>
  static void DeclareScriptVars(ScriptClass& cls);
  // Points the layer's 17 alias fields at these fields.
  void PointAliases(Layer& layer);
  // The vertex colour: alpha as a byte (clamped as a float before it becomes an integer; NaN
  // gives 0) over the low bytes of the colour fields.
  std::uint32_t Argb() const;
};

template <class T>
void SpriteFields::DeclareProperties(Binder<T>& b) {
  b.AddProperty("roll.x", &SpriteFields::roll_x);
  b.AddProperty("roll.y", &SpriteFields::roll_y);
  b.AddProperty("roll.z", &SpriteFields::roll_z);
  b.AddProperty("cor_x", &SpriteFields::cor_x);
  b.AddProperty("cor_y", &SpriteFields::cor_y);
  b.AddProperty("cor_z", &SpriteFields::cor_z);
  b.AddProperty("scale.x", &SpriteFields::scale_x);
  b.AddProperty("scale.y", &SpriteFields::scale_y);
  b.AddProperty("scale.z", &SpriteFields::scale_z);
  b.AddProperty("cos_x", &SpriteFields::cos_x);
  b.AddProperty("cos_y", &SpriteFields::cos_y);
  b.AddProperty("cos_z", &SpriteFields::cos_z);
  b.AddProperty("alpha", &SpriteFields::alpha);
  b.AddProperty("blend", &SpriteFields::blend);
  b.AddProperty("textureFilter", &SpriteFields::textureFilter);
  b.AddProperty("colorR", &SpriteFields::colorR);
  b.AddProperty("colorG", &SpriteFields::colorG);
  b.AddProperty("colorB", &SpriteFields::colorB);
}

template <class ScriptClass>
void SpriteFields::DeclareScriptVars(ScriptClass& cls) {
  using F = SpriteFields;
  cls.Var("roll_x", &F::roll_x)
      .Var("roll_y", &F::roll_y)
      .Var("roll_z", &F::roll_z)
      .Var("cor_x", &F::cor_x)
      .Var("cor_y", &F::cor_y)
      .Var("cor_z", &F::cor_z)
      .Var("scale_x", &F::scale_x)
      .Var("scale_y", &F::scale_y)
      .Var("scale_z", &F::scale_z)
      .Var("cos_x", &F::cos_x)
      .Var("cos_y", &F::cos_y)
      .Var("cos_z", &F::cos_z)
      .Var("alpha", &F::alpha)
      .Var("blend", &F::blend)
      .Var("textureFilter", &F::textureFilter);
}

// Clamps a script's colour value to 0..255.
inline std::int32_t ClampColor(std::int32_t value) { return value < 0 ? 0 : (value > 255 ? 255 : value); }

// What a layout's Update built for its Render: Update (inside the game loop's lock) publishes a
// new immutable state; Render (draw thread, beside scripts) takes a reference to the current
// one, so scripts writing the layout's fields never reach what is being drawn.
// `lock_` guards `state_` only; it is held just to copy or swap the pointer.
template <class State>
class DrawHandOff {
 public:
  void Publish(std::shared_ptr<const State> state) {
    std::lock_guard lock(lock_);
    state_.swap(state);
  }  // the previous state is released here, outside the lock
  std::shared_ptr<const State> Take() const {
    std::lock_guard lock(lock_);
    return state_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const State> state_;
};

}  // namespace Act
