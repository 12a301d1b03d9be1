#include "act/layouts/core/LayerLayout.h"

// The interface has no code of its own; this file makes the library check that
// its header stands alone.
