// The PM8941 flash-LED boost test: waits for the USB cable to be pulled,
// switches the boost to 5 V, measures the charger input after the boost
// time (from a deferred call, so that a replug on the main loop is seen),
// and restores the boost registers.
#pragma once

#include <cstdint>

#include "flbc/flbc.h"
#include "usb/usb.h"

using flbc_pm8941_arg = flbc_arg;

enum : uint32_t { FLBC_IDLE = 0, FLBC_WAIT_DISC = 1, FLBC_BOOST_ON = 2, FLBC_RESTORING = 3 };

void flbc_pm8941_init();  // drivers phase

void flbc_pm8941_get_default_args(flbc_arg* p_arg);
int flbc_pm8941_start(const flbc_arg* p_arg);
void flbc_pm8941_get_results(uint32_t* p_resp, uint8_t* p_status, int32_t* p_mv);
uint32_t flbc_pm8941_state();

// The USB listeners (main loop) and the time-out (timer thread).
void flbc_pm8941_disconnected(uint32_t event);
void flbc_pm8941_connected(uint32_t event);
