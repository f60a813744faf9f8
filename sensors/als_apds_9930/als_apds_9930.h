// The light half of the APDS-9930 on I2C ("apds_9930-als"). Start writes
// the light configuration into registers 0x01-0x0F and enables the light
// measurement; the count is channel 0. Every register goes through the
// chip's command byte.
//
// Threads: any command thread. The chip's lock (shared with the proximity
// driver) is held for each whole operation, so the two drivers' register
// sequences never interleave on the bus. Each driver's start still
// overwrites the other's settings.
#pragma once

#include <cstdint>
#include <mutex>

void als_apds_9930_init();  // drivers phase: not started, table attached

// The APDS-9930's lock, taken by both of its drivers.
std::mutex& apds_9930_lock();

// Gain selector 0-5 to the CONTROL register's AGAIN and CONFIG's AGL.
struct als_apds_9930_gain {
    uint8_t again, agl;
};
constexpr als_apds_9930_gain ALS_APDS_9930_GAINS[6] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 0}, {3, 0}};
