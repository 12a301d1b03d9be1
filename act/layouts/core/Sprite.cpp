/*
 * A textured quad. SetTexture cuts a source rectangle into four UVs and four corners and clears
 * the transforms. Translate, Scale and Rotate append matrices, and Transform applies them in the
 * order they were added, then writes the vertices with an offset and the current colour. Render
 * and RenderTo draw those vertices, shifted again by the draw position. SetColor takes effect only
 * at the next Transform.
 */
#include "act/layouts/core/Sprite.h"

namespace Act {

using host::gpu::Vector3;

bool Sprite::SetTexture(const TextureHandle& texture, float srcX, float srcY, float srcWidth, float srcHeight,
                        float insetX, float insetY) {
  // The handle is kept even when it cannot be cut yet: a texture put into its cell
  // later (device reset, a late load) is then drawn with the previous corners.
  texture_ = texture;
  // On failure the previous UVs and corners are kept, so a later draw uses the old cut.
  if (!texture_.HasTexture()) return false;
  if (texture_.width <= 0 || texture_.height <= 0) return false;

  const double w = texture_.width;
  const double h = texture_.height;
  // Doubles are used, so srcX + srcWidth is not rounded as a float. For a texture 256 wide, srcX
  // 64 and srcWidth 32 give u from 0.25 to 0.375.
  const double left = srcX / w;
  const double top = srcY / h;
  const double right = (static_cast<double>(srcX) + srcWidth) / w;
  const double bottom = (static_cast<double>(srcY) + srcHeight) / h;
  uvs_ = {SpriteUv{float(left), float(top)}, SpriteUv{float(right), float(top)}, SpriteUv{float(left), float(bottom)},
          SpriteUv{float(right), float(bottom)}};

  // The corners come in triangle-strip order and match the UVs. The inset moves the corners but
  // not the UVs: width 32 with inset 1 puts x from 1 to 31.
  corners_ = {Vector3{insetX, insetY, 0}, Vector3{srcWidth - insetX, insetY, 0}, Vector3{insetX, srcHeight - insetY, 0},
              Vector3{srcWidth - insetX, srcHeight - insetY, 0}};
  // A new texture drops every earlier transform.
  ResetTransform();
  return true;
}

void Sprite::Transform(float x, float y, float z) {
  for (int k = 0; k < kCorners; ++k) {
    Vector3 v = corners_[k];
    for (const host::gpu::Matrix& m : transforms_) v = host::gpu::Vec3Transform(v, m);
    SpriteVertex& out = vertices_[k];
    // x and y shift by -0.5 and z by +0.5, so a corner at x 10 with offset 0 lands at 9.5.
    out.x = static_cast<float>(static_cast<double>(v.x) + x - 0.5);
    out.y = static_cast<float>(static_cast<double>(v.y) + y - 0.5);
    out.z = static_cast<float>(static_cast<double>(v.z) + z + 0.5);
    out.rhw = 1.0f;
    out.diffuse = color_;
    out.u = uvs_[k].u;
    out.v = uvs_[k].v;
  }
}

// Without graphics, nothing is drawn and no error is reported.
void Sprite::Render(float x, float y, float z) {
  if (IGraphics* graphics = GetGraphics()) RenderTo(*graphics, x, y, z);
}

void Sprite::RenderTo(IGraphics& graphics, float x, float y, float z) const {
  // The work is done on a copy, so the draw offset is added per call and never builds up in
  // vertices_.
  std::array<SpriteVertex, kCorners> quad = vertices_;
  for (SpriteVertex& v : quad) {
    v.x = static_cast<float>(static_cast<double>(v.x) + x);
    v.y = static_cast<float>(static_cast<double>(v.y) + y);
    v.z = static_cast<float>(static_cast<double>(v.z) + z);
  }
  static const ResourceHandle kNone;
  // The texture is read from its cell at draw time, so a replaced handle is drawn; an empty cell
  // binds kNone.
  const std::shared_ptr<const ResourceHandle> held = texture_.Cell()->Load();
  graphics.SetTexture(held ? *held : kNone, 0);
  graphics.DrawPrimitiveUP(kPrimitiveTriangleStrip, 2, quad.data(), sizeof(SpriteVertex), kSpriteVertexFormat);
  graphics.SetTexture(kNone, 0);
}

void Sprite::ResetTransform() { transforms_.clear(); }

void Sprite::Translate(float x, float y, float z) {
  // A zero move adds no matrix.
  if (x == 0 && y == 0 && z == 0) return;
  transforms_.push_back(host::gpu::MatrixTranslation(x, y, z));
}

// Scaling is about the centre. With sx 2 and cx 16, x 0 goes to -16 and x 32 goes to 48.
void Sprite::Scale(float sx, float sy, float sz, float cx, float cy, float cz) {
  if (sx == 1 && sy == 1 && sz == 1) return;
  Translate(-cx, -cy, -cz);
  transforms_.push_back(host::gpu::MatrixScaling(sx, sy, sz));
  Translate(cx, cy, cz);
}

void Sprite::Rotate(float rx, float ry, float rz, float cx, float cy, float cz) {
  if (rx == 0 && ry == 0 && rz == 0) return;
  Translate(-cx, -cy, -cz);
  // Yaw comes from ry, pitch from rx and roll from rz, each converted from degrees.
  transforms_.push_back(host::gpu::MatrixRotationYawPitchRoll(
      host::gpu::DegreesToRadians(ry), host::gpu::DegreesToRadians(rx), host::gpu::DegreesToRadians(rz)));
  Translate(cx, cy, cz);
}

void Sprite::SetColor(std::uint32_t argb) { color_ = argb; }

}  // namespace Act
