#include "act/layouts/nested/ActLayout.h"

#include "act/document/ActFileResource.h"
#include "act/document/Layer.h"
#include "act/document/Player.h"
#include "act/layouts/common/LayoutCommon.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

Binder<ActLayout>& ActLayout::StaticBinder() {
  static Binder<ActLayout> binder("ActLayout", ".?AVCActLayout@@");
  return binder;
}

std::shared_ptr<LayerLayout> ActLayout::Clone() { return std::make_shared<ActLayout>(); }

HRESULT ActLayout::SetLayer(const std::shared_ptr<Layer>& layer) {
  if (!layer) return E_FAIL;
  layer_ = layer;
  return S_OK;
}

HRESULT ActLayout::Update() {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  // Any kind derived from the nested act resource counts.
  actResource_ = std::dynamic_pointer_cast<ActFileResource>(layer->resource);
  if (!actResource_ || !actResource_->GetPlayer()) return E_FAIL;
  layer->GetWorldPosition(&worldX, &worldY, &worldZ);
  return S_OK;
}

HRESULT ActLayout::Render(float, float) {
  LayerGuard layer(layer_);
  if (!layer.Proceed()) return layer.Result();
  Player* nested = actResource_ ? actResource_->GetPlayer() : nullptr;
  if (!nested) return E_FAIL;
  // An act shown inside itself would draw itself without end.
  NestedRenderScope depth;
  if (!depth.Allowed()) return E_FAIL;
  const std::shared_ptr<RenderTarget> own = nested->GetRenderTarget();
  nested->SetRenderTarget(nullptr);
  const HRESULT result = nested->Render(worldX, worldY);
  nested->SetRenderTarget(own);
  return result;
}

HRESULT ActLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  // Once per VM; later calls find the class made by the first.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<ActLayout>(vm); data && data->current.initialised)
    return S_OK;
  try {
    SqratEx::FlexibleClass<ActLayout> cls(vm, "ActLayout");
  } catch (const Sqrat::Exception&) {
    return E_FAIL;
  }
  return S_OK;
}

// Bound whether the layer shows or not: a layer hidden at stage time still gets its "layout", so
// a script that shows it later finds it.
HRESULT ActLayout::BindScript() { return BindLayoutScript(*this, layer_); }

}  // namespace Act
