#pragma once
// The animation controllers: the animation state of one actor (motion, take,
// frame, time, colour, filter, world matrix) and the Bullet collision objects
// its current frame's boxes become.
//
// - AnimationControllerBase: the operations every controller answers, the
//   three collision lists (body, contact, target) and the three hooks.
// - AnimationControllerNull: shows nothing, answers neutral values.
// - AnimationController2D: plays the takes of an AnimationSet2D (also the
//   script class AnimationController2D).
// - AnimationController2DEx: also draws the BM drawables of extended takes.
// - AnimationControllerTrail: animates like the 2-D controller without
//   collision objects or a world matrix, and draws nothing.
//
// Time is counted in hundredths of a game frame (100 = one frame).
//
// Ownership: an actor (or a script instance) owns its controller through a
// shared pointer; the 2-D controller shares its set and the block its takes
// live in, so a take stays alive while it is shown even after the set's Clear
// (the controller drops such a take at its next use).
//
// Threads: everything but the drawing side runs on the update thread. The
// draw side (Snapshot, Draw*, GetCurrentFrameRecord) reads only state that
// the update side publishes under lock_: the current frame reference, the
// colour, filter and world matrix.
#include "game/animation/AnimationSet2D.h"
#include "game/animation/TakeData.h"
#include "platform/host/gpu/MatrixMath.h"
#include "script/sqrat/sqrat.h"
#include "scripthost/system/Object.h"
#include "scripthost/system/TransformReceiver.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletCollision/CollisionShapes/btBox2dShape.h>
#include <LinearMath/btTransform.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Corvel {

class Actor2D;
class World2D;

// A frame that keeps the take block it lives in alive.
using FrameRef = std::shared_ptr<const Actor2DFrameData>;

// One Bullet collision object of an actor's box: a ghost object over a unit
// box shape (half extents 1, margin 0) scaled to the box through the shape's
// local scaling. The object's user pointer is this record. Owned by its
// controller's list; it leaves the world it was added to when it dies.
ATTRIBUTE_ALIGNED16(class) ActorCollisionData {
 public:
  BT_DECLARE_ALIGNED_ALLOCATOR();
  static constexpr std::int32_t kKindActorBox = 1;
  // The record a collision object of an actor's box carries; null for none.
  static const ActorCollisionData* Of(const btCollisionObject* object) {
    return object ? static_cast<const ActorCollisionData*>(object->getUserPointer()) : nullptr;
  }

  ActorCollisionData(std::int32_t index, Actor2D * owner, const btTransform* parent);
  ~ActorCollisionData();
  ActorCollisionData(const ActorCollisionData&) = delete;
  ActorCollisionData& operator=(const ActorCollisionData&) = delete;

  // Local transform and shape scaling from a frame's box. False when the
  // record already held exactly that box (nothing changed).
  bool SetBox(const Actor2DCollisionBox& box, const btVector3& scaling);
  // World transform = parent x local.
  void UpdateWorldTransform();
  // The world transform of this box under parent (without storing it).
  btTransform WorldUnder(const btTransform& parentTransform) const {
    if (plainBasis_) return btTransform(parentTransform.getBasis(), parentTransform(local.getOrigin()));
    return parentTransform * local;
  }

  // Adds the object to world, which must be held by shared pointers (so the
  // record can tell whether it still exists when it dies). False when the
  // world is not shared or refused the object.
  bool AddTo(World2D & world, std::int32_t group, std::int32_t mask);
  // Leaves world when it was added to it (in the world's current generation).
  void RemoveFrom(World2D & world);
  // Fresh bounds when the object is in world with these filters (a removal
  // followed by the same AddTo); false, nothing done, otherwise. A box whose
  // world transform was not set since it entered or was last refreshed
  // with these filters (in the same generation of the world) already has
  // them: nothing to do.
  bool Refresh(World2D & world, std::int32_t group, std::int32_t mask);
  bool IsInWorld() const;

  std::int32_t kind = kKindActorBox;
  std::int32_t index = 0;
  Actor2D* owner = nullptr;
  std::shared_ptr<btBox2dShape> shape;
  btPairCachingGhostObject object;
  const btTransform* parent = nullptr;
  btTransform local = btTransform::getIdentity();

 private:
  // Remembers that world_ has the object's bounds as of its current
  // transform revision, with these filters.
  void MarkBoundsCurrent(std::int32_t group, std::int32_t mask);

  World2D* world_ = nullptr;
  std::weak_ptr<Object> worldLife_;
  std::uint64_t generation_ = 0;
  bool boundsCurrent_ = false;  // the three below describe what world_ holds
  int boundsRevision_ = 0;
  std::int32_t boundsGroup_ = 0, boundsMask_ = 0;
  // The shape's scaling as SetBox last set it (frames of a take mostly
  // repeat their boxes: an equal box leaves the shape alone).
  btVector3 scaling_{1, 1, 1};
  // The box and scaling SetBox was last given, compared by their bits first.
  Actor2DCollisionBox source_;
  btVector3 sourceScaling_{1, 1, 1};
  bool boxSet_ = false;
  // The local basis is the identity (as boxes from take files are): the
  // world basis is then the parent's, without a matrix product.
  bool plainBasis_ = true;
};
using CollisionList = std::vector<std::shared_ptr<ActorCollisionData>>;

class AnimationControllerBase : public Object {
 public:
  using Hook = std::function<void()>;

  explicit AnimationControllerBase(Actor2D* owner = nullptr) : owner_(owner) {}
  ~AnimationControllerBase() override;

  virtual void SetFilter(std::int32_t filter);
  virtual std::int32_t GetFilter() const;
  virtual void SetColor(float alpha, float red, float green, float blue);
  virtual void SetRed(float value);
  virtual void SetGreen(float value);
  virtual void SetBlue(float value);
  virtual void SetAlpha(float value);
  virtual float GetRed() const;
  virtual float GetGreen() const;
  virtual float GetBlue() const;
  virtual float GetAlpha() const;
  virtual bool SetMotion(std::int32_t motion, std::int32_t take) = 0;
  virtual bool SetTake(std::int32_t n) = 0;
  virtual bool SetKeyFrame(std::int32_t index) = 0;
  virtual void SetFrame(std::int32_t frame);
  virtual std::int32_t GetFrame() const;
  virtual void SetSpeed(std::int32_t speed);
  virtual std::int32_t GetSpeed() const;
  virtual void ApplyFrame() = 0;
  virtual void ClearCollisionLists();
  // World transforms of the listed records; nothing when neither a frame's
  // boxes nor the collision transform changed since the last call.
  virtual void UpdateCollisionTransforms();
  // Target-list objects enter world with that group and mask.
  virtual void AddCollisionToWorld(World2D& world, std::int32_t group, std::int32_t mask);
  // Every target-list object that is in world leaves it (also entries a
  // smaller frame no longer uses).
  virtual void RemoveCollisionFromWorld(World2D& world);
  virtual void SetCollisionTransform(const btVector3& origin, const btMatrix3x3& basis);
  virtual void SetCollisionScaling(float x, float y, float z);
  virtual void SetCollisionRotation(float x, float y, float z);
  virtual std::int32_t GetTakeValue(std::int32_t index) const = 0;
  virtual std::int32_t GetFrameFlag(std::int32_t index) const = 0;
  virtual std::int32_t GetFrameValue(std::int32_t index) const = 0;
  virtual std::int32_t GetFramePointX(std::int32_t index) const = 0;
  virtual std::int32_t GetFramePointY(std::int32_t index) const = 0;
  virtual void SetWorldMatrix(const host::gpu::Matrix& matrix) = 0;
  virtual void Update() = 0;
  virtual void Snapshot() = 0;
  virtual void DrawAt(float x, float y) = 0;
  virtual void DrawWithMatrix(const host::gpu::Matrix& matrix) = 0;
  virtual void Draw() = 0;

  // A share of this controller (empty when it is not held by shared pointers).
  std::shared_ptr<AnimationControllerBase> GetShared();

  void SetEndOfTakeHook(Hook hook) { endOfTake_ = std::move(hook); }
  void SetEndOfMotionHook(Hook hook) { endOfMotion_ = std::move(hook); }
  // runsScripts false promises a hook that runs no script and changes no hook
  // or owner of this controller: it is then called in place, without the copy
  // and the share of the controller a hook that may do so needs.
  void SetFrameChangeHook(Hook hook, bool runsScripts = true) {
    frameChange_ = std::move(hook);
    frameChangeInPlace_ = !runsScripts;
  }
  Actor2D* GetOwner() const { return owner_; }
  // Forgets the owner actor, here and in every collision record: an actor
  // that dies before its controller (held by a tile map or a render command)
  // leaves no pointer to itself behind.
  void ClearOwner();

  const CollisionList& GetBodyList() const { return body_; }
  const CollisionList& GetContactList() const { return contact_; }
  const CollisionList& GetTargetList() const { return target_; }
  std::uint32_t GetBodyCount() const { return bodyCount_; }
  std::uint32_t GetContactCount() const { return contactCount_; }
  std::uint32_t GetTargetCount() const { return targetCount_; }
  // Moves on whenever a box, a list's count, a record's world membership or
  // the collision transform changes: an owner that saw the same revision and
  // placed the controller the same way has nothing to update.
  std::uint64_t GetCollisionRevision() const { return collisionRevision_; }

  std::int32_t motion = 0;
  std::int32_t keyTake = 0;
  std::int32_t keyFrame = 0;

 protected:
  // Calls a hook from a copy, keeping this controller alive across the call
  // (the hook may drop its last owner or replace itself).
  void CallHook(const Hook& hook);
  // The records' boxes or parent transforms changed.
  void CollisionChanged() {
    transformsFresh_ = false;
    ++collisionRevision_;
  }

  Hook endOfTake_;
  Hook endOfMotion_;
  CollisionList body_, contact_, target_;
  std::uint32_t bodyCount_ = 0, contactCount_ = 0, targetCount_ = 0;
  // The records' world transforms match their boxes and parents (cleared by
  // whatever changes a box or a parent transform).
  bool transformsFresh_ = false;
  std::uint64_t collisionRevision_ = 0;
  Actor2D* owner_ = nullptr;
  Hook frameChange_;
  bool frameChangeInPlace_ = false;
};

class AnimationControllerNull : public AnimationControllerBase {
 public:
  AnimationControllerNull() = default;
  explicit AnimationControllerNull(HSQUIRRELVM vm);

  bool SetMotion(std::int32_t, std::int32_t) override { return true; }
  bool SetTake(std::int32_t) override { return true; }
  bool SetKeyFrame(std::int32_t) override { return true; }
  void ApplyFrame() override {}
  std::int32_t GetTakeValue(std::int32_t) const override { return 0; }
  std::int32_t GetFrameFlag(std::int32_t) const override { return 0; }
  std::int32_t GetFrameValue(std::int32_t) const override { return 0; }
  std::int32_t GetFramePointX(std::int32_t) const override { return 0; }
  std::int32_t GetFramePointY(std::int32_t) const override { return 0; }
  void SetWorldMatrix(const host::gpu::Matrix&) override {}
  void Update() override {}
  void Snapshot() override {}
  void DrawAt(float, float) override {}
  void DrawWithMatrix(const host::gpu::Matrix&) override {}
  void Draw() override {}
};

class AnimationController2D : public AnimationControllerBase {
 public:
  // Free-standing, no set (the script form; Init binds one).
  AnimationController2D();
  explicit AnimationController2D(HSQUIRRELVM vm);
  // The actor form.
  AnimationController2D(const std::shared_ptr<ISystem>& system, Actor2D* owner, std::shared_ptr<AnimationSet2D> set);
  ~AnimationController2D() override;

  // Binds a set for later motions; null changes nothing.
  void Init(std::shared_ptr<AnimationSet2D> set);

  void SetFilter(std::int32_t filter) override;
  std::int32_t GetFilter() const override { return filter_; }
  void SetColor(float alpha, float red, float green, float blue) override;
  void SetRed(float value) override;
  void SetGreen(float value) override;
  void SetBlue(float value) override;
  void SetAlpha(float value) override;
  float GetRed() const override { return red_; }
  float GetGreen() const override { return green_; }
  float GetBlue() const override { return blue_; }
  float GetAlpha() const override { return alpha_; }
  bool SetMotion(std::int32_t motion, std::int32_t take) override;
  bool SetTake(std::int32_t n) override;
  bool SetKeyFrame(std::int32_t index) override;
  void SetFrame(std::int32_t frame) override;
  std::int32_t GetFrame() const override { return time_ / 100; }
  void SetSpeed(std::int32_t speed) override { speed_ = speed; }
  std::int32_t GetSpeed() const override { return speed_; }
  void ApplyFrame() override;
  void SetCollisionTransform(const btVector3& origin, const btMatrix3x3& basis) override;
  void SetCollisionScaling(float x, float y, float z) override;
  void SetCollisionRotation(float x, float y, float z) override;
  std::int32_t GetTakeValue(std::int32_t index) const override;
  std::int32_t GetFrameFlag(std::int32_t index) const override;
  std::int32_t GetFrameValue(std::int32_t index) const override;
  std::int32_t GetFramePointX(std::int32_t index) const override;
  std::int32_t GetFramePointY(std::int32_t index) const override;
  void SetWorldMatrix(const host::gpu::Matrix& matrix) override;
  void Update() override;
  void Snapshot() override;
  void DrawAt(float x, float y) override;
  void DrawWithMatrix(const host::gpu::Matrix& matrix) override;
  void Draw() override;

  // The current frame as last published (any thread); null before a take
  // was set, for a take without frames and after the set was cleared.
  virtual FrameRef GetCurrentFrameRecord() const;
  // Renders each piece of frame with matrix only (no filter, blend or colour).
  virtual void DrawFrameRecord(const Actor2DFrameData* frame, const host::gpu::Matrix& matrix);
  // DrawFrameRecord of frame `frame` of take `take` of a motion; nothing when
  // any of them does not exist.
  virtual void DrawFrame(std::int32_t motion, std::int32_t take, std::int32_t frame, const host::gpu::Matrix& matrix);
  // The current take's length in 1/100 frames; 0 without a take.
  virtual std::int32_t GetTakeLength() const;

  // Update-thread views.
  const Actor2DTakeData* GetTake() const { return take_; }
  const Actor2DFrameData* GetCurrentFrame() const { return frame_; }
  std::int32_t GetTime() const { return time_; }
  std::int32_t GetTakeTime() const { return takeTime_; }
  const std::shared_ptr<AnimationSet2D>& GetSet() const { return set_; }
  const btTransform& GetBodyTransform() const { return bodyTransform_; }
  const btTransform& GetBoxTransform() const { return boxTransform_; }

  // Registers the script class AnimationController2D into table.
  static void RegisterScriptClass(HSQUIRRELVM vm, Sqrat::Table& table);

 protected:
  // What the draw side reads, published together under lock_.
  struct DrawState {
    FrameRef frame;
    std::shared_ptr<const Actor2DTakeData> take;
    std::int32_t keyFrame = 0;
    host::gpu::Matrix world;
    float red = 1, green = 1, blue = 1, alpha = 1;
    std::int32_t filter = 1;
  };

  // False (after dropping take and frame) when the set the take came from
  // was cleared since; true with a take.
  bool CheckTake();
  // Makes frame `index` of the take current (null when out of range) and publishes it.
  void SelectFrame(std::int32_t index);
  void DropTake();
  void AdvanceFrame();
  void RebuildList(CollisionList& list, std::uint32_t& count, const Actor2DBoxArray& boxes, const btTransform* parent);
  void DrawPieces(const DrawState& state, const host::gpu::Matrix& world, bool withState);
  DrawState CopySnapshot() const;

  std::shared_ptr<AnimationSet2D> set_;
  std::shared_ptr<AnimationSet2D> takeSet_;  // the set the current take came from
  std::shared_ptr<AnimationSet2D::TakeStore> store_;
  std::uint64_t generation_ = 0;
  Actor2DTakeData* take_ = nullptr;
  std::int32_t time_ = 0;
  std::int32_t takeTime_ = 0;
  std::int32_t speed_ = 100;
  const Actor2DFrameData* frame_ = nullptr;
  host::gpu::Matrix world_;
  float red_ = 1, green_ = 1, blue_ = 1, alpha_ = 1;
  std::int32_t filter_ = 1;
  btTransform bodyTransform_ = btTransform::getIdentity();
  btTransform boxTransform_ = btTransform::getIdentity();
  btMatrix3x3 collisionRotation_ = btMatrix3x3::getIdentity();
  bool rotated_ = false;  // collisionRotation_ is not the identity
  btVector3 collisionScaling_{1, 1, 1};

  mutable std::mutex lock_;
  DrawState published_;  // guarded by lock_
  DrawState snapshot_;   // guarded by lock_
  std::atomic<std::int32_t> publishedTakeTime_{0};
};

class AnimationController2DEx : public AnimationController2D {
 public:
  using AnimationController2D::AnimationController2D;
  ~AnimationController2DEx() override;

  bool SetTake(std::int32_t n) override;
  void Snapshot() override;
  void Draw() override;

  std::int32_t GetDrawableCount() const { return drawableCount_; }

 private:
  std::vector<std::shared_ptr<IBMDrawable>> drawables_;  // guarded by lock_ (draw side reads)
  std::int32_t drawableCount_ = 0;
};

class AnimationControllerTrail : public AnimationController2D {
 public:
  using AnimationController2D::AnimationController2D;

  void ApplyFrame() override;
  void ClearCollisionLists() override {}
  void UpdateCollisionTransforms() override {}
  void SetWorldMatrix(const host::gpu::Matrix&) override {}
  void Draw() override {}
};

}  // namespace Corvel
