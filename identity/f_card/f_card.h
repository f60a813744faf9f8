// The memory-card test command mstt: detect, size, mount and unmount, list,
// read, write and delete files, erase and format.
#pragma once

#include <cstdarg>

#include "dcp/dcp.h"

constexpr int SDCARD_AREA_SIZE = 1024;                    // list and read area
constexpr int MAX_DCP_OUTPUT_BUF_SIZE = SDCARD_AREA_SIZE + 128;

void f_card_init();  // command registration phase
int do_card_mstt(int id, unsigned action, int count, dcp_val* p_val);
// The piece printer mstt installs for list and read: the formatted text
// alone, as raw display text (no separator, no line end).
int dcp_printf_sdcard(int id, const char* name, const char* fmt, va_list ap);
