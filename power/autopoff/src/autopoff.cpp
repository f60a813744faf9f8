/*
 * Runs a self-renewing check: starting bumps a generation counter and queues the first check, and
 * each live check queues the next one with the same generation. A check whose generation is no
 * longer current, or that finds the chain stopped, resets the countdown and queues nothing. Live
 * checks look at USB first, then at the battery, and both ways to power off send a line to the
 * kernel log before the reboot.
 */
#include "autopoff/autopoff.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "battery/battery.h"
#include "core/core.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "usb/usb.h"

namespace {

constexpr int LOW_TRIES = 3;
constexpr uint32_t LOW_RETRY_US = 1000000;

uint32_t autopoff_timeout = 300;
uint32_t autopoff_voltage = 3100;
uint8_t autopoff_capacity = 0;
uint32_t autopoff_check_interval = 60;

// Written by the charging monitor on the timer thread, read on the loop.
std::atomic<bool> started{false};
bool autopoff_timeout_started = false;
int64_t autopoff_time_left = 300;
std::atomic<uint32_t> autopoff_time_cnt{0};

// The delay is in microseconds: 60 s becomes 60000000, and the 32-bit product holds intervals up
// to 4294 s.
void queue_check(uint32_t generation)
{
    core_dfc(tmr_cb_autopoff_check, 0, generation, autopoff_check_interval * 1000000u);
}

// The line goes inside double quotes in a shell command, so it must hold no quote, dollar sign or
// backquote.
void kmsg_power_off(const char* line)
{
    char cmd[128];
    std::snprintf(cmd, sizeof cmd, "echo \"%s\" > /dev/kmsg", line);
    os_system(cmd);
    autopoff_power_off();
}

bool battery_low()
{
    for (int i = 0; i < LOW_TRIES; ++i) {
        // The voltage must be 0 again on each try, as a non-zero one would replace the
        // measurement.
        int32_t pct = 0, mv = 0;
        if (!battery_read_capacity(&pct, &mv, nullptr))
            return false;
        // Either value under its limit counts as low; with the default capacity limit of 0 the
        // voltage alone decides.
        if (mv >= static_cast<int32_t>(autopoff_voltage) && pct >= autopoff_capacity)
            return false;
        if (i + 1 < LOW_TRIES)
            tmr_usleep(LOW_RETRY_US);
    }
    return true;
}

} // namespace

void autopoff_power_off()
{
    os_sync();
    os_system("reboot -p");
}

void autopoff_init()
{
    started = false;
    autopoff_timeout_started = false;
    autopoff_time_left = autopoff_timeout;
    autopoff_time_cnt = 0;
}

void autopoff_start()
{
    if (started)
        return;
    autopoff_time_left = autopoff_timeout;
    uint32_t generation = ++autopoff_time_cnt;
    queue_check(generation);
    started = true;
}

void autopoff_stop() { started = false; }

int autopoff_cfg_set(uint32_t key, uint32_t value)
{
    switch (key) {
    case AUTOPOFF_TIMEOUT:
        autopoff_timeout = value;
        // A countdown under way starts over from the new value.
        autopoff_time_left = value;
        return 1;
    case AUTOPOFF_VOLTAGE: autopoff_voltage = value; return 1;
    case AUTOPOFF_CAPACITY: autopoff_capacity = static_cast<uint8_t>(value); return 1;
    case AUTOPOFF_CHECK_INTERVAL: autopoff_check_interval = value; return 1;
    default: return 0;
    }
}

int autopoff_cfg_get(uint32_t key, uint32_t* p_value)
{
    switch (key) {
    case AUTOPOFF_TIMEOUT: *p_value = autopoff_timeout; return 1;
    case AUTOPOFF_VOLTAGE: *p_value = autopoff_voltage; return 1;
    case AUTOPOFF_CAPACITY: *p_value = autopoff_capacity; return 1;
    case AUTOPOFF_CHECK_INTERVAL: *p_value = autopoff_check_interval; return 1;
    default: return 0;
    }
}

void tmr_cb_autopoff_check(uintptr_t, uintptr_t generation)
{
    if (!started || static_cast<uint32_t>(generation) != autopoff_time_cnt) {
        autopoff_timeout_started = false;
        autopoff_time_left = autopoff_timeout;
        return;
    }
    uint32_t configured = 0;
    if (usb_get(USB_GET_CONFIGURED, &configured) == 1) {
        if (configured) {
            autopoff_timeout_started = false;
            autopoff_time_left = autopoff_timeout;
        } else if (autopoff_timeout_started) {
            autopoff_time_left -= autopoff_check_interval;
            if (autopoff_time_left <= 0)
                kmsg_power_off("Powering off after long inactivity.");
        } else {
            // Arming takes no time off, so with 300 s and 60 s the sixth unconfigured check in a
            // row powers off.
            autopoff_timeout_started = true;
        }
    }
    if (battery_low())
        kmsg_power_off("Powering off, Battery low voltage.");
    queue_check(static_cast<uint32_t>(generation));
}
