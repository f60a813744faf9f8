// The DIAG driver ("/dev/diag") and the modem's factory-test interpreter
// behind it.
//
// Driver requests (the numbers the service uses, records as in
// ftm_linux.h): 100 takes one request and queues the modem's reply, 101
// delivers it (1) once it is due, 102/106/107 are driver actions (106 also
// clears the collected log), 103/104 give the collected log's size and
// records, 105 sets the log filter, 108/109 deliver the console-set driver
// data, 110 says whether the modem is up. Every reply carries the 3-byte
// HDLC trailer (CRC-16 little-endian, 0x7e) that the channel strips.
//
// The interpreter: console answers first (longest prefix wins), then the
// built-in rows of `interp` below, else DIAG's bad-command reply (0x13 and
// the request), which fails the channel's echo check. Later users add a row
// there or script it from the console. Built in: the software version
// (0x7c) and build id (0x00), the factory-test ping (4b 0b 00 80 00 00,
// echoed) and the SIM test (4b 0b 00 80 02|03 00 00 00: started, then
// status 4, passed).
//
// The GPS test mode: logging on (60 01), entering and leaving RF mode
// (4b 0d 65 00 14 01 00|01), the log configuration 0x73 (operation 1 the ID
// ranges, 4 equipment 1's mask record, 3 set a mask; status u32 at reply
// bytes 8 to 11) and the carrier-to-noise request (22 bytes, echoed). That
// request, in RF mode with byte 152 of the last mask set at 0x80, puts one
// 25-byte record into the collected log ("modem gps delay" later): u16
// length, u16 log code 0x1487, 8 bytes time, a version byte, then the
// C/N0 in tenths and the peak bin index (u32 each) and 4 bytes of
// frequency offset. Leaving RF mode drops a record not yet due.
//
// HDMI audio: the path (4b 0b 0e 00 00 00, 12 bytes), the tone's play
// (04 00, 16 bytes) and stop (05 00, 10 bytes), each answered with its
// first ten bytes and a zero status.
//
// Operation 7 of subsystem command 0x4b 0x0b 0x8000 has two users with
// opposite meanings of status 1, told apart by the request's length:
//   - 16 bytes (4b 0b 00 80 07 00 and ten zeros) is the NV-to-trim copy:
//     the status is reply byte 10, 0 finished, 1 still in progress, 2 and 3
//     failed; successive copies take the statuses set by "modem nv2ta";
//   - 6 bytes (4b 0b 00 80 07 00) is loadnv set 1, like sets 0 and 2 to 4
//     (operations 6 to 10): the status is the 16-bit value at reply bytes
//     10 and 11, and 1 means loaded.
// Both replies are 16 bytes that begin with the request's first six bytes.
//
// Faults ("fault modem KIND"): a silent or slow modem, wrong echoes,
// failing sends, a modem not up; the node vanishes with "fault /dev/diag
// absent". Scripted and huge replies are console words ("modem answer").
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "msm_diag/msm_diag.h"
#include "os/os.h"

namespace {

using bytes = std::vector<uint8_t>;

struct answer {
    bytes reply;
    int len = -1;      // only requests of this many bytes; -1 any
    bool raw = false;  // sent as given, no trailer
    uint32_t fill = 0; // or: the request's first bytes and a pattern, this many bytes
};

struct pending {
    bytes rec;
    int64_t due_ns;
};

struct drv_data {
    bytes data;
    uint32_t claimed = 0;  // the length the driver reports (may exceed what fits)
};

// The GPS test mode (rows "gps ..." of `interp`).
constexpr size_t GPS_MASK_LEN = 165;  // equipment 1's mask record
constexpr size_t GPS_MASK_CNO = 152;  // the byte whose 0x80 lets the record through

struct gps_mode {
    bool rf = false;
    bool logging = false;
    int mask152 = -1;  // byte 152 of the last mask set; -1 none
    uint16_t samples = 0;
    uint8_t iterations = 0;
    unsigned seen = 0;  // carrier-to-noise requests
    uint32_t cno = 423, index = 17;
    int delay_ms = 0;
    std::deque<pending> due;  // records on their way to the log
    std::vector<std::pair<int64_t, std::string>> rx;  // GPS requests, when taken
    // faults
    bool nolog = false;
    uint32_t status_op = 0, status = 0;  // operation status_op answers status
    size_t mask_len = GPS_MASK_LEN;
};

struct modem {
    std::mutex mu;
    gps_mode gps;
    bool up = true;
    bool silent = false;
    int slow_ms = 0;
    int bad_echo = 0;   // replies left with a wrong first byte; -1 every reply
    int send_fail = 0;  // send requests left that fail
    std::multimap<bytes, answer> answers;
    std::vector<std::string> rx;   // requests taken, in hex
    std::vector<std::string> drv;  // other driver requests made
    std::deque<pending> out;
    std::vector<bytes> log;
    bytes log_filter;
    drv_data fetch;  // request 108
    drv_data raw;    // request 109
    uint16_t loadnv_status[5] = {1, 1, 1, 1, 1};
    std::deque<uint8_t> nv2ta_status{0};  // the last one stays
};

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string hex(const bytes& v) { return hex(v.data(), v.size()); }

// A byte word: hex digits, two a byte ("4b0b0080"), or "-" (no bytes).
bytes read_bytes(emu_args& a)
{
    if (a.peek() == "-") {
        a.word();
        return {};
    }
    return a.hex();
}

int64_t now_ns()
{
    timespec ts{};
    os_clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint16_t crc16(const bytes& v)
{
    uint16_t crc = 0xffff;
    for (uint8_t b : v) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

void add_trailer(bytes& v)
{
    uint16_t c = crc16(v);
    v.push_back(static_cast<uint8_t>(c));
    v.push_back(static_cast<uint8_t>(c >> 8));
    v.push_back(0x7e);
}

// ---- the interpreter's built-in requests ------------------------------------

const uint8_t k_ftm_nv[] = {0x4b, 0x0b, 0x00, 0x80};

bool is_ftm_nv(const bytes& r, size_t len, uint8_t op_lo, uint8_t op_hi)
{
    return r.size() == len && std::memcmp(r.data(), k_ftm_nv, 4) == 0 && r[4] >= op_lo && r[4] <= op_hi &&
           r[5] == 0;
}

bytes nv_reply(const bytes& r, uint16_t status)
{
    bytes v(16, 0);
    std::memcpy(v.data(), r.data(), 6);
    v[10] = static_cast<uint8_t>(status);
    v[11] = static_cast<uint8_t>(status >> 8);
    return v;
}

bool m_loadnv(const bytes& r) { return is_ftm_nv(r, 6, 6, 10); }
bytes a_loadnv(modem& m, const bytes& r) { return nv_reply(r, m.loadnv_status[r[4] - 6]); }

bool m_nv2ta(const bytes& r) { return is_ftm_nv(r, 16, 7, 7); }
bytes a_nv2ta(modem& m, const bytes& r)
{
    uint8_t s = m.nv2ta_status.front();
    if (m.nv2ta_status.size() > 1) m.nv2ta_status.pop_front();
    return nv_reply(r, s);
}

// Version (0x7c): the text from byte 12; build id (0x00): the text from byte 1.
const char k_sw_version[] = "M8974A-2.0.50117-00017";
const char k_build_id[] = "AAAAANAZQ";

bytes text_reply(uint8_t code, size_t at, const char* text)
{
    bytes v(at, 0);
    v[0] = code;
    v.insert(v.end(), text, text + std::strlen(text) + 1);
    return v;
}

bool m_version(const bytes& r) { return r.size() == 1 && r[0] == 0x7c; }
bytes a_version(modem&, const bytes&) { return text_reply(0x7c, 12, k_sw_version); }
bool m_build(const bytes& r) { return r.size() == 1 && r[0] == 0x00; }
bytes a_build(modem&, const bytes&) { return text_reply(0x00, 1, k_build_id); }

// The factory-test ping: the request echoed.
bool m_ping(const bytes& r) { return is_ftm_nv(r, 6, 0, 0); }
bytes a_ping(modem&, const bytes& r) { return r; }

// The SIM test: started, then passed at the first status request.
bool m_sim(const bytes& r) { return is_ftm_nv(r, 8, 2, 3); }
bytes a_sim(modem&, const bytes& r) { return nv_reply(r, r[4] == 2 ? 0 : 4); }

// GPS: logging on, RF mode, the log configuration and the measurement.
const uint8_t k_gps_rf[] = {0x4b, 0x0d, 0x65, 0x00, 0x14, 0x01};
const uint8_t k_gps_cno[] = {0x4b, 0x0d, 0x65, 0x00, 0x16, 0x32, 0x00, 0x10, 0x00,
                             0x00, 0x00, 0x04, 0x01, 0x00, 0x01};
constexpr size_t GPS_CNO_REQ = 22;

uint32_t u32_at(const bytes& r, size_t at)
{
    return r[at] | static_cast<uint32_t>(r[at + 1]) << 8 | static_cast<uint32_t>(r[at + 2]) << 16 |
           static_cast<uint32_t>(r[at + 3]) << 24;
}

void put_u32(bytes& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

gps_mode& gps_took(modem& m, const bytes& r)
{
    m.gps.rx.emplace_back(now_ns(), hex(r));
    return m.gps;
}

bool m_gps_log_on(const bytes& r) { return r == bytes{0x60, 0x01}; }
bytes a_gps_log_on(modem& m, const bytes& r)
{
    gps_took(m, r).logging = true;
    return r;
}

bool m_gps_rf(const bytes& r)
{
    return r.size() == 7 && std::equal(std::begin(k_gps_rf), std::end(k_gps_rf), r.begin()) && r[6] <= 1;
}
bytes a_gps_rf(modem& m, const bytes& r)
{
    gps_took(m, r).rf = r[6] == 0;
    if (!m.gps.rf) m.gps.due.clear();
    return r;
}

// 73 00 00 00 and the operation (u32); the reply repeats both, then the status.
bool is_log_cfg(const bytes& r, uint32_t op, size_t min_len)
{
    return r.size() >= min_len && u32_at(r, 0) == 0x73 && u32_at(r, 4) == op;
}

bytes log_cfg_reply(const modem& m, uint32_t op)
{
    bytes v;
    put_u32(v, 0x73);
    put_u32(v, op);
    put_u32(v, m.gps.status_op == op ? m.gps.status : 0);
    return v;
}

// The last item of each of the 16 equipment ids; equipment 1 holds the mask's items.
bool m_gps_ranges(const bytes& r) { return is_log_cfg(r, 1, 8); }
bytes a_gps_ranges(modem& m, const bytes& r)
{
    gps_took(m, r);
    bytes v = log_cfg_reply(m, 1);
    for (uint32_t id = 0; id < 16; ++id) put_u32(v, id == 1 ? (GPS_MASK_LEN - 8) * 8 - 1 : 0);
    return v;
}

// The mask record: equipment id, item count, the mask bits (none set).
bool m_gps_get_mask(const bytes& r) { return is_log_cfg(r, 4, 12) && u32_at(r, 8) == 1; }
bytes a_gps_get_mask(modem& m, const bytes& r)
{
    gps_took(m, r);
    bytes v = log_cfg_reply(m, 4);
    bytes rec;
    put_u32(rec, 1);
    put_u32(rec, static_cast<uint32_t>(m.gps.mask_len > 8 ? (m.gps.mask_len - 8) * 8 : 0));
    rec.resize(m.gps.mask_len, 0);
    v.insert(v.end(), rec.begin(), rec.end());
    return v;
}

bool m_gps_set_mask(const bytes& r) { return is_log_cfg(r, 3, 8); }
bytes a_gps_set_mask(modem& m, const bytes& r)
{
    gps_took(m, r).mask152 = r.size() > 8 + GPS_MASK_CNO ? r[8 + GPS_MASK_CNO] : -1;
    return log_cfg_reply(m, 3);
}

bool m_gps_cno(const bytes& r)
{
    return r.size() == GPS_CNO_REQ && std::equal(std::begin(k_gps_cno), std::end(k_gps_cno), r.begin());
}
bytes a_gps_cno(modem& m, const bytes& r)
{
    gps_mode& g = gps_took(m, r);
    g.samples = static_cast<uint16_t>(r[15] | r[16] << 8);
    g.iterations = r[17];
    ++g.seen;
    if (g.rf && g.mask152 == 0x80 && !g.nolog) {
        bytes rec;
        rec.push_back(25);
        rec.push_back(0);
        rec.push_back(0x87);
        rec.push_back(0x14);
        rec.resize(13, 0);
        put_u32(rec, g.cno);
        put_u32(rec, g.index);
        put_u32(rec, 0);
        g.due.push_back({std::move(rec), now_ns() + int64_t{g.delay_ms} * 1000000});
    }
    return r;
}

// Records whose time has come join the collected log.
void gps_deliver(modem& m)
{
    int64_t now = now_ns();
    while (!m.gps.due.empty() && m.gps.due.front().due_ns <= now) {
        m.log.push_back(std::move(m.gps.due.front().rec));
        m.gps.due.pop_front();
    }
}

// The HDMI audio requests of subsystem command 0x4b 0x0b 0x000e: set path
// (id 0, 12 bytes), tone play (id 4, 16 bytes), tone stop (id 5, 10
// bytes). The reply is the request's first ten bytes and a status of 0.
const uint8_t k_ftm_audio[] = {0x4b, 0x0b, 0x0e, 0x00};
bool is_ftm_audio(const bytes& r, size_t len, uint8_t id)
{
    return r.size() == len && std::memcmp(r.data(), k_ftm_audio, 4) == 0 && r[4] == id && r[5] == 0;
}
bool m_hdmi_path(const bytes& r) { return is_ftm_audio(r, 12, 0); }
bool m_tone_play(const bytes& r) { return is_ftm_audio(r, 16, 4); }
bool m_tone_stop(const bytes& r) { return is_ftm_audio(r, 10, 5); }
bytes a_ftm_audio(modem&, const bytes& r)
{
    bytes v(r.begin(), r.begin() + 10);
    v.resize(12, 0);
    return v;
}

struct interp_row {
    const char* name;
    bool (*match)(const bytes& req);
    bytes (*reply)(modem& m, const bytes& req);
};

const interp_row interp[] = {
    {"loadnv", m_loadnv, a_loadnv},
    {"nv2ta", m_nv2ta, a_nv2ta},
    {"version", m_version, a_version},
    {"build", m_build, a_build},
    {"ping", m_ping, a_ping},
    {"sim", m_sim, a_sim},
    {"gps logging", m_gps_log_on, a_gps_log_on},
    {"gps rf", m_gps_rf, a_gps_rf},
    {"gps ranges", m_gps_ranges, a_gps_ranges},
    {"gps getmask", m_gps_get_mask, a_gps_get_mask},
    {"gps setmask", m_gps_set_mask, a_gps_set_mask},
    {"gps cno", m_gps_cno, a_gps_cno},
    {"hdmi path", m_hdmi_path, a_ftm_audio},
    {"tone play", m_tone_play, a_ftm_audio},
    {"tone stop", m_tone_stop, a_ftm_audio},
};

// The reply record for one request, trailer included; empty: no reply.
bytes modem_reply(modem& m, const bytes& req)
{
    bytes v;
    const answer* p_ans = nullptr;
    size_t best = 0;
    for (const auto& [prefix, a] : m.answers) {
        bool fits = prefix.size() <= req.size() && std::equal(prefix.begin(), prefix.end(), req.begin());
        if (fits && (a.len < 0 || static_cast<size_t>(a.len) == req.size()) && (!p_ans || prefix.size() >= best)) {
            p_ans = &a;
            best = prefix.size();
        }
    }
    if (p_ans) {
        v = p_ans->reply;
        if (p_ans->fill != 0) {
            v.assign(req.begin(), req.begin() + static_cast<long>(std::min<size_t>(req.size(), 3)));
            for (size_t i = v.size(); i < p_ans->fill; ++i) v.push_back(static_cast<uint8_t>(i));
            v.resize(p_ans->fill);
        }
        if (!p_ans->raw) add_trailer(v);
    } else {
        const interp_row* p_row = nullptr;
        for (const interp_row& row : interp)
            if (row.match(req)) p_row = &row;
        if (p_row) {
            v = p_row->reply(m, req);
        } else {
            v.push_back(0x13);
            v.insert(v.end(), req.begin(), req.end());
        }
        add_trailer(v);
    }
    if (v.size() > FTM_DIAG_DATA) v.resize(FTM_DIAG_DATA);
    if (!v.empty() && m.bad_echo != 0) {
        v[0] ^= 0xff;
        if (m.bad_echo > 0) --m.bad_echo;
    }
    return v;
}

// ---- the driver ---------------------------------------------------------------

int put_drv_data(const drv_data& d, uint8_t* p_buf, size_t header)
{
    size_t n = std::min(d.data.size(), FTM_DATA_BUF - header);
    if (header != 0) {
        uint32_t len = static_cast<uint32_t>(n);
        std::memcpy(p_buf, &len, 4);
    }
    std::copy_n(d.data.begin(), n, p_buf + header);
    return static_cast<int>(d.claimed);
}

int diag_ioctl(modem& m, unsigned long req, void* arg)
{
    std::lock_guard<std::mutex> l(m.mu);
    gps_deliver(m);
    auto* p_rec = static_cast<ftm_diag_rec*>(arg);
    bool needs_arg = req == FTM_DIAG_SEND || req == FTM_DIAG_RECV || req == FTM_DIAG_LOG_RD ||
                     req == FTM_DIAG_LOG_FLT || req == FTM_DIAG_FETCH || req == FTM_DIAG_RAW;
    if (needs_arg && arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (req) {
    case FTM_DIAG_SEND: {
        if (m.send_fail > 0) {
            --m.send_fail;
            return 0;
        }
        bytes r(p_rec->data, p_rec->data + std::min(p_rec->length, FTM_DIAG_DATA));
        m.rx.push_back(hex(r));
        m.out.clear();  // a new request drops what the last one left behind
        if (!m.silent) {
            bytes v = modem_reply(m, r);
            if (!v.empty()) m.out.push_back({std::move(v), now_ns() + int64_t{m.slow_ms} * 1000000});
        }
        return 1;
    }
    case FTM_DIAG_RECV:
        if (m.out.empty() || m.out.front().due_ns > now_ns()) return 0;
        p_rec->length = static_cast<uint32_t>(m.out.front().rec.size());
        std::memcpy(p_rec->data, m.out.front().rec.data(), m.out.front().rec.size());
        m.out.pop_front();
        return 1;
    case FTM_DIAG_ACT0:
    case FTM_DIAG_ACT4:
        m.drv.push_back(std::to_string(req));
        return 0;
    case FTM_DIAG_ACT3:
        m.drv.push_back(std::to_string(req));
        m.log.clear();
        return 0;
    case FTM_DIAG_LOG_SZ: {
        size_t n = 0;
        for (const bytes& r : m.log) n += 4 + r.size();
        return static_cast<int>(n);
    }
    case FTM_DIAG_LOG_RD: {
        // Whole records that fit behind the size word.
        auto* p = static_cast<uint8_t*>(arg);
        uint32_t size;
        std::memcpy(&size, p, 4);
        size_t at = 0, room = size > 4 ? size - 4 : 0;
        for (const bytes& r : m.log) {
            if (at + 4 + r.size() > room) break;
            uint32_t len = static_cast<uint32_t>(r.size());
            std::memcpy(p + 4 + at, &len, 4);
            std::copy(r.begin(), r.end(), p + 8 + at);
            at += 4 + r.size();
        }
        return static_cast<int>(at);
    }
    case FTM_DIAG_LOG_FLT: {
        auto* p = static_cast<const uint8_t*>(arg);
        uint32_t n;
        std::memcpy(&n, p, 4);
        m.log_filter.assign(p + 4, p + 4 + std::min<uint32_t>(n, FTM_DIAG_DATA));
        m.drv.push_back("105 " + hex(m.log_filter));
        return 0;
    }
    case FTM_DIAG_FETCH:
        m.drv.push_back("108");
        return put_drv_data(m.fetch, static_cast<uint8_t*>(arg), 4);
    case FTM_DIAG_RAW:
        m.drv.push_back("109");
        return put_drv_data(m.raw, static_cast<uint8_t*>(arg), 0);
    case FTM_DIAG_MODEM_UP:
        return m.up ? 1 : 0;
    default:
        errno = ENOTTY;
        return -1;
    }
}

// ---- the console ------------------------------------------------------------

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

std::string c_answer(modem& m, emu_args& a, lines&)
{
    if (a.peek() == "clear") {
        a.word();
        a.end();
        m.answers.clear();
        return "";
    }
    bytes prefix = read_bytes(a);
    answer ans;
    if (a.peek() == "len") {
        a.word();
        ans.len = static_cast<int>(a.num(0, INT32_MAX, "N"));
    }
    if (a.peek() == "raw") {
        a.word();
        ans.raw = true;
    }
    if (a.peek() == "fill") {
        a.word();
        ans.fill = static_cast<uint32_t>(a.num(1, FTM_DIAG_DATA, "N"));
    } else {
        ans.reply = read_bytes(a);
    }
    a.end();
    // A new answer for the same prefix and length replaces the old one.
    auto range = m.answers.equal_range(prefix);
    for (auto it = range.first; it != range.second;)
        it = it->second.len == ans.len ? m.answers.erase(it) : std::next(it);
    m.answers.emplace(prefix, ans);
    return "";
}

// The list, or "clear" it.
std::string list_or_clear(std::vector<std::string>& v, emu_args& a, lines& out)
{
    if (!a.done()) {
        a.one_of({"clear"});
        a.end();
        v.clear();
        return "";
    }
    out.insert(out.end(), v.begin(), v.end());
    return "";
}

std::string c_rx(modem& m, emu_args& a, lines& out) { return list_or_clear(m.rx, a, out); }

std::string c_log(modem& m, emu_args& a, lines& out)
{
    gps_deliver(m);
    if (!a.done()) {
        bool add = a.one_of({"clear", "add"}) == 1;
        bytes b = add ? a.hex() : bytes{};
        a.end();
        if (add)
            m.log.push_back(b);
        else
            m.log.clear();
        return "";
    }
    for (const bytes& r : m.log) out.push_back(hex(r));
    out.push_back("filter " + hex(m.log_filter));
    return "";
}

std::string c_drv(modem& m, emu_args& a, lines& out)
{
    if (a.done() || a.peek() == "clear") return list_or_clear(m.drv, a, out);
    drv_data& d = a.one_of({"108", "109"}, "108|109") == 0 ? m.fetch : m.raw;
    drv_data nd;
    if (a.peek() == "fill") {
        a.word();
        long v = a.num(0, 65536, "N");
        for (long i = 0; i < v; ++i) nd.data.push_back(static_cast<uint8_t>(i));
        nd.claimed = static_cast<uint32_t>(v);
        if (!a.done()) {
            a.one_of({"claim"});
            nd.claimed = static_cast<uint32_t>(a.num(0, UINT32_MAX, "N"));
        }
    } else {
        nd.data = read_bytes(a);
        nd.claimed = static_cast<uint32_t>(nd.data.size());
    }
    a.end();
    d = std::move(nd);
    return "";
}

std::string c_loadnv(modem& m, emu_args& a, lines&)
{
    long set = a.num(0, 4, "SET");
    long status = a.num(0, 0xffff, "STATUS");
    a.end();
    m.loadnv_status[set] = static_cast<uint16_t>(status);
    return "";
}

std::string c_nv2ta(modem& m, emu_args& a, lines&)
{
    std::deque<uint8_t> s;
    do
        s.push_back(a.byte("STATUS"));
    while (!a.done());
    m.nv2ta_status = std::move(s);
    return "";
}

std::string c_status(modem& m, emu_args& a, lines& out)
{
    a.end();
    char b[160];
    std::snprintf(b, sizeof b, "up %d silent %d slow %d echo %d sendfail %d answers %zu rx %zu log %zu", m.up,
                  m.silent, m.slow_ms, m.bad_echo, m.send_fail, m.answers.size(), m.rx.size(), m.log.size());
    out.push_back(b);
    return "";
}

std::string c_gps(modem& m, emu_args& a, lines& out)
{
    a.end();
    const gps_mode& g = m.gps;
    char b[200], mask[12] = "-";
    if (g.mask152 >= 0) std::snprintf(mask, sizeof mask, "%02x", g.mask152);
    std::snprintf(b, sizeof b,
                  "rf %d logging %d mask152 %s samples %u iterations %u measurements %u cno %u index %u delay %d",
                  g.rf, g.logging, mask, g.samples, g.iterations, g.seen, g.cno, g.index, g.delay_ms);
    out.push_back(b);
    return "";
}

// Each GPS request with the emulated ms since the one before it.
std::string c_gps_rx(modem& m, emu_args& a, lines& out)
{
    if (!a.done()) {
        a.one_of({"clear"});
        a.end();
        m.gps.rx.clear();
        return "";
    }
    int64_t prev = m.gps.rx.empty() ? 0 : m.gps.rx.front().first;
    for (const auto& [t, h] : m.gps.rx) {
        out.push_back("+" + std::to_string((t - prev) / 1000000) + " " + h);
        prev = t;
    }
    return "";
}

std::string c_gps_cno(modem& m, emu_args& a, lines&)
{
    auto tenths = static_cast<uint32_t>(a.num(0, UINT32_MAX, "TENTHS"));
    auto index = static_cast<uint32_t>(a.num(0, UINT32_MAX, "INDEX"));
    a.end();
    m.gps.cno = tenths;
    m.gps.index = index;
    return "";
}

std::string c_gps_delay(modem& m, emu_args& a, lines&)
{
    int ms = static_cast<int>(a.num(0, INT32_MAX, "MS"));
    a.end();
    m.gps.delay_ms = ms;
    return "";
}

struct console_row {
    const char* name;
    const char* help;
    std::string (*fn)(modem& m, emu_args& a, lines& out);
};

const console_row console_tab[] = {
    {"modem", "modem: the modem's state", c_status},
    {"modem answer",
     "modem answer PREFIX [len N] [raw] REPLY|fill N | modem answer clear: requests beginning with PREFIX get "
     "REPLY (hex, - for none)",
     c_answer},
    {"modem rx", "modem rx [clear]: the requests the modem received, in hex", c_rx},
    {"modem log", "modem log [add HEX | clear]: the driver's collected log and its filter", c_log},
    {"modem drv", "modem drv [clear | 108|109 HEX|fill N [claim N]]: driver requests made; driver data", c_drv},
    {"modem loadnv", "modem loadnv SET STATUS: the status word of an NV set load", c_loadnv},
    {"modem nv2ta", "modem nv2ta STATUS...: statuses of successive NV-to-trim copies", c_nv2ta},
    {"modem gps",
     "modem gps: the GPS test mode (RF mode, byte 152 of the last mask set, the last measurement request, "
     "requests seen, the record's values)",
     c_gps},
    {"modem gps cno", "modem gps cno TENTHS INDEX: the C/N0 and peak bin index the next records carry", c_gps_cno},
    {"modem gps rx", "modem gps rx [clear]: the GPS requests taken, each with the ms (emulated) since the last",
     c_gps_rx},
    {"modem gps delay", "modem gps delay MS: the record comes MS ms (emulated) after the request", c_gps_delay},
};

// One fault: reads its arguments, then changes the modem under its lock.
struct fault_row {
    const char* name;
    const char* args;
    const char* help;
    void (*set)(modem& m, emu_args& a);
};

int read_count(emu_args& a) { return static_cast<int>(a.num(0, INT32_MAX, "N")); }

const fault_row fault_tab[] = {
    {"silent", "", "requests are taken, no reply comes", [](modem& m, emu_args&) { m.silent = true; }},
    {"slow", "MS", "replies come MS ms (emulated) after the request",
     [](modem& m, emu_args& a) { m.slow_ms = static_cast<int>(a.num(0, INT32_MAX, "MS")); }},
    {"echo", "N|always", "the next N replies (or all) begin with a wrong byte",
     [](modem& m, emu_args& a) {
         if (a.peek() == "always") {
             a.word();
             m.bad_echo = -1;
         } else {
             m.bad_echo = read_count(a);
         }
     }},
    {"sendfail", "N", "the next N send requests fail", [](modem& m, emu_args& a) { m.send_fail = read_count(a); }},
    {"down", "", "the driver reports the modem not up", [](modem& m, emu_args&) { m.up = false; }},
    {"gpsnolog", "", "a GPS measurement puts no record into the log", [](modem& m, emu_args&) { m.gps.nolog = true; }},
    {"gpsstatus", "OP N", "log configuration operation OP (1, 3 or 4) answers status N",
     [](modem& m, emu_args& a) {
         const uint32_t ops[] = {1, 3, 4};
         m.gps.status_op = ops[a.one_of({"1", "3", "4"}, "OP")];
         m.gps.status = static_cast<uint32_t>(a.num(0, UINT32_MAX, "N"));
     }},
    {"gpsmask", "LEN", "equipment 1's mask record is LEN bytes long",
     [](modem& m, emu_args& a) { m.gps.mask_len = static_cast<size_t>(a.num(0, 4096, "LEN")); }},
};

void faults_init(const std::shared_ptr<modem>& m)
{
    emu_fault_target t;
    t.name = "modem";
    for (const fault_row& row : fault_tab) {
        auto set = row.set;
        t.kinds.push_back({row.name, row.args, row.help, [m, set](const std::string&, emu_args& a) {
                               // Read into a scratch modem first: nothing changes on junk.
                               modem scratch;
                               emu_args probe = a;
                               set(scratch, probe);
                               probe.end();
                               std::lock_guard<std::mutex> l(m->mu);
                               set(*m, a);
                               a.end();
                           }});
    }
    t.clear = [m](const std::string&) {
        std::lock_guard<std::mutex> l(m->mu);
        m->up = true;
        m->silent = false;
        m->slow_ms = 0;
        m->bad_echo = 0;
        m->send_fail = 0;
        m->gps.nolog = false;
        m->gps.status_op = 0;
        m->gps.mask_len = GPS_MASK_LEN;
    };
    emu_fault_add(std::move(t));
}

} // namespace

void emu_modem_init()
{
    auto m = std::make_shared<modem>();
    emu_node n;
    n.device = true;
    n.read = [] { return std::string(); };
    n.write = [](int, std::string_view) -> ssize_t {
        errno = EINVAL;
        return -1;
    };
    n.ioctl = [m](int, unsigned long req, void* arg) { return diag_ioctl(*m, req, arg); };
    emu_node_add("/dev/diag", std::move(n));
    for (const console_row& row : console_tab) {
        auto fn = row.fn;
        emu_console_add(row.name, row.help, [m, fn](const args& w, lines& out) {
            emu_args a(w);
            std::lock_guard<std::mutex> l(m->mu);
            return fn(*m, a, out);
        });
    }
    faults_init(m);
}
