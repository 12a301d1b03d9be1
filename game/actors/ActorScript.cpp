// The script classes Actor2D and Actor2DGroup.
#include "game/actors/Actor2D.h"
#include "game/actors/Actor2DGroup.h"
#include "game/actors/Actor2DManager.h"
#include "game/camera/Cameras.h"
#include "game/classes/ScriptInstance.h"
#include "game/collision/World2D.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

#include <cstring>
#include <string_view>

namespace Corvel {

namespace {

// Fetches the native object behind stack slot 1 as T and hands it to body, whose return value (the
// count of values pushed) becomes the native's result. A Sqrat exception from the lookup is turned
// into a script error instead of escaping into the VM; body itself runs outside the try block.
template <class T, class Body>
SQInteger WithSelf(HSQUIRRELVM v, Body&& body) {
  T* self = nullptr;
  try {
    self = Sqrat::GetSelf<T>(v);
  } catch (const Sqrat::Exception& e) {
    return Sqrat::RaiseError(v, e.Message());
  }
  return body(self);
}

/* ---- Actor2D ---- */

// Names the class binds itself; the Bind functions never replace them.
constexpr std::string_view kOwnNames[] = {"point0_x",
                                          "point0_y",
                                          "point1_x",
                                          "point1_y",
                                          "point2_x",
                                          "point2_y",
                                          "motion",
                                          "keyTake",
                                          "keyFrame",
                                          "frame",
                                          "animationSpeed",
                                          "ox",
                                          "oy",
                                          "sx",
                                          "sy",
                                          "rx",
                                          "ry",
                                          "rz",
                                          "alpha",
                                          "red",
                                          "green",
                                          "blue",
                                          "filter",
                                          "priority",
                                          "group",
                                          "updateGroup",
                                          "isActive",
                                          "isVisible",
                                          "x",
                                          "y",
                                          "z",
                                          "direction",
                                          "vx",
                                          "vy",
                                          "hitLeft",
                                          "hitRight",
                                          "hitTop",
                                          "hitBottom",
                                          "left",
                                          "top",
                                          "right",
                                          "bottom",
                                          "collisionGroup",
                                          "collisionMask",
                                          "callbackGroup",
                                          "callbackMask",
                                          "stepHeight"};

// Picks which controller table a Bind* property reads from: a take's values, a frame's flags or a
// frame's values.
enum class BoundKind { TakeValue, FrameFlag, FrameValue };

// Getter installed by BindNative for one bound property. The index comes back from the accessor's
// payload bytes; memcpy reads it without relying on the payload's alignment. For example, after
// BindFrameValue("hp", 5), reading actor.hp pushes GetFrameValue(5) of that actor's controller.
template <BoundKind Kind>
SQInteger BoundGetter(HSQUIRRELVM v, const unsigned char* payload) {
  std::int32_t index = 0;
  std::memcpy(&index, payload, sizeof index);
  return WithSelf<Actor2D>(v, [v, index](Actor2D* a) -> SQInteger {
    const AnimationControllerBase* c = a->GetController().get();
    // An actor with no controller reads 0 for every bound property.
    std::int32_t value = 0;
    if (c) {
      // Only one of these three lines is compiled for each Kind.
      if constexpr (Kind == BoundKind::TakeValue) value = c->GetTakeValue(index);
      if constexpr (Kind == BoundKind::FrameFlag) value = c->GetFrameFlag(index);
      if constexpr (Kind == BoundKind::FrameValue) value = c->GetFrameValue(index);
    }
    sq_pushinteger(v, value);
    return 1;
  });
}

// Bind*(name, index), on the class or an instance: a read-only property of
// the Actor2D class of the calling VM, usable at once by every actor.
template <BoundKind Kind, std::int32_t MaxIndex>
SQInteger BindNative(HSQUIRRELVM v) {
  const SQChar* name = nullptr;
  SQInteger index = -1;
  // Missing or wrongly typed arguments make the call do nothing and push nothing; the script gets
  // no error.
  if (sq_gettop(v) < 3 || SQ_FAILED(sq_getstring(v, 2, &name)) || SQ_FAILED(sq_getinteger(v, 3, &index))) return 0;
  // The range includes MaxIndex, so a MaxIndex of 1 accepts only 0 and 1.
  if (index < 0 || index > MaxIndex) return 0;
  // A name the class already binds is refused, so a bound accessor cannot hide a real field such
  // as "x" or "frame".
  for (std::string_view own : kOwnNames)
    if (own == name) return 0;
  // The class must already be registered in this VM with its class data initialised; otherwise the
  // call is ignored.
  const Sqrat::ClassData* data = Sqrat::FindClassData<Actor2D>(v);
  if (!data || !data->current.initialised) return 0;
  // The getter reads back exactly these sizeof payload bytes as an int32.
  const std::int32_t payload = std::int32_t(index);
  // The accessor goes on the class's shared getter table, so existing and later actors alike see
  // the property at once.
  Sqrat::detail::AddAccessor(v, data->current.getTable, name, &BoundGetter<Kind>, &payload, sizeof payload);
  return 0;
}

// The callback function is at stack slot 2. The Ex forms also pass slot 3, an extra value for the
// callback; the plain forms pass 0 in its place. Nothing is pushed.
template <Actor2D::Callback Which, bool Ex>
SQInteger SetCallbackNative(HSQUIRRELVM v) {
  return WithSelf<Actor2D>(v, [v](Actor2D* a) -> SQInteger {
    a->SetCallback(Which, v, 2, Ex ? 3 : 0);
    return 0;
  });
}

template <bool Ex>
SQInteger SetOnScreenNative(HSQUIRRELVM v) {
  return WithSelf<Actor2D>(v, [v](Actor2D* a) -> SQInteger {
    SQFloat margin = 0;
    // The margin is optional. When it is absent, it stays 0.
    if (sq_gettop(v) >= 3) sq_getfloat(v, 3, &margin);
    // Slot 3 holds the margin here, so the Ex form's extra value moves to slot 4.
    a->SetOnScreenCallback(v, 2, float(margin), Ex ? 4 : 0);
    return 0;
  });
}

// Backs an actor's own CreateActor* methods. The manager is held for the whole call. When the
// actor has no manager, CreateActorNative receives null and pushes null.
template <std::int32_t Kind>
SQInteger ForwardCreateNative(HSQUIRRELVM v) {
  return WithSelf<Actor2D>(v, [v](Actor2D* a) -> SQInteger {
    std::shared_ptr<Actor2DManager> manager = a->GetManager();
    return CreateActorNative(v, manager.get(), Kind);
  });
}

// Read path shared by the controller-backed properties. An actor without a controller answers
// fallback. get is a plain function pointer, so only captureless lambdas can be passed.
template <class R>
R ControllerOr(const Actor2D* a, R fallback, R (*get)(const AnimationControllerBase&)) {
  return a->GetController() ? get(*a->GetController()) : fallback;
}

/* ---- Actor2DGroup ---- */

SQInteger SetWorldNative(HSQUIRRELVM v) {
  return WithSelf<Actor2DGroup>(v, [v](Actor2DGroup* g) -> SQInteger {
    // Calling with no argument clears the group's world.
    g->SetWorld(sq_gettop(v) >= 2 ? SharedInstanceAt<World2D>(v, 2) : nullptr);
    return 0;
  });
}

SQInteger SetCameraNative(HSQUIRRELVM v) {
  return WithSelf<Actor2DGroup>(v, [v](Actor2DGroup* g) -> SQInteger {
    // As with SetWorld, calling with no argument clears the camera.
    g->SetCamera(sq_gettop(v) >= 2 ? SharedInstanceAt<Camera2D>(v, 2) : nullptr);
    return 0;
  });
}

SQInteger SetMoveCallbackNative(HSQUIRRELVM v) {
  return WithSelf<Actor2DGroup>(v, [v](Actor2DGroup* g) -> SQInteger {
    // The function at slot 2 is passed on; what the group keeps is up to SetMoveCallback.
    g->SetMoveCallback(v, 2);
    return 0;
  });
}

SQInteger ContactTestNative(HSQUIRRELVM v) {
  return WithSelf<Actor2DGroup>(v, [v](Actor2DGroup* g) -> SQInteger {
    SQInteger a = 0, b = 0;
    // Needs two integers at slots 2 and 3 and at least a fourth slot, which goes to the group as
    // is. Any shortfall returns silently.
    if (sq_gettop(v) < 4 || SQ_FAILED(sq_getinteger(v, 2, &a)) || SQ_FAILED(sq_getinteger(v, 3, &b))) return 0;
    g->ContactTest(std::int32_t(a), std::int32_t(b), v, 4);
    return 0;
  });
}

SQInteger CreateRenderLayerNative(HSQUIRRELVM v) {
  return WithSelf<Actor2DGroup>(v, [v](Actor2DGroup* g) -> SQInteger {
    SQInteger p = 0;
    // The layer number is optional and defaults to 0.
    if (sq_gettop(v) >= 2) sq_getinteger(v, 2, &p);
    // Exactly one value, the command instance, is left on the stack.
    Renderer::PushCommandInstance(v, g->CreateRenderLayer(std::int32_t(p)).get());
    return 1;
  });
}

}  // namespace

// Properties added later by the Bind* natives are attached to this class's getter table, which is
// why BindNative requires the class to be registered and initialised first.
void Actor2D::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  using A = Actor2D;
  using C = AnimationControllerBase;
  // Instances come from Sqrat's shared pool allocator, so script instances are backed by shared
  // ownership.
  Sqrat::Class<A, Sqrat::SharedPoolAllocator<A>> actor(vm, "Actor2D");
  // Take values and frame flags accept indices 0 to 1; frame values accept 0 to 23.
  actor.SquirrelFunc("BindTakeValue", &BindNative<BoundKind::TakeValue, 1>)
      .SquirrelFunc("BindFrameFlag", &BindNative<BoundKind::FrameFlag, 1>)
      .SquirrelFunc("BindFrameValue", &BindNative<BoundKind::FrameValue, 23>)
      .Func("Release", &A::Release)
      .Func("Update", &A::Update)
      .SquirrelFunc("SetUpdateFunction", &SetCallbackNative<Callback::Update, false>)
      .SquirrelFunc("SetEndTakeCallbackFunction", &SetCallbackNative<Callback::EndTake, false>)
      .SquirrelFunc("SetEndMotionCallbackFunction", &SetCallbackNative<Callback::EndMotion, false>)
      .SquirrelFunc("SetContactTestCallbackFunction", &SetCallbackNative<Callback::ContactTest, false>)
      .SquirrelFunc("SetOnScreenCallbackFunction", &SetOnScreenNative<false>)
      .SquirrelFunc("SetUpdateFunctionEx", &SetCallbackNative<Callback::Update, true>)
      .SquirrelFunc("SetEndTakeCallbackFunctionEx", &SetCallbackNative<Callback::EndTake, true>)
      .SquirrelFunc("SetEndMotionCallbackFunctionEx", &SetCallbackNative<Callback::EndMotion, true>)
      .SquirrelFunc("SetContactTestCallbackFunctionEx", &SetCallbackNative<Callback::ContactTest, true>)
      .SquirrelFunc("SetOnScreenCallbackFunctionEx", &SetOnScreenNative<true>)
      .SquirrelFunc("CreateActor2D", &ForwardCreateNative<Actor2DManager::k2D>)
      .SquirrelFunc("CreateActor2DTrail", &ForwardCreateNative<Actor2DManager::kTrail>)
      .SquirrelFunc("CreateActor3D", &ForwardCreateNative<Actor2DManager::k3D>)
      .SquirrelFunc("CreateActorBM", &ForwardCreateNative<Actor2DManager::kBM>)
      .Func("SetMotion", &A::SetMotion)
      .Func("SetTake", &A::SetTake)
      .Overload("Warp", static_cast<void (A::*)(float, float)>(&A::Warp))
      .Overload("Warp", static_cast<void (A::*)(float, float, float)>(&A::Warp))
      .Func("SetCollisionRotation", &A::SetCollisionRotation)
      .Func("SetCollisionScaling", &A::SetCollisionScaling)
      .Func("SetPriority", &A::SetPriority)
      .Prop("point0_x", [](A* a) { return a->GetPointX(0); })
      .Prop("point0_y", [](A* a) { return a->GetPointY(0); })
      .Prop("point1_x", [](A* a) { return a->GetPointX(1); })
      .Prop("point1_y", [](A* a) { return a->GetPointY(1); })
      .Prop("point2_x", [](A* a) { return a->GetPointX(2); })
      .Prop("point2_y", [](A* a) { return a->GetPointY(2); })
      .Prop("motion", [](A* a) { return ControllerOr<std::int32_t>(a, 0, [](const C& c) { return c.motion; }); })
      .Prop("keyTake", [](A* a) { return ControllerOr<std::int32_t>(a, 0, [](const C& c) { return c.keyTake; }); })
      .Prop("keyFrame", [](A* a) { return ControllerOr<std::int32_t>(a, 0, [](const C& c) { return c.keyFrame; }); })
      .Prop(
          "frame", [](A* a) { return ControllerOr<std::int32_t>(a, 0, [](const C& c) { return c.GetFrame(); }); },
          [](A* a, std::int32_t f) {
            // With no controller a write is dropped, not stored, and a later read gives the
            // fallback (0 for frame).
            if (a->GetController()) a->GetController()->SetFrame(f);
          })
      .Prop(
          "animationSpeed",
          [](A* a) { return ControllerOr<std::int32_t>(a, 100, [](const C& c) { return c.GetSpeed(); }); },
          [](A* a, std::int32_t s) {
            // Speed reads 100 without a controller; as with frame, a write is lost when there is
            // no controller.
            if (a->GetController()) a->GetController()->SetSpeed(s);
          })
      .Var("ox", &A::ox)
      .Var("oy", &A::oy)
      .Var("sx", &A::sx)
      .Var("sy", &A::sy)
      .Var("rx", &A::rx)
      .Var("ry", &A::ry)
      .Var("rz", &A::rz)
      .Prop(
          "alpha", [](A* a) { return ControllerOr<float>(a, 1, [](const C& c) { return c.GetAlpha(); }); },
          [](A* a, float value) {
            // Alpha and the colour channels below read 1 when there is no controller and ignore
            // writes.
            if (a->GetController()) a->GetController()->SetAlpha(value);
          })
      .Prop(
          "red", [](A* a) { return ControllerOr<float>(a, 1, [](const C& c) { return c.GetRed(); }); },
          [](A* a, float value) {
            if (a->GetController()) a->GetController()->SetRed(value);
          })
      .Prop(
          "green", [](A* a) { return ControllerOr<float>(a, 1, [](const C& c) { return c.GetGreen(); }); },
          [](A* a, float value) {
            if (a->GetController()) a->GetController()->SetGreen(value);
          })
      .Prop(
          "blue", [](A* a) { return ControllerOr<float>(a, 1, [](const C& c) { return c.GetBlue(); }); },
          [](A* a, float value) {
            if (a->GetController()) a->GetController()->SetBlue(value);
          })
      .Prop(
          "filter", [](A* a) { return ControllerOr<std::int32_t>(a, 1, [](const C& c) { return c.GetFilter(); }); },
          [](A* a, std::int32_t value) {
            // Filter also falls back to 1 and drops writes when there is no controller.
            if (a->GetController()) a->GetController()->SetFilter(value);
          })
      .Var("priority", &A::priority)
      .Var("group", &A::updateGroup)
      .Var("updateGroup", &A::updateGroup)
      .Var("isActive", &A::isActive)
      .Var("isVisible", &A::isVisible)
      .Var("x", &A::x)
      .Var("y", &A::y)
      .Var("z", &A::z)
      .Var("direction", &A::direction)
      .Var("vx", &A::vx)
      .Var("vy", &A::vy)
      .Var("hitLeft", &A::hitLeft)
      .Var("hitRight", &A::hitRight)
      .Var("hitTop", &A::hitTop)
      .Var("hitBottom", &A::hitBottom)
      .Var("left", &A::left)
      .Var("top", &A::top)
      .Var("right", &A::right)
      .Var("bottom", &A::bottom)
      .Var("collisionGroup", &A::collisionGroup)
      .Var("collisionMask", &A::collisionMask)
      .Var("callbackGroup", &A::callbackGroup)
      .Var("callbackMask", &A::callbackMask)
      .Var("stepHeight", &A::stepHeight);
  // The class is published under "Actor2D" in the given table. "group" and "updateGroup" above
  // name the same field.
  table.Bind("Actor2D", actor);
}

void Actor2DGroup::RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table) {
  using G = Actor2DGroup;
  // Group instances also come from the shared pool allocator.
  Sqrat::Class<G, Sqrat::SharedPoolAllocator<G>> group(vm, "Actor2DGroup");
  // The plain members bind straight to Actor2DGroup. The natives handle optional or script-typed
  // arguments: world, camera, functions and the contact test's fourth slot.
  group.Func("Update", &G::Update)
      .Func("Refresh", &G::Refresh)
      .Func("Clear", &G::Clear)
      .Func("ClearAll", &G::ClearAll)
      .Func("CacheContactTest", &G::CacheContactTest)
      .SquirrelFunc("ContactTest", &ContactTestNative)
      .SquirrelFunc("SetWorld", &SetWorldNative)
      .SquirrelFunc("SetCamera", &SetCameraNative)
      .Func("SetUpdateType", &G::SetUpdateType)
      .Func("SetUpdateMask", &G::SetUpdateMask)
      .SquirrelFunc("SetMoveCallbackFunction", &SetMoveCallbackNative)
      .SquirrelFunc("CreateRenderLayer", &CreateRenderLayerNative);
  // Published under "Actor2DGroup" in the same table as Actor2D.
  table.Bind("Actor2DGroup", group);
}

}  // namespace Corvel
