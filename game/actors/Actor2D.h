#pragma once
// Corvel::Actor2D: the script-visible object of the 2-D game. A positioned,
// scaled, rotated and mirrored thing with an animation controller, a
// velocity, collision masks and hit flags, and script callbacks. The actor
// manager makes actors and puts them into its group; the group updates,
// moves, contact-tests, sorts and draws them (Actor2DGroup.h).
//
// Ownership: an actor lives in a shared block (Sqrat::SharedPoolAllocator).
// Its script instance is one owner and the group's list another; the group
// also counts the instance (groupRef_) while the actor is in it. The actor
// itself keeps only a weak reference to its own instance, so callbacks whose
// `this` is the actor make no cycle: the instance is pushed at call time.
// Manager and group are weak back-references; with them gone the forwarders
// answer null and Release/SetPriority only mark the actor.
//
// Threads: everything runs on the script thread (the update thread once the
// game runs). A render layer reads the transform fields, isActive and
// isVisible on the drawing side without a lock; torn floats only misplace
// one frame.
#include "game/animation/AnimationControllers.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"

#include <LinearMath/btVector3.h>

#include <cstdint>
#include <list>
#include <memory>

namespace Corvel {

class Actor2DGroup;
class Actor2DManager;
class Camera2D;
class World2D;

// A script function an actor or group keeps for later calls. It always
// keeps the system's main VM (a function set from a script thread must not
// be called later on that thread). With self set, `this` is the owner's own
// instance, pushed when the call is made and never counted here.
struct ScriptCallback {
  Sqrat::Function function;
  bool self = false;

  bool IsSet() const { return !function.IsNull(); }
  // Keeps the closure at fnIdx of v; envIdx 0 means self. Anything that is
  // not a function clears the callback. closureOnly refuses native functions.
  void Set(ISystem* system, HSQUIRRELVM v, SQInteger fnIdx, SQInteger envIdx, bool closureOnly = false);
  // Hands the handles to the system's release hook (safe after shutdown).
  void Clear(ISystem* system);
};

// Objects of this folder that count script values. A VM frees nothing a
// native still counts when it closes, so the system's shutdown makes every
// holder of that system let go while the VM is still open (TrackHandles in
// the constructor, UntrackHandles in the destructor).
class ScriptHandleHolder {
 public:
  virtual void DropScriptHandles(ISystem* system) = 0;
  virtual ISystem* GetHandleSystem() const = 0;
  // A share of the holder (empty while it is being destroyed).
  virtual std::shared_ptr<void> KeepHandleHolder() = 0;
  static void TrackHandles(ScriptHandleHolder* holder);
  static void UntrackHandles(ScriptHandleHolder* holder);
  // Every holder of system drops its handles.
  static void DropAll(ISystem* system);

 protected:
  ~ScriptHandleHolder() = default;
};

class Actor2D : public Object, public ScriptHandleHolder {
 public:
  // The script constructor: no manager, group or world, a Null controller.
  explicit Actor2D(HSQUIRRELVM vm);
  // Native construction (the manager, tests); the controller comes later.
  explicit Actor2D(const std::shared_ptr<ISystem>& system);
  ~Actor2D() override;
  Actor2D(const Actor2D&) = delete;
  Actor2D& operator=(const Actor2D&) = delete;

  // Remembers the instance at idx of v as this actor's own (weakly).
  void SetInstance(HSQUIRRELVM v, SQInteger idx);
  // Pushes the actor's instance on v (null once it is gone); false then.
  bool PushInstance(HSQUIRRELVM v) const;

  // Position, bounds and direction; the frame-change hook; then the
  // initialiser (a script closure, else ignored) with the actor as `this`
  // and arg as its one parameter.
  void Initialize(float x, float y, float direction, const Sqrat::Object& initialiser, const Sqrat::Object& arg);
  // Replaces the controller (its hooks and owner are this actor's from now).
  void SetController(std::shared_ptr<AnimationControllerBase> controller);
  const std::shared_ptr<AnimationControllerBase>& GetController() const { return controller_; }

  // One update step without the move: the update function decides
  // (moved = its result; an error counts as false), then the controller
  // advances unless a successful SetMotion/SetTake asked to skip it.
  void Update();
  bool SetMotion(std::int32_t motion, std::int32_t take);
  bool SetTake(std::int32_t n);
  // Marks released and inactive, takes the target boxes out of the world and
  // asks the group for a refresh (when the group still exists).
  void Release();
  void Warp(float x, float y);
  void Warp(float x, float y, float z);
  void SetPriority(std::int32_t p);
  void SetCollisionRotation(float x, float y, float z);
  void SetCollisionScaling(float x, float y, float z);

  // Frame point k transformed like the sprite (0 without a current frame).
  float GetPointX(std::int32_t k) const;
  float GetPointY(std::int32_t k) const;

  // Callbacks; Set* with no function clear them.
  enum class Callback { Update, EndTake, EndMotion, ContactTest };
  void SetCallback(Callback which, HSQUIRRELVM v, SQInteger fnIdx, SQInteger envIdx);
  void SetOnScreenCallback(HSQUIRRELVM v, SQInteger fnIdx, float margin, SQInteger envIdx);
  bool HasOnScreenTest() const { return onScreen_.IsSet(); }
  // Calls the contact-test function (the group's cached contact test).
  void CallContactTestFunction();
  // The group's test of an inactive actor: wakes it when its bounds touch the
  // camera rectangle widened by the margin, calls the on-screen function and
  // gives it one update and move. True when it woke.
  bool RunOnScreenTest(Camera2D* camera);

  // Movement and collision (ActorMovement.cpp).
  void Move(Camera2D* camera, float dx, float dy);
  void SweepTest(float& dx, float& dy);
  void SweepTestCollisionOnGround(float& dx, float& dy);
  // Target boxes into the world, collision transforms, bounds.
  void UpdateCollision();
  void RemoveCollision();
  // The per-actor contact test of the sequential update (the group's actor
  // and map contact functions receive what it finds).
  void ContactTest();

  std::shared_ptr<Actor2DManager> GetManager() const { return manager_.lock(); }
  std::shared_ptr<Actor2DGroup> GetGroup() const { return group_.lock(); }
  const std::shared_ptr<World2D>& GetWorld() const { return world_; }
  bool IsReleased() const { return released_; }
  bool HasMoved() const { return moved_; }
  std::int32_t GetInWorldCount() const { return inWorld_; }
  std::int32_t GetContactFlag() const { return contactFlag_; }
  const btVector3& GetGroundNormal() const { return groundNormal_; }
  // A share of this actor (empty when it is not held by shared pointers).
  std::shared_ptr<Actor2D> GetShared();
  // A weak reference to an actor, taken without locking it: contact results
  // keep one per owner and partner every frame.
  struct Weak {
    std::weak_ptr<Object> life;
    Actor2D* actor = nullptr;
    std::shared_ptr<Actor2D> lock() const {
      std::shared_ptr<Object> held = life.lock();
      return held ? std::shared_ptr<Actor2D>(held, actor) : nullptr;
    }
  };
  Weak GetWeak() { return {weak_from_this(), this}; }

  // The instance reference, the group's count and the callbacks go; the
  // actor no longer calls scripts.
  void DropScriptHandles(ISystem* system) override;
  ISystem* GetHandleSystem() const override { return GetSystem().get(); }
  std::shared_ptr<void> KeepHandleHolder() override { return weak_from_this().lock(); }

  // Registers the script class Actor2D into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);

  // Script-visible fields.
  float ox = 0, oy = 0;
  float sx = 1.0f, sy = 1.0f;
  float rx = 0, ry = 0, rz = 0;
  std::int32_t priority = 0;
  std::int32_t updateGroup = -1;
  float x = 0, y = 0, z = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float vx = 0, vy = 0;
  float direction = 1.0f;
  float stepHeight = 0;
  std::int32_t collisionGroup = 0;
  std::int32_t collisionMask = 0;
  std::int32_t callbackGroup = 0;
  std::int32_t callbackMask = 0;
  std::int32_t hitLeft = 0, hitTop = 0, hitRight = 0, hitBottom = 0;
  bool isActive = true;
  bool isVisible = true;

 private:
  friend class Actor2DGroup;
  friend class Actor2DManager;

  // Calls cb with no arguments; false when it is not set, its `this` is
  // gone or it raised. result (may be null) gets the truth of its value.
  // held: the caller keeps this actor alive across the call (a group walk,
  // whose list owns it), so no share is taken for it.
  bool Call(const ScriptCallback& cb, bool* result, bool held = false);
  // Update; held as for Call (a group walk, whose list keeps the actor alive).
  void RunUpdate(bool held);
  void InstallHooks();
  void DetachController();
  // One sweep of body box 0 from -> to; fraction, normal and group of the
  // closest accepted hit. movement non-null selects the ground filter.
  bool Sweep(const btVector3& from, const btVector3& to, const btVector3* movement, float& fraction, btVector3& normal,
             std::int32_t& group);

  // What the last UpdateCollision was given and left behind (floats compared
  // by their bits). While all of it holds, the boxes, their place in the world
  // and the bounds are already what another UpdateCollision would make them:
  // a still actor, or a frame change to equal boxes, costs a comparison.
  struct CollisionPlacement {
    bool valid = false;
    const AnimationControllerBase* controller = nullptr;
    std::uint64_t revision = 0;
    const World2D* world = nullptr;
    std::uint64_t generation = 0;
    std::int32_t count = 0;
    std::int32_t group = 0;
    float place[7] = {};  // x, y, direction, left, top, right, bottom
  };
  bool CollisionPlaced(std::int32_t count) const;
  void RememberPlacement(std::int32_t count);

  CollisionPlacement placement_;
  bool released_ = false;
  bool skipControllerUpdate_ = false;
  bool moved_ = true;
  std::int32_t index_ = 0;
  std::int32_t contactFlag_ = 0;
  std::int32_t inWorld_ = 0;
  btVector3 groundNormal_{0, -1, 0};

  HSQOBJECT selfRef_{OT_NULL, {nullptr}};   // counted weak reference to the instance
  HSQOBJECT groupRef_{OT_NULL, {nullptr}};  // the group's count on the instance
  ScriptCallback update_, contactTest_, endTake_, endMotion_, onScreen_;
  float onScreenMargin_ = 0;

  std::weak_ptr<Actor2DManager> manager_;
  std::weak_ptr<Actor2DGroup> group_;
  std::list<std::shared_ptr<Actor2D>>::iterator listPosition_;
  std::shared_ptr<World2D> world_;
  std::shared_ptr<AnimationControllerBase> controller_;
};

}  // namespace Corvel
