// The FM core of the emulated Bluetooth controller: a register file behind
// the vendor command 0xFC15 (a row added with emu_bt_cmd_add).
//   [reg, 0, value]  writes: Command Complete, status 0;
//   [reg, 1, 1]      reads: return parameters {reg, 1, value}, so the value
//                    is H4 event byte 9; status 0x0C while register 0x00 is
//                    not 3 (FM off);
//   anything else    status 0x12.
// A write of 1 to 0x09 tunes to (0x0B:0x0A) + 64000 kHz with the band flag
// of 0x01. Failures come from the controller's faults (fault bt status|
// silent 0xFC15).
//
// Threads: any; the row runs under the controller's lock and takes only
// the FM core's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint8_t emu_fm_reg(uint8_t reg);
void emu_fm_reg_set(uint8_t reg, uint8_t value);
// The tuned frequency in kHz (0 before any tuning) and the band flag then.
uint32_t emu_fm_tuned_khz();
uint8_t emu_fm_tuned_band();
// "wr RR VV" and "rd RR VV" (or "rd RR off") per access, oldest first.
std::vector<std::string> emu_fm_accesses();
// What "bt fm" shows: the registers, band, tuned frequency, accesses.
std::vector<std::string> emu_fm_status();
