/*
 * Calls each of the five layout classes' StaticBinder once, so every binder is built and
 * registered before any record or player asks for it.
 */
#include "act/layouts/registry/LayoutClasses.h"

#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/mesh/IFSMeshLayout.h"
#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/sprite/SpriteLayout.h"
#include "act/layouts/text/StringLayout.h"

namespace Act {

void RegisterLayoutClasses() {
  StringLayout::StaticBinder();
  SpriteLayout::StaticBinder();
  IFSMeshLayout::StaticBinder();
  ActLayout::StaticBinder();
  Map2DLayout::StaticBinder();
}

}  // namespace Act
