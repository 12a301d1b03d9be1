#include "act/layouts/registry/LayoutClasses.h"

#include "act/layouts/nested/ActLayout.h"
#include "act/layouts/text/StringLayout.h"

namespace Act {

void RegisterLayoutClasses() {
  StringLayout::StaticBinder();
  ActLayout::StaticBinder();
}

}  // namespace Act
