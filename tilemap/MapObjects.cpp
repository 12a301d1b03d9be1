#include "tilemap/MapObjects.h"

#include <algorithm>
#include <limits>

namespace ActEx {

void MapTMX_ActSpriteRender::Update(float x, float y, float z) {
  tileSprite.Transform(x, y, z);
  tileSprite.SetColor(0xFF000000u | static_cast<uint32_t>(colorR) << 16 | static_cast<uint32_t>(colorG) << 8 |
                      static_cast<uint32_t>(colorB));
  if (shadowShown) shadowSprite.Transform(x, y, z);
}

namespace {
// Whether the sprite's quad, drawn at (x, y), lies wholly outside a target of w x h pixels.
bool OffTarget(const Act::Sprite& sprite, float x, float y, float w, float h) {
  const auto& v = sprite.Vertices();
  float minX = v[0].x, maxX = v[0].x, minY = v[0].y, maxY = v[0].y;
  for (const Act::SpriteVertex& c : v) {
    minX = std::min(minX, c.x);
    maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y);
    maxY = std::max(maxY, c.y);
  }
  return maxX + x < 0 || minX + x >= w || maxY + y < 0 || minY + y >= h;
}
}  // namespace

void MapTMX_ActSpriteRender::Render(float x, float y, float z) {
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  RenderClipped(x, y, z, kUnbounded, kUnbounded);
}

void MapTMX_ActSpriteRender::RenderClipped(float x, float y, float z, float targetWidth, float targetHeight) {
  Act::IGraphics* graphics = Act::GetGraphics();
  if (!graphics) return;
  graphics->SetAlphaBlend(true, false);
  graphics->SetDepth(false, false);
  graphics->SetBlend(1);
  if (!OffTarget(tileSprite, x, y, targetWidth, targetHeight)) tileSprite.RenderTo(*graphics, x, y, z);
  if (shadowShown) {
    graphics->SetBlend(3);
    if (!OffTarget(shadowSprite, x, y, targetWidth, targetHeight)) shadowSprite.RenderTo(*graphics, x, y, z);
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
