// The event loop, deferred calls and read callbacks.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

using core_fn = void (*)(uintptr_t arg1, uintptr_t arg2);

// Read-callback client, owned by the caller while registered. Any descriptor
// number is fine; -1 means closed and is not watched.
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
// Any thread, also from inside a callback. Once core_rm_rd_cb_client has
// returned the client is not called again; from another thread it waits for
// a callback of that client that is running.
void core_add_rd_cb_client(core_rcc* p_clnt);
void core_rm_rd_cb_client(core_rcc* p_clnt);
// Never returns unless the wake-up pipe cannot be made (-1).
int core_start();
// True on the thread that runs the loop.
bool core_on_loop_thread();

// Build stamp for the revision entries: the pinned one, else the compiler's.
const char* core_build_date();
const char* core_build_time();

// Test support. core_run_once starts the loop on the calling thread when it
// has not started yet, then runs one pass that waits at most timeout_ms for a
// descriptor; -1 when the wake-up pipe cannot be made. core_test_reset stops
// the loop (closes the pipe) and empties the queue and the client list.
int core_run_once(int timeout_ms);
void core_test_reset();
