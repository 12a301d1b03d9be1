#pragma once
// Registers the tile-map classes that acts store (the TMX resource and its layout) with the
// binder registry, so act files and scripts can create them by name. Called once on the UI
// thread at start-up, with the other subsystems' registration functions.

namespace ActEx {

void RegisterTileMapClasses();

}  // namespace ActEx
