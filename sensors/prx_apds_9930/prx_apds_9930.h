// The proximity half of the APDS-9930 on I2C ("apds_9930-prox"). Each
// register access opens its own handle, waits 5 ms, makes one transfer and
// closes it. Start writes the proximity configuration into 0x01-0x0F and
// enables the proximity interrupt; detection clears the interrupt and reads
// the chip's INT line (input 47, active low) 50 ms later. Once started it
// counts as started for the life of the process.
//
// Threads: any command thread; the APDS-9930's lock (apds_9930_lock, shared
// with the light driver) is held for each whole operation.
#pragma once

void prx_apds_9930_init();  // drivers phase: table attached, not started
