#pragma once
// QV4::Sprite: one textured quad cut out of a texture, placed by its world
// matrix, tinted by its colour and drawn with one pass of the graphics
// context's mesh effect (pass 0, "GeneralTex1", unless SetEffect chose another).
//
// Setup builds the quad once into a vertex buffer of its own: four vertices of
// position (x, y, z) and texture coordinate (u, v), in triangle-strip order,
// with the source point (origin x, origin y) at the local origin and y growing
// downwards as in the texture. Drawing is one two-triangle strip, no locking.
//
// Ownership and threads: owned by game objects (render queue, animation
// pieces); copyable, copies share texture and buffer. Set up on the update (or
// UI) thread and drawn on the draw thread, never both at once; no locks. A
// sprite that was never set up, or whose texture has no owner, draws nothing.
#include "platform/graphics/device/GraphicsContext.h"
#include "platform/graphics/device/Resources.h"
#include "platform/graphics/sprite/Interfaces.h"

#include <memory>

namespace QV4 {

class IGraphics;

// The four vertices a sprite's buffer holds.
struct SpriteVertex {
  float x, y, z, u, v;
};

class Sprite : public TransformColor, public IRender {
 public:
  Sprite() = default;

  // Source rectangle (x, y, width, height) in texels of the texture, origin
  // in the same units relative to the rectangle's top-left corner. Resets
  // colour to white, world to identity and the effect to the context's.
  virtual void Setup(const TextureRef& texture, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     float originX, float originY);
  // Before Setup (or when Setup could make no quad) these are the holders of no
  // texture and no buffer.
  virtual const TextureRef& GetTexture() const {
    return texture_.resource || texture_.owner ? texture_ : NullTexture();
  }
  virtual const std::shared_ptr<BufferHolder>& GetVertexBuffer() const {
    return vertexBuffer_ ? vertexBuffer_ : NullVertexBuffer();
  }
  // Binds layout 0 and the quad and draws it, inside an effect pass begun by the caller.
  virtual void DrawGeometry();
  virtual void SetEffect(std::shared_ptr<D3D9Effect::Resource> effect, std::uint32_t pass);

  void Render() override { Draw(world_); }
  void Render(const host::gpu::Matrix& matrix) override { Draw(world_ * matrix); }
  void Render(float x, float y, float z) override { Draw(world_ * host::gpu::MatrixTranslation(x, y, z)); }

  const std::shared_ptr<D3D9Effect::Resource>& GetEffect() const { return effect_; }
  std::uint32_t GetPass() const { return pass_; }
  // True once Setup made a buffer and an effect is set.
  bool IsDrawable() const {
    return device_ && layout_ && vertexBuffer_ && vertexBuffer_->object && effect_ && effect_->effect &&
           effect_->builtin && effect_->builtin->effect;
  }

 private:
  void Draw(const host::gpu::Matrix& world);
  static const TextureRef& NullTexture();
  static const std::shared_ptr<BufferHolder>& NullVertexBuffer();

  // Empty until Setup fills them: a sprite made and set up costs no reference
  // counting on the shared null holders (take files make thousands at once).
  TextureRef texture_;
  std::shared_ptr<BufferHolder> vertexBuffer_;
  std::shared_ptr<D3D9Effect::Resource> effect_;
  std::uint32_t pass_ = 0;
  // The texture's owner, kept alive by texture_, and its context, taken once by
  // Setup so drawing costs no reference-count traffic. The device and layout 0
  // belong to the context and live as long as it does.
  IGraphics* graphics_ = nullptr;
  std::shared_ptr<IGraphicsContext> context_;
  host::gpu::Device* device_ = nullptr;
  const D3D9InputLayout::Resource* layout_ = nullptr;
};

}  // namespace QV4
