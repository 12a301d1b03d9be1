#include "act/layouts/registry/LayoutClasses.h"

#include "act/layouts/text/StringLayout.h"

namespace Act {

void RegisterLayoutClasses() { StringLayout::StaticBinder(); }

}  // namespace Act
