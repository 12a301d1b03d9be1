#pragma once
// The map objects a tile-map layout draws its entries with. MapTMX_ActSpriteRender is one
// static tile: a copy of the tileset's sprite placed on the isometric grid, with an optional
// ground shadow subtracted under it. Shared between a tile entry and its ghosts; updated and
// drawn on the draw thread under the layout's entry lock, recoloured by scripts under the same
// lock.

#include <cstdint>

#include "act/layouts/core/Sprite.h"
#include "tilemap/MapEntries.h"

namespace ActEx {

class MapTMX_ActSpriteRender : public IMapObject {
 public:
  void Update(float x, float y, float z) override;
  // The tile with alpha blending, then the shadow subtracted from what lies under it.
  void Render(float x, float y, float z) override;
  void RenderClipped(float x, float y, float z, float targetWidth, float targetHeight) override;
  void RenderEdge(float, float, float) override {}
  void GetPosition(float* x, float* y, float* z) override;
  void SetColor(int r, int g, int b) override;
  void SyncFromActor() override {}
  void SetRealtime(bool) override {}

  Act::Sprite tileSprite;
  float gx = 0, gy = 0, gz = 0;
  int32_t colorR = 255, colorG = 255, colorB = 255;
  int32_t tileId = 0;
  Act::Sprite shadowSprite;
  bool shadowShown = false;
  bool shadowPresent = false;
};

}  // namespace ActEx
