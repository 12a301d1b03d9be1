#pragma once
// 3-D and BM animation for actors the actor manager makes:
// - AnimationSet3D maps ids to meshes; AnimationController3D draws the mesh
//   of its current id with a QV4::MeshDrawer.
// - AnimationSetBM maps ids to BM takes (resources from the system's
//   transform receiver); AnimationControllerBM plays a drawable made from the
//   resource of its current id.
// Both controllers keep time in game frames (Update adds speed / 100) while
// frame reads and writes hundredths, as the 2-D controller's do. Neither has
// collision objects. An unknown id leaves a controller unchanged (false);
// a BM controller without drawable or receiver does nothing.
//
// Ownership and threads: sets are held by the actor manager, controllers by
// their actors; a controller shares its set. Loading, SetMotion and Update
// run on the update thread; SetWorldMatrix, Snapshot and drawing on the
// group's render side. No lock: the render side runs between updates.
#include "game/animation/AnimationControllers.h"
#include "platform/graphics/sprite/MeshDrawer.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>

namespace QV4 {
class _Mesh;
}

namespace Corvel {

class AnimationSet3D : public Object {
 public:
  using MeshTable = std::map<std::int32_t, std::shared_ptr<QV4::_Mesh>>;

  // False (set unchanged) when the mesh does not load or there is no graphics.
  bool LoadMesh(std::int32_t id, const char* path);
  const MeshTable& GetMeshTable() const { return meshes_; }

 private:
  MeshTable meshes_;
};

// A BM take: one shared BM resource.
class AnimationBMTakeData : public IAnimationTake {
 public:
  std::int32_t GetType() const override { return kTypeBM; }
  std::shared_ptr<BMResource> resource;
};

class AnimationSetBM : public Object {
 public:
  // The path must be in the package set; the receiver loads the resource.
  // False (set unchanged) without either. A replaced take stays in the list.
  bool Load(std::int32_t id, const char* path);
  const AnimationBMTakeData* Find(std::int32_t id) const;
  std::size_t GetTakeCount() const { return takes_.size(); }

 private:
  std::list<AnimationBMTakeData> takes_;
  std::map<std::int32_t, AnimationBMTakeData*> table_;
};

// Common value state of the 3-D and BM controllers.
class AnimationControllerTimed : public AnimationControllerBase {
 public:
  using AnimationControllerBase::AnimationControllerBase;

  void SetFilter(std::int32_t filter) override { filter_ = filter; }
  std::int32_t GetFilter() const override { return filter_; }
  void SetColor(float alpha, float red, float green, float blue) override;
  void SetRed(float value) override { red_ = value; }
  void SetGreen(float value) override { green_ = value; }
  void SetBlue(float value) override { blue_ = value; }
  void SetAlpha(float value) override { alpha_ = value; }
  float GetRed() const override { return red_; }
  float GetGreen() const override { return green_; }
  float GetBlue() const override { return blue_; }
  float GetAlpha() const override { return alpha_; }
  bool SetTake(std::int32_t) override { return true; }
  bool SetKeyFrame(std::int32_t) override { return true; }
  void SetFrame(std::int32_t frame) override { time_ = float(frame) * 100.0f; }
  std::int32_t GetFrame() const override { return std::int32_t(time_ * 0.01f); }
  void SetSpeed(std::int32_t speed) override { speed_ = speed; }
  std::int32_t GetSpeed() const override { return speed_; }
  void ApplyFrame() override {}
  std::int32_t GetTakeValue(std::int32_t) const override { return 0; }
  std::int32_t GetFrameFlag(std::int32_t) const override { return 0; }
  std::int32_t GetFrameValue(std::int32_t) const override { return 0; }
  std::int32_t GetFramePointX(std::int32_t) const override { return 0; }
  std::int32_t GetFramePointY(std::int32_t) const override { return 0; }

  float GetTime() const { return time_; }

 protected:
  std::int32_t speed_ = 100;
  float time_ = 0;
  float red_ = 1, green_ = 1, blue_ = 1, alpha_ = 1;
  std::int32_t filter_ = 2;
};

class AnimationController3D : public AnimationControllerTimed {
 public:
  AnimationController3D(HSQUIRRELVM vm, Actor2D* owner, std::shared_ptr<AnimationSet3D> set);

  bool SetMotion(std::int32_t motion, std::int32_t take) override;
  void SetWorldMatrix(const host::gpu::Matrix& matrix) override { world_ = matrix; }
  void Update() override { time_ += float(speed_) * 0.01f; }
  void Snapshot() override { drawer_.SetMatrix(world_); }
  void DrawAt(float, float) override {}
  void DrawWithMatrix(const host::gpu::Matrix&) override {}
  // Nothing before the first SetMotion.
  void Draw() override;

  const QV4::MeshDrawer& GetDrawer() const { return drawer_; }

 private:
  std::shared_ptr<AnimationSet3D> set_;
  std::shared_ptr<QV4::_Mesh> mesh_;
  QV4::MeshDrawer drawer_;
  host::gpu::Matrix world_;
};

class AnimationControllerBM : public AnimationControllerTimed {
 public:
  AnimationControllerBM(HSQUIRRELVM vm, Actor2D* owner, std::shared_ptr<AnimationSetBM> set);

  // take is the starting time in game frames.
  bool SetMotion(std::int32_t motion, std::int32_t take) override;
  void SetWorldMatrix(const host::gpu::Matrix& matrix) override;
  void Update() override;
  void Snapshot() override;
  void DrawAt(float, float) override { Draw(); }
  void DrawWithMatrix(const host::gpu::Matrix&) override { Draw(); }
  void Draw() override;

  const std::shared_ptr<IBMDrawable>& GetDrawable() const { return drawable_; }

 private:
  std::shared_ptr<AnimationSetBM> set_;
  std::shared_ptr<IBMDrawable> drawable_;
};

}  // namespace Corvel
