// The WLAN chip model: the driver's public "wl" commands and variables as
// the RF test tool uses them, held in one record under the root.
#include "emu/emu_wlan.h"

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "wl/wl_ioctl.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <array>
#include <cstring>

#ifndef FYX_DRAVO_WLAN
// Answers the private and ethtool ioctls of wlan0 from one chip record, kept in a file under the
// root so that several processes see the same chip. A driver call enters on_private, which has
// with_chip lock, load and store the record around request; request applies a pending fault, then
// hands the command to the helpers, and a line goes to the trace file. Console lines and most
// faults edit the same record, but the shell step faults stay in the memory of one process.
// emu_wlan_init installs the tool and registers the handlers.
#define FYX_DRAVO_WLAN ""
#endif

namespace {

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

constexpr const char* IFNAME = "wlan0";
constexpr uint32_t FORMAT = 0x574c4e32; // bumps when the record changes
// The number of whole entries that fit behind the head of a full-size results buffer, so a caller
// with such a buffer gets every access point held.
constexpr size_t MAX_AP = (WL_SCAN_RESULTS_LEN - WL_SCAN_RESULTS_HEAD) / WL_BSS_INFO_LEN;

// The record goes to disk and back as raw bytes, so its fields must be plain data with no pointers
// or std::string. If the layout changes while the size stays the same, only a new FORMAT keeps an
// old file from being misread.
struct chip {
    uint32_t format = FORMAT;
    uint8_t loaded = 0;
    uint8_t up = 0;        // what WLC_GET_UP reports
    uint8_t target_up = 0; // what the last WLC_UP or WLC_DOWN asked for
    uint8_t out = 0;
    // Status polls still to be answered with the old state before up may follow target_up; get_up
    // counts it down.
    uint32_t polls_left = 0;
    uint32_t up_after = 0, down_after = 0;
    char driver[32] = "wl";
    uint32_t magic = WLC_IOCTL_MAGIC;
    uint32_t version = WLC_IOCTL_VERSION;
    uint32_t revinfo[WL_REVINFO_WORDS] = {0x14e4, 0x4339, 0x48, 1, 46, 0x6b1, 0x14e4, 0x1101, 0x06250e08, 0x03c60000,
                                          1, 0x4339, 11, 17, 0, 2, 0};
    int32_t band = 0, plcphdr = 0, scansuppress = 0, freqacc = 0;
    char country[4] = {};
    int32_t mpc = 1, phy_watchdog = 1, rate2g = 0, rate5g = 0, chanspec = 0x1001, mimo_txbw = 0, forcecal = 0,
            txpwrctrl = 0, qtxpower = 0;
    // A write of the variable phy_rxiqest lands in rxiqest and a read of it returns iqest, so the
    // driver's request word and the measured answer stay apart.
    uint32_t rxiqest = 0, iqest = 0;
    wl_pkteng pkteng = {};
    uint8_t tx_running = 0, rx_running = 0;
    uint32_t fcs = 0, plcp = 0, ucast = 0, mcast = 0;
    // Holds the offsets without the leading byte they have in the driver's buffer. The copies take
    // size - 1 bytes of a row, so a variable's size must not exceed 7.
    int8_t rssi[WL_RSSI_SUBBANDS][6] = {};
    uint32_t scans = 0;
    uint32_t naps = 0;
    uint8_t aps[MAX_AP][6] = {};
    // faults
    int64_t fail_cmd = -1;
    // An empty name here, or -1 in fail_cmd, matches no request. A new fail fault fills one of the
    // two and blanks the other.
    char fail_var[64] = {};
    uint32_t fail_left = 0;
    uint8_t never_up = 0, never_down = 0;
    // -1 means that the true value is reported. The fields have 64 bits so that the whole unsigned
    // 32-bit range stays usable beside that mark.
    int64_t scancount = -1, entrylen = -1;
    uint8_t ifup = 0; // "ifconfig wlan0 up" while loaded
};

std::string store() { return emu_root() + "/.emu/wlan"; }

// Locks a file of its own rather than the record, because save replaces the record by rename: a
// lock on the replaced file would not hold off a process that opens the new one.
class chip_lock {
public:
    explicit chip_lock(int how) : fd_(::open((store() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0)
            ::flock(fd_, how);
    }
    ~chip_lock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    chip_lock(const chip_lock&) = delete;
    chip_lock& operator=(const chip_lock&) = delete;

private:
    int fd_;
};

// Returns the default chip when the record is absent, short or of another format. The file is read
// into f first, so a partial read never mixes with the defaults in c. Callers hold the lock.
chip load()
{
    chip c;
    int fd = ::open(store().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return c;
    chip f;
    ssize_t n = ::read(fd, &f, sizeof f);
    ::close(fd);
    if (n == static_cast<ssize_t>(sizeof f) && f.format == FORMAT)
        c = f;
    return c;
}

// Writes a second file and renames it over the record, so a write that fails or stops halfway
// leaves the former record in place. The caller holds the exclusive lock, which also keeps two
// writers off the one temporary name.
void save(const chip& c)
{
    std::string tmp = store() + ".new";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    bool ok = ::write(fd, &c, sizeof c) == static_cast<ssize_t>(sizeof c);
    ::close(fd);
    if (ok)
        ::rename(tmp.c_str(), store().c_str());
}

// Reads, changes and stores the chip under the lock.
template <typename F>
auto with_chip(F&& f)
{
    // The order of these locals matters: destructors run in reverse, so the saver stores the chip
    // while the lock is still held. The saver also runs when f throws. f must not call with_chip
    // or peek itself, as each opens the lock file anew and would wait for the lock held here.
    chip_lock l(LOCK_EX);
    chip c = load();
    struct saver {
        chip& c;
        ~saver() { save(c); }
    } s{c};
    return f(c);
}

// Gives a copy for reading under a shared lock, so readers do not hold each other up. Changes to
// the copy are not stored.
chip peek()
{
    chip_lock l(LOCK_SH);
    return load();
}

void trace_add(const std::string& line)
{
    // The line and its newline go out in one write on an append descriptor, so a line from another
    // process is not overwritten.
    std::string rec = line + "\n";
    int fd = ::open((store() + ".trace").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!::write(fd, rec.data(), rec.size());
    ::close(fd);
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    // No bytes give a dash, which keeps the field visible in a trace line.
    return n ? s : "-";
}

// Copies through memcpy, since a word in a driver buffer may sit at any address. The bytes stay in
// the host's order.
void put32(uint8_t* p, uint32_t v) { memcpy(p, &v, sizeof v); }
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

// ---- the driver -------------------------------------------------------------

struct int_var {
    const char* name;
    int32_t chip::*field;
};
// Both get_var and set_var walk this table, so one row makes a variable readable and writable. The
// stored value is not range checked.
const int_var int_vars[] = {
    {"mpc", &chip::mpc},           {"phy_watchdog", &chip::phy_watchdog}, {"2g_rate", &chip::rate2g},
    {"5g_rate", &chip::rate5g},    {"chanspec", &chip::chanspec},         {"mimo_txbw", &chip::mimo_txbw},
    {"phy_forcecal", &chip::forcecal}, {"phy_txpwrctrl", &chip::txpwrctrl}, {"qtxpower", &chip::qtxpower},
};

struct word_cmd {
    uint32_t cmd;
    int32_t chip::*field;
};
// Commands that do no more than store one word. They have no read side here; the stored values
// show in the console status.
const word_cmd set_cmds[] = {
    {WLC_SET_BAND, &chip::band},
    {WLC_SET_PLCPHDR, &chip::plcphdr},
    {WLC_SET_SCANSUPPRESS, &chip::scansuppress},
    {WLC_FREQ_ACCURACY, &chip::freqacc},
};

// Sets *subband only when the name matches, so callers use it only after a non-null result.
const wl_rssi_offset_var* rssi_var(const char* name, size_t* subband)
{
    for (size_t i = 0; i < WL_RSSI_SUBBANDS; ++i)
        if (strcmp(name, wl_rssi_offset_vars[i].name) == 0) {
            *subband = i;
            return &wl_rssi_offset_vars[i];
        }
    return nullptr;
}

// Starts a change of the radio state. With no polls to wait for and no fault it is complete on
// return; otherwise up keeps its old value and get_up finishes the change later.
void radio(chip& c, bool up)
{
    c.target_up = up ? 1 : 0;
    c.polls_left = up ? c.up_after : c.down_after;
    if (!up) {
        // Traffic stops and the frequency accuracy setting goes at once, even while the radio
        // still reports up.
        c.tx_running = c.rx_running = 0;
        c.freqacc = 0;
    } else
        c.out = 0;
    bool blocked = up ? c.never_up : c.never_down;
    if (c.polls_left == 0 && !blocked)
        c.up = c.target_up;
}

// Each status poll moves a pending change one step, so reading has an effect. With up_after 2,
// WLC_UP sets polls_left to 2; the first two polls return 0 and count it down, and the third sets
// up and returns 1. A never_up or never_down fault holds that last step back until it is cleared.
int get_up(chip& c)
{
    if (c.up != c.target_up) {
        if (c.polls_left > 0)
            --c.polls_left;
        else if (!(c.target_up ? c.never_up : c.never_down))
            c.up = c.target_up;
    }
    return c.up;
}

int scan_results(const chip& c, uint8_t* buf, uint32_t len)
{
    if (len < WL_SCAN_RESULTS_HEAD)
        return -EINVAL;
    // A longer buffer is cleared and filled only up to the full results length. A shorter one gets
    // as many whole entries as fit, and the rest are left out without an error.
    size_t room = std::min<size_t>(len, WL_SCAN_RESULTS_LEN);
    memset(buf, 0, room);
    size_t fit = (room - WL_SCAN_RESULTS_HEAD) / WL_BSS_INFO_LEN;
    size_t n = std::min<size_t>(c.naps, fit);
    // The faults change only what the entry length and the count claim. Entries still lie
    // WL_BSS_INFO_LEN apart and the total length stays true, so a reader that trusts the claimed
    // values is led off the real data.
    uint32_t elen = c.entrylen >= 0 ? static_cast<uint32_t>(c.entrylen) : WL_BSS_INFO_LEN;
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = buf + WL_SCAN_RESULTS_HEAD + i * WL_BSS_INFO_LEN;
        put32(e, 109);
        put32(e + WL_BSS_LENGTH, elen);
        memcpy(e + WL_BSS_BSSID, c.aps[i], 6);
    }
    put32(buf, static_cast<uint32_t>(WL_SCAN_RESULTS_HEAD + n * WL_BSS_INFO_LEN));
    put32(buf + 4, 109);
    put32(buf + 8, c.scancount >= 0 ? static_cast<uint32_t>(c.scancount) : static_cast<uint32_t>(n));
    return 0;
}

// name must not point into buf, because the answer is written over the name the caller put there;
// request passes its own copy.
int get_var(chip& c, const char* name, uint8_t* buf, uint32_t len)
{
    for (const int_var& v : int_vars)
        if (strcmp(name, v.name) == 0) {
            if (len < 4)
                return -EINVAL;
            put32(buf, static_cast<uint32_t>(c.*v.field));
            return 0;
        }
    size_t sb;
    if (const wl_rssi_offset_var* r = rssi_var(name, &sb)) {
        if (len < r->size)
            return -EINVAL;
        // The first byte goes out as 0 and the offsets follow from the second, so a variable of
        // size 4 carries 3 offsets.
        buf[0] = 0;
        memcpy(buf + 1, c.rssi[sb], r->size - 1);
        return 0;
    }
    if (strcmp(name, "phy_rxiqest") == 0) {
        if (len < 4)
            return -EINVAL;
        put32(buf, c.iqest);
        return 0;
    }
    if (strcmp(name, "counters") == 0) {
        if (len < WL_CNT_LEN)
            return -EINVAL;
        // Clears the block first, so counters the model does not keep read as 0.
        memset(buf, 0, WL_CNT_LEN);
        uint16_t head[2] = {7, static_cast<uint16_t>(WL_CNT_LEN)};
        memcpy(buf, head, sizeof head);
        put32(buf + WL_CNT_RXBADFCS, c.fcs);
        put32(buf + WL_CNT_RXBADPLCP, c.plcp);
        put32(buf + WL_CNT_PKTENGRXDUCAST, c.ucast);
        put32(buf + WL_CNT_PKTENGRXDMCAST, c.mcast);
        return 0;
    }
    return -EINVAL;
}

// v and n are the value alone, behind the name and its NUL. Each branch checks n before it stores,
// so a short value changes nothing.
int set_var(chip& c, const char* name, const uint8_t* v, size_t n)
{
    for (const int_var& iv : int_vars)
        if (strcmp(name, iv.name) == 0) {
            if (n < 4)
                return -EINVAL;
            c.*iv.field = static_cast<int32_t>(get32(v));
            return 0;
        }
    size_t sb;
    if (const wl_rssi_offset_var* r = rssi_var(name, &sb)) {
        if (n < r->size)
            return -EINVAL;
        memcpy(c.rssi[sb], v + 1, r->size - 1);
        return 0;
    }
    if (strcmp(name, "phy_rxiqest") == 0) {
        if (n < 4)
            return -EINVAL;
        c.rxiqest = get32(v);
        return 0;
    }
    if (strcmp(name, "pkteng") == 0) {
        if (n < sizeof(wl_pkteng))
            return -EINVAL;
        memcpy(&c.pkteng, v, sizeof c.pkteng);
        // The start bits are tested before the stop bits, so a request that carries both for one
        // direction leaves that direction stopped. A request with none of them stores the
        // parameters and leaves both directions as they were.
        uint32_t f = c.pkteng.flags;
        if (f & WL_PKTENG_TX_START)
            c.tx_running = 1;
        if (f & WL_PKTENG_TX_STOP)
            c.tx_running = 0;
        if (f & WL_PKTENG_RX_START)
            c.rx_running = 1;
        if (f & WL_PKTENG_RX_STOP)
            c.rx_running = 0;
        return 0;
    }
    return -EINVAL;
}

// One driver request; 0 or -errno.
int request(chip& c, wl_ioctl* io, std::string* var)
{
    auto* buf = static_cast<uint8_t*>(io->buf);
    uint32_t len = io->len;
    if (len && !buf)
        return -EFAULT;
    if (io->cmd == WLC_GET_VAR || io->cmd == WLC_SET_VAR) {
        size_t nl = strnlen(reinterpret_cast<const char*>(buf), len);
        // No NUL within len means the name has no end, and an empty buffer fails here too. Past
        // this check var->size() + 1 is at most len, so the subtraction for WLC_SET_VAR cannot
        // wrap.
        if (nl == len)
            return -EINVAL;
        *var = std::string(reinterpret_cast<const char*>(buf), nl);
    }
    // Faults come before the checks of size and direction, so a matching request uses up one
    // failure even if it would have been refused anyway. The test of fail_var[0] keeps an empty
    // name from matching commands that have no variable.
    if (c.fail_left && ((c.fail_cmd >= 0 && io->cmd == c.fail_cmd) || (c.fail_var[0] && *var == c.fail_var))) {
        --c.fail_left;
        return -EIO;
    }
    for (const word_cmd& w : set_cmds)
        if (io->cmd == w.cmd) {
            if (!io->set || len < 4)
                return -EINVAL;
            c.*w.field = static_cast<int32_t>(get32(buf));
            return 0;
        }
    // Serves the commands that answer with one word, with the length check in one place.
    auto word_out = [&](uint32_t v) {
        if (len < 4)
            return -EINVAL;
        put32(buf, v);
        return 0;
    };
    switch (io->cmd) {
    case WLC_GET_MAGIC:
        return word_out(c.magic);
    case WLC_GET_VERSION:
        return word_out(c.version);
    case WLC_UP:
        radio(c, true);
        return 0;
    case WLC_DOWN:
        radio(c, false);
        return 0;
    case WLC_OUT:
        // Takes the radio down like WLC_DOWN and then marks it out; the next WLC_UP clears the
        // mark in radio.
        radio(c, false);
        c.out = 1;
        return 0;
    case WLC_GET_UP:
        return word_out(static_cast<uint32_t>(get_up(c)));
    case WLC_SET_COUNTRY:
        if (len < 4)
            return -EINVAL;
        memcpy(c.country, buf, 4);
        // Three characters at most are kept, since the console prints the field as a C string.
        c.country[3] = 0;
        return 0;
    case WLC_SCAN:
        if (len < WL_SCAN_PARAMS_LEN)
            return -EINVAL;
        // A scan is only counted. The results come from the console's access point list and can be
        // read without a scan before them.
        ++c.scans;
        return 0;
    case WLC_SCAN_RESULTS:
        return scan_results(c, buf, len);
    case WLC_GET_REVINFO:
        if (len < sizeof c.revinfo)
            return -EINVAL;
        memcpy(buf, c.revinfo, sizeof c.revinfo);
        return 0;
    case WLC_GET_VAR:
        return get_var(c, var->c_str(), buf, len);
    case WLC_SET_VAR:
        // For mpc with a 4-byte value, len is 8 and the name has 3 characters: the value starts at
        // buf + 4 and n is 8 - 3 - 1 = 4.
        return set_var(c, var->c_str(), buf + var->size() + 1, len - var->size() - 1);
    }
    return -EOPNOTSUPP;
}

// SIOCDEVPRIVATE on a socket of this process.
int on_private(int, void* arg)
{
    auto* ifr = static_cast<struct ifreq*>(arg);
    auto* io = ifr ? reinterpret_cast<wl_ioctl*>(ifr->ifr_data) : nullptr;
    if (!io) {
        errno = EFAULT;
        return -1;
    }
    std::string var;
    // Errors leave the lambda as negative errno values and become -1 with errno below. A request
    // for another interface name, or with the driver unloaded, never reaches request, so it uses
    // up no fault.
    int r = with_chip([&](chip& c) {
        if (!c.loaded || strncmp(ifr->ifr_name, IFNAME, IFNAMSIZ) != 0)
            return -ENODEV;
        return request(c, io, &var);
    });
    std::string bytes = "-";
    if (io->set) {
        // The name has its own field in the trace, so the dump starts behind it and shows at most
        // 64 bytes. Setting mpc to 1 on a little-endian host ends the line with "mpc 8 01000000",
        // where 8 is the whole buffer length.
        size_t skip = var.empty() ? 0 : var.size() + 1;
        if (io->buf && io->len > skip)
            bytes = hex(static_cast<const uint8_t*>(io->buf) + skip, std::min<size_t>(io->len - skip, 64));
    }
    char head[64];
    snprintf(head, sizeof head, "%s %u ", io->set ? "set" : "get", io->cmd);
    trace_add(head + (var.empty() ? std::string("-") : var) + " " + std::to_string(io->len) + " " + bytes +
              (r < 0 ? " fail" : ""));
    if (r < 0) {
        // errno is set after the trace line is written, because the file calls in trace_add may
        // change it.
        errno = -r;
        return -1;
    }
    return 0;
}

int on_ethtool(int, void* arg)
{
    auto* ifr = static_cast<struct ifreq*>(arg);
    auto* info = ifr ? reinterpret_cast<struct ethtool_drvinfo*>(ifr->ifr_data) : nullptr;
    if (!info) {
        errno = EFAULT;
        return -1;
    }
    // Nothing in the chip changes here, so a copy is enough. The interface is checked before the
    // command, so an unloaded driver gives ENODEV for any ethtool command.
    chip c = peek();
    bool ok = c.loaded && strncmp(ifr->ifr_name, IFNAME, IFNAMSIZ) == 0;
    trace_add("ethtool " + std::to_string(info->cmd) + (ok ? "" : " fail"));
    if (!ok) {
        errno = ENODEV;
        return -1;
    }
    if (info->cmd != WL_ETHTOOL_GDRVINFO) {
        errno = EOPNOTSUPP;
        return -1;
    }
    snprintf(info->driver, sizeof info->driver, "%s", c.driver);
    snprintf(info->version, sizeof info->version, "%s", "1.0");
    return 0;
}

// ---- console ----------------------------------------------------------------------

std::string num_text(long v) { return std::to_string(v); }

std::string c_status(const args& w, lines& out)
{
    emu_args(w).end();
    chip c = peek();
    char b[96];
    auto row = [&](const char* k, const std::string& v) { out.push_back(std::string(k) + " " + v); };
    row("loaded", c.loaded ? "yes" : "no");
    row("interface", c.ifup ? "up" : "down");
    // Shows the state without counting as a status poll: a pending change does not advance here as
    // it does with WLC_GET_UP.
    row("radio", c.up ? "up" : "down");
    row("out", c.out ? "yes" : "no");
    row("driver", c.driver);
    snprintf(b, sizeof b, "0x%X", c.magic);
    row("magic", b);
    row("version", num_text(c.version));
    row("up_after", num_text(c.up_after));
    row("down_after", num_text(c.down_after));
    row("band", num_text(c.band));
    snprintf(b, sizeof b, "0x%X", static_cast<uint32_t>(c.chanspec));
    row("chanspec", b);
    row("mimo_txbw", num_text(c.mimo_txbw));
    snprintf(b, sizeof b, "0x%X", static_cast<uint32_t>(c.rate2g));
    row("2g_rate", b);
    snprintf(b, sizeof b, "0x%X", static_cast<uint32_t>(c.rate5g));
    row("5g_rate", b);
    row("plcphdr", num_text(c.plcphdr));
    row("mpc", num_text(c.mpc));
    row("phy_watchdog", num_text(c.phy_watchdog));
    row("country", c.country[0] ? c.country : "-");
    row("phy_forcecal", num_text(c.forcecal));
    row("scansuppress", num_text(c.scansuppress));
    row("freqacc", num_text(c.freqacc));
    row("phy_txpwrctrl", num_text(c.txpwrctrl));
    snprintf(b, sizeof b, "0x%X", static_cast<uint32_t>(c.qtxpower));
    row("qtxpower", b);
    snprintf(b, sizeof b, "0x%X", c.rxiqest);
    row("phy_rxiqest", b);
    snprintf(b, sizeof b, "0x%X", c.iqest);
    row("iqest", b);
    const wl_pkteng& p = c.pkteng;
    snprintf(b, sizeof b, "flags=%u delay=%u nframes=%u length=%u", p.flags, p.delay, p.nframes, p.length);
    row("pkteng", b);
    row("tx", c.tx_running ? "running" : "stopped");
    row("rx", c.rx_running ? "running" : "stopped");
    snprintf(b, sizeof b, "ucast=%u mcast=%u fcs=%u plcp=%u", c.ucast, c.mcast, c.fcs, c.plcp);
    row("counters", b);
    row("scans", num_text(c.scans));
    row("aps", num_text(c.naps));
    for (size_t i = 0; i < WL_REVINFO_WORDS; ++i) {
        snprintf(b, sizeof b, "0x%X", c.revinfo[i]);
        row(wl_revinfo_fields[i], b);
    }
    for (size_t sb = 0; sb < WL_RSSI_SUBBANDS; ++sb) {
        std::string v;
        // size counts the leading byte of the driver's form, so the loop stops one short of it.
        for (uint32_t i = 0; i + 1 < wl_rssi_offset_vars[sb].size; ++i)
            v += (i ? " " : "") + std::to_string(c.rssi[sb][i]);
        row(wl_rssi_offset_vars[sb].name, v);
    }
    return "";
}

std::string c_load(const args& w, lines&)
{
    emu_args(w).end();
    emu_wlan_load(true);
    return "";
}

std::string c_unload(const args& w, lines&)
{
    emu_args(w).end();
    emu_wlan_load(false);
    return "";
}

std::string c_driver(const args& w, lines&)
{
    emu_args a(w);
    std::string name = a.word("NAME");
    a.end();
    // The field needs room for the NUL, so 31 characters is the longest name; a longer one is
    // refused rather than cut.
    if (name.size() >= sizeof(chip::driver))
        emu_args::fail("NAME '" + name + "' is too long");
    with_chip([&](chip& c) { snprintf(c.driver, sizeof c.driver, "%s", name.c_str()); });
    return "";
}

std::string c_magic(const args& w, lines&)
{
    emu_args a(w);
    auto v = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "X"));
    a.end();
    with_chip([&](chip& c) { c.magic = v; });
    return "";
}

std::string c_version(const args& w, lines&)
{
    emu_args a(w);
    auto v = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "N"));
    a.end();
    with_chip([&](chip& c) { c.version = v; });
    return "";
}

std::string c_revinfo(const args& w, lines&)
{
    emu_args a(w);
    std::vector<std::string> names(wl_revinfo_fields, wl_revinfo_fields + WL_REVINFO_WORDS);
    size_t field = a.one_of(names, "FIELD");
    // Takes signed and unsigned spellings of the same word: -1 and 0xFFFFFFFF are both stored as
    // 0xFFFFFFFF.
    auto v = static_cast<uint32_t>(a.num(-0x80000000L, 0xFFFFFFFFL, "N"));
    a.end();
    with_chip([&](chip& c) { c.revinfo[field] = v; });
    return "";
}

// The count is taken up by the next WLC_UP or WLC_DOWN, as radio copies it into polls_left. A
// change already under way keeps its own count.
std::string polls(const args& w, bool up)
{
    emu_args a(w);
    a.one_of({"after"});
    auto n = static_cast<uint32_t>(a.num(0, 1000000, "N"));
    a.end();
    with_chip([&](chip& c) { (up ? c.up_after : c.down_after) = n; });
    return "";
}
std::string c_up(const args& w, lines&) { return polls(w, true); }
std::string c_down(const args& w, lines&) { return polls(w, false); }

std::string c_rx(const args& w, lines&)
{
    emu_args a(w);
    auto uni = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "UNI"));
    auto multi = static_cast<uint32_t>(a.opt_num(0, 0, 0xFFFFFFFFL, "MULTI"));
    auto fcs = static_cast<uint32_t>(a.opt_num(0, 0, 0xFFFFFFFFL, "FCS"));
    auto plcp = static_cast<uint32_t>(a.opt_num(0, 0, 0xFFFFFFFFL, "PLCP"));
    a.end();
    with_chip([&](chip& c) {
        // 32-bit counters wrap as the chip's do.
        if (c.rx_running) {
            c.ucast += uni;
            c.mcast += multi;
        }
        // Damaged frames count whether or not the receive runs, unlike the good frames above.
        c.fcs += fcs;
        c.plcp += plcp;
    });
    return "";
}

std::string c_counters(const args& w, lines&)
{
    emu_args a(w);
    a.one_of({"reset"});
    a.end();
    with_chip([](chip& c) { c.ucast = c.mcast = c.fcs = c.plcp = 0; });
    return "";
}

std::string c_iqest(const args& w, lines&)
{
    emu_args a(w);
    auto v = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "V"));
    a.end();
    with_chip([&](chip& c) { c.iqest = v; });
    return "";
}

std::string c_ap(const args& w, lines&)
{
    emu_args a(w);
    // one_of gives the position in the list, so 1 is "clear". Clearing only sets the count to 0;
    // the old addresses stay in the array but are no longer reported.
    if (a.one_of({"add", "clear"}) == 1) {
        a.end();
        with_chip([](chip& c) { c.naps = 0; });
        return "";
    }
    std::vector<std::array<uint8_t, 6>> add;
    do {
        std::string word = a.word("BSSID");
        // Colons are dropped wherever they stand, so 00:11:22:33:44:55 and 001122334455 name the
        // same access point.
        std::string digits;
        for (char ch : word)
            if (ch != ':')
                digits += ch;
        args one{digits};
        emu_args h(one);
        std::vector<uint8_t> b;
        // A parse error is turned into an empty result, so that bad digits and a wrong length both
        // give the message with the word as it was typed.
        try {
            b = h.hex();
        } catch (const emu_arg_error&) {
            b.clear();
        }
        if (b.size() != 6)
            emu_args::fail("BSSID '" + word + "' is not six hex bytes");
        add.push_back({b[0], b[1], b[2], b[3], b[4], b[5]});
    } while (!a.done());
    std::string err;
    // All addresses were parsed before the lock was taken, and the limit is checked for the whole
    // batch, so a refused command adds none of them.
    with_chip([&](chip& c) {
        if (c.naps + add.size() > MAX_AP) {
            err = "at most " + std::to_string(MAX_AP) + " access points";
            return;
        }
        for (const auto& b : add)
            memcpy(c.aps[c.naps++], b.data(), 6);
    });
    return err;
}

std::string c_rssi(const args& w, lines& out)
{
    emu_args a(w);
    // The range given to num keeps the index inside both the offset table and the chip's rows.
    auto sb = static_cast<size_t>(a.num(0, WL_RSSI_SUBBANDS - 1, "SUBBAND"));
    a.end();
    chip c = peek();
    std::string s;
    for (uint32_t i = 0; i + 1 < wl_rssi_offset_vars[sb].size; ++i)
        s += (i ? " " : "") + std::to_string(c.rssi[sb][i]);
    out.push_back(s);
    return "";
}

std::string c_trace(const args& w, lines& out)
{
    emu_args a(w);
    if (!a.done()) {
        a.one_of({"clear"});
        a.end();
        emu_wlan_trace_clear();
        return "";
    }
    out = emu_wlan_trace();
    return "";
}

// ---- the shell's WLAN steps ---------------------------------------------------------
//
// Faults of these steps live in the process that serves the console, the
// one whose shell runs them.

enum shell_step : size_t { STEP_INSMOD, STEP_IFCONFIG, STEP_SUPPLICANT, STEP_RMMOD, STEP_COUNT };
// The order must be that of shell_step: the fault command uses the position of a name in this list
// as the index into shell_fail.
const std::vector<std::string> shell_step_names = {"insmod", "ifconfig", "supplicant", "rmmod"};
std::array<bool, STEP_COUNT> shell_fail = {};

// Unlike the request fault this one has no count: the step goes on failing until the faults are
// cleared or shell_init runs again.
bool step_fails(shell_step s)
{
    if (!shell_fail[s])
        return false;
    fprintf(stderr, "emu: wlan: %s fails (fault)\n", shell_step_names[s].c_str());
    return true;
}

constexpr const char* MODULE_FILE = "/system/etc/firmware/bcm4339_wlan_xol.ko";
constexpr const char* FIRMWARE_FILE = "/system/etc/firmware/bcm4339_mfg_xol.bin";
constexpr const char* NVRAM_FILE = "/system/etc/firmware/bcm4339_Olvane_Tosk_nv";

// Maps a path as the phone sees it to the host's file before testing it; a path that cannot be
// mapped counts as unreadable.
bool phone_file(const std::string& path)
{
    std::string host;
    return emu_host_path(path.c_str(), &host) && ::access(host.c_str(), R_OK) == 0;
}

// The module takes its firmware and NVRAM files as parameters; both must be
// readable, as the driver loads them at once.
int kmod_load(const std::vector<std::string>& params)
{
    if (step_fails(STEP_INSMOD))
        return 1;
    std::string fw, nv;
    for (const auto& p : params) {
        // The numbers cut off the prefix with its equals sign: firmware_path= has 14 characters
        // and nvram_path= has 11. Other parameters are ignored, and a repeated one replaces the
        // earlier value.
        if (p.rfind("firmware_path=", 0) == 0)
            fw = p.substr(14);
        else if (p.rfind("nvram_path=", 0) == 0)
            nv = p.substr(11);
    }
    for (const std::string* f : {&fw, &nv})
        if (f->empty() || !phone_file(*f)) {
            fprintf(stderr, "emu: wlan: insmod: cannot read '%s'\n", f->c_str());
            return 1;
        }
    // The old state is read and the new one set under one lock, so of two loads at the same time
    // only one finds the driver absent and succeeds.
    bool was = false;
    with_chip([&](chip& c) {
        was = c.loaded != 0;
        c.loaded = 1;
    });
    if (was) {
        fprintf(stderr, "emu: wlan: insmod: the driver is loaded already\n");
        return 1;
    }
    return 0;
}

int kmod_unload()
{
    if (step_fails(STEP_RMMOD))
        return 1;
    // Also works when the driver is not loaded, so a second unload still returns 0.
    emu_wlan_load(false);
    // The supplicant ends with its interface.
    emu_service_ended("wpa_supplicant");
    return 0;
}

int sh_ifconfig(emu_shell_call& call)
{
    // The pattern this handler is registered with admits only up and down, so whatever is not up
    // means down.
    bool up = call.argv.size() == 3 && call.argv[2] == "up";
    if (step_fails(STEP_IFCONFIG))
        return 1;
    bool ok = with_chip([&](chip& c) {
        if (!c.loaded)
            return false;
        // This is the interface flag alone; the radio state follows the driver commands.
        c.ifup = up ? 1 : 0;
        return true;
    });
    if (!ok) {
        fprintf(stderr, "emu: ifconfig: wlan0: No such device\n");
        return 1;
    }
    return 0;
}

// The tool the link in /system/bin names, as a child of the phone; its
// status is its exit status, 127 when the shell finds no program.
int sh_tool(emu_shell_call& call)
{
    int st = emu_program_run(call.argv, &call.out);
    if (st < 0)
        return 127;
    if (WIFEXITED(st))
        return WEXITSTATUS(st);
    // The shell's way to report a death by signal: signal 9 gives 137.
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// Placeholders at the product's paths, once per root: a test that removes
// one keeps it removed for the later runs of the phone's programs.
void files_init()
{
    std::string mark = emu_root() + "/.emu/wlan.files";
    if (::access(mark.c_str(), F_OK) == 0)
        return;
    ::mkdir((emu_root() + "/system/etc/firmware").c_str(), 0755);
    for (const char* f : {MODULE_FILE, FIRMWARE_FILE, NVRAM_FILE}) {
        // Opened without O_TRUNC, so a file already there keeps its contents and only a missing
        // one is created empty.
        int fd = ::open((emu_root() + f).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    // The mark comes last, so a run that stops before this point makes the files again next time.
    int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

void shell_init()
{
    // Clears step faults left in this process by an earlier attach, since they are not part of the
    // stored record.
    shell_fail = {};
    files_init();
    emu_kmod_add("wlan", kmod_load, kmod_unload, MODULE_FILE);
    emu_shell_add_regex("^ifconfig wlan0 (up|down)$", sh_ifconfig);
    emu_service_add("wpa_supplicant", [] { return step_fails(STEP_SUPPLICANT) ? 1 : 0; }, nullptr);
    // A shell line only: a spawn of the bare name finds the program itself.
    emu_shell_add_regex("^dravo_wlan( |$)", sh_tool);
}

// ---- faults -------------------------------------------------------------------------

void fault_init()
{
    emu_fault_target t;
    t.name = "wlan";
    t.kinds = {
        {"fail", "CMD|VAR [N]", "the next N (1) requests of that command number or variable fail",
         [](const std::string&, emu_args& a) {
             std::string what = a.word("CMD|VAR");
             long cmd = -1;
             // Text that parses as a number is a command; anything else is taken as a variable
             // name, which is not checked against the known ones.
             bool is_cmd = emu_parse_num(what, &cmd);
             if (is_cmd && (cmd < 0 || cmd > 0xFFFF))
                 emu_args::fail("CMD '" + what + "' is out of range");
             if (!is_cmd && what.size() >= sizeof(chip::fail_var))
                 emu_args::fail("VAR '" + what + "' is too long");
             auto n = static_cast<uint32_t>(a.opt_num(1, 1, 1000000, "N"));
             a.end();
             with_chip([&](chip& c) {
                 // There is one slot, so a new fault replaces the former one together with what
                 // was left of its count.
                 c.fail_cmd = is_cmd ? cmd : -1;
                 snprintf(c.fail_var, sizeof c.fail_var, "%s", is_cmd ? "" : what.c_str());
                 c.fail_left = n;
             });
         }},
        {"shell", "insmod|ifconfig|supplicant|rmmod", "that power-up or power-down step fails",
         [](const std::string&, emu_args& a) {
             size_t k = a.one_of(shell_step_names, "STEP");
             a.end();
             shell_fail[k] = true;
         }},
        {"up", "", "the radio never comes up", [](const std::string&, emu_args& a) {
             a.end();
             // Blocks only the change to up. A radio that is up already stays so until it is taken
             // down.
             with_chip([](chip& c) { c.never_up = 1; });
         }},
        {"down", "", "the radio never goes down", [](const std::string&, emu_args& a) {
             a.end();
             with_chip([](chip& c) { c.never_down = 1; });
         }},
        {"scancount", "N", "scan results report N entries", [](const std::string&, emu_args& a) {
             long n = a.num(0, 0xFFFFFFFFL, "N");
             a.end();
             with_chip([&](chip& c) { c.scancount = n; });
         }},
        {"entrylen", "N", "every scan entry reports length N", [](const std::string&, emu_args& a) {
             long n = a.num(0, 0xFFFFFFFFL, "N");
             a.end();
             with_chip([&](chip& c) { c.entrylen = n; });
         }},
    };
    // Takes away the causes but does not move the radio: a change that a fault held back completes
    // at the next status poll. The poll counts set with "after" are settings, not faults, and
    // stay.
    t.clear = [](const std::string&) {
        shell_fail = {};
        with_chip([](chip& c) {
            c.fail_cmd = -1;
            c.fail_var[0] = 0;
            c.fail_left = 0;
            c.never_up = c.never_down = 0;
            c.scancount = c.entrylen = -1;
        });
    };
    emu_fault_add(std::move(t));
}

// The tool as the product's tool file. A hard link where the build and the
// root share a file system, else a copy; either is made only when the build
// changed, so attaching a phone stays cheap.
void install_tool()
{
    const char* from = FYX_DRAVO_WLAN;
    struct stat src, dst;
    if (!*from || ::stat(from, &src) != 0)
        return;
    std::string to = emu_root() + "/system/bin/pelvaro_xol";
    // Size and modification time, down to the nanosecond, stand for the contents. A hard link
    // shares them with the build's file, and a copy is given the same times below.
    if (::stat(to.c_str(), &dst) == 0 && dst.st_size == src.st_size && dst.st_mtim.tv_sec == src.st_mtim.tv_sec &&
        dst.st_mtim.tv_nsec == src.st_mtim.tv_nsec)
        return;
    // The new tool is prepared under another name and renamed into place, so the real path never
    // shows a half-written program. A leftover of that name is removed first, as link fails when
    // its target exists.
    std::string tmp = to + ".new";
    ::unlink(tmp.c_str());
    if (::link(from, tmp.c_str()) != 0) {
        int in = ::open(from, O_RDONLY | O_CLOEXEC);
        int out = in < 0 ? -1 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
        bool ok = out >= 0;
        char b[65536];
        // A short write counts as a failure and ends the loop, and the unfinished copy is removed
        // below.
        for (ssize_t n; ok && (n = ::read(in, b, sizeof b)) > 0;)
            ok = ::write(out, b, static_cast<size_t>(n)) == n;
        if (in >= 0)
            ::close(in);
        if (out >= 0)
            ::close(out);
        // Without the source's times the copy would look changed at the next attach and be made
        // again.
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        if (!ok || ::utimensat(AT_FDCWD, tmp.c_str(), times, 0) != 0) {
            ::unlink(tmp.c_str());
            return;
        }
        ::chmod(tmp.c_str(), 0755);
    }
    ::rename(tmp.c_str(), to.c_str());
}

} // namespace

// Unloading drops the interface, the radio and the traffic at once, past the poll counts and the
// never_down fault. Settings, counters and access points stay for the next load. Loading sets only
// the flag, so the radio waits for WLC_UP.
void emu_wlan_load(bool loaded)
{
    with_chip([&](chip& c) {
        c.loaded = loaded ? 1 : 0;
        if (!loaded) {
            c.ifup = 0;
            c.up = c.target_up = 0;
            c.tx_running = c.rx_running = 0;
        }
    });
}

bool emu_wlan_loaded() { return peek().loaded != 0; }

std::vector<std::string> emu_wlan_trace()
{
    std::vector<std::string> out;
    FILE* f = ::fopen((store() + ".trace").c_str(), "re");
    // No trace file yet means no requests, so the result is empty rather than an error.
    if (!f)
        return out;
    char line[512];
    // fgets takes at most 511 characters at a time, so a longer line comes back as several
    // entries.
    while (fgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        if (n && line[n - 1] == '\n')
            line[n - 1] = 0;
        out.emplace_back(line);
    }
    fclose(f);
    return out;
}

// Empties the file and keeps it. If it does not exist the call fails without creating it, and the
// trace reads as empty either way.
void emu_wlan_trace_clear() { ::truncate((store() + ".trace").c_str(), 0); }

// Does not reset the chip record, so settings and record faults from an earlier attach to the same
// root stay in force. Only the step faults start clear.
void emu_wlan_init()
{
    install_tool();
    emu_sock_ioctl_add(WL_SIOCDEVPRIVATE, on_private);
    emu_sock_ioctl_add(WL_SIOCETHTOOL, on_ethtool);
    fault_init();
    shell_init();
    struct row {
        const char* name;
        const char* help;
        emu_console_fn fn;
    };
    const row rows[] = {
        {"wlan", "wlan: every setting the WLAN chip holds", c_status},
        {"wlan load", "wlan load: load the driver (wlan0 appears)", c_load},
        {"wlan unload", "wlan unload: unload the driver (wlan0 goes)", c_unload},
        {"wlan driver", "wlan driver NAME: the ethtool driver name", c_driver},
        {"wlan magic", "wlan magic X: the interface magic number", c_magic},
        {"wlan version", "wlan version N: the interface version", c_version},
        {"wlan revinfo", "wlan revinfo FIELD N: one word of the revision record", c_revinfo},
        {"wlan up", "wlan up after N: status polls before the radio comes up", c_up},
        {"wlan down", "wlan down after N: status polls before the radio goes down", c_down},
        {"wlan rx", "wlan rx UNI [MULTI [FCS [PLCP]]]: frames arrive (counted while the receive runs)", c_rx},
        {"wlan counters", "wlan counters reset: every counter 0", c_counters},
        {"wlan iqest", "wlan iqest V: the RSSI estimate word", c_iqest},
        {"wlan ap", "wlan ap add BSSID...|clear: access points the scan finds", c_ap},
        {"wlan rssi", "wlan rssi SUBBAND: the RSSI offsets held", c_rssi},
        {"wlan trace", "wlan trace [clear]: every request in order", c_trace},
    };
    for (const row& r : rows)
        emu_console_add(r.name, r.help, r.fn);
}
