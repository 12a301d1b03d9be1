#pragma once
// QV4::MeshDrawer: draws a loaded mesh with one pass of the mesh effect, every
// vertex node with the drawer's world matrix (node transforms are not applied)
// and each subset with the diffuse texture of its first material.
//
// Vertex data is drawn only when it has materials, positions and texture
// coordinates of set 0; a subset whose material index is outside the list is
// skipped.
//
// Ownership and threads: owned by the 3-D animation controller, which sets its
// world and colour; drawn on the draw thread. No locks.
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/sprite/Interfaces.h"

#include <memory>

namespace QV4 {

class _Mesh;

class MeshDrawer : public TransformColor, public IRender {
 public:
  // Keeps the mesh and takes the effect of its graphics system's context, pass 0.
  // World and colour stay as they are. False for no mesh.
  virtual bool SetMesh(std::shared_ptr<_Mesh> mesh);
  virtual void SetEffect(std::shared_ptr<D3D9Effect::Resource> effect, std::uint32_t pass);

  void Render() override { Draw(world_); }
  void Render(const host::gpu::Matrix& matrix) override { Draw(world_ * matrix); }
  void Render(float x, float y, float z) override { Draw(world_ * host::gpu::MatrixTranslation(x, y, z)); }

  const std::shared_ptr<_Mesh>& GetMesh() const { return mesh_; }

 private:
  void Draw(const host::gpu::Matrix& world);

  std::shared_ptr<_Mesh> mesh_;
  std::shared_ptr<D3D9Effect::Resource> effect_;
  std::uint32_t pass_ = 0;
};

}  // namespace QV4
