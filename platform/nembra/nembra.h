// libnembra.so: the trim area's main partition (partitions 1 and 2). The
// service loads it with dlopen and binds these names with dlsym; every
// result is 0 for success. Mode bits: 1 read, 2 write.
#pragma once

#include <cstdint>

extern "C" {
int ta_open(int partition, int mode, int flags);
int ta_close(void);
int ta_getsize(uint32_t unit, uint32_t* p_size);
int ta_read(uint32_t unit, void* p_buf, uint32_t size);
int ta_write(uint32_t unit, const void* p_buf, uint32_t size);
int ta_delete(uint32_t unit);
int ta_format(int kind, int partition);
int ta_getversion(uint32_t* p_version);
int ta_getmode(uint8_t* p_mode, uint8_t* p_partition);
// Next unit of the open partition's walk (rising numbers); p_size gets its size.
int ta_getnextid(uint32_t* p_unit, uint32_t* p_size);
}

using ta_open_fn = int (*)(int, int, int);
using ta_close_fn = int (*)(void);
using ta_getsize_fn = int (*)(uint32_t, uint32_t*);
using ta_read_fn = int (*)(uint32_t, void*, uint32_t);
using ta_write_fn = int (*)(uint32_t, const void*, uint32_t);
using ta_delete_fn = int (*)(uint32_t);
using ta_format_fn = int (*)(int, int);
using ta_getversion_fn = int (*)(uint32_t*);
using ta_getmode_fn = int (*)(uint8_t*, uint8_t*);
using ta_getnextid_fn = int (*)(uint32_t*, uint32_t*);

// The only format kind: erase every unit of the partition.
constexpr int TA_FORMAT_ERASE = 2;
