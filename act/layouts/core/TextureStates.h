#pragma once
// The state block a layout draws one texture in: depth off, alpha blending on,
// point or linear filtering, the layout's blend mode; the blend, alpha-blend and
// filter states are put back afterwards (depth states are not: every layout sets
// its own).
#include "act/layouts/core/TextureHandle.h"

#include <cstdint>

namespace Act {

// Render and sampler state numbers the block touches (Direct3D 9's).
inline constexpr std::uint32_t kRsSrcBlend = 19;
inline constexpr std::uint32_t kRsDestBlend = 20;
inline constexpr std::uint32_t kRsAlphaBlendEnable = 27;
inline constexpr std::uint32_t kRsBlendOp = 171;
inline constexpr std::uint32_t kSampMagFilter = 5;
inline constexpr std::uint32_t kSampMinFilter = 6;
inline constexpr std::uint32_t kSampMipFilter = 7;
inline constexpr std::uint32_t kFilterPoint = 1;
inline constexpr std::uint32_t kFilterLinear = 2;

// Sets the block on construction and restores it on destruction (or Restore):
// render states 19, 20, 171, then 27, then sampler states 5, 6, 7 of stage 0.
// Used on the draw thread, inside one Render.
class TextureStateBlock {
 public:
  // textureFilter 1 filters linearly, any other value takes the nearest texel.
  TextureStateBlock(IGraphics& graphics, int textureFilter, int blend);
  ~TextureStateBlock();
  TextureStateBlock(const TextureStateBlock&) = delete;
  TextureStateBlock& operator=(const TextureStateBlock&) = delete;

  // Restores now; later calls and the destructor do nothing.
  void Restore();

 private:
  IGraphics& graphics_;
  bool restored_ = false;
  std::uint32_t srcBlend_, destBlend_, blendOp_, alphaBlend_;
  std::uint32_t filters_[3];
};

// The whole block around one draw: sets the states, binds `texture` to stage 0,
// runs draw(), unbinds the stage and restores the states.
template <class Draw>
void DrawWithTextureStates(IGraphics& graphics, const TextureHandle& texture, int textureFilter, int blend,
                           Draw&& draw) {
  TextureStateBlock block(graphics, textureFilter, blend);
  graphics.SetTexture(texture.Get(), 0);
  draw();
  graphics.SetTexture(ResourceHandle{}, 0);
}

}  // namespace Act
