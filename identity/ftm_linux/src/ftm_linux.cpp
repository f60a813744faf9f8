#include "ftm_linux/ftm_linux.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t FTM_REFUSED = 255;
// Payload of a fetch (205, 207) behind its 4-byte header in the 8192-byte area.
constexpr int FTM_FETCH_MAX = static_cast<int>(FTM_DATA_BUF) - 4;

// Held by ftm_cmd, ftm_stop and the log functions; the escapes run under it.
std::mutex ftm_mu;
std::atomic<int> fd{-1};
std::atomic<int> ftm_run{0};
std::atomic<uint32_t> ftm_timeout_ms{FTM_DEF_TIMEOUT_MS};
std::atomic<const ftm_flt_row*> ftm_flt_tbl{nullptr};
std::atomic<int> ftm_flt_active{0};
std::atomic<ftm_evt_fn> ftm_evt_hnd{nullptr};

// The records are 32 KB each: static, never on a caller's stack.
ftm_diag_rec ftm_data;
ftm_diag_rec ftm_rsp;
uint8_t ftm_data_buf[FTM_DATA_BUF];
uint8_t esc_area[FTM_DATA_BUF];  // the fresh area of 205 and 206
int data_size;
uint32_t pos;

struct reply_area {
    uint8_t* p;
    uint32_t cap;
    uint32_t* p_len;
};

// Stores head then tail. The tail may lie inside the area itself (a slice of
// ftm_data_buf answered into ftm_data_buf), so it moves first.
bool put(const reply_area& r, const uint8_t* p_head, uint32_t n_head, const uint8_t* p_tail = nullptr,
         uint32_t n_tail = 0)
{
    if (n_head + n_tail > r.cap) {
        *r.p_len = 0;
        return false;
    }
    if (n_tail != 0) std::memmove(r.p + n_head, p_tail, n_tail);
    if (n_head != 0) std::memmove(r.p, p_head, n_head);
    *r.p_len = n_head + n_tail;
    return true;
}

bool put1(const reply_area& r, uint8_t code) { return put(r, &code, 1); }

uint32_t get_u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int drv(unsigned long req, void* arg = nullptr) { return os_ioctl(fd.load(), req, arg); }

int log_sz_locked()
{
    if (ftm_run.load() == 0) return 0;
    int r = drv(FTM_DIAG_LOG_SZ);
    return r >= 1 ? r + 4 : r;
}

int log_rd_locked(uint8_t* p_buf, uint32_t size)
{
    if (ftm_run.load() == 0) return 0;
    FYX_ASSERT(p_buf != nullptr && size > 4);
    std::memcpy(p_buf, &size, 4);
    int r = drv(FTM_DIAG_LOG_RD, p_buf);
    return r >= 1 ? r + 4 : r;
}

int cmd_locked(const uint8_t* p_req, uint32_t len, const reply_area& out);

enum esc_result { ESC_FAIL = 0, ESC_DONE = 1, ESC_SEND = 2 };

esc_result esc_done(bool stored) { return stored ? ESC_DONE : ESC_FAIL; }

esc_result esc_log_count(const reply_area& out)
{
    uint32_t cnt = 0;
    int sz = log_sz_locked();
    if (sz > 0) {
        std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[static_cast<uint32_t>(sz)]);
        FYX_ASSERT(area != nullptr);
        int got = std::min(log_rd_locked(area.get(), static_cast<uint32_t>(sz)), sz);
        if (got > 4) cnt = static_cast<uint32_t>(ftm_parse_log(area.get() + 4, static_cast<uint32_t>(got) - 4));
    }
    const uint8_t rsp[5] = {201, static_cast<uint8_t>(cnt), static_cast<uint8_t>(cnt >> 8),
                            static_cast<uint8_t>(cnt >> 16), static_cast<uint8_t>(cnt >> 24)};
    return esc_done(put(out, rsp, sizeof rsp));
}

esc_result esc_filter(uint32_t len, const reply_area& out)
{
    if (len < 7 || get_u32(ftm_data.data + 1) != len - 5) return esc_done(put(out, nullptr, 0));
    drv(FTM_DIAG_LOG_FLT, ftm_data.data + 1);
    return esc_done(put(out, ftm_data.data, len));
}

// 205 and 206: a driver answer in a fresh area, cut to what the area holds.
esc_result esc_area_read(uint8_t code, unsigned long req, int header, const reply_area& out)
{
    std::memset(esc_area, 0, sizeof esc_area);
    int r = drv(req, esc_area);
    if (r <= 0) return esc_done(put1(out, code));
    uint32_t n = static_cast<uint32_t>(std::min(r, static_cast<int>(FTM_DATA_BUF) - header)) + header;
    return esc_done(put(out, &code, 1, esc_area, n));
}

esc_result esc_fetch(uint32_t len, const reply_area& out)
{
    const uint8_t* p = ftm_data.data;
    if (len >= 2 && p[1] == 0) {
        int r = drv(FTM_DIAG_FETCH, ftm_data_buf);
        data_size = r > 0 ? std::min(r, FTM_FETCH_MAX) + 4 : r;
        const uint8_t rsp[3] = {207, static_cast<uint8_t>(data_size), static_cast<uint8_t>(data_size >> 8)};
        return esc_done(put(out, rsp, sizeof rsp));
    }
    if (len >= 5 && p[1] == 1) {
        const uint8_t code = 207;
        uint32_t off = p[2] | static_cast<uint32_t>(p[3]) << 8;
        uint32_t cnt = p[4];
        if (data_size >= 0 && off + cnt <= static_cast<uint32_t>(data_size) && off + cnt <= FTM_DATA_BUF)
            return esc_done(put(out, &code, 1, ftm_data_buf + off, cnt));
        return esc_done(put1(out, code));
    }
    return esc_done(put1(out, FTM_REFUSED));
}

esc_result esc_build(uint32_t len, const reply_area& out)
{
    const uint8_t* p = ftm_data.data;
    uint8_t sub = len >= 2 ? p[1] : 0xff;
    if (sub == 0) pos = 0;
    if (sub == 0 || sub == 1) {
        uint32_t n = len - 2;
        if (pos + n <= FTM_DATA_BUF - 1) {
            std::memmove(ftm_data_buf + pos, p + 2, n);
            pos += n;
        }
    } else if (sub == 2) {
        // The built request goes out in place of this one; the 208 stays in
        // the reply until the modem answers.
        std::memmove(ftm_data.data, ftm_data_buf, pos);
        ftm_data.length = pos;
        return put1(out, 208) ? ESC_SEND : ESC_FAIL;
    }
    return esc_done(put1(out, 208));
}

esc_result esc_nested(uint32_t len, const reply_area& out)
{
    const uint8_t* p_inner = ftm_data.data + 1;
    uint32_t inner_len = len - 1;
    // One level only: a 210 inside a 210 would recurse once per byte.
    if (inner_len >= 1 && p_inner[0] == 210) return esc_done(put1(out, FTM_REFUSED));
    std::memset(ftm_data_buf, 0, sizeof ftm_data_buf);
    uint32_t n = 0;
    if (cmd_locked(p_inner, inner_len, {ftm_data_buf, FTM_DATA_BUF, &n}) == 0)
        return esc_done(put1(out, FTM_REFUSED));
    const uint8_t rsp[3] = {210, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)};
    return esc_done(put(out, rsp, sizeof rsp));
}

// ftm_chk_cust_ftmc: serves the request in ftm_data when it is an escape.
// Returns ESC_SEND also for a request that is not one.
esc_result ftm_chk_cust_ftmc(uint32_t len, const reply_area& out)
{
    *out.p_len = 0;
    if (len == 0) return ESC_SEND;
    const uint8_t code = ftm_data.data[0];
    switch (code) {
    case 200:
        drv(FTM_DIAG_ACT0);
        return esc_done(put1(out, 200));
    case 201:
        return esc_log_count(out);
    case 202:
        return esc_filter(len, out);
    case 203:
        drv(FTM_DIAG_ACT3);
        return esc_done(put1(out, 203));
    case 204:
        drv(FTM_DIAG_ACT4);
        return ESC_DONE;
    case 205:
        return esc_area_read(205, FTM_DIAG_FETCH, 4, out);
    case 206:
        return esc_area_read(206, FTM_DIAG_RAW, 0, out);
    case 207:
        return esc_fetch(len, out);
    case 208:
        return esc_build(len, out);
    case 209:
        if (len < 2) return esc_done(put1(out, FTM_REFUSED));
        ftm_set_timeout(ftm_data.data[1] * 1000u);
        return ESC_DONE;
    case 210:
        return esc_nested(len, out);
    default:
        return ESC_SEND;
    }
}

// ftm_flt_chk: true when the request in ftm_data may go to the modem.
bool ftm_flt_chk()
{
    const ftm_flt_row* p_row = ftm_flt_tbl.load();
    if (ftm_flt_active.load() == 0 || p_row == nullptr) return true;
    for (; p_row->len != 0; ++p_row)
        if (p_row->len <= ftm_data.length && std::memcmp(ftm_data.data, p_row->p_prefix, p_row->len) == 0)
            return true;
    return false;
}

bool ftm_response_is_valid() { return std::memcmp(ftm_rsp.data, ftm_data.data, 3) == 0; }

// One driver request, tried until it returns 1 or the budget is spent; one
// try always happens, and each further try costs a 1 ms wait.
bool drv_until(unsigned long req, void* arg, uint32_t& budget)
{
    for (;;) {
        if (drv(req, arg) == 1) return true;
        if (budget == 0) return false;
        tmr_msleep(1);
        --budget;
    }
}

int cmd_locked(const uint8_t* p_req, uint32_t len, const reply_area& out)
{
    if (ftm_run.load() == 0) {
        *out.p_len = 0;
        return 0;
    }
    FYX_ASSERT(len <= FTM_MAX_REQ);
    FYX_ASSERT(out.p != nullptr);
    FYX_ASSERT(p_req != nullptr || len == 0);

    uint32_t budget = ftm_timeout_ms.load();
    if (budget == 0) budget = 1;

    // The request may lie inside ftm_data (the inner request of 210).
    if (len != 0) std::memmove(ftm_data.data, p_req, len);
    ftm_data.length = len;
    ftm_rsp.length = len;
    std::memset(ftm_rsp.data, 0, len);

    switch (ftm_chk_cust_ftmc(len, out)) {
    case ESC_FAIL: return 0;
    case ESC_DONE: return 1;
    case ESC_SEND: break;
    }

    if (!ftm_flt_chk()) {
        *out.p_len = 0;
        return 0;
    }

    // Only a failed echo check earns another attempt; after one, every
    // attempt up to the last is made, whatever ended it.
    bool echo_failed = false;
    for (int attempt = 0; attempt < FTM_MAX_ATTEMPTS; ++attempt) {
        bool sent = drv_until(FTM_DIAG_SEND, &ftm_data, budget);
        if (!sent || budget == 0) {
            if (echo_failed) continue;
            return 0;
        }
        uint32_t n = 0;
        if (drv_until(FTM_DIAG_RECV, &ftm_rsp, budget)) n = ftm_rsp.length;
        // Nothing, the bare trailer, or more than the record or the caller's area holds.
        if (n <= 3 || n > FTM_DIAG_DATA || n - 3 > out.cap) {
            *out.p_len = 0;
            if (echo_failed) continue;
            return 0;
        }
        std::memcpy(out.p, ftm_rsp.data, n - 3);
        *out.p_len = n - 3;
        if (len <= 2 || ftm_response_is_valid()) return 1;
        echo_failed = true;
    }
    return 0;
}

}  // namespace

void ftm_init() { ftm_evt_hnd.store(nullptr); }

int ftm_start()
{
    std::lock_guard<std::mutex> l(ftm_mu);
    int d = os_open("/dev/diag", O_RDWR);
    fd.store(d);
    ftm_run.store(d >= 0 ? 1 : 0);
    return d;
}

void ftm_stop()
{
    std::lock_guard<std::mutex> l(ftm_mu);
    int d = fd.exchange(-1);
    if (d >= 0) os_close(d);
    ftm_run.store(0);
}

int ftm_active() { return ftm_run.load(); }

void ftm_set_timeout(uint32_t ms) { ftm_timeout_ms.store(ms == 0 ? FTM_DEF_TIMEOUT_MS : ms); }

uint32_t ftm_get_timeout() { return ftm_timeout_ms.load(); }

ftm_evt_fn ftm_attach(ftm_evt_fn fn) { return ftm_evt_hnd.exchange(fn); }

void ftm_filter_attach(const ftm_flt_row* p_tab)
{
    ftm_flt_tbl.store(p_tab);
    if (p_tab == nullptr) ftm_flt_active.store(0);
}

void ftm_filter_enable(int on)
{
    ftm_flt_active.store(on != 0 && ftm_flt_tbl.load() != nullptr ? 1 : 0);
}

int ftm_cmd(const uint8_t* p_req, uint32_t len, uint8_t* p_rsp, uint32_t* p_rsp_len, uint32_t rsp_size)
{
    FYX_ASSERT(p_rsp_len != nullptr);
    std::lock_guard<std::mutex> l(ftm_mu);
    return cmd_locked(p_req, len, {p_rsp, rsp_size, p_rsp_len});
}

int ftm_get_log_sz()
{
    std::lock_guard<std::mutex> l(ftm_mu);
    return log_sz_locked();
}

int ftm_get_log(uint8_t* p_buf, uint32_t size)
{
    std::lock_guard<std::mutex> l(ftm_mu);
    return log_rd_locked(p_buf, size);
}

int ftm_parse_log(const uint8_t* p_buf, uint32_t size)
{
    int cnt = 0;
    uint64_t off = 0;
    while (off + 4 <= size) {
        uint32_t n = get_u32(p_buf + off);
        if (n == 0) break;
        ++cnt;
        off += 4 + static_cast<uint64_t>(n);
    }
    return cnt;
}
