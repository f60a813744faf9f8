// This product's trim table: the unit behind each logical trim id.
#pragma once

#include "trim/trim.h"

// The product's record; the revision is not used.
const trim_co* trim_generic_co_get(int revision);
const trim_map_entry* trim_tab_fn();
