/*
 * Implements the collision records for actor boxes, the base controller's neutral defaults, the
 * frame-driven 2-D controller and its variant with BM drawables. ActorCollisionData wraps a Bullet
 * box placed under a parent transform and remembers which World2D, and which generation of it, it
 * joined, so that repeated box or world calls can be skipped. AnimationController2D walks a chain
 * of takes and their frames on the update thread, with time in hundredths of a frame. On each
 * frame change it rebuilds its collision lists and fires hooks, and it publishes the state that
 * rendering needs under lock_. Snapshot copies that state for Draw. AnimationController2DEx adds
 * BM drawables for each take and interleaves them with sprite pieces by a layer order for each key
 * frame.
 */
#include "game/animation/AnimationControllers.h"

#include "game/collision/World2D.h"
#include "platform/graphics/device/GraphicsContext.h"
#include "scripthost/system/PoolAllocator.h"
#include "scripthost/system/System.h"

#include <algorithm>
#include <cstring>

namespace Corvel {

using host::gpu::Matrix;

namespace {

// time modulo length, the remainder keeping the sign of time; 0 for an empty take.
std::int32_t Wrap(std::int32_t time, std::int32_t length) {
  if (length <= 0) return 0;
  // Example: Wrap(350, 300) is 50, and Wrap(-50, 300) stays -50.
  return static_cast<std::int32_t>(std::int64_t(time) % length);
}

// a and b hold the same bits (16 bytes each: an inlined comparison, where a
// library memcmp call would cost more than the compare itself).
bool SameBits(const btVector3& a, const btVector3& b) {
  // Copying two 64-bit words covers the whole vector only because it is exactly 16 bytes.
  static_assert(sizeof(btVector3) == 16);
  std::uint64_t x[2], y[2];
  std::memcpy(x, &a, sizeof(x));
  std::memcpy(y, &b, sizeof(y));
  // Bitwise equality means 0.0 and -0.0 count as different, while a NaN matches the same NaN bits.
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

}  // namespace

/* ---- ActorCollisionData ---- */

ActorCollisionData::ActorCollisionData(std::int32_t index, Actor2D* owner, const btTransform* parent)
    : index(index), owner(owner), parent(parent) {
  // A unit box; its real size comes later from setLocalScaling in SetBox.
  shape = Sqrat::MakePooledShared<btBox2dShape>(btVector3(1, 1, 1));
  // With a zero margin, Bullet does not grow the scaled box by a collision margin.
  shape->setMargin(0);
  object.setCollisionShape(shape.get());
  // Lets collision callbacks get back from the Bullet object to this record.
  object.setUserPointer(this);
  // Boxes only detect: no contact response, so the world's step spends
  // nothing on islands or the solver for them.
  object.setCollisionFlags(object.getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
}

ActorCollisionData::~ActorCollisionData() {
  if (world_) {
    // Removes the object only while the world is still alive, using the generation recorded when
    // it was added.
    if (std::shared_ptr<Object> life = worldLife_.lock()) world_->RemoveObjectNow(&object, generation_);
  }
}

// Returns true only when the local transform or the extents actually change.
bool ActorCollisionData::SetBox(const Actor2DCollisionBox& box, const btVector3& scaling) {
  // The same bits as last time: the comparison below would find nothing new.
  if (boxSet_ && SameBits(box.center, source_.center) && SameBits(box.halfExtents, source_.halfExtents) &&
      SameBits(scaling, sourceScaling_) && SameBits(box.basis[0], source_.basis[0]) &&
      SameBits(box.basis[1], source_.basis[1]) && SameBits(box.basis[2], source_.basis[2]))
    return false;
  source_ = box;
  sourceScaling_ = scaling;
  // Example: centre (2,0,0) with scaling (3,1,1) gives origin (6,0,0).
  const btVector3 origin = box.center * scaling;
  const btVector3 extents = box.halfExtents * scaling;
  // Different input bits can still produce equal products, for example 0.0 against -0.0; such a
  // box is also treated as unchanged.
  if (boxSet_ && extents == scaling_ && origin == local.getOrigin() && box.basis == local.getBasis()) return false;
  local.setBasis(box.basis);
  local.setOrigin(origin);
  shape->setLocalScaling(extents);
  scaling_ = extents;
  boxSet_ = true;
  // Records whether the box has no rotation of its own.
  plainBasis_ = box.basis == btMatrix3x3::getIdentity();
  return true;
}

void ActorCollisionData::UpdateWorldTransform() {
  // A record without a parent keeps its last world transform.
  if (parent) object.setWorldTransform(WorldUnder(*parent));
}

bool ActorCollisionData::AddTo(World2D& world, std::int32_t group, std::int32_t mask) {
  if (IsInWorld()) {
    // Already in this world: adding again does nothing.
    if (world_ == &world) return true;
    // A record in another world first queues its removal there.
    RemoveFrom(*world_);
  }
  // Still waiting for its removal from another world: leave that one now,
  // as this record stops watching it.
  if (world_ && world_ != &world) {
    if (std::shared_ptr<Object> life = worldLife_.lock()) world_->RemoveObjectNow(&object, generation_);
  }
  // From here on the record watches no world, so a failed add leaves it out of every world.
  world_ = nullptr;
  worldLife_.reset();
  boundsCurrent_ = false;
  // Only a shared world can be left safely when this record dies.
  std::weak_ptr<Object> life = world.weak_from_this();
  // A world not held by a shared_ptr has an expired weak_from_this and is refused.
  if (life.expired() || !world.AddObject(&object, group, mask)) return false;
  world_ = &world;
  worldLife_ = world.weak_from_this();
  // Stored so that IsInWorld and Refresh can detect a world that has dropped everything since.
  generation_ = world.GetGeneration();
  MarkBoundsCurrent(group, mask);
  return true;
}

void ActorCollisionData::MarkBoundsCurrent(std::int32_t group, std::int32_t mask) {
  boundsCurrent_ = true;
  // Saves the object's update revision, group and mask, so Refresh can tell when nothing has
  // changed.
  boundsRevision_ = object.getUpdateRevisionInternal();
  boundsGroup_ = group;
  boundsMask_ = mask;
}

void ActorCollisionData::RemoveFrom(World2D& world) {
  // Does nothing for a world this record did not join.
  if (world_ != &world) return;
  boundsCurrent_ = false;
  world.RemoveObject(&object, generation_);
  // The world is still watched: the object stays in Bullet until the world
  // carries the removal out, and a record that dies before then must take
  // it out at once (see the destructor).
}

bool ActorCollisionData::Refresh(World2D& world, std::int32_t group, std::int32_t mask) {
  // False for any world other than the one this record joined.
  if (world_ != &world) return false;
  // Only this record takes its object out of a world (a world that drops
  // everything moves on to a new generation), so an unchanged box is still
  // there with the bounds it had.
  if (boundsCurrent_ && generation_ == world.GetGeneration() && boundsRevision_ == object.getUpdateRevisionInternal() &&
      boundsGroup_ == group && boundsMask_ == mask)
    return true;
  // If the world's refresh fails, the bounds stay unmarked, so the next call tries again.
  if (!world.RefreshObject(&object, generation_, group, mask)) return false;
  MarkBoundsCurrent(group, mask);
  return true;
}

bool ActorCollisionData::IsInWorld() const {
  std::shared_ptr<Object> life = worldLife_.lock();
  // Any of a dead world, a new generation or an object the world no longer contains counts as out.
  return life && world_ && world_->GetGeneration() == generation_ && world_->Contains(&object);
}

/* ---- AnimationControllerBase ---- */

AnimationControllerBase::~AnimationControllerBase() {
  body_.clear();
  contact_.clear();
  target_.clear();
}

// The base controller's defaults are neutral: filter 1, every colour channel 1, frame 0, speed
// 100, and setters that ignore their input.
void AnimationControllerBase::SetFilter(std::int32_t) {}
std::int32_t AnimationControllerBase::GetFilter() const { return 1; }
void AnimationControllerBase::SetColor(float, float, float, float) {}
void AnimationControllerBase::SetRed(float) {}
void AnimationControllerBase::SetGreen(float) {}
void AnimationControllerBase::SetBlue(float) {}
void AnimationControllerBase::SetAlpha(float) {}
float AnimationControllerBase::GetRed() const { return 1.0f; }
float AnimationControllerBase::GetGreen() const { return 1.0f; }
float AnimationControllerBase::GetBlue() const { return 1.0f; }
float AnimationControllerBase::GetAlpha() const { return 1.0f; }
void AnimationControllerBase::SetFrame(std::int32_t) {}
std::int32_t AnimationControllerBase::GetFrame() const { return 0; }
void AnimationControllerBase::SetSpeed(std::int32_t) {}
std::int32_t AnimationControllerBase::GetSpeed() const { return 100; }

void AnimationControllerBase::ClearCollisionLists() {
  body_.clear();
  contact_.clear();
  target_.clear();
  // The counts are reset too; every loop stops at its count, so nothing is walked until a frame
  // rebuilds the lists.
  bodyCount_ = contactCount_ = targetCount_ = 0;
  CollisionChanged();
}

void AnimationControllerBase::UpdateCollisionTransforms() {
  // After the first call, further calls do nothing while transformsFresh_ stays true.
  if (transformsFresh_) return;
  transformsFresh_ = true;
  // Only the first count entries are live; the list may hold more records, kept from earlier
  // frames with more boxes.
  for (std::uint32_t i = 0; i < bodyCount_; ++i) body_[i]->UpdateWorldTransform();
  for (std::uint32_t i = 0; i < contactCount_; ++i) contact_[i]->UpdateWorldTransform();
  for (std::uint32_t i = 0; i < targetCount_; ++i) target_[i]->UpdateWorldTransform();
}

void AnimationControllerBase::AddCollisionToWorld(World2D& world, std::int32_t group, std::int32_t mask) {
  // The revision rises even when no record joins.
  ++collisionRevision_;
  // Only target boxes enter the world; body and contact records never do.
  for (std::uint32_t i = 0; i < targetCount_; ++i) target_[i]->AddTo(world, group, mask);
}

void AnimationControllerBase::RemoveCollisionFromWorld(World2D& world) {
  ++collisionRevision_;
  // Walks the whole target list rather than just the live count, so records left over from
  // earlier, larger frames also leave.
  for (const auto& entry : target_) entry->RemoveFrom(world);
}

void AnimationControllerBase::SetCollisionTransform(const btVector3&, const btMatrix3x3&) {}
void AnimationControllerBase::SetCollisionScaling(float, float, float) {}
void AnimationControllerBase::SetCollisionRotation(float, float, float) {}

std::shared_ptr<AnimationControllerBase> AnimationControllerBase::GetShared() {
  std::shared_ptr<Object> self = weak_from_this().lock();
  // The aliasing constructor shares ownership with the Object. The result is null when this
  // controller is not owned by a shared_ptr or is being destroyed.
  return self ? std::shared_ptr<AnimationControllerBase>(self, this) : nullptr;
}

void AnimationControllerBase::ClearOwner() {
  owner_ = nullptr;
  // Clears the owner on every record, including those beyond the live counts.
  for (CollisionList* list : {&body_, &contact_, &target_})
    for (const auto& entry : *list) entry->owner = nullptr;
}

void AnimationControllerBase::CallHook(const Hook& hook) {
  if (!hook) return;
  // Keeps this controller alive during the call.
  std::shared_ptr<Object> keep = weak_from_this().lock();
  // Calls a copy, so a hook that reassigns its own member still runs to the end.
  Hook call = hook;
  call();
}

AnimationControllerNull::AnimationControllerNull(HSQUIRRELVM vm) { AttachSystem(vm); }

/* ---- AnimationController2D ---- */

AnimationController2D::AnimationController2D() = default;

AnimationController2D::AnimationController2D(HSQUIRRELVM vm) { AttachSystem(vm); }

AnimationController2D::AnimationController2D(const std::shared_ptr<ISystem>& system, Actor2D* owner,
                                             std::shared_ptr<AnimationSet2D> set)
    : AnimationControllerBase(owner), set_(std::move(set)) {
  SetSystem(system);
}

AnimationController2D::~AnimationController2D() {
  body_.clear();
  contact_.clear();
  target_.clear();
}

void AnimationController2D::Init(std::shared_ptr<AnimationSet2D> set) {
  // A null set keeps the current one.
  if (set) set_ = std::move(set);
}

void AnimationController2D::SetFilter(std::int32_t filter) {
  std::lock_guard lock(lock_);
  // published_ is read by Snapshot on the render side, so every write to it is made under lock_.
  filter_ = published_.filter = filter;
}

void AnimationController2D::SetColor(float alpha, float red, float green, float blue) {
  std::lock_guard lock(lock_);
  alpha_ = published_.alpha = alpha;
  red_ = published_.red = red;
  green_ = published_.green = green;
  blue_ = published_.blue = blue;
}

void AnimationController2D::SetRed(float value) {
  std::lock_guard lock(lock_);
  red_ = published_.red = value;
}
void AnimationController2D::SetGreen(float value) {
  std::lock_guard lock(lock_);
  green_ = published_.green = value;
}
void AnimationController2D::SetBlue(float value) {
  std::lock_guard lock(lock_);
  blue_ = published_.blue = value;
}
void AnimationController2D::SetAlpha(float value) {
  std::lock_guard lock(lock_);
  alpha_ = published_.alpha = value;
}

void AnimationController2D::SetWorldMatrix(const Matrix& matrix) {
  std::lock_guard lock(lock_);
  world_ = published_.world = matrix;
}

bool AnimationController2D::CheckTake() {
  if (!take_) return false;
  // The set's generation moved on after SetMotion, so take_ and frame_ may point into data that
  // has been replaced: drop them.
  if (takeSet_ && takeSet_->GetGeneration() != generation_) {
    DropTake();
    return false;
  }
  return true;
}

void AnimationController2D::DropTake() {
  take_ = nullptr;
  frame_ = nullptr;
  takeSet_.reset();
  {
    std::lock_guard lock(lock_);
    published_.frame.reset();
    published_.take.reset();
    published_.keyFrame = 0;
  }
  // The store goes last, after the published shares that point into it have been reset.
  store_.reset();
}

void AnimationController2D::SelectFrame(std::int32_t index) {
  // An index out of range leaves no current frame.
  frame_ = index >= 0 && std::size_t(index) < take_->frames.size() ? &take_->frames[index] : nullptr;
  std::lock_guard lock(lock_);
  // Neither share owning before the other means that both share store_'s control block.
  if (frame_ && published_.frame && !published_.frame.owner_before(store_) && !store_.owner_before(published_.frame)) {
    // Another frame of the same block: the published share moves over to it
    // without touching the block's count.
    published_.frame = FrameRef(std::move(published_.frame), frame_);
  } else {
    // An aliasing share of store_ keeps the frame's storage alive for the render side.
    published_.frame = frame_ ? FrameRef(store_, frame_) : nullptr;
  }
  // A new take share is made only when the take itself changed.
  if (published_.take.get() != take_) published_.take = std::shared_ptr<const Actor2DTakeData>(store_, take_);
  published_.keyFrame = index;
}

bool AnimationController2D::SetMotion(std::int32_t id, std::int32_t n) {
  if (!set_) return false;
  Actor2DTakeData* first = set_->FindMotion(id);
  if (!first) return false;
  motion = id;
  take_ = first;
  takeSet_ = set_;
  // The store and generation are captured so that CheckTake can detect a reloaded set.
  store_ = set_->GetStore();
  generation_ = set_->GetGeneration();
  return SetTake(n);
}

bool AnimationController2D::SetTake(std::int32_t n) {
  if (!CheckTake()) return false;
  while (take_->previous) take_ = take_->previous;
  keyTake = 0;
  // Past the end of the chain: stays on the last take.
  for (std::int32_t i = 0; i < n && take_->next; ++i) {
    take_ = take_->next;
    // Example: n = 5 on a chain of three takes ends on the third, with keyTake 2.
    ++keyTake;
  }
  // SetKeyFrame's result is ignored, so this returns true even for a take without frames.
  SetKeyFrame(0);
  return true;
}

bool AnimationController2D::SetKeyFrame(std::int32_t index) {
  if (!CheckTake()) return false;
  const auto count = std::int32_t(take_->frames.size());
  if (index < 0 || index >= count) {
    if (count == 0) {
      // A take without frames: no current frame, time at its start.
      keyFrame = 0;
      time_ = takeTime_ = 0;
      publishedTakeTime_.store(0, std::memory_order_relaxed);
      SelectFrame(0);
    }
    // On a take that has frames, an index out of range changes nothing.
    return false;
  }
  keyFrame = index;
  SelectFrame(index);
  // A frame starts where the one before it ends. Example: with ends 300 and 700, index 1 starts at
  // 300.
  time_ = takeTime_ = index == 0 ? 0 : take_->frames[index - 1].endTime;
  publishedTakeTime_.store(takeTime_, std::memory_order_relaxed);
  ApplyFrame();
  UpdateCollisionTransforms();
  return true;
}

void AnimationController2D::SetFrame(std::int32_t f) {
  if (!CheckTake()) return;
  // Frames become hundredths in 64 bits, then wrap through uint32 instead of overflowing. Example:
  // f = 3 gives 300.
  time_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::int64_t(f) * 100));
  const std::int32_t previous = takeTime_;
  takeTime_ = Wrap(time_, take_->length);
  publishedTakeTime_.store(takeTime_, std::memory_order_relaxed);
  if (!frame_) return;
  // Moving backwards: step keyFrame down while takeTime lies before the end of the frame before
  // it. Example: with ends 300, 700 and 900, keyFrame 2 and takeTime 250, keyFrame goes to 1 and
  // then to 0.
  if (takeTime_ < previous) {
    bool stepped = false;
    while (keyFrame > 0 && keyFrame <= std::int32_t(take_->frames.size()) &&
           takeTime_ < take_->frames[keyFrame - 1].endTime) {
      --keyFrame;
      stepped = true;
    }
    if (stepped) {
      SelectFrame(keyFrame);
      ApplyFrame();
      UpdateCollisionTransforms();
    }
  } else if (takeTime_ >= frame_->endTime) {
    AdvanceFrame();
  }
}

void AnimationController2D::Update() {
  // Without a current frame the controller stands still.
  if (!CheckTake() || !frame_) return;
  time_ = AddWrapped(time_, speed_);
  takeTime_ = AddWrapped(takeTime_, speed_);
  publishedTakeTime_.store(takeTime_, std::memory_order_relaxed);
  if (takeTime_ >= frame_->endTime) AdvanceFrame();
}

void AnimationController2D::AdvanceFrame() {
  Actor2DTakeData* const take = take_;
  const auto count = std::int32_t(take->frames.size());
  if (count == 0) return;
  // Frames whose 16-bit ends wrapped (or equal ends) can leave no frame
  // ending after takeTime: allow one wrap per call, then stop on the last frame.
  bool wrapped = false;
  bool ended = false;
  for (;;) {
    // keyFrame is script-writable: never index with it unchecked.
    const std::int32_t k = std::max(keyFrame, -1) + 1;
    if (k < count) {
      keyFrame = k;
    } else if (take->loop && take->length > 0 && !wrapped) {
      takeTime_ = Wrap(takeTime_, take->length);
      keyFrame = 0;
      wrapped = true;
    } else if (take->loop) {
      // A looping take that already wrapped in this call parks on its last frame until the next
      // call.
      keyFrame = count - 1;  // nowhere to go this call
      break;
    } else {
      ended = true;
      // A take that does not loop clamps keyFrame to its last frame and is marked ended.
      keyFrame = std::min(keyFrame, count - 1);
      break;
    }
    // Stops at the first frame that ends after takeTime. Example: with ends 300 and 700, length
    // 800 and takeTime 820 on the last frame, it wraps to 20 and stops on frame 0.
    if (takeTime_ < take->frames[keyFrame].endTime) break;
  }
  publishedTakeTime_.store(takeTime_, std::memory_order_relaxed);
  if (!ended) {
    SelectFrame(keyFrame);
    ApplyFrame();
    UpdateCollisionTransforms();
    return;
  }
  // The take ran out. Hooks may clear the set, change the motion or drop
  // this controller's last owner: keep it alive and recheck after each.
  std::shared_ptr<Object> keep = weak_from_this().lock();
  if (endOfTake_) {
    CallHook(endOfTake_);
    // The hook invalidated the set or moved to another take, so its new state stands.
    if (!CheckTake() || take_ != take) return;
  }
  // Goes on to the next take in the chain; only the last take fires the end of the motion.
  if (take->next) {
    ++keyTake;
    take_ = take->next;
    SetKeyFrame(0);
    return;
  }
  CallHook(endOfMotion_);
}

void AnimationController2D::RebuildList(CollisionList& list, std::uint32_t& count, const Actor2DBoxArray& boxes,
                                        const btTransform* parent) {
  // A change in the box count raises the revision even if no single box changed.
  if (count != std::uint32_t(boxes.size())) ++collisionRevision_;
  count = std::uint32_t(boxes.size());
  // Lists only ever grow, and each record's index is its position, so records beyond count stay
  // for later frames.
  while (list.size() < count)
    list.push_back(Sqrat::MakePooledShared<ActorCollisionData>(std::int32_t(list.size()), owner_, parent));
  for (std::uint32_t i = 0; i < count; ++i)
    if (list[i]->SetBox(boxes[int(i)], collisionScaling_)) CollisionChanged();
}

void AnimationController2D::ApplyFrame() {
  if (!frame_) return;
  RebuildList(body_, bodyCount_, frame_->bodyBoxes, &bodyTransform_);
  RebuildList(contact_, contactCount_, frame_->contactBoxes, &boxTransform_);
  RebuildList(target_, targetCount_, frame_->targetBoxes, &boxTransform_);
  // When frameChangeInPlace_ is set, the hook is called directly, without the keep-alive and copy
  // that CallHook adds.
  if (!frameChangeInPlace_) {
    CallHook(frameChange_);
  } else if (frameChange_) {
    frameChange_();
  }
}

void AnimationController2D::SetCollisionTransform(const btVector3& origin, const btMatrix3x3& basis) {
  // The rotation applies only to the box basis; the body transform always keeps an identity basis.
  const btMatrix3x3 boxBasis = rotated_ ? basis * collisionRotation_ : basis;
  // An actor that stands still keeps its records' transforms.
  if (origin == bodyTransform_.getOrigin() && boxBasis == boxTransform_.getBasis() &&
      boxTransform_.getOrigin() == origin && bodyTransform_.getBasis() == btMatrix3x3::getIdentity())
    return;
  bodyTransform_ = btTransform(btMatrix3x3::getIdentity(), origin);
  boxTransform_ = btTransform(boxBasis, origin);
  CollisionChanged();
}

void AnimationController2D::SetCollisionScaling(float x, float y, float z) {
  collisionScaling_ = btVector3(x, y, z);
  ++collisionRevision_;
  // The new scaling is stored even when there is no take, and it is used by the next frame's
  // rebuild.
  if (!CheckTake() || !frame_) return;
  // Each loop is bounded by both the live count and the current frame's box count.
  for (std::uint32_t i = 0; i < contactCount_ && int(i) < frame_->contactBoxes.size(); ++i) {
    contact_[i]->SetBox(frame_->contactBoxes[int(i)], collisionScaling_);
    contact_[i]->UpdateWorldTransform();
  }
  for (std::uint32_t i = 0; i < targetCount_ && int(i) < frame_->targetBoxes.size(); ++i) {
    target_[i]->SetBox(frame_->targetBoxes[int(i)], collisionScaling_);
    target_[i]->UpdateWorldTransform();
  }
}

void AnimationController2D::SetCollisionRotation(float x, float y, float z) {
  collisionRotation_.setEulerZYX(x, y, z);
  // rotated_ lets SetCollisionTransform skip the multiplication while there is no rotation.
  rotated_ = !(collisionRotation_ == btMatrix3x3::getIdentity());
  ++collisionRevision_;
  // Rebuilds the box basis from the body transform's basis. Contact and target records are then
  // moved; body records keep theirs.
  boxTransform_.setBasis(bodyTransform_.getBasis() * collisionRotation_);
  for (std::uint32_t i = 0; i < contactCount_; ++i) contact_[i]->UpdateWorldTransform();
  for (std::uint32_t i = 0; i < targetCount_; ++i) target_[i]->UpdateWorldTransform();
}

std::int32_t AnimationController2D::GetTakeValue(std::int32_t index) const {
  // A stale generation reads as 0, just as a missing take does.
  if (!take_ || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return index == 0 ? take_->takeValue0 : index == 1 ? take_->takeValue1 : 0;
}

std::int32_t AnimationController2D::GetFrameFlag(std::int32_t index) const {
  // Two flags, 24 values and three points are readable; any other index gives 0.
  if (!frame_ || index < 0 || index > 1 || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return frame_->flags[index];
}

std::int32_t AnimationController2D::GetFrameValue(std::int32_t index) const {
  if (!frame_ || index < 0 || index > 23 || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return frame_->values[index];
}

std::int32_t AnimationController2D::GetFramePointX(std::int32_t index) const {
  if (!frame_ || index < 0 || index > 2 || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return frame_->pointX[index];
}

std::int32_t AnimationController2D::GetFramePointY(std::int32_t index) const {
  if (!frame_ || index < 0 || index > 2 || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return frame_->pointY[index];
}

std::int32_t AnimationController2D::GetTakeLength() const {
  if (!take_ || (takeSet_ && takeSet_->GetGeneration() != generation_)) return 0;
  return take_->length;
}

FrameRef AnimationController2D::GetCurrentFrameRecord() const {
  std::lock_guard lock(lock_);
  return published_.frame;
}

void AnimationController2D::Snapshot() {
  std::lock_guard lock(lock_);
  // Draw reads only snapshot_, so the render side sees one consistent copy even while the update
  // thread keeps publishing.
  snapshot_ = published_;
}

AnimationController2D::DrawState AnimationController2D::CopySnapshot() const {
  std::lock_guard lock(lock_);
  return snapshot_;
}

void AnimationController2D::DrawPieces(const DrawState& state, const Matrix& world, bool withState) {
  // Nothing is drawn without a frame.
  if (!state.frame) return;
  std::shared_ptr<QV4::IGraphicsContext> context;
  // The graphics context is fetched only when state is to be applied.
  if (withState && GetSystem()) context = GetSystem()->GetContext();
  if (context) context->SetFilter(std::uint32_t(state.filter));
  for (const Actor2DSpritePiece& piece : state.frame->pieces) {
    // The sprite's colour is draw-side scratch state: only the draw thread touches it.
    auto& sprite = const_cast<QV4::Sprite&>(piece.sprite);
    if (withState) {
      if (context) context->SetBlend(piece.blend);
      // Resetting each piece's colour before multiplying stops the controller colour from building
      // up across draws.
      sprite.SetColor(piece.color);
      sprite.MultiplyColor(state.red, state.green, state.blue, state.alpha);
    }
    sprite.Render(world);
  }
}

void AnimationController2D::Draw() {
  const DrawState state = CopySnapshot();
  DrawPieces(state, state.world, true);
}

void AnimationController2D::DrawWithMatrix(const Matrix& matrix) {
  const DrawState state = CopySnapshot();
  // The extra matrix is applied after the controller's world matrix.
  DrawPieces(state, state.world * matrix, true);
}

void AnimationController2D::DrawAt(float x, float y) { DrawWithMatrix(host::gpu::MatrixTranslation(x, y, 0)); }

void AnimationController2D::DrawFrameRecord(const Actor2DFrameData* frame, const Matrix& matrix) {
  if (!frame) return;
  // No filter, blend or colour is set here: the pieces draw with whatever state they already have.
  for (const Actor2DSpritePiece& piece : frame->pieces) const_cast<QV4::Sprite&>(piece.sprite).Render(matrix);
}

void AnimationController2D::DrawFrame(std::int32_t id, std::int32_t n, std::int32_t index, const Matrix& matrix) {
  if (!set_) return;
  const Actor2DTakeData* take = set_->FindMotion(id);
  // Unlike SetTake, an n past the end of the chain draws nothing.
  for (std::int32_t i = 0; take && i < n; ++i) take = take->next;
  if (!take || index < 0 || std::size_t(index) >= take->frames.size()) return;
  DrawFrameRecord(&take->frames[index], matrix);
}

/* ---- AnimationController2DEx ---- */

AnimationController2DEx::~AnimationController2DEx() {
  std::lock_guard lock(lock_);
  drawables_.clear();
}

bool AnimationController2DEx::SetTake(std::int32_t n) {
  if (!CheckTake()) return false;
  while (take_->previous) take_ = take_->previous;
  keyTake = 0;
  for (std::int32_t i = 0; i < n && take_->next; ++i) {
    take_ = take_->next;
    ++keyTake;
  }
  std::vector<std::shared_ptr<IBMDrawable>> drawables;
  // Takes of any other type leave this controller with no drawables.
  if (take_->GetType() == IAnimationTake::kType2DEx) {
    const auto* ex = static_cast<const Actor2DTakeDataEx*>(take_);
    const std::shared_ptr<ITransformReceiver>* receiver = GetSystem() ? &GetSystem()->GetTransformReceiver() : nullptr;
    if (receiver && *receiver) {
      // Null drawables are still pushed, so indices stay aligned with the placements and layer
      // orders.
      for (const auto& resource : ex->drawables) drawables.push_back((*receiver)->CreateDrawable(resource));
    }
  }
  // The count includes any null entries.
  drawableCount_ = std::int32_t(drawables.size());
  {
    std::lock_guard lock(lock_);
    // The old drawables are released when the local vector goes out of scope, after the lock is
    // freed.
    drawables_.swap(drawables);
  }
  SetKeyFrame(0);
  return true;
}

void AnimationController2DEx::Snapshot() {
  AnimationController2D::Snapshot();
  // Works from copies, so lock_ is held only while they are taken.
  const DrawState state = CopySnapshot();
  std::vector<std::shared_ptr<IBMDrawable>> drawables;
  {
    std::lock_guard lock(lock_);
    drawables = drawables_;
  }
  const auto* ex = state.take && state.take->GetType() == IAnimationTake::kType2DEx
                       ? static_cast<const Actor2DTakeDataEx*>(state.take.get())
                       : nullptr;
  // Hundredths become frames; for example, 250 gives 2.5.
  const float time = float(publishedTakeTime_.load(std::memory_order_relaxed)) * 0.01f;
  for (std::size_t i = 0; i < drawables.size(); ++i) {
    if (!drawables[i]) continue;
    Matrix placement;
    // Without a placement entry, the drawable uses a default-constructed Matrix.
    if (ex && i < ex->placements.size())
      std::copy(ex->placements[i].begin(), ex->placements[i].end(), placement.m.begin());
    // The placement comes first, then the controller's world matrix.
    const Matrix world = placement * state.world;
    drawables[i]->SetColor(state.red, state.green, state.blue, state.alpha);
    drawables[i]->SetMatrix(*reinterpret_cast<const Matrix4x4*>(world.m.data()));
    drawables[i]->SetTime(time);
  }
}

void AnimationController2DEx::Draw() {
  const DrawState state = CopySnapshot();
  if (!state.frame) return;
  const auto* ex = state.take && state.take->GetType() == IAnimationTake::kType2DEx
                       ? static_cast<const Actor2DTakeDataEx*>(state.take.get())
                       : nullptr;
  // Without a layer order for this key frame, only the sprite pieces are drawn.
  if (!ex || state.keyFrame < 0 || std::size_t(state.keyFrame) >= ex->layerOrders.size()) {
    DrawPieces(state, state.world, true);
    return;
  }
  std::vector<std::shared_ptr<IBMDrawable>> drawables;
  {
    std::lock_guard lock(lock_);
    drawables = drawables_;
  }
  std::shared_ptr<QV4::IGraphicsContext> context = GetSystem() ? GetSystem()->GetContext() : nullptr;
  if (context) context->SetFilter(std::uint32_t(state.filter));
  const Actor2DLayerOrder& order = ex->layerOrders[state.keyFrame];
  // The stated count is limited to the entries actually present.
  const std::size_t entries = std::min<std::size_t>(order.count, order.entries.size());
  std::size_t nextDrawable = 0, nextPiece = 0;
  for (std::size_t e = 0; e < entries; ++e) {
    // A nonzero entry draws the next drawable and a zero entry the next piece, each taken in
    // order. Example: entries {0,1,0} draw piece 0, drawable 0, piece 1.
    if (order.entries[e] != 0) {
      // A missing or null drawable still uses up its slot.
      if (nextDrawable < drawables.size() && drawables[nextDrawable]) drawables[nextDrawable]->Draw();
      ++nextDrawable;
    } else if (nextPiece < state.frame->pieces.size()) {
      const Actor2DSpritePiece& piece = state.frame->pieces[nextPiece++];
      auto& sprite = const_cast<QV4::Sprite&>(piece.sprite);
      if (context) context->SetBlend(piece.blend);
      sprite.SetColor(piece.color);
      sprite.MultiplyColor(state.red, state.green, state.blue, state.alpha);
      sprite.Render(state.world);
    }
  }
}

/* ---- AnimationControllerTrail ---- */

void AnimationControllerTrail::ApplyFrame() {}

}  // namespace Corvel
