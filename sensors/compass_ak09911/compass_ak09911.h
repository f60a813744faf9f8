// The AK09911 magnetometer on I2C ("ak09911"). Start reads the fuse-ROM
// sensitivity bytes once; each measurement is a single measurement (or the
// self test) that returns the chip to power down by itself, corrected by
// those bytes. Temperature and the reset pin are not offered.
//
// Threads: any command thread. One lock serialises every operation, so a
// measurement's register sequence is never interleaved with another's.
#pragma once

#include <cstdint>

void compass_ak09911_init();  // drivers phase: not started, table attached

// Sensitivity adjustment: value x (asa / 128 + 1), rounded half away from
// zero, kept to 16 bits.
int16_t compass_ak09911_adjust(int16_t value, uint8_t asa);
