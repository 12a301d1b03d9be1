// The "MapTMXLayout" and "TMXLayoutInfo" script classes and the layout's script binding.
#include "game/animation/AnimationControllers.h"
#include "script/sqrat/FlexibleClass.h"
#include "tilemap/MapTMXLayout.h"

namespace ActEx {
namespace {

// Whether the root table holds a non-null "MapTMXLayout".
bool ClassesPresent(HSQUIRRELVM vm) {
  // Saves the stack height so the line that resets it drops the root table and whatever sq_get
  // left behind, whether the lookup succeeded or not.
  const SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, "MapTMXLayout", -1);
  // A missing slot and a slot holding null both count as absent, so either one leads callers to
  // register the classes.
  const bool present = SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) != OT_NULL;
  sq_settop(vm, top);
  return present;
}

// AccosiateActor(layoutId, actor, controller): the entry, or null. Only an instance of the
// script class AnimationController2D counts as a controller; any other value is no controller.
SQInteger AccosiateActorNative(HSQUIRRELVM vm) {
  // Stack slots: 1 is the layout instance, 2 the layout id, 3 the actor and 4 the controller.
  return Sqrat::detail::Guard(vm, [vm]() -> SQInteger {
    MapTMXLayout* self = Sqrat::GetSelf<MapTMXLayout>(vm);
    // Fewer than four slots means a missing argument; arguments past the controller are ignored.
    if (sq_gettop(vm) < 4) throw Sqrat::Exception("wrong number of parameters");
    SQInteger id = 0;
    if (SQ_FAILED(sq_getinteger(vm, 2, &id))) throw Sqrat::Exception("parameter 1 has an invalid type");
    HSQOBJECT actorHandle;
    // The actor is taken as it is, of any type and including null.
    sq_getstackobj(vm, 3, &actorHandle);
    const Sqrat::Object actor(actorHandle, vm);
    Corvel::AnimationControllerBase* controller = nullptr;
    bool gone = false;
    // A value that is not an instance, such as null, a table or a number, leaves controller null
    // and gone false, so it is passed on as no controller at all.
    if (sq_gettype(vm, 4) == OT_INSTANCE) {
      if (Sqrat::InstanceRef* ref =
              Sqrat::FindInstanceRef(vm, 4, &Sqrat::ClassType<Corvel::AnimationController2D>::info)) {
        // An instance whose life record says its object has died is reported as gone instead of
        // handing on its object pointer.
        if (ref->life && !ref->life->alive.load())
          gone = true;
        else
          controller = static_cast<Corvel::AnimationController2D*>(ref->object);
        // For example, a found ref with no life record and a null object gives controller null and
        // gone true.
        gone = gone || !controller;
      }
    }
    // The entry's class must exist in the actor's VM (the calling one for a null actor).
    HSQUIRRELVM actorVm = actor.IsNull() ? vm : actor.GetVM();
    if (!ClassesPresent(actorVm)) MapTMXLayout::RegisterScriptClasses(actorVm);
    // The gone flag separates a controller that was given but can no longer be used from no
    // controller at all.
    LayoutInfo* entry = self->AccosiateActor(static_cast<int>(id), actor, controller, gone);
    Act::SqratEx::ClassDataScope<MapTMXLayout, LayoutInfo> scope(vm);
    if (entry)
      Sqrat::PushInstancePointer(vm, entry);
    else
      sq_pushnull(vm);
    return 1;
  });
}

}  // namespace

Act::HRESULT MapTMXLayout::RegisterScriptClasses(HSQUIRRELVM vm) {
  if (!vm) return Act::E_INVALIDARG;
  Act::SqratEx::ClassDataScope<MapTMXLayout, LayoutInfo> scope(vm);
  Act::SqratEx::FlexibleClass<MapTMXLayout> layout(vm, "MapTMXLayout");
  layout.SquirrelFunc("AccosiateActor", &AccosiateActorNative)
      .Func(
          "RemoveActor", +[](MapTMXLayout* self, int id) { return self->entries.RemoveActor(id); })
      .Func(
          "EnumLayoutInfo",
          +[](MapTMXLayout* self, Sqrat::Object list) {
            // Anything but an array, null included, returns false and appends nothing; a valid
            // array keeps its contents and gets the entries added after them.
            if (list.IsNull() || list.GetType() != OT_ARRAY) return false;
            Sqrat::Array out(list);
            // Only entries whose object is a MapTMX_ActSpriteRender are listed, and the list
            // receives pointers to the layout's own entries.
            for (LayoutInfo& e : self->entries.entries)
              if (dynamic_cast<MapTMX_ActSpriteRender*>(e.object.get())) out.Append(&e);
            return true;
          })
      .Func(
          "GetLayoutInfo", +[](MapTMXLayout* self, int id) { return self->entries.GetLayoutInfo(id); })
      .Func(
          "GetLayoutCollisionType",
          +[](MapTMXLayout* self, int id) { return self->entries.GetLayoutCollisionType(id); })
      .Func(
          "UpdateCollision", +[](MapTMXLayout* self) { self->entries.UpdateCollision(); })
      .Func(
          "SetSpriteColor", +[](MapTMXLayout* self, int r, int g, int b) { self->SetSpriteColor(r, g, b); })
      .Func(
          "EnableTerrainShadow", +[](MapTMXLayout* self, bool on) { self->EnableTerrainShadow(on); });
  // ClassesPresent tests this root slot, so once it is bound, later calls skip registration for
  // this VM.
  Sqrat::RootTable(vm).Bind("MapTMXLayout", layout);

  // TMXLayoutInfo is registered in the same call as MapTMXLayout, so finding MapTMXLayout is taken
  // to mean both exist.
  Act::SqratEx::FlexibleClass<LayoutInfo> info(vm, "TMXLayoutInfo");
  info.Var("collision_height", &LayoutInfo::collision_height)
      .Var("collision_type", &LayoutInfo::collision_type)
      .Var("collision_group", &LayoutInfo::collision_group)
      .Var("collision_mask", &LayoutInfo::collision_mask)
      .Var("layout_id", &LayoutInfo::layout_id)
      .Var("chip_id", &LayoutInfo::chip_id)
      .Var("x", &LayoutInfo::x)
      .Var("y", &LayoutInfo::y)
      .Var("z", &LayoutInfo::z)
      .Var("gx", &LayoutInfo::gx)
      .Var("gy", &LayoutInfo::gy)
      .Var("gz", &LayoutInfo::gz)
      .Var("ghost", &LayoutInfo::ghost);
  info.Func(
          "HitTest", +[](LayoutInfo* self, float x, float y, float z) { return self->HitTest(x, y, z); })
      .Func(
          "HitTestEx", +[](LayoutInfo* self, float x, float y, float z, int mask,
                           int exclude) { return self->HitTestEx(x, y, z, mask, exclude); })
      .Func(
          "GetElevation", +[](LayoutInfo* self, float x, float y, float z) { return self->GetElevation(x, y, z); })
      .Func(
          "GetElevationEx", +[](LayoutInfo* self, float x, float y, float z, int mask,
                                int exclude) { return self->GetElevationEx(x, y, z, mask, exclude); })
      .Func(
          "AddThroughTarget", +[](LayoutInfo* self, int id) { self->AddThroughTarget(id); })
      .Func(
          "RemoveThroughTarget", +[](LayoutInfo* self, int id) { self->RemoveThroughTarget(id); })
      .Func(
          "ClearThroughTarget", +[](LayoutInfo* self) { self->ClearThroughTarget(); })
      .Func(
          "GetProperty", +[](LayoutInfo* self, const char* name) { return self->GetProperty(name); })
      .Func(
          "CreateGhost", +[](LayoutInfo* self, float x, float y, float z) { return self->CreateGhost(x, y, z); })
      .Func(
          "EnableRealtime", +[](LayoutInfo* self, bool on) { self->EnableRealtime(on); });
  Sqrat::RootTable(vm).Bind("TMXLayoutInfo", info);
  return Act::S_OK;
}

// Returns E_FAIL when the layer is gone or has no script object, and E_INVALIDARG when that object
// has no VM.
Act::HRESULT MapTMXLayout::BindScript() {
  // The layer is held weakly; locking it keeps the owner alive for the rest of the call.
  const std::shared_ptr<Act::Layer> owner = layer.lock();
  if (!owner || owner->scriptObject.IsNull()) return Act::E_FAIL;
  HSQUIRRELVM vm = owner->scriptObject.GetVM();
  if (!vm) return Act::E_INVALIDARG;
  Act::SqratEx::ClassDataScope<MapTMXLayout, LayoutInfo> scope(vm);
  if (!ClassesPresent(vm) && RegisterScriptClasses(vm) != Act::S_OK) return Act::E_FAIL;
  // Every path below resets the stack to this height.
  const SQInteger top = sq_gettop(vm);
  owner->scriptObject.Push();
  sq_pushstring(vm, "layout", -1);
  Sqrat::PushInstanceBorrowed(vm, this);
  // A layer instance declares "layout"; a plain table gets the slot.
  if (SQ_FAILED(sq_set(vm, -3))) {
    sq_settop(vm, top);
    owner->scriptObject.Push();
    sq_pushstring(vm, "layout", -1);
    Sqrat::PushInstanceBorrowed(vm, this);
    sq_newslot(vm, -3, SQFalse);
  }
  // Drops the script object left on the stack by whichever of the two assignments ran.
  sq_settop(vm, top);
  // The layer's own scripts reach it as "layout" of their table.
  if (std::shared_ptr<Sqrat::Object> table = owner->GetScriptTable(); table && table->GetType() == OT_TABLE) {
    table->Push();
    sq_pushstring(vm, "layout", -1);
    Sqrat::PushInstanceBorrowed(vm, this);
    // A failed newslot has its error cleared so that nothing stays pending in the VM, and
    // BindScript still reports success.
    if (SQ_FAILED(sq_newslot(vm, -3, SQFalse))) sq_reseterror(vm);
    sq_settop(vm, top);
  }
  return Act::S_OK;
}

}  // namespace ActEx
