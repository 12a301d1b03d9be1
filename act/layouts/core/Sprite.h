#pragma once
// Act::IRenderable and Act::Sprite: the textured quad with which sprites, chips,
// glyphs, tiles and queued image commands are drawn.
//
// A sprite is built on the thread that updates it (SetTexture, the transform
// stack, Transform) and drawn by Render on the draw thread. It takes no lock:
// owners that let scripts replace a sprite while the draw thread may draw it hold
// it through a shared reference that the drawing side copies first. Only the
// texture cell is shared between threads (see TextureHandle.h).
#include "act/layouts/core/TextureHandle.h"
#include "platform/host/gpu/MatrixMath.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Act {

// One pre-transformed vertex as the device reads it: position in pixels with rhw,
// ARGB diffuse colour, one texture coordinate set.
struct SpriteVertex {
  float x = 0, y = 0, z = 0, rhw = 0;
  std::uint32_t diffuse = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(SpriteVertex) == 28, "the device reads 28-byte vertices");

// XYZRHW | DIFFUSE | TEX1.
inline constexpr std::uint32_t kSpriteVertexFormat = 0x144;
inline constexpr std::uint32_t kPrimitiveTriangleStrip = 5;

// A drawable quad: a stack of transforms applied to its corners once per update
// (Transform), and a cheap draw of the result at an offset (Render).
class IRenderable {
 public:
  virtual ~IRenderable() = default;
  virtual void Transform(float x, float y, float z) = 0;
  virtual void Render(float x, float y, float z) = 0;
  virtual void ResetTransform() = 0;
  virtual void Scale(float sx, float sy, float sz, float cx, float cy, float cz) = 0;
  // Angles in degrees: roll about z first, then pitch about x, then yaw about y.
  virtual void Rotate(float rx, float ry, float rz, float cx, float cy, float cz) = 0;
  virtual void Translate(float x, float y, float z) = 0;
  virtual void SetColor(std::uint32_t argb) = 0;
};

struct SpriteUv {
  float u = 0, v = 0;
  bool operator==(const SpriteUv&) const = default;
};

// The quad's corners are in the order top-left, top-right, bottom-left,
// bottom-right, which is also the strip's vertex order. Copies share the texture
// cell and copy everything else.
class Sprite : public IRenderable {
 public:
  static constexpr int kCorners = 4;

  Sprite() = default;

  // Stores `texture` whatever follows. With a texture in its cell and a size above
  // 0, cuts the source rectangle (texels) out of it: texture coordinates from the
  // rectangle, corners from (insetX, insetY) to (srcWidth - insetX, srcHeight -
  // insetY), and an empty transform stack; true. Otherwise false, and the corners,
  // coordinates and stack stay as they were.
  bool SetTexture(const TextureHandle& texture, float srcX, float srcY, float srcWidth, float srcHeight,
                  float insetX = 0, float insetY = 0);

  // Applies the stack to the corners (first pushed first) and builds the vertices
  // at (x, y, z), with Direct3D's half-pixel shift (-0.5, -0.5) and z + 0.5.
  void Transform(float x, float y, float z) override;
  // Draws the vertices offset by (x, y, z) through the process-wide act graphics:
  // one triangle strip between binding the texture and unbinding it.
  void Render(float x, float y, float z) override;
  // The same through the given interface.
  void RenderTo(IGraphics& graphics, float x, float y, float z) const;
  void ResetTransform() override;
  // Neutral arguments (all scales 1, all angles 0, a zero offset) push nothing; a
  // centre of (0, 0, 0) pushes no translations around the matrix.
  void Scale(float sx, float sy, float sz, float cx, float cy, float cz) override;
  void Rotate(float rx, float ry, float rz, float cx, float cy, float cz) override;
  void Translate(float x, float y, float z) override;
  void SetColor(std::uint32_t argb) override;

  const TextureHandle& Texture() const { return texture_; }
  const std::array<host::gpu::Vector3, kCorners>& Corners() const { return corners_; }
  const std::array<SpriteUv, kCorners>& Uvs() const { return uvs_; }
  const std::vector<host::gpu::Matrix>& Transforms() const { return transforms_; }
  std::uint32_t Color() const { return color_; }
  const std::array<SpriteVertex, kCorners>& Vertices() const { return vertices_; }

 private:
  std::array<host::gpu::Vector3, kCorners> corners_{};
  std::array<SpriteUv, kCorners> uvs_{};
  TextureHandle texture_;
  std::vector<host::gpu::Matrix> transforms_;
  std::uint32_t color_ = 0xFFFFFFFFu;
  std::array<SpriteVertex, kCorners> vertices_{};
};

}  // namespace Act
