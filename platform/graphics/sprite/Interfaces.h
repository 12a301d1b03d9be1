#pragma once
// The three faces of everything the game places and draws with the mesh
// effect: a world matrix (QV4::ITransform), drawing (QV4::IRender) and a
// colour (QV4::IColor). QV4::Sprite and QV4::MeshDrawer carry all three;
// TransformColor holds what the first and last share.
//
// Matrices are row-vector ones: each operation multiplies its new matrix on
// the right of the world matrix, so it applies after what is already there.
#include "platform/host/gpu/MatrixMath.h"

#include <cstdint>

namespace QV4 {

class ITransform {
 public:
  virtual ~ITransform() = default;
  virtual void SetIdentity() = 0;
  virtual void SetMatrix(const host::gpu::Matrix& matrix) = 0;
  virtual void Scale(float x, float y, float z) = 0;
  // Radians: pitch about x, yaw about y, roll about z (roll first).
  virtual void Rotate(float x, float y, float z) = 0;
  virtual void Translate(float x, float y, float z) = 0;
  virtual void Multiply(const host::gpu::Matrix& matrix) = 0;
};

class IRender {
 public:
  virtual ~IRender() = default;
  virtual void Render() = 0;
  // Drawn with world x matrix, the world itself unchanged.
  virtual void Render(const host::gpu::Matrix& matrix) = 0;
  virtual void Render(float x, float y, float z) = 0;
};

class IColor {
 public:
  virtual ~IColor() = default;
  virtual void SetColor(float red, float green, float blue, float alpha) = 0;
  virtual void SetColor(std::uint32_t argb) = 0;
  virtual void MultiplyColor(float red, float green, float blue, float alpha) = 0;
  virtual void MultiplyColor(std::uint32_t argb) = 0;
};

// The world matrix and colour of a drawable, with the operations of both faces.
class TransformColor : public ITransform, public IColor {
 public:
  void SetIdentity() override { world_ = host::gpu::Matrix::Identity(); }
  void SetMatrix(const host::gpu::Matrix& matrix) override { world_ = matrix; }
  void Scale(float x, float y, float z) override { world_ = world_ * host::gpu::MatrixScaling(x, y, z); }
  void Rotate(float x, float y, float z) override { world_ = world_ * host::gpu::MatrixRotationYawPitchRoll(y, x, z); }
  void Translate(float x, float y, float z) override { world_ = world_ * host::gpu::MatrixTranslation(x, y, z); }
  void Multiply(const host::gpu::Matrix& matrix) override { world_ = world_ * matrix; }

  void SetColor(float red, float green, float blue, float alpha) override { color_ = {red, green, blue, alpha}; }
  void SetColor(std::uint32_t argb) override { color_ = FromArgb(argb); }
  void MultiplyColor(float red, float green, float blue, float alpha) override {
    color_ = {color_.x * red, color_.y * green, color_.z * blue, color_.w * alpha};
  }
  void MultiplyColor(std::uint32_t argb) override {
    const host::gpu::Vector4 c = FromArgb(argb);
    MultiplyColor(c.x, c.y, c.z, c.w);
  }

  const host::gpu::Matrix& GetWorld() const { return world_; }
  // Red, green, blue, alpha.
  const host::gpu::Vector4& GetColor() const { return color_; }

  static host::gpu::Vector4 FromArgb(std::uint32_t argb) {
    return {((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
            ((argb >> 24) & 0xFF) / 255.0f};
  }

 protected:
  host::gpu::Matrix world_;
  host::gpu::Vector4 color_{1, 1, 1, 1};
};

}  // namespace QV4
