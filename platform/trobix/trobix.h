// libtrobix.so: single misc units, no open needed. The service loads it with
// dlopen and binds these names with dlsym; every result is 0 for success.
#pragma once

#include <cstdint>

extern "C" {
// *p_size holds the buffer's size on entry and the unit's byte count after.
int trobix_read_unit(uint32_t unit, void* p_buf, uint32_t* p_size);
int trobix_get_unit_size(uint32_t unit, uint32_t* p_size);
int trobix_write_unit(uint32_t unit, const void* p_buf, uint32_t size);
int trobix_write_unit_critical(uint32_t unit, const void* p_buf, uint32_t size);
int trobix_write_flush(void);
}

using trobix_read_unit_fn = int (*)(uint32_t, void*, uint32_t*);
using trobix_get_unit_size_fn = int (*)(uint32_t, uint32_t*);
using trobix_write_unit_fn = int (*)(uint32_t, const void*, uint32_t);
using trobix_write_unit_critical_fn = int (*)(uint32_t, const void*, uint32_t);
using trobix_write_flush_fn = int (*)(void);
