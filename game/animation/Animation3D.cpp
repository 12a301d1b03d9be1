/*
 * Loads 3-D meshes and BM resources into sets keyed by id, and runs the controllers that play
 * them. AnimationSetBM first checks that the path opens from the package, then asks the system's
 * transform receiver for the resource. SetMotion on either controller looks its id up in the
 * shared set. Update advances time by speed / 100 per call, Snapshot passes the matrix (3-D) or
 * the colour and time (BM) to the drawer, and Draw renders.
 */
#include "game/animation/Animation3D.h"

#include "platform/files/FileReader.h"
#include "platform/files/PackageFileSystem.h"
#include "platform/graphics/device/Graphics.h"
#include "scripthost/system/System.h"

namespace Corvel {

bool AnimationSet3D::LoadMesh(std::int32_t id, const char* path) {
  // The set keeps its earlier entry for this id whenever this returns false.
  if (!path || !GetSystem() || !GetSystem()->GetGraphics()) return false;
  std::shared_ptr<QV4::_Mesh> mesh = GetGraphics()->LoadMesh(path);
  if (!mesh) return false;
  // An existing mesh under the same id is replaced.
  meshes_[id] = std::move(mesh);
  return true;
}

bool AnimationSetBM::Load(std::int32_t id, const char* path) {
  if (!path) return false;
  {
    QV4::PackageFileReader reader;
    // The reader only proves that the path opens from the package; it closes at the end of this
    // block, before the receiver loads the resource.
    if (!reader.OpenFromPackage(path, QV4::GetPackageFileSystem())) return false;
  }
  const std::shared_ptr<ITransformReceiver>* receiver = GetSystem() ? &GetSystem()->GetTransformReceiver() : nullptr;
  if (!receiver || !*receiver) return false;
  std::shared_ptr<BMResource> resource = (*receiver)->LoadResource(path);
  if (!resource) return false;
  // A std::list keeps element addresses stable when more takes are added, so the pointers held in
  // table_ stay valid.
  AnimationBMTakeData& take = takes_.emplace_back();
  take.resource = std::move(resource);
  // A reused id points at the new take, and the old one stays in takes_.
  table_[id] = &take;
  return true;
}

const AnimationBMTakeData* AnimationSetBM::Find(std::int32_t id) const {
  auto it = table_.find(id);
  return it == table_.end() ? nullptr : it->second;
}

void AnimationControllerTimed::SetColor(float alpha, float red, float green, float blue) {
  alpha_ = alpha;
  red_ = red;
  green_ = green;
  blue_ = blue;
}

AnimationController3D::AnimationController3D(HSQUIRRELVM vm, Actor2D* owner, std::shared_ptr<AnimationSet3D> set)
    : AnimationControllerTimed(owner), set_(std::move(set)) {
  if (vm) AttachSystem(vm);
}

bool AnimationController3D::SetMotion(std::int32_t id, std::int32_t) {
  if (!set_) return false;
  auto it = set_->GetMeshTable().find(id);
  if (it == set_->GetMeshTable().end()) return false;
  motion = id;
  mesh_ = it->second;
  // The drawer gets the same shared mesh, so the mesh outlives a reload of the set for as long as
  // this controller holds it.
  drawer_.SetMesh(mesh_);
  return true;
}

void AnimationController3D::Draw() {
  if (mesh_) drawer_.Render();
}

AnimationControllerBM::AnimationControllerBM(HSQUIRRELVM vm, Actor2D* owner, std::shared_ptr<AnimationSetBM> set)
    : AnimationControllerTimed(owner), set_(std::move(set)) {
  if (vm) AttachSystem(vm);
}

bool AnimationControllerBM::SetMotion(std::int32_t id, std::int32_t take) {
  const AnimationBMTakeData* data = set_ ? set_->Find(id) : nullptr;
  const std::shared_ptr<ITransformReceiver>* receiver = GetSystem() ? &GetSystem()->GetTransformReceiver() : nullptr;
  if (!data || !receiver || !*receiver) return false;
  std::shared_ptr<IBMDrawable> drawable = (*receiver)->CreateDrawable(data->resource);
  if (!drawable) return false;
  motion = id;
  drawable_ = std::move(drawable);
  // The take argument becomes the start time. With speed 100 each Update adds 1.0, so take 5
  // starts five updates in.
  time_ = float(take);
  return true;
}

void AnimationControllerBM::SetWorldMatrix(const host::gpu::Matrix& matrix) {
  // Reads the element storage of the matrix as a Matrix4x4; with no drawable the matrix is
  // dropped.
  if (drawable_) drawable_->SetMatrix(*reinterpret_cast<const Matrix4x4*>(matrix.m.data()));
}

void AnimationControllerBM::Update() {
  if (!drawable_) return;
  std::shared_ptr<Object> keep = weak_from_this().lock();  // the hook may drop the owner
  // Calls the end hook on every Update while the drawable reports finished, not just once, and
  // time keeps advancing afterwards.
  if (drawable_->IsFinished() && endOfMotion_) CallHook(endOfMotion_);
  time_ += float(speed_) * 0.01f;
}

void AnimationControllerBM::Snapshot() {
  if (!drawable_) return;
  // The drawable takes red, green, blue, alpha, whereas the controller's SetColor takes alpha
  // first.
  drawable_->SetColor(red_, green_, blue_, alpha_);
  drawable_->SetTime(time_);
}

void AnimationControllerBM::Draw() {
  // A finished drawable is no longer drawn, even though Snapshot still updates it.
  if (drawable_ && !drawable_->IsFinished()) drawable_->Draw();
}

}  // namespace Corvel
