// CPU power profiles ("modes") and the kernel settings under them: the
// layer forwards to the attached platform table. Results of the set
// operations: 0 success, 1 failure (also: no such operation), 2 index or
// mode out of range.
#pragma once

#include <cstddef>
#include <cstdint>

enum syscfg_result : int { SYSCFG_OK = 0, SYSCFG_FAIL = 1, SYSCFG_RANGE = 2 };
constexpr int SYSCFG_MODES = 4;

struct syscfg_mode {
    const char* name;
    uint32_t reserved;  // always 0
};
struct syscfg_setting {
    const char* path;
    uint32_t reserved;                 // always 0
    const char* value[SYSCFG_MODES];  // null: the mode leaves the attribute alone
};

struct syscfg_co {
    int (*set_mode)(uint32_t mode);
    const syscfg_mode* (*get_modes)(int* count);
    const syscfg_setting* (*get_settings)(int* count);
    const char* (*get_setting)(uint32_t index);
    int (*set_setting)(uint32_t index, const char* text);
    int (*set_ip_addr)(uint8_t last);
};

void syscfg_init();  // layers phase: no table
void syscfg_cmd_co_attach(const syscfg_co* table);

// Every call needs an attached table (broken contract otherwise).
int syscfg_set_mode(uint32_t mode);
const syscfg_mode* syscfg_get_modes(int* count);
const syscfg_setting* syscfg_get_settings(int* count);
// The current text (line ends removed), or null when unreadable. The text
// stays valid on the calling thread until its next call.
const char* syscfg_get_setting(uint32_t index);
int syscfg_set_setting(uint32_t index, const char* text);
// 1 when the table has no such operation.
int syscfg_set_ip_addr(uint32_t last);
