// The event loop, deferred calls and read callbacks.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

using core_fn = void (*)(uintptr_t arg1, uintptr_t arg2);

// Read-callback client, owned by the caller while registered.
struct core_rcc {
    slnk lnk;
    int fd;
    core_fn cb;
    uintptr_t arg1;
    uintptr_t arg2;
};

void core_init(const char* version_text);
// Hands fn(arg1, arg2) to the loop; any thread. A delay only counts once the
// loop runs.
void core_dfc(core_fn fn, uintptr_t arg1, uintptr_t arg2, uint32_t delay_us);
void core_add_rd_cb_client(core_rcc* p_clnt);
void core_rm_rd_cb_client(core_rcc* p_clnt);
// Never returns unless the wake-up pipe cannot be made (-1).
int core_start();
