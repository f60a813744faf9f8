// tact: a station's direct control of the trim area: status, open, close,
// format, list and count units, read, write and delete one unit, the modem's
// NV-to-trim copy, and two dumps of the main partition to compare.
#pragma once

#include <cstdarg>

#include "dcp/dcp.h"

constexpr int TA_MAX_RESP_LEN = 12;     // one list piece with its NUL
constexpr int TA_MAX_TOKENS = 1024;
constexpr uint32_t TA_DUMP_BUF = 8000;  // a dump's unit buffer
constexpr uint32_t TA_DUMP_END = 0xffffff;  // units 0 to this, exclusive
extern const char* const ta_dump_files[2];  // "/data/ram_dump1.txt", "/data/ram_dump2.txt"

void f_ta_init();  // command registration phase
int do_ta_tact(int id, unsigned action, int count, dcp_val* p_val);
// The piece printer of the lists: the text alone (display kind 7), at most
// TA_MAX_RESP_LEN - 1 characters.
int dcp_printf_ta(int id, const char* name, const char* fmt, va_list ap);
// 1 when both dump files exist, are not empty and hold the same bytes.
int f_ta_filecomp();
