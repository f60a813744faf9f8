// Flash LED layer: start and stop the flash block, indicator, torch, a
// flash pulse, an externally strobed flash, a self-test and a register
// dump, each forwarded to the attached driver's table. Every operation
// takes three words (their meaning is the driver's; pointer-sized, as one
// may carry a pointer, with 32-bit number meaning) and returns 1 for
// success, 0 for failure.
//
// Threads: any; the layer keeps no state but the table pointer, which is
// set during start-up only. The driver serialises its own sequences.
#pragma once

#include <cstdint>

using wld_flash_fn = uint32_t (*)(uintptr_t a, uintptr_t b, uintptr_t c);

// A driver fills every slot.
struct wld_flash_co_t {
    wld_flash_fn start;
    wld_flash_fn stop;
    wld_flash_fn indicator;
    wld_flash_fn torch;
    wld_flash_fn flash;
    wld_flash_fn strobe;
    wld_flash_fn selftest;
    wld_flash_fn dump;
};

void wld_init();  // layers phase: no driver
// The attached table, for the caller's use; a missing table or slot is a
// broken contract.
const wld_flash_co_t* wld_flash_co_attach(const wld_flash_co_t* p_co);

// Without an attached table each of these is a broken contract.
uint32_t wld_flash_start(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_stop(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_indicator(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_torch(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_flash(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_strobe(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
// a: on the phone, a pointer to a result word the caller presets; the
// PM8941 driver never fills it.
uint32_t wld_flash_selftest(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
uint32_t wld_flash_dump(uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0);
