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

// What the sprites cut from one texture share: the texture, its owner's context
// (which keeps the device and layout 0 alive) and the context's effect. Made once
// for many sprites (a take file's pieces share one per texture), so setting a
// sprite up and freeing it count one reference instead of one per member.
// Immutable once made; shared by the sprites that use it.
struct SpriteSource {
  // Never null; without an owner the source makes sprites that draw nothing.
  static std::shared_ptr<const SpriteSource> Make(const TextureRef& texture);

  TextureRef texture;
  std::uint32_t width = 1, height = 1;  // the texture's size when the source was made
  IGraphics* graphics = nullptr;        // the texture's owner, kept alive by texture
  std::shared_ptr<IGraphicsContext> context;
  host::gpu::Device* device = nullptr;                // the context's
  const D3D9InputLayout::Resource* layout = nullptr;  // the context's layout 0
  std::shared_ptr<D3D9Effect::Resource> effect;       // the context's effect
};

class Sprite : public TransformColor, public IRender {
 public:
  Sprite() = default;

  // Source rectangle (x, y, width, height) in texels of the texture, origin
  // in the same units relative to the rectangle's top-left corner. Resets
  // colour to white, world to identity and the effect to the context's.
  virtual void Setup(const TextureRef& texture, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                     float originX, float originY);
  // The same, from a source shared with other sprites (made from its texture).
  void Setup(std::shared_ptr<const SpriteSource> source, std::int32_t x, std::int32_t y, std::int32_t width,
             std::int32_t height, float originX, float originY);
  // Before Setup (or when Setup could make no quad) these are the holders of no
  // texture and no buffer.
  virtual const TextureRef& GetTexture() const {
    return source_ && (source_->texture.resource || source_->texture.owner) ? source_->texture : NullTexture();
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

  const std::shared_ptr<D3D9Effect::Resource>& GetEffect() const {
    return ownEffect_ || !source_ ? effect_ : source_->effect;
  }
  std::uint32_t GetPass() const { return pass_; }
  // True once Setup made a buffer and an effect is set.
  bool IsDrawable() const {
    const auto& effect = GetEffect();
    return device_ && layout_ && vertexBuffer_ && vertexBuffer_->object && effect && effect->effect &&
           effect->builtin && effect->builtin->effect;
  }

 private:
  void Draw(const host::gpu::Matrix& world);
  static const TextureRef& NullTexture();
  static const std::shared_ptr<BufferHolder>& NullVertexBuffer();

  // Empty until Setup fills them: a sprite made and set up costs no reference
  // counting on the shared null holders (take files make thousands at once).
  std::shared_ptr<const SpriteSource> source_;
  std::shared_ptr<BufferHolder> vertexBuffer_;
  // The effect SetEffect chose (ownEffect_); otherwise the source's is used.
  std::shared_ptr<D3D9Effect::Resource> effect_;
  bool ownEffect_ = false;
  std::uint32_t pass_ = 0;
  // The source's device and layout 0, copied so drawing reaches them directly;
  // they belong to the source's context and live as long as it does.
  host::gpu::Device* device_ = nullptr;
  const D3D9InputLayout::Resource* layout_ = nullptr;
};

}  // namespace QV4
