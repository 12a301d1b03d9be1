#include "act/layouts/registry/LayoutClasses.h"

#include "act/layouts/chipmap/Map2DLayout.h"
#include "act/layouts/text/StringLayout.h"

namespace Act {

void RegisterLayoutClasses() {
  StringLayout::StaticBinder();
  Map2DLayout::StaticBinder();
}

}  // namespace Act
