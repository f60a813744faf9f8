// Voltage regulators by their kernel names: the layer forwards to the
// attached back end. Levels in millivolts. Results: 0 success, 1 a read or
// write failed, 2 an open failed.
#pragma once

#include <cstdint>

enum vreg_result : int { VREG_OK = 0, VREG_IO_FAIL = 1, VREG_OPEN_FAIL = 2 };
// Modes, passed to the kernel unchanged.
enum vreg_mode : uint32_t { VREG_FAST = 1, VREG_NORMAL = 2, VREG_IDLE = 4, VREG_STANDBY = 8 };

struct vreg_co {
    int (*enable)(const char* name);
    int (*disable)(const char* name);
    int (*set_level)(const char* name, int32_t mv);
    int (*get_level)(const char* name, int32_t* mv, int32_t* min_mv, int32_t* max_mv);
    int (*set_mode)(const char* name, uint32_t mode);
    int (*get_name)(int index, char* buf, int len);
};

void vreg_init();  // layers phase: no table
void vreg_cmd_co_attach(const vreg_co* table);

// Every call needs an attached table (broken contract otherwise).
int vreg_enable(const char* name);
int vreg_disable(const char* name);
int vreg_set_level(const char* name, int32_t mv);
int vreg_get_level(const char* name, int32_t* mv, int32_t* min_mv, int32_t* max_mv);
int vreg_set_mode(const char* name, uint32_t mode);
int vreg_get_name(int index, char* buf, int len);
