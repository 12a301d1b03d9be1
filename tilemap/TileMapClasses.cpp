/*
 * Registers the TMX resource class, then its layout class, by calling each one's static binder.
 */
#include "tilemap/TileMapClasses.h"

#include "tilemap/MapTMXLayout.h"
#include "tilemap/TMXFileResource.h"

namespace ActEx {

void RegisterTileMapClasses() {
  TMXFileResource::StaticBinder();
  MapTMXLayout::StaticBinder();
}

}  // namespace ActEx
