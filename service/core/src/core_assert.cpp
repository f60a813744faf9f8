#include "core/core_assert.h"

#include <unistd.h>

void core_assert(const char*, const char*, int)
{
    // Contract: nothing is written, the process just ends.
    _exit(1);
}
