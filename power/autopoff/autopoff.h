// Automatic power-off: a periodic check on the main loop that switches the
// phone off after a stretch without a configured USB connection, or at once
// when the battery reads low three times in a row.
#pragma once

#include <cstdint>

enum : uint32_t { AUTOPOFF_TIMEOUT = 0, AUTOPOFF_VOLTAGE = 1, AUTOPOFF_CAPACITY = 2, AUTOPOFF_CHECK_INTERVAL = 3 };

void autopoff_init();  // driver phase
// Starts a new check chain (abandoning an older one); nothing while started.
void autopoff_start();
void autopoff_stop();  // any thread; the pending check ends the chain
// Keys above; 1 for a known key, 0 otherwise.
int autopoff_cfg_set(uint32_t key, uint32_t value);
int autopoff_cfg_get(uint32_t key, uint32_t* p_value);

// The check, a deferred call: (unused, generation).
void tmr_cb_autopoff_check(uintptr_t, uintptr_t generation);

// Flushes the file systems and runs "reboot -p" through the shell; returns
// when the shell does.
void autopoff_power_off();
