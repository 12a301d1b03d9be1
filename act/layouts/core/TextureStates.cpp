/*
 * Saves, sets and later puts back the draw states a layout needs for one texture draw. The
 * constructor reads each blend and filter state before changing it. Restore writes the saved
 * values back, at most once.
 */
#include "act/layouts/core/TextureStates.h"

namespace Act {

TextureStateBlock::TextureStateBlock(IGraphics& graphics, int textureFilter, int blend) : graphics_(graphics) {
  graphics_.SetDepth(false, false);
  srcBlend_ = graphics_.GetRenderState(kRsSrcBlend);
  destBlend_ = graphics_.GetRenderState(kRsDestBlend);
  blendOp_ = graphics_.GetRenderState(kRsBlendOp);
  // The value SetRenderState returns is stored as the alpha-blend state that Restore writes back.
  alphaBlend_ = graphics_.SetRenderState(kRsAlphaBlendEnable, 1);
  const std::uint32_t filter = textureFilter == 1 ? kFilterLinear : kFilterPoint;
  const std::uint32_t types[3] = {kSampMagFilter, kSampMinFilter, kSampMipFilter};
  // All three filters are read before any is set, so the saved values are the caller's own.
  for (int i = 0; i < 3; ++i) filters_[i] = graphics_.GetSamplerState(0, types[i]);
  for (std::uint32_t type : types) graphics_.SetSamplerState(0, type, filter);
  graphics_.SetBlend(blend);
}

TextureStateBlock::~TextureStateBlock() { Restore(); }

void TextureStateBlock::Restore() {
  // This flag lets an explicit Restore and the destructor together write the states only once.
  if (restored_) return;
  restored_ = true;
  graphics_.SetRenderState(kRsSrcBlend, srcBlend_);
  graphics_.SetRenderState(kRsDestBlend, destBlend_);
  graphics_.SetRenderState(kRsBlendOp, blendOp_);
  graphics_.SetRenderState(kRsAlphaBlendEnable, alphaBlend_);
  graphics_.SetSamplerState(0, kSampMagFilter, filters_[0]);
  graphics_.SetSamplerState(0, kSampMinFilter, filters_[1]);
  graphics_.SetSamplerState(0, kSampMipFilter, filters_[2]);
}

}  // namespace Act
