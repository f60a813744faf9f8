// Command channels: line assembly, answer writing and the separators.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "cio_v2/cio.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "scf/scf.h"

const char* const cio_dcp_resp[8] = {"OK", "ERROR", "SYNTAX", "NOT FOUND", "BLOCKED", "", "", ""};

namespace {

constexpr char CR = 13;
constexpr char LF = 10;

// term0 term1 final0 final1 final2, one byte each, so that a reader always
// sees a consistent set while another console's s3 or s4 changes it.
std::atomic<uint64_t> cio_sep{uint64_t(CR) | uint64_t(LF) << 8 | uint64_t(CR) << 16 | uint64_t(LF) << 24 |
                              uint64_t('>') << 32};

// Raw blocks in progress on this thread.
thread_local int t_raw_depth = 0;
// Answers without a term in progress on this thread.
thread_local int t_noterm_depth = 0;

struct seps {
    char term[3];
    char fin[4];
};

seps cur_seps()
{
    seps s{};
    if (t_raw_depth > 0) {
        s.term[0] = CR;
        s.term[1] = LF;
        return s;
    }
    uint64_t v = cio_sep.load();
    s.term[0] = static_cast<char>(v);
    s.term[1] = static_cast<char>(v >> 8);
    s.fin[0] = static_cast<char>(v >> 16);
    s.fin[1] = static_cast<char>(v >> 24);
    s.fin[2] = static_cast<char>(v >> 32);
    if (t_noterm_depth > 0) s.term[0] = '\0';
    return s;  // a NUL among the bytes ends the string early
}

uint8_t sep_byte(uint64_t v, int i) { return static_cast<uint8_t>(v >> (8 * i)); }

// Sets byte i of the separators to each given value; gives back the old word.
uint64_t sep_store(const int* idx, const uint8_t* val, int n)
{
    uint64_t old = cio_sep.load();
    uint64_t nv;
    do {
        nv = old;
        for (int k = 0; k < n; ++k) {
            nv &= ~(uint64_t(0xff) << (8 * idx[k]));
            nv |= uint64_t(val[k]) << (8 * idx[k]);
        }
    } while (!cio_sep.compare_exchange_weak(old, nv));
    return old;
}

}  // namespace

struct cio_out {
    slnk all;             // every channel's buffer, for the life of the process
    std::mutex mu;  // the buffer, and the order of the device's writes
    cio_dev_obj* p_dev;
    uint32_t len;
    char buf[CIO_OUT_SIZE];
};

namespace {

std::mutex out_list_mutex;
slnk out_list;  // guarded by out_list_mutex

// The buffer of the channel whose line this thread runs, if any.
thread_local cio_out* t_run = nullptr;
// This thread is inside a device write: a wait in it must not flush again.
thread_local bool t_in_wr = false;

int dev_wr(cio_out* p_out, const void* p_data, size_t len)
{
    if (len == 0) return 0;
    const bool outer = t_in_wr;
    t_in_wr = true;
    int n = p_out->p_dev->wr(p_out->p_dev, p_data, static_cast<uint32_t>(len));
    t_in_wr = outer;
    return n;
}

void flush_locked(cio_out* p_out)
{
    if (p_out->len == 0) return;
    const uint32_t n = p_out->len;
    p_out->len = 0;
    dev_wr(p_out, p_out->buf, n);
}

// Adds to the answer being gathered; a piece that cannot fit even in an
// empty buffer leaves on its own, after what was gathered.
void put_locked(cio_out* p_out, const char* p, size_t n)
{
    if (n == 0) return;
    if (p_out->len + n > CIO_OUT_SIZE) flush_locked(p_out);
    if (n > CIO_OUT_SIZE) {
        dev_wr(p_out, p, n);
        return;
    }
    std::memcpy(p_out->buf + p_out->len, p, n);
    p_out->len += static_cast<uint32_t>(n);
}

// Writes a, b and c: into the answer when the calling thread runs this
// channel's line, else at once (as one piece when they fit), after what the
// channel has gathered.
int write3(cio_clnt* p_chan, const char* a, const char* b, const char* c)
{
    const size_t la = a ? std::strlen(a) : 0, lb = std::strlen(b), lc = std::strlen(c);
    cio_out* p_out = p_chan->p_out;
    std::lock_guard<std::mutex> lock(p_out->mu);
    if (t_run == p_out) {
        // A line and its separator stay together in one write.
        if (p_out->len + la + lb + lc > CIO_OUT_SIZE) flush_locked(p_out);
        put_locked(p_out, a, la);
        put_locked(p_out, b, lb);
        put_locked(p_out, c, lc);
        return static_cast<int>(la + lb + lc);
    }
    flush_locked(p_out);
    char buf[512];
    if (la + lb + lc <= sizeof buf) {
        if (la) std::memcpy(buf, a, la);
        std::memcpy(buf + la, b, lb);
        std::memcpy(buf + la + lb, c, lc);
        return dev_wr(p_out, buf, la + lb + lc);
    }
    int n = dev_wr(p_out, a, la);
    n += dev_wr(p_out, b, lb);
    n += dev_wr(p_out, c, lc);
    return n;
}

void answer_line(cio_clnt* p_chan, char* p_line)
{
    seps s;
    if (p_line == nullptr) {
        s = cur_seps();
        write3(p_chan, nullptr, cio_dcp_resp[DCP_SYNTAX], s.fin);
        return;
    }
    if (scf_clean(p_line, "\r\n") == 0) {
        s = cur_seps();
        write3(p_chan, nullptr, "", s.fin);
        return;
    }
    int r = dcp_parse(p_chan->clnt.id, p_line);
    if (r == DCP_NOT_FOUND) r = p_chan->parse(p_line, p_chan->cmd.size);
    s = cur_seps();  // as the command may have changed them
    const char* word = (r >= 0 && r <= DCP_BLOCKED) ? cio_dcp_resp[r] : "";
    write3(p_chan, nullptr, word, r == DCP_SILENT ? "" : s.fin);
}

// One line, run on the calling thread; its answer leaves in one write.
void cio_run_line(void* arg, char* p_line)
{
    cio_clnt* p_chan = static_cast<cio_clnt*>(arg);
    cio_out* outer = t_run;
    t_run = p_chan->p_out;
    answer_line(p_chan, p_line);
    {
        std::lock_guard<std::mutex> lock(p_chan->p_out->mu);
        flush_locked(p_chan->p_out);
    }
    t_run = outer;
}

void out_add(cio_clnt* p_chan)
{
    cio_out* p_out = new (std::nothrow) cio_out;
    FYX_ASSERT(p_out != nullptr);
    p_out->all.p_next = nullptr;
    p_out->p_dev = p_chan->p_dev_obj;
    p_out->len = 0;
    p_chan->p_out = p_out;
    std::lock_guard<std::mutex> lock(out_list_mutex);
    slnk_insert(&out_list, &p_out->all);
    os_hooks_set(cio_flush_mine, cio_flush_all);
}

}  // namespace

void cio_ln_reset(cio_ln* p_ln)
{
    p_ln->held = 0;
    p_ln->end = 0;
    p_ln->drop = 0;
}

void cio_ln_feed(cio_ln* p_ln, uint32_t n, cio_ln_fn fn, void* arg)
{
    char* buf = p_ln->ln;
    uint32_t start = 0;
    const uint32_t stop = p_ln->held + n;
    for (uint32_t i = p_ln->held; i < stop; ++i) {
        const char c = buf[i];
        const bool is_end = c == CR || c == LF;
        if (p_ln->end != 0) {
            const bool partner = is_end && c != static_cast<char>(p_ln->end);
            p_ln->end = 0;
            if (partner) {
                start = i + 1;
                continue;
            }
        }
        if (!is_end) continue;
        buf[i] = '\0';
        if (p_ln->drop) {
            p_ln->drop = 0;
            fn(arg, nullptr);
        } else {
            fn(arg, buf + start);
        }
        p_ln->end = static_cast<uint8_t>(c);
        start = i + 1;
    }
    uint32_t left = stop - start;
    if (p_ln->drop || left >= p_ln->size) {
        p_ln->drop = 1;
        left = 0;
    } else if (start > 0 && left > 0) {
        std::memmove(buf, buf + start, left);
    }
    p_ln->held = left;
}

void cio_init(cio_clnt* p_chan, char* p_buf, uint32_t size, const char* name, const char* type,
              const void* p_cfg, const char* const* pp_startup)
{
    FYX_ASSERT(p_chan != nullptr && size > 0);
    cio_ln_reset(&p_chan->cmd);
    p_chan->cmd.size = size;
    if (p_buf == nullptr) p_buf = static_cast<char*>(std::malloc(size));
    FYX_ASSERT(p_buf != nullptr);
    p_chan->cmd.ln = p_buf;
    p_chan->pp_startup = pp_startup;
    p_chan->clnt.dspl_fn = cio_dspl;
    p_chan->clnt.bin_rx = cio_bin_rx;
    p_chan->clnt.bin_tx = cio_bin_tx;
    p_chan->clnt.name = name;
    p_chan->clnt.id = dcp_clnt_add(&p_chan->clnt);
    p_chan->name = name;
    p_chan->type = type;
    p_chan->p_cfg = p_cfg;
    cio_dev* p_dev = cio_dev_find(type);
    FYX_ASSERT(p_dev != nullptr);
    p_chan->p_dev_obj = p_dev->create(p_cfg);
    FYX_ASSERT(p_chan->p_dev_obj != nullptr);
    p_chan->p_dev_obj->rd_cb = cio_cmd_fn;
    p_chan->p_dev_obj->p_owner = p_chan;
    p_chan->parse = cio_parse;
    out_add(p_chan);
}

void cio_start(cio_clnt* p_chan)
{
    FYX_ASSERT(p_chan != nullptr && p_chan->p_dev_obj != nullptr);
    p_chan->p_dev_obj->open(p_chan->p_dev_obj);
    if (p_chan->pp_startup == nullptr) return;
    for (const char* const* pp = p_chan->pp_startup; *pp != nullptr; ++pp) cio_print(p_chan, *pp);
    cio_print(p_chan, cur_seps().fin);
}

int cio_wr(cio_clnt* p_chan, const void* p_data, uint32_t len)
{
    FYX_ASSERT(p_chan != nullptr && p_chan->p_dev_obj != nullptr && p_chan->p_out != nullptr);
    if (len == 0) return 0;
    std::lock_guard<std::mutex> lock(p_chan->p_out->mu);
    flush_locked(p_chan->p_out);
    return dev_wr(p_chan->p_out, p_data, len);
}

void cio_print(cio_clnt* p_chan, const char* p_txt)
{
    if (p_txt != nullptr) cio_wr(p_chan, p_txt, static_cast<uint32_t>(std::strlen(p_txt)));
}

int cio_dspl(dcp_clnt_rec* p_clnt, unsigned kind, unsigned, const char* p_txt)
{
    FYX_ASSERT(p_clnt != nullptr);
    cio_clnt* p_chan = dcp_owner_of<&cio_clnt::clnt>(p_clnt);
    seps s = cur_seps();
    if (kind <= DCP_DSPL_SYNTAX) return write3(p_chan, p_txt, cio_dcp_resp[kind], s.fin);
    if (kind == DCP_DSPL_FINAL) return write3(p_chan, p_txt, "", s.fin);
    if (kind == DCP_DSPL_LINE) return write3(p_chan, p_txt, "", s.term);
    return write3(p_chan, p_txt, "", "");
}

int cio_bin_tx(dcp_clnt_rec* p_clnt, const uint8_t* p_data, uint32_t len, dcp_done_fn cb, uintptr_t arg)
{
    FYX_ASSERT(p_clnt != nullptr);
    int n = cio_wr(dcp_owner_of<&cio_clnt::clnt>(p_clnt), p_data, len);
    if (cb != nullptr) cb(2, arg);
    return n;
}

int cio_bin_rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }

cio_parse_fn cio_parse_attach(cio_clnt* p_chan, cio_parse_fn fn)
{
    FYX_ASSERT(p_chan != nullptr);
    cio_parse_fn old = p_chan->parse;
    p_chan->parse = fn != nullptr ? fn : cio_parse;
    return old;
}

int cio_parse(char*, uint32_t) { return DCP_NOT_FOUND; }

void cio_cmd_fn(cio_clnt* p_chan)
{
    cio_dev_obj* p_dev = p_chan->p_dev_obj;
    cio_ln* p_ln = &p_chan->cmd;
    int n = p_dev->rd(p_dev, p_ln->ln + p_ln->held, p_ln->size - p_ln->held);
    if (n <= 0) return;
    cio_ln_feed(p_ln, static_cast<uint32_t>(n), cio_run_line, p_chan);
}

uint32_t cio_s3_set(uint8_t term0, uint8_t final0)
{
    const int idx[] = {0, 2};
    const uint8_t val[] = {term0, final0};
    uint64_t old = sep_store(idx, val, 2);
    return sep_byte(old, 0) | uint32_t(sep_byte(old, 2)) << 8;
}

uint32_t cio_s4_set(uint8_t term1, uint8_t final1, uint8_t final2)
{
    const int idx[] = {1, 3, 4};
    const uint8_t val[] = {term1, final1, final2};
    uint64_t old = sep_store(idx, val, 3);
    return sep_byte(old, 1) | uint32_t(sep_byte(old, 3)) << 8 | uint32_t(sep_byte(old, 4)) << 16;
}

const char* cio_cmd_term()
{
    thread_local seps t;
    t = cur_seps();
    return t.term;
}

const char* cio_cmd_final()
{
    thread_local seps t;
    t = cur_seps();
    return t.fin;
}

void cio_raw_begin() { ++t_raw_depth; }

void cio_raw_end()
{
    FYX_ASSERT(t_raw_depth > 0);
    --t_raw_depth;
}

void cio_noterm_begin() { ++t_noterm_depth; }

void cio_noterm_end()
{
    FYX_ASSERT(t_noterm_depth > 0);
    --t_noterm_depth;
}

void cio_flush_mine()
{
    cio_out* p_out = t_run;
    if (p_out == nullptr || t_in_wr) return;
    std::lock_guard<std::mutex> lock(p_out->mu);
    flush_locked(p_out);
}

namespace {

// Waits about a second at the most for a channel that a stuck write holds.
bool lock_within_a_second(std::mutex& mu)
{
    for (int i = 0; i < 1000; ++i) {
        if (mu.try_lock()) return true;
        struct timespec ts = {0, 1000000};
        os_get_co()->nanosleep(&ts, nullptr);  // past os_nanosleep: no wait hook in here
    }
    return false;
}

}  // namespace

void cio_flush_all()
{
    if (t_in_wr) return;
    std::lock_guard<std::mutex> list_lock(out_list_mutex);
    for (slnk* p = out_list.p_next; p != nullptr; p = p->p_next) {
        cio_out* p_out = reinterpret_cast<cio_out*>(p);
        // A write stuck on a station that does not read must not hold up
        // the end for long.
        if (!lock_within_a_second(p_out->mu)) continue;
        flush_locked(p_out);
        p_out->mu.unlock();
    }
}
