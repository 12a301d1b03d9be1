#include "tilemap/MapObjects.h"

#include <algorithm>

namespace ActEx {

void MapTMX_ActSpriteRender::Update(float x, float y, float z) {
  tileSprite.Transform(x, y, z);
  tileSprite.SetColor(0xFF000000u | static_cast<uint32_t>(colorR) << 16 | static_cast<uint32_t>(colorG) << 8 |
                      static_cast<uint32_t>(colorB));
  if (shadowShown) shadowSprite.Transform(x, y, z);
}

void MapTMX_ActSpriteRender::Render(float x, float y, float z) {
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return;
  graphics->SetAlphaBlend(true, false);
  graphics->SetDepth(false, false);
  graphics->SetBlend(1);
  tileSprite.RenderTo(*graphics, x, y, z);
  if (shadowShown) {
    graphics->SetBlend(3);
    shadowSprite.RenderTo(*graphics, x, y, z);
  }
}

void MapTMX_ActSpriteRender::GetPosition(float* x, float* y, float* z) {
  *x = gx;
  *y = gy;
  *z = gz;
}

void MapTMX_ActSpriteRender::SetColor(int r, int g, int b) {
  colorR = std::clamp(r, 0, 255);
  colorG = std::clamp(g, 0, 255);
  colorB = std::clamp(b, 0, 255);
}

}  // namespace ActEx
