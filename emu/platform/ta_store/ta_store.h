// The one store behind the emulated phone's trim-area libraries
// (libnembra.so, libtrobix.so): every unit of partition 1 (main units) and
// partition 2 (misc units) of one phone, kept in "<root>/.emu/trim/store", an
// append-only log replayed at load, so the data survives a restart.
//
// The root is where the library was loaded from: "<root>/system/lib/...".
// Faults are lines of "<root>/.emu/trim/faults": "open" (the store will not
// open: every call fails), "read" (reads fail), "write" (writes, deletes and
// formats fail). They are read at load and on ta_store_reload().
//
// Every result is 0 for success, -1 for failure. All calls may come from any
// thread.
#pragma once

#include <cstdint>

extern "C" {
int ta_store_ready(void);
int ta_store_size(int partition, uint32_t unit, uint32_t* p_size);
// *p_size: the buffer's size on entry (too small fails), the unit's after.
int ta_store_get(int partition, uint32_t unit, void* p_buf, uint32_t* p_size);
int ta_store_put(int partition, uint32_t unit, const void* p_buf, uint32_t size);
int ta_store_del(int partition, uint32_t unit);
int ta_store_erase(int partition);
// The first unit above `after` (or the first unit when `from_start`).
int ta_store_next(int partition, uint32_t after, int from_start, uint32_t* p_unit, uint32_t* p_size);
// Re-reads the faults file and the log (the emulator's console calls it;
// another process of the phone may have written units).
void ta_store_reload(void);
}

constexpr uint32_t TA_STORE_MAX_UNIT = 1u << 20;  // bytes of one unit
