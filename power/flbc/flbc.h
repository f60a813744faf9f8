// Flash-LED boost test: a layer over the driver's three operations.
#pragma once

#include <cstdint>

// The test's arguments, in milliseconds.
struct flbc_arg {
    uint32_t disc_tmo_ms;  // time allowed for pulling the USB cable
    uint32_t boost_ms;     // boost time before the measurement
};

// Result codes.
enum : uint32_t {
    FLBC_RESP_OK = 0,
    FLBC_RESP_NONE = 1,
    FLBC_RESP_WAITING = 2,
    FLBC_RESP_NOT_PULLED = 3,
    FLBC_RESP_REPLUGGED = 4,
    FLBC_RESP_READ_BOOST = 5,
    FLBC_RESP_WRITE_BOOST = 6,
    FLBC_RESP_READ_STATUS = 7,
    FLBC_RESP_READ_VCHG = 8,
};

struct flbc_co {
    void (*get_default_args)(flbc_arg* p_arg);
    // 1 when started, 0 when a test is already running.
    int (*start)(const flbc_arg* p_arg);
    void (*get_results)(uint32_t* p_resp, uint8_t* p_status, int32_t* p_mv);
};

void flbc_init();  // layers phase
void flbc_co_attach(const flbc_co* p_co);

void flbc_get_default_args(flbc_arg* p_arg);
int flbc_start(const flbc_arg* p_arg);
void flbc_get_results(uint32_t* p_resp, uint8_t* p_status, int32_t* p_mv);
