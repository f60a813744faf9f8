/*
 * Runs one carrier-to-noise measurement as a chain of requests over ftm_cmd, each answer landing
 * in the shared ftm_buf and ftm_len before the next step reads it. The mask record is read,
 * changed in one byte and written back, then the result is picked out of the collected log.
 * Callers either measure in their own thread or collect a background thread that goes through the
 * same measure function. thr_mu guards that thread's life and meas_mu the buffers; the thread
 * itself takes only meas_mu, so joining it under thr_mu cannot deadlock.
 */
#include "gps_msm_gen8/gps_msm_gen8.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "core/core_assert.h"
#include "ftm_linux/ftm_linux.h"
#include "gps/gps.h"
#include "tmr/tmr.h"

namespace {

constexpr uint32_t FTM_BUF_SIZE = 8192;
constexpr uint32_t RANGES_MAX = 64;
constexpr uint32_t MASK_MAX = 500;
constexpr uint32_t MASK_CNO_BYTE = 152;  // its 0x80 lets the measurement's record through
constexpr uint8_t MASK_CNO_ON = 0x80;
constexpr uint32_t LOG_CFG_HDR = 12;     // command, operation, status
constexpr int CNO_LOG_SZ = 33;
constexpr uint32_t CNO_AT = 21, INDEX_AT = 25;
constexpr int LOG_POLLS = 400;
constexpr uint32_t LOG_POLL_MS = 100;
constexpr uint32_t RANGES_PAUSE_MS = 38, MASK_PAUSE_MS = 42, CNO_PAUSE_MS = 52;

struct ftm_req {
    uint8_t len;
    uint8_t bytes[10];
};

const ftm_req clearLogBuf = {1, {0xcb}};
const ftm_req setLogFilter = {10, {0xca, 0x05, 0x00, 0x00, 0x00, 0x04, 0x10, 0x00, 0x15, 0x00}};
const ftm_req enableLogging = {2, {0x60, 0x01}};
const ftm_req enterRFMode = {7, {0x4b, 0x0d, 0x65, 0x00, 0x14, 0x01, 0x00}};
const ftm_req exitRFMode = {7, {0x4b, 0x0d, 0x65, 0x00, 0x14, 0x01, 0x01}};

const ftm_req* const commandSetup[] = {&clearLogBuf, &setLogFilter, &enableLogging, &enterRFMode};
const ftm_req* const commandEnd[] = {&enableLogging, &exitRFMode};

const uint8_t req_id_ranges[] = {0x73, 0, 0, 0, 0x01, 0, 0, 0};
const uint8_t req_get_mask[] = {0x73, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0, 0, 0};
const uint8_t req_set_mask[] = {0x73, 0, 0, 0, 0x03, 0, 0, 0};
const uint8_t req_cno[] = {0x4b, 0x0d, 0x65, 0x00, 0x16, 0x32, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x01};
// The 15 bytes of req_cno, two of samples, one of iterations and four that stay zero.
constexpr uint32_t CNO_REQ_LEN = 22;

struct cnr_param {
    uint16_t samples;
    uint8_t iterations;
};

// The background measurement: its values in, its outcome out.
struct cnr_job {
    cnr_param param;
    uint32_t cno;
    uint32_t index;
};

// Held while the thread is started or collected.
std::mutex thr_mu;
int bGetCNR_started;  // thr_mu
pthread_t fft_thread;  // thr_mu
cnr_job job;           // written under thr_mu before the start, read after the join

// Held for a whole measurement; everything below is its state.
std::mutex meas_mu;
uint32_t dcnr;
uint32_t maxfft_index;
int gpsmode;
uint8_t ftm_buf[FTM_BUF_SIZE];
uint32_t ftm_len;
uint8_t id_ranges[RANGES_MAX];
uint8_t log_mask[MASK_MAX];
uint32_t log_mask_len;

uint32_t u32_at(const uint8_t* p)
{
    // Least significant byte first: a7 01 00 00 gives 0xa7 + 0x100 = 423.
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// 1 ms for each request byte plus 30 ms. The fixed pauses follow the same rule: 8 bytes give 38
// ms, 12 give 42 and 22 give 52.
void pause_for(uint32_t req_len) { tmr_usleep(req_len * 1000 + 30000); }

bool send(const uint8_t* p_req, uint32_t len)
{
    return ftm_cmd(p_req, len, ftm_buf, &ftm_len, sizeof ftm_buf) == 1;
}

bool sendFtm(const ftm_req& r)
{
    bool ok = send(r.bytes, r.len);
    pause_for(r.len);
    return ok;
}

// A log configuration answer: long enough for its status, and status 0.
bool log_cfg_ok() { return ftm_len >= LOG_CFG_HDR && u32_at(ftm_buf + 8) == 0; }

void gps_mode_enter()
{
    bool ok = false;
    // A failed command does not stop the sequence; ok ends up with the result of the last one,
    // enterRFMode.
    for (const ftm_req* p : commandSetup) ok = sendFtm(*p);
    if (ok) gpsmode = 1;
}

void gps_mode_exit()
{
    bool ok = false;
    for (const ftm_req* p : commandEnd) ok = sendFtm(*p);
    if (ok) gpsmode = 0;
}

bool retrieve_id_ranges()
{
    if (!send(req_id_ranges, sizeof req_id_ranges)) return false;
    tmr_msleep(RANGES_PAUSE_MS);
    // log_cfg_ok comes first because it proves ftm_len is at least 12; without it the unsigned
    // subtraction could wrap. An answer with 68 bytes of ranges fails here.
    if (!log_cfg_ok() || ftm_len - LOG_CFG_HDR > RANGES_MAX) return false;
    std::memcpy(id_ranges, ftm_buf + LOG_CFG_HDR, ftm_len - LOG_CFG_HDR);
    return true;
}

// A record that does not reach byte 152 cannot let the record through.
bool get_log_mask()
{
    if (!send(req_get_mask, sizeof req_get_mask)) return false;
    tmr_msleep(MASK_PAUSE_MS);
    if (!log_cfg_ok()) return false;
    uint32_t n = ftm_len - LOG_CFG_HDR;
    // The upper bound protects log_mask, the lower one the later write to byte 152: 152 bytes are
    // refused, 153 to 500 accepted.
    if (n > MASK_MAX || n <= MASK_CNO_BYTE) return false;
    std::memcpy(log_mask, ftm_buf + LOG_CFG_HDR, n);
    log_mask_len = n;
    return true;
}

bool set_log_mask()
{
    uint8_t req[sizeof req_set_mask + MASK_MAX];
    std::memcpy(req, req_set_mask, sizeof req_set_mask);
    // The record goes back at the length it was read with. One of 165 bytes makes a request of
    // 173, and so a pause of 203 ms.
    std::memcpy(req + sizeof req_set_mask, log_mask, log_mask_len);
    uint32_t len = static_cast<uint32_t>(sizeof req_set_mask) + log_mask_len;
    if (!send(req, len)) return false;
    pause_for(len);
    return log_cfg_ok();
}

bool get_mobile_cno_freqoffset(uint16_t samples, uint8_t iterations)
{
    uint8_t req[CNO_REQ_LEN] = {};
    std::memcpy(req, req_cno, sizeof req_cno);
    // Low byte first: 16 samples go out as 10 00.
    req[15] = static_cast<uint8_t>(samples);
    req[16] = static_cast<uint8_t>(samples >> 8);
    req[17] = iterations;
    if (!send(req, sizeof req)) return false;
    tmr_msleep(CNO_PAUSE_MS);
    return true;
}

bool checkIQLogSz()
{
    for (int i = 0; i < LOG_POLLS; ++i) {
        // Only the exact size counts; a log of another length is polled again like an empty one.
        if (ftm_get_log_sz() == CNO_LOG_SZ) return true;
        // No sleep after the last poll, so giving up takes 399 pauses, about 39.9 s.
        if (i + 1 < LOG_POLLS) tmr_msleep(LOG_POLL_MS);
    }
    return false;
}

bool getCnr()
{
    if (ftm_get_log(ftm_buf, CNO_LOG_SZ) < CNO_LOG_SZ) return false;
    dcnr = u32_at(ftm_buf + CNO_AT);
    maxfft_index = u32_at(ftm_buf + INDEX_AT);
    return true;
}

// Steps 2 to 6 stop at the first failure; RF mode is left whatever happened.
bool measure_locked(uint16_t samples, uint8_t iterations)
{
    gps_mode_enter();
    bool ok = retrieve_id_ranges() && get_log_mask();
    if (ok) {
        // Must follow get_log_mask, which fills log_mask and has checked that this byte belongs to
        // the record.
        log_mask[MASK_CNO_BYTE] = MASK_CNO_ON;
        ok = set_log_mask() && get_mobile_cno_freqoffset(samples, iterations) && checkIQLogSz() && getCnr();
    }
    gps_mode_exit();
    return ok;
}

bool measure(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index)
{
    std::lock_guard<std::mutex> l(meas_mu);
    // On failure the caller's outputs stay as they were.
    if (!measure_locked(samples, iterations)) return false;
    *p_cno = dcnr;
    *p_index = maxfft_index;
    return true;
}

// Exit value 1 on success, 0 on failure.
void* getCnrThread(void* arg)
{
    auto* p_job = static_cast<cnr_job*>(arg);
    bool ok = measure(p_job->param.samples, p_job->param.iterations, &p_job->cno, &p_job->index);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(ok ? 1 : 0));
}

const gps_co gps_msm_gen8_co = {
    .get_snr_v2 = gps_msm_gen8_get_snr,
    .trigger_snr = gps_msm_gen8_trigger_snr,
};

} // namespace

void gps_msm_gen8_init() { gps_attach(&gps_msm_gen8_co); }

int gps_msm_gen8_trigger_snr(uint16_t samples, uint8_t iterations)
{
    std::lock_guard<std::mutex> l(thr_mu);
    if (bGetCNR_started) return 0;
    // No thread exists while the flag is 0, so nothing else is using job. It has static storage
    // and outlives this call, as the thread needs.
    job = {{samples, iterations}, 0, 0};
    if (pthread_create(&fft_thread, nullptr, getCnrThread, &job) != 0) return 1;
    bGetCNR_started = 1;
    return 0;
}

int gps_msm_gen8_get_snr(uint16_t samples, uint8_t iterations, uint32_t* p_cno, uint32_t* p_index)
{
    FYX_ASSERT(p_cno != nullptr && p_index != nullptr);
    // Kept through the join, so a trigger or a second collector waits until the thread has ended
    // and then finds the flag at 0.
    std::unique_lock<std::mutex> l(thr_mu);
    if (bGetCNR_started) {
        void* ret = nullptr;
        pthread_join(fft_thread, &ret);
        // Cleared before the outcome is looked at: a failed thread is collected too, and the next
        // call measures afresh.
        bGetCNR_started = 0;
        if (reinterpret_cast<uintptr_t>(ret) != 1) return 1;
        *p_cno = job.cno;
        *p_index = job.index;
        return 0;
    }
    // Released before measuring, so a background start is not held up by a foreground measurement;
    // its thread then queues on meas_mu.
    l.unlock();
    return measure(samples, iterations, p_cno, p_index) ? 0 : 1;
}
