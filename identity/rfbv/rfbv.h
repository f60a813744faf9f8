// RF band variant: which radio band variant the board carries, through the
// attached platform table.
#pragma once

#include <cstdint>

struct rfbv_co {
    // Non-zero on success: the active flag and the measured millivolts.
    int (*read)(uint8_t* p_active, uint32_t* p_mv);
    int (*setup)();
    int (*get_config)(uint8_t* p_buf);
};

void rfbv_init();  // layers phase: no table
void rfbv_cmd_co_attach(const rfbv_co* p_co);  // null is a broken contract
// Without a table: broken contract.
int rfbv_read(uint8_t* p_active, uint32_t* p_mv);
int rfbv_setup();  // once at start-up; its result is not looked at
int rfbv_get_config(uint8_t* p_buf);
