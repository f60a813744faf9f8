// PM8941 flash LED driver: the flash block's start, stop, torch, flash,
// external strobe, self-test and register dump as register sequences on
// SPMI bus 0. Each sequence ends at the first failing access with 0 and
// leaves what it wrote; otherwise 1. The arguments have no effect.
//
// Torch and flash restart the block first (a stop when started, then a
// start), so each lights from the same registers; a restart whose stop
// fails ends the operation there. The self-test leaves the block stopped on
// every way out, its stop trying each step even past a failed one, so that
// no failure leaves the LED lit.
//
// Threads: any. One flash lock holds each operation's whole sequence, so
// two stations' operations never interleave; inner steps are _locked
// functions. Lock order: the flash lock, then the SPMI bus's.
#pragma once

#include <cstdint>

void wld_qpnp_init();  // drivers phase: attaches wld_flash_co, the block stopped

uint32_t wld_flash_qpnp_start(uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t wld_flash_qpnp_stop(uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t wld_flash_qpnp_indicator(uintptr_t a, uintptr_t b, uintptr_t c);  // not supported: 0, no access
uint32_t wld_flash_qpnp_torch(uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t wld_flash_qpnp_flash(uintptr_t a, uintptr_t b, uintptr_t c);
uint32_t wld_flash_qpnp_strobe(uintptr_t a, uintptr_t b, uintptr_t c);
// 1 when the status register reads 0 after a torch.
uint32_t wld_flash_qpnp_selftest(uintptr_t a, uintptr_t b, uintptr_t c);
// Reads the block's 42 debug registers once each, in order.
uint32_t wld_flash_qpnp_dump(uintptr_t a, uintptr_t b, uintptr_t c);

// Whether start has prepared the block and no stop has undone it since.
bool wld_qpnp_started_get();
