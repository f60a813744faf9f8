// The emulated Bluetooth controller: a command table (standard and vendor
// commands), the state they change, a wire trace and the faults.
#include "bt_hc/bt_ctl.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "emu/emu_bt.h"

namespace {

// The H4 packet type byte is not part of an event here: each event starts with its code, then its
// length.
constexpr uint8_t EVT_CMD_COMPLETE = 0x0E;
constexpr uint8_t EVT_CMD_STATUS = 0x0F;
constexpr uint8_t EVT_VENDOR = 0xFF;
constexpr uint8_t ST_UNKNOWN_CMD = 0x01;
constexpr size_t TRACE_MAX = 4096;
// The other four are the credit count, the two opcode bytes and the status, so 4 + 251 = 255 still
// fits the one-byte length.
constexpr size_t RET_MAX = 251;  // a Command Complete's parameters are at most 255

// A vendor command whose parameters the console shows.
struct kept {
    std::vector<uint8_t> prm;
    bool running = false;
};

// All controller state sits behind mu: the library's worker thread changes it through the bt_ctl_
// calls while the console reads and sets it through the emu_bt_ ones. The helpers and command
// functions that take a ctl& expect mu to be held already. The mutex is not recursive, so none of
// them may call a function that locks it again.
struct ctl {
    std::mutex mu;
    // Each depends on the one before: power needs init, preload needs power, and a command is
    // answered only when all three hold.
    bool inited = false, powered = false, preloaded = false;
    // Both addresses start equal at init. The write command changes chip alone, so the two can
    // differ afterwards.
    uint8_t local[6] = {};  // most significant byte first
    uint8_t chip[6] = {};
    uint8_t scan = 0;
    std::vector<uint8_t> filter;
    bool dut = false;
    // Keyed by opcode, so a repeated command replaces its earlier entry and the status lists them
    // in opcode order.
    std::map<uint16_t, kept> vsc;
    std::vector<uint8_t> le_prm;
    uint16_t le_op = 0;  // 0x201E or 0x201D while an LE test runs
    std::string rev;
    emu_bt_version ver{};
    std::vector<uint8_t> dyncfg;
    uint16_t le_packets = 0;
    std::deque<std::string> trace;
    // faults
    bool f_init = false;
    emu_bt_preload f_preload = emu_bt_preload::ok;
    // Negative means no fault. Zero or more is reported as the transmit result, and the command
    // then goes no further.
    int f_txresult = -1;
    std::set<uint16_t> f_silent;
    std::map<uint16_t, uint8_t> f_status;
    bool f_noise = false;
    int f_slow_ms = 0;
    std::function<void(int)> sleep;
    std::map<uint16_t, std::pair<std::string, emu_bt_cmd_fn>> extra;  // rows of later models
};

ctl& C()
{
    static ctl* p = new ctl;  // lives for the process, beside the library's thread
    return *p;
}

// Leaves the faults, sleep and extra as they are, so added command rows and the replaced clock
// outlast a reset.
void defaults(ctl& c)
{
    c.inited = c.powered = c.preloaded = false;
    std::fill(std::begin(c.local), std::end(c.local), 0);
    std::fill(std::begin(c.chip), std::end(c.chip), 0);
    c.scan = 0;
    c.filter.clear();
    c.dut = false;
    c.vsc.clear();
    c.le_prm.clear();
    c.le_op = 0;
    c.rev = "BCM4339B1 37.4MHz UART emulated";
    c.ver = {6, 0x0100, 6, 0x000F, 0x4203};
    c.dyncfg.clear();
    c.le_packets = 0;
    c.trace.clear();
}

void clear_faults(ctl& c)
{
    c.f_init = false;
    c.f_preload = emu_bt_preload::ok;
    c.f_txresult = -1;
    c.f_silent.clear();
    c.f_status.clear();
    c.f_noise = false;
    c.f_slow_ms = 0;
}

// Skips the first from bytes and puts sep between the rest, never at the ends: bytes 01 0a with
// sep " " give "01 0a".
std::string hex(const std::vector<uint8_t>& b, size_t from = 0, const char* sep = "")
{
    std::string s;
    char t[4];
    for (size_t i = from; i < b.size(); ++i) {
        if (i > from) s += sep;
        std::snprintf(t, sizeof t, "%02x", b[i]);
        s += t;
    }
    return s;
}

std::string addr_text(const uint8_t* a)
{
    // Six pairs of digits, five colons and the closing zero make 18.
    char t[18];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return t;
}

void trace_add(ctl& c, const char* dir, const std::vector<uint8_t>& bytes)
{
    // The oldest line makes room, so a long run keeps the latest TRACE_MAX lines.
    if (c.trace.size() == TRACE_MAX) c.trace.pop_front();
    c.trace.push_back(std::string(dir) + " " + hex(bytes));
}

// Low byte first, the byte order of HCI: 0x0100 goes out as 00 01.
void put_u16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// ---- the command table ---------------------------------------------------

using prm_t = std::vector<uint8_t>;
// Fills the return parameters after the status; returns the status.
using cmd_fn = uint8_t (*)(ctl& c, const prm_t& p, prm_t& ret);

uint8_t c_reset(ctl& c, const prm_t&, prm_t&)
{
    c.scan = 0;
    c.filter.clear();
    c.dut = false;
    // Entries are only marked stopped; their parameters stay, so the status still shows what was
    // last sent.
    for (auto& [op, k] : c.vsc) k.running = false;
    c.le_op = 0;
    return 0;
}

uint8_t c_filter(ctl& c, const prm_t& p, prm_t&)
{
    c.filter = p;
    return 0;
}

uint8_t c_scan(ctl& c, const prm_t& p, prm_t&)
{
    // A command without parameters counts as scanning off.
    c.scan = p.empty() ? 0 : p[0];
    return 0;
}

uint8_t c_dut(ctl& c, const prm_t&, prm_t&)
{
    c.dut = true;
    return 0;
}

uint8_t c_version(ctl& c, const prm_t&, prm_t& r)
{
    r.push_back(c.ver.hci_ver);
    put_u16(r, c.ver.hci_rev);
    r.push_back(c.ver.lmp_ver);
    put_u16(r, c.ver.manuf);
    put_u16(r, c.ver.lmp_sub);
    return 0;
}

uint8_t c_bdaddr(ctl& c, const prm_t&, prm_t& r)
{
    // chip is held in display order, so it is read backwards: 11:22:33:44:55:66 goes out as 66 55
    // 44 33 22 11.
    for (int i = 5; i >= 0; --i) r.push_back(c.chip[i]);  // least significant first
    return 0;
}

uint8_t c_rev(ctl& c, const prm_t&, prm_t& r)
{
    // Cut to 250 characters so that the closing zero still fits within RET_MAX.
    r.assign(c.rev.begin(), c.rev.begin() + static_cast<long>(std::min(c.rev.size(), RET_MAX - 1)));
    r.push_back(0);
    return 0;
}

uint8_t c_dyncfg(ctl& c, const prm_t&, prm_t& r)
{
    r = c.dyncfg;
    return 0;
}

uint8_t c_addr_wr(ctl& c, const prm_t& p, prm_t&)
{
    if (p.size() < 6) return 0x12;  // invalid parameters
    // The reverse of the read: parameters 66 55 44 33 22 11 are stored as 11:22:33:44:55:66. Bytes
    // after the sixth are ignored.
    for (int i = 0; i < 6; ++i) c.chip[i] = p[5 - i];
    return 0;
}

// The radio tests the console shows with their parameters.
uint8_t c_keep(ctl& c, uint16_t op, const prm_t& p, bool running)
{
    kept& k = c.vsc[op];
    k.prm = p;
    k.running = running;
    return 0;
}
// Counts as running only when the first parameter is 0; any other value, or no parameters, records
// it as stopped.
uint8_t c_tx_static(ctl& c, const prm_t& p, prm_t&) { return c_keep(c, 0xFC14, p, !p.empty() && p[0] == 0); }
uint8_t c_tx_switched(ctl& c, const prm_t& p, prm_t&) { return c_keep(c, 0xFC51, p, true); }
uint8_t c_rx_static(ctl& c, const prm_t& p, prm_t&) { return c_keep(c, 0xFC52, p, true); }
uint8_t c_fc3a(ctl& c, const prm_t& p, prm_t&) { return c_keep(c, 0xFC3A, p, false); }
uint8_t c_fc18(ctl& c, const prm_t& p, prm_t&) { return c_keep(c, 0xFC18, p, false); }

uint8_t c_le_tx(ctl& c, const prm_t& p, prm_t&)
{
    c.le_op = 0x201E;
    c.le_prm = p;
    return 0;
}
uint8_t c_le_rx(ctl& c, const prm_t& p, prm_t&)
{
    c.le_op = 0x201D;
    c.le_prm = p;
    return 0;
}
uint8_t c_le_end(ctl& c, const prm_t&, prm_t& r)
{
    // Zero hides the test from the status. The count returned is whatever the console set, whether
    // or not a test was running.
    c.le_op = 0;
    put_u16(r, c.le_packets);
    return 0;
}

uint8_t c_nothing(ctl&, const prm_t&, prm_t&) { return 0; }

// Selects the event that answers: Command Complete carries return parameters, Command Status only
// the status.
enum answer_kind { COMPLETE, STATUS };

struct cmd_row {
    uint16_t opcode;
    const char* name;
    answer_kind answer;
    cmd_fn fn;
};

const cmd_row cmd_tab[] = {
    {0x0C03, "reset", COMPLETE, c_reset},
    {0x0C05, "set event filter", COMPLETE, c_filter},
    {0x0C1A, "write scan enable", COMPLETE, c_scan},
    {0x1803, "enable device under test mode", COMPLETE, c_dut},
    {0x1001, "read local version", COMPLETE, c_version},
    {0x1009, "read bd addr", COMPLETE, c_bdaddr},
    {0x0401, "inquiry", STATUS, c_nothing},
    {0x0402, "inquiry cancel", COMPLETE, c_nothing},
    {0x201E, "le transmitter test", COMPLETE, c_le_tx},
    {0x201D, "le receiver test", COMPLETE, c_le_rx},
    {0x201F, "le test end", COMPLETE, c_le_end},
    {0xFC01, "write bd addr", COMPLETE, c_addr_wr},
    {0xFC0F, "revision text", COMPLETE, c_rev},
    {0xFC14, "static transmit test", COMPLETE, c_tx_static},
    {0xFC18, "vendor 0xfc18", COMPLETE, c_fc18},
    {0xFC3A, "vendor 0xfc3a", COMPLETE, c_fc3a},
    {0xFC51, "switched transmit test", COMPLETE, c_tx_switched},
    {0xFC52, "static receive test", COMPLETE, c_rx_static},
    {0xFCF6, "dynamic configuration", COMPLETE, c_dyncfg},
};

// These rows are searched before the added ones, so an added row with an opcode from this table is
// never reached.
const cmd_row* find_row(uint16_t op)
{
    for (const cmd_row& r : cmd_tab)
        if (r.opcode == op) return &r;
    return nullptr;
}

// Events with nothing to do with the command just answered.
void add_noise(std::vector<std::vector<uint8_t>>& evs)
{
    // Opcode 0 matches no real command; it only returns a credit, so a reader must compare opcodes
    // before taking a completion as its answer.
    evs.push_back({EVT_CMD_COMPLETE, 3, 1, 0x00, 0x00});            // a NOP's completion
    evs.push_back({0x13, 5, 1, 0x01, 0x00, 0x01, 0x00});            // completed packets
}

}  // namespace

// ---- the library's side ----------------------------------------------------

bool bt_ctl_init(const uint8_t* local)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // Checked before anything is stored, so a failed init leaves the earlier state untouched.
    if (c.f_init) return false;
    std::copy(local, local + 6, c.local);
    std::copy(local, local + 6, c.chip);
    c.inited = true;
    return true;
}

void bt_ctl_power(bool on)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // Switching on before init has no effect. Any call that leaves the power off also drops the
    // preload, which must then be done again.
    c.powered = on && c.inited;
    if (!c.powered) c.preloaded = false;
}

int bt_ctl_preload()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // On -1 the library's thread makes no callback at all, so the caller sees a preload that never
    // ends.
    if (c.f_preload == emu_bt_preload::never) return -1;
    if (c.f_preload == emu_bt_preload::fail || !c.powered) return 1;
    c.preloaded = true;
    return 0;
}

bool bt_ctl_ready()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    return c.inited && c.powered && c.preloaded;
}

// Runs one command to its finished events under the lock; the library's thread delivers them after
// the lock is released. The steps are ordered: trace, transmit fault, length and state check,
// silent fault, command function, status fault, answer, noise.
bt_ctl_out bt_ctl_command(const uint8_t* data, int len)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // The delay is only handed back here. The wait takes place in the library's thread, after the
    // transmit result and before the events.
    bt_ctl_out out{0, {}, c.f_slow_ms};
    std::vector<uint8_t> cmd(data, data + len);
    // Traced before any check, so commands that are refused or left unanswered show up as well.
    trace_add(c, "cmd", cmd);
    if (c.f_txresult >= 0) {
        out.tx_result = c.f_txresult;
        return out;
    }
    // A command whose length byte does not match what came cannot be sent.
    if (len < 3 || cmd[2] != len - 3 || !(c.inited && c.powered && c.preloaded)) {
        out.tx_result = 1;
        return out;
    }
    // The opcode comes low byte first: 03 0c 00 is opcode 0x0C03 with no parameters, and its
    // normal answer is 0e 04 01 03 0c 00.
    uint16_t op = static_cast<uint16_t>(cmd[0] | cmd[1] << 8);
    // The transmit result stays 0 but no event follows, and the command function is not run, so
    // the state does not change.
    if (c.f_silent.count(op) != 0) return out;
    prm_t prm(cmd.begin() + 3, cmd.end());
    prm_t ret;
    uint8_t status = ST_UNKNOWN_CMD;
    answer_kind kind = COMPLETE;
    // An opcode found in neither table keeps the unknown-command status and is answered with a
    // Command Complete.
    if (const cmd_row* r = find_row(op); r != nullptr) {
        status = r->fn(c, prm, ret);
        kind = r->answer;
    } else if (auto it = c.extra.find(op); it != c.extra.end()) {
        // Runs with the controller's lock held, so an added function must not call back into
        // functions here that take it.
        status = it->second.second(prm, ret);
    }
    // The command function has already run, so its state change stays; only the answer is altered.
    // Return parameters are dropped, as for a failed command.
    if (auto it = c.f_status.find(op); it != c.f_status.end()) {
        status = it->second;
        ret.clear();
    }
    std::vector<uint8_t> ev;
    if (kind == STATUS) {
        // In Command Status the status comes first, before the credit count and opcode; in Command
        // Complete it comes after them.
        ev = {EVT_CMD_STATUS, 4, status, 1, cmd[0], cmd[1]};
    } else {
        // Bounds what added functions return, so that the length byte below cannot wrap.
        if (ret.size() > RET_MAX) ret.resize(RET_MAX);
        ev = {EVT_CMD_COMPLETE, static_cast<uint8_t>(4 + ret.size()), 1, cmd[0], cmd[1], status};
        ev.insert(ev.end(), ret.begin(), ret.end());
    }
    out.events.push_back(std::move(ev));
    if (c.f_noise) add_noise(out.events);
    for (const auto& e : out.events) trace_add(c, "evt", e);
    return out;
}

void bt_ctl_trace_evt(const std::vector<uint8_t>& ev)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    trace_add(c, "evt", ev);
}

// ---- the console's side --------------------------------------------------

void emu_bt_reset()
{
    // Done first and outside the controller's lock, so the two locks are never nested. It also
    // forgets the callbacks, so events are refused until the next init.
    bt_hc_drop_pending();
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    defaults(c);
    clear_faults(c);
}

std::vector<std::string> emu_bt_status()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    std::vector<std::string> out;
    out.push_back(std::string("powered ") + (c.powered ? "1" : "0") + " preloaded " + (c.preloaded ? "1" : "0"));
    out.push_back("local " + addr_text(c.local) + " chip " + addr_text(c.chip));
    char t[64];
    std::snprintf(t, sizeof t, "scan %u dut %d", c.scan, c.dut ? 1 : 0);
    out.push_back(t);
    out.push_back("filter " + (c.filter.empty() ? std::string("-") : hex(c.filter, 0, " ")));
    for (const auto& [op, k] : c.vsc) {
        std::snprintf(t, sizeof t, "vsc %04x %s ", op, k.running ? "running" : "stopped");
        out.push_back(t + hex(k.prm, 0, " "));
    }
    // At most one LE test is shown, since starting either kind replaces the other.
    if (c.le_op != 0) out.push_back(std::string(c.le_op == 0x201E ? "le tx " : "le rx ") + hex(c.le_prm, 0, " "));
    return out;
}

std::vector<std::string> emu_bt_trace()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    return {c.trace.begin(), c.trace.end()};
}

void emu_bt_trace_clear()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.trace.clear();
}

void emu_bt_rev_set(const std::string& text)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.rev = text;
}

void emu_bt_version_set(const emu_bt_version& v)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.ver = v;
}

void emu_bt_dyncfg_set(const std::vector<uint8_t>& bytes)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.dyncfg = bytes;
    if (c.dyncfg.size() > RET_MAX) c.dyncfg.resize(RET_MAX);
}

void emu_bt_le_packets_set(uint16_t n)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.le_packets = n;
}

bool emu_bt_event_send(uint8_t code, const std::vector<uint8_t>& params)
{
    // The length is capped at 255 and the insert below follows it: 300 parameters are sent as the
    // first 255.
    std::vector<uint8_t> ev{code, static_cast<uint8_t>(std::min<size_t>(params.size(), 255))};
    ev.insert(ev.end(), params.begin(), params.begin() + ev[1]);
    return bt_hc_post_event(std::move(ev));
}

bool emu_bt_rx_report(uint32_t p1, uint32_t p2, uint32_t d, uint32_t p3)
{
    // H4 byte k is parameter k - 3 (type, code and length come first).
    std::vector<uint8_t> prm(33, 0);
    auto put = [&](size_t h4, uint32_t v) {
        for (int i = 0; i < 4; ++i) prm[h4 - 3 + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(12, p1);
    put(20, p2);
    put(24, d);
    put(32, p3);
    return emu_bt_event_send(EVT_VENDOR, prm);
}

void emu_bt_fault_init(bool fail)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_init = fail;
}

void emu_bt_fault_preload(emu_bt_preload p)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_preload = p;
}

void emu_bt_fault_txresult(int result)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_txresult = result;
}

void emu_bt_fault_silent(uint16_t opcode)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // Opcodes add up over calls until the faults are cleared or the emulation is reset.
    c.f_silent.insert(opcode);
}

void emu_bt_fault_status(uint16_t opcode, uint8_t status)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_status[opcode] = status;
}

void emu_bt_fault_noise(bool on)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_noise = on;
}

void emu_bt_fault_slow(int ms)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.f_slow_ms = ms;
}

void emu_bt_sleep_set(std::function<void(int ms)> fn)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    c.sleep = std::move(fn);
}

void bt_ctl_sleep(int ms)
{
    std::function<void(int)> fn;
    {
        ctl& c = C();
        std::lock_guard<std::mutex> l(c.mu);
        // Copied under the lock but called without it, so the wait does not block the console and
        // the function may itself use the controller.
        fn = c.sleep;
    }
    if (fn)
        fn(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void emu_bt_fault_clear()
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    clear_faults(c);
}

void emu_bt_cmd_add(uint16_t opcode, const std::string& name, emu_bt_cmd_fn fn)
{
    ctl& c = C();
    std::lock_guard<std::mutex> l(c.mu);
    // Adding the same opcode again replaces the earlier row.
    c.extra[opcode] = {name, std::move(fn)};
}
