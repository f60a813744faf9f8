// The trim area: the phone's protected store of calibration and identity
// data, in numbered units. A unit number with bit 31 clear is a unit of the
// main partition, reachable only while the area is open; with bit 31 set it
// is a misc unit (number in the low 31 bits), reachable at any time.
//
// The layer forwards every operation to the attached back end's table; an
// operation without a table attached is a broken contract. No lock: the open
// state is one process-wide flag shared by all command threads.
#pragma once

#include <cstdint>

constexpr uint32_t TA_MISC_BIT = 0x80000000u;
constexpr uint32_t TA_END_ID = 0xffffffffu;  // get_next_id: the walk is over

// Transfer status: 0 finished, 1 still in progress, 2 and 3 failed.
enum ta_xfer_status : int { TA_XFER_DONE = 0, TA_XFER_BUSY = 1, TA_XFER_FAILED = 2, TA_XFER_ERROR = 3 };

struct ta_if_co {
    int (*open)(int write);
    int (*close)();
    int (*format)();
    int (*get_status)();
    void (*set_tran)(int flag);
    uint32_t (*get_size)(uint32_t unit);
    uint32_t (*get_next_id)();
    uint32_t (*read)(uint32_t unit, void* p_buf);
    int (*write)(uint32_t unit, uint32_t size, const void* p_buf);
    int (*del)(uint32_t unit);
    int (*xfer)(uint32_t src, uint32_t dst, int direction, int single, int poll);
};

void ta_if_init();  // generic-layer registration phase
// Stores the table (not null) and returns the one attached before.
const ta_if_co* ta_if_cmd_co_attach(const ta_if_co* p_co);

int ta_if_open(int write);       // 1 opened
int ta_if_close();               // 1 closed, 0 was not open
int ta_if_format();              // 1 formatted
int ta_if_get_status();          // 1 open
void ta_if_set_tran(int flag);
uint32_t ta_if_get_size(uint32_t unit);  // 0: no size or unreachable
uint32_t ta_if_get_next_id();            // TA_END_ID at the end
// Fills the unit's size in bytes (the buffer must hold it); 0 on failure.
uint32_t ta_if_read(uint32_t unit, void* p_buf);
int ta_if_write(uint32_t unit, uint32_t size, const void* p_buf);  // 1 written
int ta_if_del(uint32_t unit);                                      // 1 deleted
int ta_if_xfer(uint32_t src, uint32_t dst, int direction, int single, int poll);
