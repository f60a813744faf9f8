// The PM8941's camera flash LED block: register effects of the chip
// "pm8941" (emu/emu_pmic.h) over 0x1D300-0x1D35A, declared with the chip.
// Its writes are in the chip's transfer log (`chip pm8941 log [clear]`).
//
//   chip pm8941 value flash   the block's state as its registers make it:
//                             stopped, started, torch lit, flash fired,
//                             strobe armed
//   fault pm8941 flashopen | flashshort
//                             the LED is open or shorted: it gives no light,
//                             and its status register (0x1D308) reads 0x02
//                             (open) or 0x01 (shorted) once the block drives
//                             it; a drive of the healthy LED reads 0 again
//
// The single PMIC registers the flash driver also writes (the boost, the
// charger's) belong to their own models.
#pragma once

#include "emu/emu_chip.h"

// Whether the LED gives light now: the torch, or a flash pulse for its
// safety time. Any thread and any lock (a camera model's frame): it takes
// no lock.
bool emu_flash_lit();

// For the PMIC's declaration (emu_pmic.cpp) at each attach: the block's
// effects, state channel, reset values and faults; the model starts dark.
void emu_flash_declare(emu_chip_def& d);
