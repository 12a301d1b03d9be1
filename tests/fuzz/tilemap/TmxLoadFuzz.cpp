// Tile-map files from arbitrary bytes: Load, then every query over the layers, cells,
// properties and tiles, a texture pass without a device, and a clone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "act/binding/MemoryFileIO.h"
#include "tilemap/TMXFileResource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* tmx = new ActEx::TMXFileResource;
  Act::MemoryFileIO io(std::vector<uint8_t>(data, data + size));
  tmx->Load(&io, 0);
  const int layers = tmx->GetLayerCount();
  volatile int sink = 0;
  for (int l = -1; l <= layers; ++l) {
    sink += tmx->GetLayerProperty(l + 1, "background")[0];
    sink += tmx->GetLayerPropertyValue(l + 1, "z_offset", 0);
    const int h = l >= 0 && l < layers ? tmx->layers[size_t(l)].height : 1;
    const int w = l >= 0 && l < layers ? tmx->layers[size_t(l)].width : 1;
    for (int r = -1; r <= (h > 64 ? 64 : h); ++r)
      for (int c = -1; c <= (w > 64 ? 64 : w); ++c) {
        const int gid = tmx->GetCSVData(l, r, c);
        sink += tmx->GetCSVDataCollision(l, r, c);
        sink += static_cast<int>(tmx->GetTilePropertyFloat(gid, "collision_height", 0.0f));
        tmx->SetCSVData(l, r, c, gid);
      }
  }
  sink += tmx->GetMapProperty("title") != nullptr;
  for (const auto& [gid, properties] : tmx->tileProperties) sink += tmx->GetTilePropertyInt(gid, "collision", 0);
  // No act graphics is installed: the tiles are cut without textures, within the map's budget.
  tmx->LoadTexture(nullptr);
  for (const auto& ts : tmx->tilesets) sink += tmx->GetTileSprite(ts.firstGid) != nullptr;
  auto copy = tmx->Clone();
  if (copy) copy->DetachSelf();
  copy.reset();
  tmx->ReleaseTextures();
  tmx->DetachSelf();
  (void)sink;
  return 0;
}
