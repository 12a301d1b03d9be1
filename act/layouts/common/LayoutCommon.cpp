/*
 * Shared layout helpers: image typing by dynamic_cast, texture lookup that goes through render
 * targets, installing a layout's script instance, and keeping the layer's alias pointers.
 * PointAliases aims the layer's alias pointers at a layout's fields, and ClearAliasesInto removes
 * those pointers before the fields go away. Argb packs the sprite colour.
 */
#include "act/layouts/common/LayoutCommon.h"

#include <cmath>

#include "act/document/RenderTarget.h"

namespace Act {

ImageResource* AsImage(Resource* resource) { return dynamic_cast<ImageResource*>(resource); }

TextureHandle ImageTexture(const ImageResource& image) {
  // A render target reports CurrentTexture() rather than its stored texture field.
  if (const auto* target = dynamic_cast<const RenderTarget*>(&image)) return target->CurrentTexture();
  return image.texture;
}

HRESULT BindLayoutInstance(Layer& layer, HRESULT (*registerClass)(HSQUIRRELVM),
                           void (*pushInstance)(HSQUIRRELVM, void*), void* layout) {
  if (layer.scriptObject.IsNull()) return E_FAIL;
  HSQUIRRELVM vm = layer.scriptObject.GetVM();
  if (!vm) return E_INVALIDARG;
  // The high bit of the HRESULT marks a failure, so any failing registration gives E_FAIL.
  if (registerClass(vm) & 0x80000000u) return E_FAIL;

  // The stack height is saved so that every path below leaves the VM stack as it found it.
  const SQInteger top = sq_gettop(vm);
  // One instance for both places, so scripts see the same object through either.
  pushInstance(vm, layout);
  const SQInteger instance = sq_gettop(vm);
  // The layer's script object declares "layout"; set it there.
  layer.scriptObject.Push();
  sq_pushstring(vm, "layout", -1);
  // The stack is now instance, script object, key, instance; index -3 is the script object. A
  // failed set is cleared and ignored.
  sq_push(vm, instance);
  if (SQ_FAILED(sq_set(vm, -3))) sq_reseterror(vm);
  // Drops the pushed script object and key, so the instance is on top again for the table step.
  sq_settop(vm, instance);
  // And create or replace it in the layer's script table.
  if (std::shared_ptr<Sqrat::Object> table = layer.GetScriptTable(); table && table->GetType() == OT_TABLE) {
    table->Push();
    sq_pushstring(vm, "layout", -1);
    sq_push(vm, instance);
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
  }
  sq_settop(vm, top);
  return S_OK;
}

// The range is half-open, so a pointer equal to object + size is left as it is.
void ClearAliasesInto(Layer& layer, const void* object, std::size_t size) {
  const auto* begin = static_cast<const unsigned char*>(object);
  const auto* end = begin + size;
  auto clear = [&](auto*& alias) {
    const auto* p = reinterpret_cast<const unsigned char*>(alias);
    if (p && p >= begin && p < end) alias = nullptr;
  };
  AliasPtr& a = layer;
  clear(a.roll_x), clear(a.roll_y), clear(a.roll_z);
  clear(a.cor_x), clear(a.cor_y), clear(a.cor_z);
  clear(a.scale_x), clear(a.scale_y), clear(a.scale_z);
  clear(a.cos_x), clear(a.cos_y), clear(a.cos_z);
  // These are the same 17 fields that PointAliases sets.
  clear(a.alpha), clear(a.blend);
  clear(a.colorR), clear(a.colorG), clear(a.colorB);
}

void SpriteFields::PointAliases(Layer& layer) {
  layer.roll_x = &roll_x;
  layer.roll_y = &roll_y;
  layer.roll_z = &roll_z;
  layer.cor_x = &cor_x;
  layer.cor_y = &cor_y;
  layer.cor_z = &cor_z;
  layer.scale_x = &scale_x;
  layer.scale_y = &scale_y;
  layer.scale_z = &scale_z;
  layer.cos_x = &cos_x;
  layer.cos_y = &cos_y;
  layer.cos_z = &cos_z;
  layer.alpha = &alpha;
  layer.blend = &blend;
  layer.colorR = &colorR;
  layer.colorG = &colorG;
  layer.colorB = &colorB;
}

std::uint32_t SpriteFields::Argb() const {
  // Clamped as a float first: converting NaN or a huge float to int is undefined.
  double a = static_cast<double>(alpha) * 255.0;
  if (std::isnan(a)) a = 0;
  a = a < 0 ? 0 : (a > 255 ? 255 : a);
  const auto byte = static_cast<std::uint32_t>(static_cast<int>(a));
  return byte << 24 | (static_cast<std::uint32_t>(colorR) & 0xFF) << 16 |
         (static_cast<std::uint32_t>(colorG) & 0xFF) << 8 | (static_cast<std::uint32_t>(colorB) & 0xFF);
}

}  // namespace Act
