// kill: restarts the phone, optionally setting the boot flag (trim id 37)
// first. The restart does not come back: on success the system stops the
// service.
#pragma once

#include <cstdint>

#include "dcp/dcp.h"

constexpr uint32_t KILL_BOOT_FLAG_ID = 37;
// What kill=2 writes as the boot flag; the boot software gives it meaning.
constexpr uint8_t KILL_BOOT_MARKER[8] = {'F', 'Y', 'X', 'B', 'O', 'O', 'T', 0x02};

void f_kill_init();  // command registration phase
int do_kill(int id, unsigned action, int count, dcp_val* p_val);
// Runs "reboot" and waits for the end; returns only when the command failed.
void do_reboot();
