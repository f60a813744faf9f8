// The factory-test request channel to the modem over the DIAG driver
// ("/dev/diag"): one request, one reply, a shared time budget, up to ten
// attempts and an echo check. First request bytes 200 to 210 are served here
// (driver actions, the driver's log, a time-out, long requests and replies).
//
// One lock covers ftm_cmd, ftm_stop and the log functions, so one exchange
// runs at a time and the descriptor cannot close under a running request.
#pragma once

#include <cstdint>

constexpr uint32_t FTM_MAX_REQ = 32767;          // request bytes
constexpr uint32_t FTM_DIAG_DATA = 32768;        // data part of a driver record
constexpr uint32_t FTM_DATA_BUF = 8192;          // buffer of the escapes 207, 208, 210
constexpr uint32_t FTM_DEF_TIMEOUT_MS = 25000;
constexpr int FTM_MAX_ATTEMPTS = 10;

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

// A filter row: requests beginning with the prefix pass. Length 0 ends a table.
struct ftm_flt_row {
    const uint8_t* p_prefix;
    uint32_t len;
};

using ftm_evt_fn = void (*)(int evt);

void ftm_init();  // driver registration phase
// Opens "/dev/diag"; returns the descriptor (negative: the channel stays stopped).
int ftm_start();
void ftm_stop();
int ftm_active();
void ftm_set_timeout(uint32_t ms);  // 0 restores 25000
uint32_t ftm_get_timeout();
ftm_evt_fn ftm_attach(ftm_evt_fn fn);
void ftm_filter_attach(const ftm_flt_row* p_tab);
void ftm_filter_enable(int on);

// Sends one request (at most FTM_MAX_REQ bytes) and waits for its reply.
// The reply, without the modem's last three bytes, goes to p_rsp, which
// holds rsp_size bytes; a reply that does not fit fails the call. Returns 1
// when a reply was accepted or the request was served locally, else 0 (reply
// length 0, except after failed echo checks: then the last reply).
int ftm_cmd(const uint8_t* p_req, uint32_t len, uint8_t* p_rsp, uint32_t* p_rsp_len,
            uint32_t rsp_size);

// The driver's collected log: its size plus 4, and a read into a buffer of
// that size (first four bytes: the size). 0 on a stopped channel.
int ftm_get_log_sz();
int ftm_get_log(uint8_t* p_buf, uint32_t size);
// Records {u32 length; bytes} from the buffer's start, up to a record of
// length 0 or the end of the size.
int ftm_parse_log(const uint8_t* p_buf, uint32_t size);
