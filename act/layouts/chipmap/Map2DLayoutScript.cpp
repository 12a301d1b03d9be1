// The script side of chip maps: the class "Map2DLayout" (in the root table), the chip record
// class (in no table) and BindScript.

#include <cmath>
#include <limits>

#include "act/document/Layer.h"
#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/common/LayoutCommon.h"
#include "script/sqrat/FlexibleClass.h"

namespace Act {

namespace {

// f_left's setter truncates toward zero; NaN and values beyond 32 bits have no int value.
int32_t TruncToInt(float v) {
  // NaN is handled before any cast, because converting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  // The float literal rounds up to 2^31, so every value that cannot fit saturates; 3e9 gives
  // INT32_MAX.
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  // In range, the cast truncates toward zero.
  return static_cast<int32_t>(v);
}

}  // namespace

// Registration happens once per VM: when the class data for Map2DLayout is already initialised in
// this VM, it returns S_OK and binds nothing again.
HRESULT Map2DLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<Map2DLayout>(vm); data && data->current.initialised)
    return S_OK;
  SqratEx::ClassDataScope<Map2DLayout, _> scope(vm);
  using R = _;
  // The record class is put in no table, so scripts reach records only through what GetChipLayout
  // returns.
  SqratEx::FlexibleClass<R> record(vm);
  record.Var("chipID", &R::chipID)
      .Var("left", &R::left)
      .Var("top", &R::top)
      .Var("layoutID", &R::layoutID)
      .Var("visible", &R::visible)
      .Var("alpha", &R::alpha)
      .Var("renderLeft", &R::renderLeft)
      .Var("renderTop", &R::renderTop);
  // Setting f_left also sets left, truncated toward zero (12.9 gives 12, -2.7 gives -2); setting
  // f_top changes only f_top, and top keeps its old value.
  record
      .Prop(
          "f_left", +[](R* r) { return r->f_left; },
          +[](R* r, float v) {
            r->f_left = v;
            r->left = TruncToInt(v);
          })
      .Prop(
          "f_top", +[](R* r) { return r->f_top; }, +[](R* r, float v) { r->f_top = v; });

  using L = Map2DLayout;
  SqratEx::FlexibleClass<L> cls(vm, "Map2DLayout");
  // Scripts get PreArrangement's HRESULT as an int, so a failure shows up as a negative number.
  cls.Func(
         "PreArrangement", +[](L* self) { return static_cast<int>(self->PreArrangement()); })
      .Func("GetChipByPosition", &L::GetChipByPosition)
      .Func("SetChipRect", &L::SetChipRect)
      .Func("SetChipLayout", &L::SetChipLayout)
      .Func("GetChipLayout", &L::GetChipLayout)
      .Func("SetChipID", &L::SetChipID)
      .Func(
          "GetChipID", +[](L* self, int index) { return self->GetChipID(index); });
  // These are plain variables, so a script's write goes straight into the field that Update later
  // reads.
  cls.Var("layerType", &L::layerType)
      .Var("maxChipWidth", &L::maxChipWidth)
      .Var("maxChipHeight", &L::maxChipHeight)
      .Var("mapChipLeft", &L::mapChipLeft)
      .Var("mapChipRight", &L::mapChipRight)
      .Var("mapChipTop", &L::mapChipTop)
      .Var("mapChipBottom", &L::mapChipBottom)
      .Var("blend", &L::blend)
      .Var("textureFilter", &L::textureFilter)
      .Var("alpha", &L::alpha)
      .Var("scale", &L::scale);
  // Only getters are given, so these three properties are read-only to scripts.
  cls.Prop(
         "left", +[](L* self) { return self->Left(); })
      .Prop(
          "right", +[](L* self) { return self->Right(); })
      .Prop(
          "chipCount", +[](L* self) { return self->ChipCount(); });
  Sqrat::RootTable(vm).Bind("Map2DLayout", cls);
  return S_OK;
}

HRESULT Map2DLayout::BindScript() {
  std::shared_ptr<Layer> layer;
  const HRESULT result = BindLayoutScript(*this, layer_, &layer);
  // On any failure it returns before touching the layer's aliases.
  if (result != S_OK) return result;
  // Only alpha and blend are pointed at this layout; the layer's other alias fields keep their
  // targets.
  layer->alpha = &alpha;
  layer->blend = &blend;
  return S_OK;
}

}  // namespace Act
