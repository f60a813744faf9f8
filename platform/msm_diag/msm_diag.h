// The DIAG driver's ("/dev/diag") private requests and records, as the
// factory-test channel and the emulated modem use them. Our own
// declaration.
#pragma once

#include <cstdint>

constexpr uint32_t FTM_DIAG_DATA = 32768;        // data part of a driver record
constexpr uint32_t FTM_DATA_BUF = 8192;          // buffer of the requests 108 and 109

// The driver's private requests.
enum ftm_diag_req : unsigned long {
    FTM_DIAG_SEND = 100,       // ftm_diag_rec: hand one request to the modem
    FTM_DIAG_RECV = 101,       // ftm_diag_rec: take the reply; 1 when one was delivered
    FTM_DIAG_ACT0 = 102,       // escape 200
    FTM_DIAG_LOG_SZ = 103,     // size of the collected log
    FTM_DIAG_LOG_RD = 104,     // buffer, its size in the first four bytes
    FTM_DIAG_LOG_FLT = 105,    // filter: u32 n, n bytes
    FTM_DIAG_ACT3 = 106,       // escape 203
    FTM_DIAG_ACT4 = 107,       // escape 204
    FTM_DIAG_FETCH = 108,      // 8192-byte buffer: u32 header, payload; result = payload length
    FTM_DIAG_RAW = 109,        // 8192-byte buffer; result = bytes in it
    FTM_DIAG_MODEM_UP = 110,   // 1 once the modem is up
};

// What requests 100 and 101 carry.
struct ftm_diag_rec {
    uint32_t length;
    uint8_t data[FTM_DIAG_DATA];
};
