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
// Faults from the console: a silent or slow modem, wrong echoes, failing
// sends, scripted and huge replies, an absent node.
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
#include "ftm_linux/ftm_linux.h"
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

struct modem {
    std::mutex mu;
    bool present = true;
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

// "4b0b0080", "4b,0b,0,128", "0x4b,0x0b" or "-" (no bytes).
bool parse_bytes(const std::string& t, bytes* out)
{
    out->clear();
    if (t == "-") return true;
    if (t.find(',') == std::string::npos) {
        std::string s = t.rfind("0x", 0) == 0 ? t.substr(2) : t;
        if (s.empty() || s.size() % 2 != 0) return false;
        for (size_t i = 0; i < s.size(); i += 2) {
            char* end = nullptr;
            std::string two = s.substr(i, 2);
            unsigned long v = std::strtoul(two.c_str(), &end, 16);
            if (*end != '\0') return false;
            out->push_back(static_cast<uint8_t>(v));
        }
        return true;
    }
    size_t at = 0;
    for (;;) {
        size_t comma = t.find(',', at);
        std::string item = t.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        unsigned long v = std::strtoul(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || v > 255) return false;
        out->push_back(static_cast<uint8_t>(v));
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

bool parse_int(const std::string& t, long* v)
{
    char* end = nullptr;
    *v = std::strtol(t.c_str(), &end, 0);
    return !t.empty() && *end == '\0';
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
        m.log_filter.assign(p + 4, p + 4 + std::min<uint32_t>(n, FTM_MAX_REQ));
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

bool on_off(const args& a, bool* v)
{
    if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return false;
    *v = a[0] == "on";
    return true;
}

std::string c_silent(modem& m, const args& a, lines&) { return on_off(a, &m.silent) ? "" : "modem silent on|off"; }
std::string c_diag(modem& m, const args& a, lines&) { return on_off(a, &m.present) ? "" : "modem diag on|off"; }
std::string c_up(modem& m, const args& a, lines&) { return on_off(a, &m.up) ? "" : "modem up on|off"; }

// One count of 0 or more, up to what an int holds.
bool one_count(const args& a, int* v)
{
    long n;
    if (a.size() != 1 || !parse_int(a[0], &n) || n < 0 || n > INT32_MAX) return false;
    *v = static_cast<int>(n);
    return true;
}

std::string c_slow(modem& m, const args& a, lines&) { return one_count(a, &m.slow_ms) ? "" : "modem slow MS"; }
std::string c_send_fail(modem& m, const args& a, lines&)
{
    return one_count(a, &m.send_fail) ? "" : "modem sendfail N";
}

std::string c_echo(modem& m, const args& a, lines&)
{
    if (a.size() == 1 && (a[0] == "always" || a[0] == "off")) {
        m.bad_echo = a[0] == "always" ? -1 : 0;
        return "";
    }
    return one_count(a, &m.bad_echo) ? "" : "modem echo N|always|off";
}

std::string c_answer(modem& m, const args& a, lines&)
{
    const char* usage = "modem answer clear | modem answer PREFIX [len N] [raw] REPLY|fill N";
    if (a.size() == 1 && a[0] == "clear") {
        m.answers.clear();
        return "";
    }
    bytes prefix;
    answer ans;
    size_t i = 1;
    if (a.size() < 2 || !parse_bytes(a[0], &prefix)) return usage;
    long v;
    if (i + 1 < a.size() && a[i] == "len") {
        if (!parse_int(a[i + 1], &v) || v < 0) return usage;
        ans.len = static_cast<int>(v);
        i += 2;
    }
    if (i < a.size() && a[i] == "raw") {
        ans.raw = true;
        ++i;
    }
    if (i + 2 == a.size() && a[i] == "fill") {
        if (!parse_int(a[i + 1], &v) || v < 1 || v > static_cast<long>(FTM_DIAG_DATA)) return usage;
        ans.fill = static_cast<uint32_t>(v);
    } else if (i + 1 != a.size() || !parse_bytes(a[i], &ans.reply)) {
        return usage;
    }
    // A new answer for the same prefix and length replaces the old one.
    auto range = m.answers.equal_range(prefix);
    for (auto it = range.first; it != range.second;)
        it = it->second.len == ans.len ? m.answers.erase(it) : std::next(it);
    m.answers.emplace(prefix, ans);
    return "";
}

std::string c_list_or_clear(std::vector<std::string>& v, const args& a, lines& out, const char* usage)
{
    if (a.size() == 1 && a[0] == "clear") {
        v.clear();
        return "";
    }
    if (!a.empty()) return usage;
    out.insert(out.end(), v.begin(), v.end());
    return "";
}

std::string c_rx(modem& m, const args& a, lines& out) { return c_list_or_clear(m.rx, a, out, "modem rx [clear]"); }

std::string c_log(modem& m, const args& a, lines& out)
{
    bytes b;
    if (a.size() == 2 && a[0] == "add" && parse_bytes(a[1], &b)) {
        m.log.push_back(b);
        return "";
    }
    if (a.size() == 1 && a[0] == "clear") {
        m.log.clear();
        return "";
    }
    if (!a.empty()) return "modem log [add HEX | clear]";
    for (const bytes& r : m.log) out.push_back(hex(r));
    out.push_back("filter " + hex(m.log_filter));
    return "";
}

std::string c_drv(modem& m, const args& a, lines& out)
{
    const char* usage = "modem drv [clear | 108|109 HEX | 108|109 fill N [claim N]]";
    if (a.empty() || (a.size() == 1 && a[0] == "clear")) return c_list_or_clear(m.drv, a, out, usage);
    if (a[0] != "108" && a[0] != "109") return usage;
    drv_data& d = a[0] == "108" ? m.fetch : m.raw;
    long v;
    drv_data nd;
    if (a.size() >= 3 && a[1] == "fill" && parse_int(a[2], &v) && v >= 0 && v <= 65536) {
        for (long i = 0; i < v; ++i) nd.data.push_back(static_cast<uint8_t>(i));
        nd.claimed = static_cast<uint32_t>(v);
        if (a.size() == 5 && a[3] == "claim" && parse_int(a[4], &v) && v >= 0) nd.claimed = static_cast<uint32_t>(v);
        else if (a.size() != 3) return usage;
    } else if (a.size() == 2 && parse_bytes(a[1], &nd.data)) {
        nd.claimed = static_cast<uint32_t>(nd.data.size());
    } else {
        return usage;
    }
    d = std::move(nd);
    return "";
}

std::string c_loadnv(modem& m, const args& a, lines&)
{
    long set, status;
    if (a.size() != 2 || !parse_int(a[0], &set) || set < 0 || set > 4 || !parse_int(a[1], &status))
        return "modem loadnv SET STATUS";
    m.loadnv_status[set] = static_cast<uint16_t>(status);
    return "";
}

std::string c_nv2ta(modem& m, const args& a, lines&)
{
    std::deque<uint8_t> s;
    long v;
    for (const std::string& t : a) {
        if (!parse_int(t, &v) || v < 0 || v > 255) return "modem nv2ta STATUS...";
        s.push_back(static_cast<uint8_t>(v));
    }
    if (s.empty()) return "modem nv2ta STATUS...";
    m.nv2ta_status = std::move(s);
    return "";
}

std::string c_status(modem& m, const args& a, lines& out)
{
    if (!a.empty()) return "modem: unknown command";
    char b[160];
    std::snprintf(b, sizeof b, "diag %d up %d silent %d slow %d echo %d sendfail %d answers %zu rx %zu log %zu",
                  m.present, m.up, m.silent, m.slow_ms, m.bad_echo, m.send_fail, m.answers.size(), m.rx.size(),
                  m.log.size());
    out.push_back(b);
    return "";
}

struct console_row {
    const char* name;
    const char* help;
    std::string (*fn)(modem& m, const args& a, lines& out);
};

const console_row console_tab[] = {
    {"modem", "modem: the modem's state", c_status},
    {"modem silent", "modem silent on|off: requests are taken, no reply comes", c_silent},
    {"modem slow", "modem slow MS: replies come MS ms (emulated) after the request", c_slow},
    {"modem echo", "modem echo N|always|off: the next N replies begin with a wrong byte", c_echo},
    {"modem sendfail", "modem sendfail N: the next N send requests fail", c_send_fail},
    {"modem answer",
     "modem answer PREFIX [len N] [raw] REPLY|fill N: requests beginning with PREFIX get REPLY (hex) | clear",
     c_answer},
    {"modem rx", "modem rx [clear]: the requests the modem received, in hex", c_rx},
    {"modem log", "modem log [add HEX | clear]: the driver's collected log and its filter", c_log},
    {"modem drv", "modem drv [clear | 108|109 HEX|fill N [claim N]]: driver requests made; driver data", c_drv},
    {"modem diag", "modem diag on|off: /dev/diag exists", c_diag},
    {"modem up", "modem up on|off: the driver reports the modem up", c_up},
    {"modem loadnv", "modem loadnv SET STATUS: the status word of an NV set load", c_loadnv},
    {"modem nv2ta", "modem nv2ta STATUS...: statuses of successive NV-to-trim copies", c_nv2ta},
};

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
    n.present = [m] {
        std::lock_guard<std::mutex> l(m->mu);
        return m->present;
    };
    emu_node_add("/dev/diag", std::move(n));
    for (const console_row& row : console_tab) {
        auto fn = row.fn;
        emu_console_add(row.name, row.help, [m, fn](const args& a, lines& out) {
            std::lock_guard<std::mutex> l(m->mu);
            return fn(*m, a, out);
        });
    }
}
