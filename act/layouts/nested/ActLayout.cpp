#include "act/layouts/nested/ActLayout.h"

#include "act/document/ActFileResource.h"
#include "act/document/Layer.h"
#include "act/document/Player.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

// The steps every layout's BindScript shares: "layout" as a borrowed instance in the layer's
// script object and in its script table. (Kept here for now; it may move to a helper that all
// layouts share.)
template <class T>
HRESULT BindLayoutInstance(T* layout, Layer& layer) {
  if (layer.scriptObject.IsNull()) return E_FAIL;
  HSQUIRRELVM vm = layer.scriptObject.GetVM();
  if (!vm) return E_INVALIDARG;
  if (static_cast<int32_t>(T::RegisterScriptClass(vm)) < 0) return E_FAIL;
  const SQInteger top = sq_gettop(vm);
  sq_pushobject(vm, layer.scriptObject.GetObject());
  sq_pushstring(vm, "layout", -1);
  Sqrat::PushInstanceBorrowed(vm, layout);
  if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
  sq_settop(vm, top);
  if (std::shared_ptr<Sqrat::Object> table = layer.GetScriptTable(); table && table->GetType() == OT_TABLE) {
    table->Push();
    sq_pushstring(vm, "layout", -1);
    Sqrat::PushInstanceBorrowed(vm, layout);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
    sq_settop(vm, top);
  }
  return S_OK;
}

}  // namespace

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
  std::shared_ptr<Layer> layer = layer_.lock();
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  // Any kind derived from the nested act resource counts.
  actResource_ = std::dynamic_pointer_cast<ActFileResource>(layer->resource);
  if (!actResource_ || !actResource_->GetPlayer()) return E_FAIL;
  layer->GetWorldPosition(&worldX, &worldY, &worldZ);
  return S_OK;
}

HRESULT ActLayout::Render(float, float) {
  std::shared_ptr<Layer> layer = layer_.lock();
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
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

HRESULT ActLayout::BindScript() {
  std::shared_ptr<Layer> layer = layer_.lock();
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  return BindLayoutInstance(this, *layer);
}

}  // namespace Act
