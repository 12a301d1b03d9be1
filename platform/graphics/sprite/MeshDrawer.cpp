/*
 * Draws a mesh with one pass of an effect. SetMesh keeps the mesh and takes the effect of its
 * owner's context; SetEffect can then replace the effect and the pass. Draw sets the shared world
 * matrix and colour once, then sets the diffuse texture of each subset and issues indexed triangle
 * lists. If the mesh, the effect or the built-in effect is missing, Draw returns without drawing
 * anything.
 */
#include "platform/graphics/sprite/MeshDrawer.h"

#include "platform/graphics/device/Graphics.h"
#include "platform/graphics/mesh/Mesh.h"

namespace QV4 {

using namespace host::gpu;

bool MeshDrawer::SetMesh(std::shared_ptr<_Mesh> mesh) {
  mesh_ = std::move(mesh);
  // The effect is cleared before the null check, so a null mesh leaves the drawer with no effect
  // and pass 0.
  effect_.reset();
  pass_ = 0;
  if (!mesh_) return false;
  if (mesh_->owner)
    if (auto context = mesh_->owner->GetContext()) effect_ = context->GetEffect();
  return true;
}

void MeshDrawer::SetEffect(std::shared_ptr<D3D9Effect::Resource> effect, std::uint32_t pass) {
  effect_ = std::move(effect);
  pass_ = pass;
}

void MeshDrawer::Draw(const Matrix& world) {
  if (!mesh_ || !effect_ || !effect_->effect || !effect_->builtin || !effect_->builtin->effect) return;
  Effect& effect = *effect_->effect;
  const BuiltinEffect& shared = *effect_->builtin;
  effect.Begin(nullptr, Effect::kDoNotSaveState);
  effect.BeginPass(pass_);
  shared.effect->SetMatrix(shared.world, world);
  shared.effect->SetVector(shared.colorDiffuse0, color_);
  auto context = mesh_->owner ? mesh_->owner->GetContext() : nullptr;
  if (context) {
    // Input layout 1 is bound once for all nodes.
    context->SetInputLayout(context->GetDefaultInputLayout(1));
    for (MeshNode* node : mesh_->vertexNodes) {
      MeshVertex& v = *node->vertex;
      // Position buffer 0 and uv set 0 must exist, or the streams would bind
      // other buffers of the list.
      if (v.materials.empty() || !v.HasPositions() || !v.HasTexCoords(0)) continue;
      v.SetIndexBuffer();
      v.SetPositionStream(0, 0);
      v.SetTexCoordStream(1, 0);
      for (const MeshSubset& s : v.subsets) {
        const std::uint32_t m = s.materials[0];
        // A subset whose first material index is out of range is skipped, not drawn.
        if (m >= v.materials.size()) continue;
        const auto& holder = v.materials[m]->textures[Material::kDiffuseSlot].resource;
        // This empty static pointer is bound when the material's diffuse slot has no holder.
        static const std::shared_ptr<Texture> none;
        shared.effect->SetTexture(shared.textureDiffuse0, holder ? holder->texture : none);
        // The texture changes inside the pass, so it must be committed before each draw.
        effect.CommitChanges();
        context->DrawIndexedPrimitive(PT_TRIANGLELIST, 0, s.minVertexIndex, s.vertexCount, s.startIndex,
                                      s.primitiveCount);
      }
    }
  }
  // The pass and effect are always closed, even when there was no context.
  effect.EndPass();
  effect.End();
}

}  // namespace QV4
