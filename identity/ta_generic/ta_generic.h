// The trim area's back end over the platform libraries libnembra.so (main
// partition) and libtrobix.so (misc units), and the modem's NV-to-trim copy
// over the factory-test request channel.
#pragma once

#include <cstdint>

#include "ta/ta.h"

// Which misc units are reachable (see ta_generic_get_size). The product uses 3.
enum ta_generic_option : int { TA_OPT_ALL = 0, TA_OPT_READ_ONLY = 1, TA_OPT_NONE = 2, TA_OPT_LOW = 3 };
constexpr uint32_t TA_OPT_LOW_MAX = 0xffff;  // highest misc number with option 3
// Overall deadline of a polled NV-to-trim copy; a modem stuck "in progress"
// past it gives status 3.
constexpr uint32_t TA_XFER_DEADLINE_MS = 60000;
constexpr uint32_t TA_XFER_POLL_MS = 50;

extern const ta_if_co ta_generic_functions;

// Attaches the table, stores the option and loads both libraries; a library
// or symbol that is missing ends the service (assert).
void ta_generic_init(int option);
int ta_generic_get_write_mode();  // 2

int ta_generic_open(int write);
int ta_generic_close();
int ta_generic_format();
int ta_generic_get_status();
void ta_generic_set_tran(int flag);
uint32_t ta_generic_get_size(uint32_t unit);
uint32_t ta_generic_get_next_id();
uint32_t ta_generic_read(uint32_t unit, void* p_buf);
int ta_generic_write(uint32_t unit, uint32_t size, const void* p_buf);
int ta_generic_del(uint32_t unit);
int ta_generic_xfer(uint32_t src, uint32_t dst, int direction, int single, int poll);
int ta_generic_xfer_nv_to_ta();

// Test support: unloads both libraries and forgets all state, so the next
// ta_generic_init loads them again (from another emulated phone).
void ta_generic_test_reset();
