// The product start-up module: entry, board configuration, board tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "autoinit/autoinit.h"

int s_entry(int argc, char** argv);
void s_cfg_init();
void s_cfg_comm_path();
int s_dev_exist(const char* path);
int s_nfc_select(uint32_t chip, uint32_t action = 0, uint32_t count = 0);
void s_trc_print_release(const char* text, size_t length);

// The four registration phases, in run order.
extern const autoinit_phase s_autoinit_phases[4];

// Sets the configuration values that start-up step `step` sets itself
// (13 audio, 19 NFC, 27 HDMI, 29 MHL and touch).
void s_entry_values_set(int step);

// The chosen serial console device (set by s_cfg_comm_path).
const char* s_comm_path();
