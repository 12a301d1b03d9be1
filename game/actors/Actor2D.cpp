/*
 * Implements the script callbacks that actors keep, a process-wide registry of objects holding
 * script handles, and the Actor2D methods that call scripts, manage the animation controller and
 * wake inactive actors. ScriptCallback stores a function bound to the system's main VM, and
 * Actor2D::Call pushes either the actor's own instance, found through the weak reference selfRef_,
 * or the stored environment as `this`, then restores the stack. Both constructors register the
 * actor in a mutex-guarded set and the destructor removes it, so DropAll at shutdown can make
 * every holder of one system release its handles while the VM is open. In an update the script's
 * result decides whether the controller advances, and a successful SetMotion or SetTake skips one
 * controller advance.
 */
#include "game/actors/Actor2D.h"

#include "game/actors/Actor2DGroup.h"
#include "game/camera/Cameras.h"
#include "game/collision/World2D.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

#include <cmath>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace Corvel {

/* ---- ScriptCallback ---- */

void ScriptCallback::Set(ISystem* system, HSQUIRRELVM v, SQInteger fnIdx, SQInteger envIdx, bool closureOnly) {
  // Clearing first means any rejected value leaves the callback empty, which is how a Set without
  // a function clears it.
  Clear(system);
  // An index above the stack top reads as null instead of touching a slot that does not exist.
  const SQObjectType type = sq_gettop(v) >= fnIdx ? sq_gettype(v, fnIdx) : OT_NULL;
  // Script closures are always accepted; native closures only when closureOnly is false.
  if (type != OT_CLOSURE && (closureOnly || type != OT_NATIVECLOSURE)) return;
  // Called later from whatever runs the group: never on a script thread that
  // may have finished by then.
  HSQUIRRELVM main = system && system->GetVM() ? system->GetVM() : sq_getrootvm(v);
  HSQOBJECT fn, env;
  sq_getstackobj(v, fnIdx, &fn);
  sq_resetobject(&env);
  // envIdx 0 selects self mode: env stays a null object and the instance is pushed at call time
  // instead.
  self = envIdx == 0;
  if (!self && sq_gettop(v) >= envIdx) sq_getstackobj(v, envIdx, &env);
  function = Sqrat::Function(main, env, fn);
}

void ScriptCallback::Clear(ISystem* system) {
  if (system) system->ReleaseFunction(function);
  function.Release();
  self = false;
}

/* ---- Actor2D ---- */

namespace {

struct Holders {
  std::mutex mutex;
  std::unordered_set<ScriptHandleHolder*> set;  // guarded by mutex
};

Holders& AllHolders() {
  // Never deleted, so holders whose destructors run late in program exit still find a live set and
  // mutex.
  static Holders* holders = new Holders();
  return *holders;
}

}  // namespace

void ScriptHandleHolder::TrackHandles(ScriptHandleHolder* holder) {
  Holders& h = AllHolders();
  std::lock_guard lock(h.mutex);
  h.set.insert(holder);
}

void ScriptHandleHolder::UntrackHandles(ScriptHandleHolder* holder) {
  Holders& h = AllHolders();
  std::lock_guard lock(h.mutex);
  h.set.erase(holder);
}

void ScriptHandleHolder::DropAll(ISystem* system) {
  if (!system) return;
  // Each kept alive while it drops: a dropped handle may be what kept
  // another holder alive.
  std::vector<std::pair<ScriptHandleHolder*, std::shared_ptr<void>>> holders;
  {
    Holders& h = AllHolders();
    std::lock_guard lock(h.mutex);
    for (ScriptHandleHolder* holder : h.set) {
      if (holder->GetHandleSystem() != system) continue;
      // Holders with no share left are already being destroyed and are skipped.
      if (std::shared_ptr<void> keep = holder->KeepHandleHolder()) holders.emplace_back(holder, std::move(keep));
    }
  }
  // Runs outside the lock: dropping may destroy other holders, whose destructors call
  // UntrackHandles on the same non-recursive mutex.
  for (auto& [holder, keep] : holders) holder->DropScriptHandles(system);
}

void Actor2D::DropScriptHandles(ISystem* system) {
  for (ScriptCallback* cb : {&update_, &endTake_, &endMotion_, &contactTest_, &onScreen_}) cb->Clear(system);
  system->ReleaseHandle(groupRef_);
  system->ReleaseHandle(selfRef_);
}

Actor2D::Actor2D(HSQUIRRELVM vm) {
  AttachSystem(vm);
  TrackHandles(this);
  // Constructed by a script: the instance being built sits at 1.
  if (sq_gettype(vm, 1) == OT_INSTANCE) SetInstance(vm, 1);
  SetController(Sqrat::MakePooledShared<AnimationControllerNull>());
}

Actor2D::Actor2D(const std::shared_ptr<ISystem>& system) {
  TrackHandles(this);
  // No instance is taken here; SetInstance must be called once the script instance exists.
  SetSystem(system);
}

Actor2D::~Actor2D() {
  RemoveCollision();
  DetachController();
  ISystem* system = GetSystem().get();
  for (ScriptCallback* cb : {&update_, &endTake_, &endMotion_, &contactTest_, &onScreen_}) cb->Clear(system);
  // Without a system no handle was ever taken (see SetInstance).
  if (system) {
    system->ReleaseHandle(groupRef_);
    system->ReleaseHandle(selfRef_);
  }
  UntrackHandles(this);
}

std::shared_ptr<Actor2D> Actor2D::GetShared() {
  std::shared_ptr<Object> self = weak_from_this().lock();
  // The aliasing constructor shares the Object's control block but points at this Actor2D; the
  // result is null when no shared pointer holds the actor.
  return self ? std::shared_ptr<Actor2D>(self, this) : nullptr;
}

void Actor2D::SetInstance(HSQUIRRELVM v, SQInteger idx) {
  // The handle must be released in the VM later, which needs the system.
  ISystem* system = GetSystem().get();
  if (!system) return;
  // Any earlier instance reference is released first, so a second call does not leak a count.
  system->ReleaseHandle(selfRef_);
  sq_weakref(v, idx);
  sq_getstackobj(v, -1, &selfRef_);
  // The weak reference object is counted so it survives the pop below.
  sq_addref(v, &selfRef_);
  sq_pop(v, 1);
}

bool Actor2D::PushInstance(HSQUIRRELVM v) const {
  if (selfRef_._type == OT_NULL) {
    sq_pushnull(v);
    return false;
  }
  sq_pushobject(v, selfRef_);
  // On success the value lands above the weak reference, which sq_remove takes out; a dead
  // instance dereferences to null and fails the final type check.
  if (SQ_FAILED(sq_getweakrefval(v, -1))) {
    sq_pop(v, 1);
    sq_pushnull(v);
    return false;
  }
  sq_remove(v, -2);
  return sq_gettype(v, -1) == OT_INSTANCE;
}

bool Actor2D::Call(const ScriptCallback& cb, bool* result, bool held) {
  if (!cb.IsSet()) return false;
  HSQUIRRELVM v = cb.function.GetVM();
  // The callback may drop the last script reference to this actor.
  std::shared_ptr<Actor2D> keep;
  if (!held) keep = GetShared();
  const SQInteger top = sq_gettop(v);
  if (cb.self) {
    // Returns before anything is pushed, so the stack needs no restoring.
    if (selfRef_._type == OT_NULL) return false;
    // The weak reference goes below the function, where the final settop
    // drops it: the instance lands right above the function, nothing moves.
    sq_pushobject(v, selfRef_);
    sq_pushobject(v, cb.function.GetFunc());
    // A dead instance dereferences to null and fails the type check.
    if (SQ_FAILED(sq_getweakrefval(v, -2)) || sq_gettype(v, -1) != OT_INSTANCE) {
      sq_settop(v, top);
      return false;
    }
  } else {
    sq_pushobject(v, cb.function.GetFunc());
    // The environment may be a null object when Set found none; it is still passed as `this`.
    sq_pushobject(v, cb.function.GetEnv());
  }
  // Errors go to the VM's handler; the call counts as false.
  const bool ok = SQ_SUCCEEDED(sq_call(v, 1, result ? SQTrue : SQFalse, SQTrue));
  if (result) {
    SQBool b = SQFalse;
    // The value is only read after a successful call, so a raised error reports false through
    // result.
    if (ok) sq_tobool(v, -1, &b);
    *result = ok && b;
  }
  // Restoring the top removes the function, `this`, any return value and the weak reference in one
  // step.
  sq_settop(v, top);
  return ok;
}

void Actor2D::SetController(std::shared_ptr<AnimationControllerBase> controller) {
  // The old controller loses its hooks and owner before the pointer changes, since it may outlive
  // this actor.
  DetachController();
  controller_ = std::move(controller);
  // Only the end hooks are reinstalled; the frame-change hook is set by Initialize.
  InstallHooks();
}

void Actor2D::DetachController() {
  // The remembered placement names the controller, so it is invalidated and the next
  // UpdateCollision rebuilds the boxes.
  placement_.valid = false;
  if (!controller_) return;
  // Tile maps and render commands may keep the controller after this actor.
  controller_->SetFrameChangeHook(nullptr);
  controller_->SetEndOfTakeHook(nullptr);
  controller_->SetEndOfMotionHook(nullptr);
  // The owner is cleared only when it is still this actor.
  if (controller_->GetOwner() == this) controller_->ClearOwner();
}

void Actor2D::InstallHooks() {
  if (!controller_) return;
  if (endTake_.IsSet()) controller_->SetEndOfTakeHook([this] { Call(endTake_, nullptr); });
  if (endMotion_.IsSet()) controller_->SetEndOfMotionHook([this] { Call(endMotion_, nullptr); });
}

void Actor2D::Initialize(float px, float py, float dir, const Sqrat::Object& initialiser, const Sqrat::Object& arg) {
  x = left = right = px;
  y = top = bottom = py;
  direction = dir;
  // UpdateCollision runs no script: the controller may call it in place.
  if (controller_) controller_->SetFrameChangeHook([this] { UpdateCollision(); }, false);
  if (initialiser.GetType() != OT_CLOSURE) return;
  HSQUIRRELVM v = initialiser.GetVM();
  std::shared_ptr<Actor2D> keep = GetShared();
  const SQInteger top = sq_gettop(v);
  sq_pushobject(v, initialiser.GetObject());
  // Without a live instance the initialiser is not called.
  if (!PushInstance(v)) {
    sq_settop(v, top);
    return;
  }
  // An argument without a VM counts as absent and null is passed.
  if (arg.GetVM()) {
    sq_pushobject(v, arg.GetObject());
  } else {
    sq_pushnull(v);
  }
  sq_call(v, 2, SQFalse, SQTrue);
  sq_settop(v, top);
}

void Actor2D::Update() { RunUpdate(false); }

void Actor2D::RunUpdate(bool held) {
  if (update_.IsSet()) {
    bool result = false;
    Call(update_, &result, held);
    moved_ = result;
    // A false or failed update leaves the controller where it is and clears the skip flag.
    if (!result) {
      skipControllerUpdate_ = false;
      return;
    }
  }
  // Without an update function moved_ keeps its last value and the controller advances.
  if (!skipControllerUpdate_ && controller_) controller_->Update();
  skipControllerUpdate_ = false;
}

bool Actor2D::SetMotion(std::int32_t motion, std::int32_t take) {
  // True only when the controller accepted the change; the next RunUpdate then skips one
  // controller Update and clears the flag.
  skipControllerUpdate_ = controller_ && controller_->SetMotion(motion, take);
  return skipControllerUpdate_;
}

bool Actor2D::SetTake(std::int32_t n) {
  skipControllerUpdate_ = controller_ && controller_->SetTake(n);
  return skipControllerUpdate_;
}

void Actor2D::Release() {
  released_ = true;
  isActive = false;
  // With the group gone the actor is only marked.
  if (std::shared_ptr<Actor2DGroup> group = group_.lock()) group->RaiseRefresh();
  RemoveCollision();
}

void Actor2D::Warp(float px, float py) {
  x = px;
  y = py;
  UpdateCollision();
}

void Actor2D::Warp(float px, float py, float pz) {
  z = pz;
  Warp(px, py);
}

void Actor2D::SetPriority(std::int32_t p) {
  priority = p;
  if (std::shared_ptr<Actor2DGroup> group = group_.lock()) group->MoveToBack(this);
}

void Actor2D::SetCollisionRotation(float cx, float cy, float cz) {
  if (controller_) controller_->SetCollisionRotation(cx, cy, cz);
}

void Actor2D::SetCollisionScaling(float cx, float cy, float cz) {
  if (controller_) controller_->SetCollisionScaling(cx, cy, cz);
}

float Actor2D::GetPointX(std::int32_t k) const {
  if (!controller_) return 0;
  // The point is taken relative to the origin, scaled, and mirrored by direction; e.g. point (10,
  // 0) with ox 0, sx 1, direction -1 and rz 0 gives u = -10, so GetPointX returns x - 10.
  const float u = (float(controller_->GetFramePointX(k)) - ox) * sx * direction;
  const float v = (float(controller_->GetFramePointY(k)) - oy) * sy;
  const float angle = rz * direction;
  return x + ox + std::cos(angle) * u - std::sin(angle) * v;
}

float Actor2D::GetPointY(std::int32_t k) const {
  if (!controller_) return 0;
  const float u = (float(controller_->GetFramePointX(k)) - ox) * sx * direction;
  const float v = (float(controller_->GetFramePointY(k)) - oy) * sy;
  const float angle = rz * direction;
  return y + oy + std::sin(angle) * u + std::cos(angle) * v;
}

void Actor2D::SetCallback(Callback which, HSQUIRRELVM v, SQInteger fnIdx, SQInteger envIdx) {
  ISystem* system = GetSystem().get();
  switch (which) {
    case Callback::Update:
      update_.Set(system, v, fnIdx, envIdx);
      break;
    case Callback::ContactTest:
      contactTest_.Set(system, v, fnIdx, envIdx);
      break;
    case Callback::EndTake:
      endTake_.Set(system, v, fnIdx, envIdx);
      if (controller_) {
        // Unlike InstallHooks, this also clears the hook when the callback was cleared.
        controller_->SetEndOfTakeHook(
            endTake_.IsSet() ? AnimationControllerBase::Hook([this] { Call(endTake_, nullptr); }) : nullptr);
      }
      break;
    case Callback::EndMotion:
      endMotion_.Set(system, v, fnIdx, envIdx);
      if (controller_) {
        controller_->SetEndOfMotionHook(
            endMotion_.IsSet() ? AnimationControllerBase::Hook([this] { Call(endMotion_, nullptr); }) : nullptr);
      }
      break;
  }
}

void Actor2D::SetOnScreenCallback(HSQUIRRELVM v, SQInteger fnIdx, float margin, SQInteger envIdx) {
  // closureOnly is true, so native functions are refused.
  onScreen_.Set(GetSystem().get(), v, fnIdx, envIdx, true);
  onScreenMargin_ = margin;
}

void Actor2D::CallContactTestFunction() { Call(contactTest_, nullptr); }

bool Actor2D::RunOnScreenTest(Camera2D* camera) {
  if (!onScreen_.IsSet() || !camera || isActive || released_) return false;
  const float m = onScreenMargin_;
  // A separating-axis test against the camera widened by the margin: with margin 16 and camera
  // right 640, an actor whose left is 650 still counts as touching, since 650 is not greater than
  // 656.
  if (left > camera->right + m || camera->left - m > right || top > camera->bottom + m || camera->top - m > bottom)
    return false;
  std::shared_ptr<Actor2D> keep = GetShared();
  // Set before the callback, so later tests of this actor return early; the callback may still
  // change it.
  isActive = true;
  Call(onScreen_, nullptr);
  Update();
  if (moved_) {
    // The hit flags are cleared before Move runs with the actor's velocity.
    hitLeft = hitTop = hitRight = hitBottom = 0;
    Move(camera, vx, vy);
  }
  return true;
}

}  // namespace Corvel
