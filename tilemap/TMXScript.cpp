// The "TMXFileResource" script class: cells, properties and texture loading for scripts.
#include "script/sqrat/FlexibleClass.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {
namespace {

// GetMapProperty(name): the value, or null when the map has no such property.
SQInteger GetMapPropertyNative(HSQUIRRELVM vm) {
  // Slot 1 is the instance and slot 2 the name; any other stack count throws before the instance
  // is looked up.
  if (sq_gettop(vm) != 2) return sq_throwerror(vm, "Faild to load act. Invalid arguments.");
  try {
    TMXFileResource* self = Sqrat::GetSelf<TMXFileResource>(vm);
    const SQChar* name = nullptr;
    // A name that is not a string throws the same message.
    if (SQ_FAILED(sq_getstring(vm, 2, &name))) return sq_throwerror(vm, "Faild to load act. Invalid arguments.");
    const char* value = self->GetMapProperty(name);
    // Returning 0 pushes nothing, so the script receives null for an absent property.
    if (!value) return 0;
    sq_pushstring(vm, value, -1);
    return 1;
  } catch (const Sqrat::Exception& e) {
    // A failure to find the instance arrives as a Sqrat::Exception and becomes a script error
    // carrying its message.
    return sq_throwerror(vm, e.Message().c_str());
  }
}

}  // namespace

Act::HRESULT TMXFileResource::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return Act::E_INVALIDARG;
  // Registered once per VM; later calls find the class made by the first.
  if (const Sqrat::ClassData* data = Sqrat::FindClassData<TMXFileResource>(vm); data && data->current.initialised)
    return Act::S_OK;
  Act::SqratEx::ClassDataScope<TMXFileResource> scope(vm);
  Act::SqratEx::FlexibleClass<TMXFileResource> cls(vm, "TMXFileResource");
  cls.Func(
         "LoadTexture", +[](TMXFileResource* self, const char* baseDir) { return self->LoadTexture(baseDir); })
      .Func(
          "GetTileProperty",
          +[](TMXFileResource* self, int gid, const char* name) -> std::string {
            // Returning a std::string hands the script a string even when the property is absent,
            // so the script sees an empty string where GetMapProperty would give null.
            return self->GetTileProperty(gid, name);
          })
      .Func(
          "GetLayerProperty",
          +[](TMXFileResource* self, int layer, const char* name) -> std::string {
            return self->GetLayerProperty(layer, name);
          })
      .SquirrelFunc("GetMapProperty", &GetMapPropertyNative)
      .Func(
          "GetCSVData",
          +[](TMXFileResource* self, int layer, int row, int column) { return self->GetCSVData(layer, row, column); })
      .Func(
          "SetCSVData", +[](TMXFileResource* self, int layer, int row, int column,
                            int value) { self->SetCSVData(layer, row, column, value); })
      .Func(
          "GetCSVDataCollision", +[](TMXFileResource* self, int layer, int row,
                                     int column) { return self->GetCSVDataCollision(layer, row, column); })
      .Func(
          "GetLayerCount", +[](TMXFileResource* self) { return self->GetLayerCount(); });
  // These two fields come from the Act::Resource base, so any resource bound through this class
  // exposes them.
  cls.Var("resourceID", &Act::Resource::resourceID).Var("stName", &Act::Resource::stName);
  Sqrat::RootTable(vm).Bind("TMXFileResource", cls);
  return Act::S_OK;
}

}  // namespace ActEx
