// Factory-test commands on the modem request channel: ftmc (a raw request
// written as byte values, the reply answered in hexadecimal) and loadnv
// (loads up to three of the modem's NV parameter sets).
#pragma once

#include <cstdarg>

#include "dcp/dcp.h"

constexpr int FTM_MAX_RESP_LEN = 32768;  // characters of one ftmc answer line

void f_ftm_init();  // command registration phase
int do_ftm_ftmc(int id, unsigned action, int count, dcp_val* p_val);
int do_ftm_loadnv(int id, unsigned action, int count, dcp_val* p_val);
// 1 when the modem loaded the set (0 to 4), else 0.
int ftm_loadnv(unsigned set);
// The answer printer ftmc installs with dcp_printf_add: one answer line of
// up to FTM_MAX_RESP_LEN characters.
int dcp_printf_ftm(int id, const char* name, const char* fmt, va_list ap);
