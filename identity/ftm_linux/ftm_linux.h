// The factory-test request channel to the modem over the DIAG driver
// ("/dev/diag"): one request, one reply, a shared time budget, up to ten
// attempts and an echo check. First request bytes 200 to 210 are served here
// (driver actions, the driver's log, a time-out, long requests and replies).
//
// One lock covers ftm_cmd, ftm_stop and the log functions, so one exchange
// runs at a time and the descriptor cannot close under a running request.
#pragma once

#include <cstdint>

#include "msm_diag/msm_diag.h"

constexpr uint32_t FTM_MAX_REQ = 32767;          // request bytes
constexpr uint32_t FTM_DEF_TIMEOUT_MS = 25000;
constexpr int FTM_MAX_ATTEMPTS = 10;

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
