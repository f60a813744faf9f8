/*
 * Drives the WLAN chip by running shell commands, mostly a command line tool whose single reply
 * line is parsed. The file paths must be set first; start then links the tool and powers up on a
 * separate thread, and the next operation that needs the driver joins that thread and learns the
 * outcome. State, transmit mode and the loaded flag live in one record under a mutex that is held
 * while commands run, so operations do not overlap. Calibration items take another way, through
 * the ta functions, and need neither the mutex nor a powered driver.
 */
#include "wlan_bcm4339_linux/wlan_bcm4339_linux.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "os/os.h"
#include "ta/ta.h"
#include "tmr/tmr.h"

namespace {

constexpr int LINE_LEN = 256;
constexpr int REPLY_LEN = 512;
constexpr const char* IFNAME = "wlan0";
constexpr const char* TOOL_LINK = "/system/bin/dravo_wlan";
constexpr const char* RMMOD = "/system/bin/rmmod wlan";

// Start moves OFF to POWERING; joining the thread moves that to READY or back to OFF; stop and
// reset return to OFF.
enum : uint32_t { ST_OFF = 0, ST_READY = 1, ST_POWERING = 2 };
// Remembers which transmit is running, so that a second one is refused and stop_tx picks the
// matching stop command.
enum : uint32_t { TX_NONE = 0, TX_STATIC = 1, TX_BURST = 2 };

struct wlinfo {
    const char* firmware;
    const char* nvram;
    const char* tool;
    const char* module;
    uint32_t state;
    uint32_t tx_mode;
    uint32_t loaded;  // kernel module, interface and supplicant are up
};

// Guards the record and the thread handle. The functions ending in _locked expect it to be held
// already; it is not recursive, so they must not take it again, nor may one exported operation
// call another.
std::mutex mu;
wlinfo bcm4339_wlinfo;
// Holds a joinable thread only while the state is ST_POWERING.
pthread_t wlan_thread;

// One command line of the caller's own, bounded by its buffer.
struct line {
    // Zero filled, so the strlen in the first add finds an empty string.
    char b[LINE_LEN] = {};
    // Appends behind the present text and cuts at 255 characters, keeping the terminator.
    // Returning the line itself allows chains on a temporary, which lives until the run or reply
    // call using it has finished.
    line& add(const char* s)
    {
        size_t n = strlen(b);
        snprintf(b + n, sizeof b - n, "%s", s);
        return *this;
    }
};

// Builds a line from a format. Byte and 16-bit arguments are promoted to int by the variadic call
// and so match %d, with the sign of an int8_t kept.
template <class... A>
line fmt(const char* f, A... a)
{
    line l;
    snprintf(l.b, sizeof l.b, f, a...);
    return l;
}

bool run(const line& l) { return os_system(l.b) == 0; }

// The tool's one reply line; false when the command could not be run.
bool reply(const line& l, char (&out)[REPLY_LEN])
{
    out[0] = 0;
    FILE* f = os_popen(l.b, "r");
    if (!f)
        return false;
    // Only the first line is read. A command that prints nothing counts as failed too, and its
    // exit status is not looked at.
    bool got = fgets(out, sizeof out, f) != nullptr;
    os_pclose(f);
    return got;
}

// Runs on the power-up thread and returns 1 for success, 0 for failure. It must not lock mu: the
// thread that joins it holds mu while waiting, so both would wait forever.
int bcm4339_wlan_powerup()
{
    wlinfo& w = bcm4339_wlinfo;
    // Skipped when an earlier power-up got this far, so a retry after a failed tool step does not
    // insert the module a second time.
    if (!w.loaded) {
        if (!w.firmware || !w.nvram || !w.module)
            return 0;
        line ins;
        ins.add("/system/bin/insmod ").add(w.module).add(" firmware_path=").add(w.firmware).add(" nvram_path=").add(
            w.nvram);
        if (!run(ins))
            return 0;
        tmr_usleep(25000);
        // A module left loaded would refuse the next power-up's insmod.
        bool up = run(line().add("ifconfig ").add(IFNAME).add(" up"));
        if (up) {
            tmr_usleep(100000);
            up = run(line().add("start wpa_supplicant"));
        }
        if (!up) {
            (void)run(line().add(RMMOD));
            return 0;
        }
        // Set before the tool steps on purpose of the retry: if one of them fails, module and
        // interface stay up and are not loaded again.
        w.loaded = 1;
    }
    if (!run(line().add("dravo_wlan -appreset")))
        return 0;
    // The line becomes "dravo_wlan -appinit -i 0 -l 1 ". Each tool step runs only if the one
    // before it succeeded.
    if (!run(fmt("%s -i %d -l %d ", "dravo_wlan -appinit", 0, 1)))
        return 0;
    if (!run(fmt("%s -if %s ", "dravo_wlan -pwron", IFNAME)))
        return 0;
    return 1;
}

void* bcm4339_wlan_execute_thread(void*)
{
    // The int result travels inside the thread's return pointer; start_locked casts it back after
    // the join.
    return reinterpret_cast<void*>(static_cast<intptr_t>(bcm4339_wlan_powerup()));
}

// With mu held, takes the next step for the current state: nothing when ready, a join when
// powering, a new thread when off. From off, 0 means only that the thread was launched, not that
// the chip is up.
int start_locked()
{
    wlinfo& w = bcm4339_wlinfo;
    switch (w.state) {
    case ST_READY:
        return 0;
    case ST_POWERING: {
        void* ret = nullptr;
        // Blocks until the power-up has ended, with mu held, so other operations wait as well.
        pthread_join(wlan_thread, &ret);
        // A thread is joined once: a failed power-up leaves the driver off,
        // so the next start runs a new one.
        w.state = reinterpret_cast<intptr_t>(ret) == 1 ? ST_READY : ST_OFF;
        return w.state == ST_READY ? 0 : 1;
    }
    default:
        break;
    }
    (void)run(line().add("mount -o rw,remount /system"));
    if (!w.tool)
        return 1;
    (void)run(line().add("rm ").add(TOOL_LINK));
    // symlink fails if the name already exists, hence the rm before it, whose own failure is
    // ignored because there may be no old link. The link gives the tool the fixed name that the
    // commands use, whatever its file is called.
    if (os_symlink(w.tool, TOOL_LINK) != 0)
        return 1;
    if (pthread_create(&wlan_thread, nullptr, bcm4339_wlan_execute_thread, nullptr) != 0)
        return 1;
    // Set only once the thread exists, so a failed create leaves the state off and nothing to
    // join.
    w.state = ST_POWERING;
    return 0;
}

// Joins a running power-up; true when the driver is then ready.
bool ready_locked()
{
    // In this state start_locked can only join; it never launches a thread from here. A driver
    // that is off stays off.
    if (bcm4339_wlinfo.state == ST_POWERING)
        (void)start_locked();
    return bcm4339_wlinfo.state == ST_READY;
}

int ok_if(bool ok) { return ok ? 0 : 1; }

// The three null slots, nvs_id, test_coex and selftest, make the WLAN layer answer
// WLAN_NOT_SUPPORTED.
const wlan_co bcm4339_wlan_co = {
    .start = bcm4339_wlan_linux_start,
    .stop = bcm4339_wlan_linux_stop,
    .fw_dl = bcm4339_wlan_linux_fw_dl,
    .chip_id = bcm4339_wlan_linux_chip_id,
    .nvs_id = nullptr,
    .tx_gain = bcm4339_wlan_linux_tx_gain,
    .rx_static_start = bcm4339_wlan_linux_rx_static_start,
    .rx_static_stop = bcm4339_wlan_linux_rx_static_stop,
    .rx_static_stat = bcm4339_wlan_linux_rx_static_stat,
    .rx_cw_rssi_start = bcm4339_wlan_linux_rx_cw_rssi_start,
    .rx_cw_rssi_stop = bcm4339_wlan_linux_rx_cw_rssi_stop,
    .tx_static = bcm4339_wlan_linux_tx_static,
    .tx_burst = bcm4339_wlan_linux_tx_burst,
    .stop_tx = bcm4339_wlan_linux_stop_tx,
    .get_tx_default_parameters = bcm4339_wlan_get_tx_default_parameters,
    .test_coex = nullptr,
    .selftest = nullptr,
    .scan = bcm4339_wlan_linux_scan,
    .calibration_gain = bcm4339_wlan_linux_calibration_gain,
    .rssi_offset_wr = bcm4339_wlan_rssi_offset_wr,
    .rssi_offset_rd = bcm4339_wlan_rssi_offset_rd,
};

// The text of a token, cut to the caller's room.
void copy_text(char* p_txt, const char* s)
{
    // At most 127 characters are copied, which leaves one of the 128 for the terminator.
    size_t n = strnlen(s, WLAN_TXT_LEN - 1);
    memcpy(p_txt, s, n);
    p_txt[n] = 0;
}

} // namespace

void bcm4339_wlan_linux_init() { wlan_attach(&bcm4339_wlan_co); }

// Stores the pointers, not copies, so the strings must stay alive. A null entry keeps the earlier
// value. The tool is used at the next start from off, the other three only when the module is
// loaded.
void bcm4339_wlan_linux_set_fw_nvram(const wlan_files* tab)
{
    if (!tab)
        return;
    std::lock_guard<std::mutex> l(mu);
    wlinfo& w = bcm4339_wlinfo;
    if (tab->firmware)
        w.firmware = tab->firmware;
    if (tab->nvram)
        w.nvram = tab->nvram;
    if (tab->module)
        w.module = tab->module;
    if (tab->tool)
        w.tool = tab->tool;
}

// The mode is ignored. A second call during a power-up waits for it and returns its outcome.
int bcm4339_wlan_linux_start(uint8_t)
{
    std::lock_guard<std::mutex> l(mu);
    return start_locked();
}

// Undoes the power-up in reverse: tool off, interface down, a pause, module out. Returns 1 when
// done and 0 on failure, the opposite of most operations here. If the tool's power-off fails, the
// state is left ready, so stop can be called again.
int bcm4339_wlan_linux_stop()
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 0;
    if (!run(fmt("%s ", "dravo_wlan -pwroff")))
        return 0;
    wlinfo& w = bcm4339_wlinfo;
    if (!run(line().add("ifconfig ").add(IFNAME).add(" down"))) {
        // The tool is off already: a driver left ready would only meet its
        // state errors. Off, with the module kept, the next power-up runs
        // the tool's steps again.
        w.state = ST_OFF;
        w.tx_mode = TX_NONE;
        return 0;
    }
    tmr_usleep(100000);
    (void)run(line().add(RMMOD));
    w.state = ST_OFF;
    w.tx_mode = TX_NONE;
    w.loaded = 0;
    return 1;
}

// Runs no download: it waits for a power-up in progress and reports 1 if the driver is ready,
// otherwise 0.
int bcm4339_wlan_linux_fw_dl()
{
    std::lock_guard<std::mutex> l(mu);
    return ready_locked() ? 1 : 0;
}

int bcm4339_wlan_linux_chip_id(char* p_txt)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN], id[REPLY_LEN];
    // The id is the third word; the first two must be present but are dropped. The width 511 plus
    // the terminator fills the 512-byte buffers exactly.
    if (!reply(line().add("dravo_wlan -getid"), r) || sscanf(r, "%511s %511s %511s", a, b, id) != 3)
        return 1;
    copy_text(p_txt, id);
    return 0;
}

int bcm4339_wlan_linux_tx_gain(int32_t power)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    // A power of 15000 gives "dravo_wlan -txsetpwr -pw 15000 ".
    return ok_if(run(fmt("%s -pw %d ", "dravo_wlan -txsetpwr", power)));
}

int bcm4339_wlan_linux_rx_static_start(uint8_t channel, uint8_t bandwidth)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    return ok_if(run(fmt("%s -c %d -b %d ", "dravo_wlan -rxstastart", channel, bandwidth)));
}

// Sends no command, so 0 says only that the driver is ready. The tool's -rxstastop is sent by
// rx_static_stat, which also fetches the counters.
int bcm4339_wlan_linux_rx_static_stop()
{
    std::lock_guard<std::mutex> l(mu);
    return ok_if(ready_locked());
}

int bcm4339_wlan_linux_rx_static_stat(wlan_rx_stat* p_stat)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN];
    int packets, plcp, fcs, rate;
    // The expected packet count goes in with -p. Two words and four numbers must come back; they
    // are parsed into locals, so a short reply leaves the caller's struct untouched.
    if (!reply(fmt("%s -p %d ", "dravo_wlan -rxstastop", static_cast<int>(p_stat->expected)), r) ||
        sscanf(r, "%511s %511s %d %d %d %d", a, b, &packets, &plcp, &fcs, &rate) != 6)
        return 1;
    p_stat->packets = static_cast<uint32_t>(packets);
    p_stat->plcp_errors = static_cast<uint32_t>(plcp);
    p_stat->fcs_errors = static_cast<uint32_t>(fcs);
    p_stat->per = static_cast<uint8_t>(rate);
    return 0;
}

int bcm4339_wlan_linux_rx_cw_rssi_start(uint8_t channel, int8_t gain, int8_t bandwidth)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    return ok_if(run(fmt("%s -c %d -g %d -b %d ", "dravo_wlan -rxcwstart", channel, gain, bandwidth)));
}

int bcm4339_wlan_linux_rx_cw_rssi_stop(int16_t* p_rssi)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN];
    int rssi;
    if (!reply(line().add("dravo_wlan -rxcwstop"), r) || sscanf(r, "%511s %511s %d", a, b, &rssi) != 3)
        return 1;
    *p_rssi = static_cast<int16_t>(rssi);
    return 0;
}

int bcm4339_wlan_linux_tx_static(uint8_t channel, uint8_t rate, uint8_t mode, uint8_t power, uint8_t bandwidth)
{
    std::lock_guard<std::mutex> l(mu);
    // One transmit at a time: static and burst share tx_mode, so either is refused until stop_tx
    // or stop has cleared it.
    if (!ready_locked() || bcm4339_wlinfo.tx_mode != TX_NONE)
        return 1;
    if (!run(fmt("%s -c %d -r %d -m %d -pw %d -b %d ", "dravo_wlan -txstastart", channel, rate, mode, power,
                 bandwidth)))
        return 1;
    // Marked only after the command succeeded; a failed start leaves nothing to stop.
    bcm4339_wlinfo.tx_mode = TX_STATIC;
    return 0;
}

int bcm4339_wlan_linux_tx_burst(uint8_t channel, uint8_t rate, uint8_t preamble, uint16_t length, uint16_t interval,
                                uint8_t mode, uint32_t power, uint8_t bandwidth, uint8_t dpd)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked() || bcm4339_wlinfo.tx_mode != TX_NONE)
        return 1;
    // %d needs an int, hence the cast of power; 255000 fits.
    if (!run(fmt("%s -c %d -r %d -p %d -l %d -i %d -m %d -pw %d -b %d -d %d ", "dravo_wlan -txbstart", channel, rate,
                 preamble, length, interval, mode, static_cast<int>(power), bandwidth, dpd)))
        return 1;
    bcm4339_wlinfo.tx_mode = TX_BURST;
    return 0;
}

int bcm4339_wlan_linux_stop_tx()
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    wlinfo& w = bcm4339_wlinfo;
    const char* cmd = w.tx_mode == TX_STATIC ? "dravo_wlan -txstastop" : w.tx_mode == TX_BURST ? "dravo_wlan -txbstop"
                                                                                             : nullptr;
    // With no transmit running there is no command and the result is 0. If the command fails,
    // tx_mode is kept, so the call can be repeated.
    if (cmd && !run(fmt("%s ", cmd)))
        return 1;
    w.tx_mode = TX_NONE;
    return 0;
}

// Fills in fixed defaults first and then asks the tool, so a caller that gets 1 still holds usable
// values, such as channel 1 and interval 200. Unlike its neighbours it does not need a ready
// driver; it only waits for a power-up in progress.
int bcm4339_wlan_get_tx_default_parameters(uint8_t* p_channel, uint8_t* p_rate, uint8_t* p_preamble,
                                           uint16_t* p_length, uint16_t* p_interval, uint8_t* p_mode,
                                           uint32_t* p_power, uint8_t* p_bandwidth, uint8_t* p_dpd)
{
    *p_channel = 1;
    *p_rate = 3;
    *p_preamble = 1;
    *p_length = 0;
    *p_interval = 200;
    *p_mode = 1;
    *p_power = 255000;
    *p_bandwidth = 0;
    *p_dpd = 0;
    std::lock_guard<std::mutex> l(mu);
    // A power-up still running would share the tool's state file.
    if (bcm4339_wlinfo.state == ST_POWERING)
        (void)start_locked();
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN];
    int v[9];
    // Eleven items are two leading words and nine numbers. All must parse before the first default
    // is replaced.
    if (!reply(line().add("dravo_wlan -gettxdef"), r) ||
        sscanf(r, "%511s %511s %d %d %d %d %d %d %d %d %d", a, b, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
               &v[7], &v[8]) != 11)
        return 1;
    *p_channel = static_cast<uint8_t>(v[0]);
    *p_rate = static_cast<uint8_t>(v[1]);
    *p_preamble = static_cast<uint8_t>(v[2]);
    *p_length = static_cast<uint16_t>(v[3]);
    *p_interval = static_cast<uint16_t>(v[4]);
    *p_mode = static_cast<uint8_t>(v[5]);
    *p_power = static_cast<uint32_t>(v[6]);
    *p_bandwidth = static_cast<uint8_t>(v[7]);
    *p_dpd = static_cast<uint8_t>(v[8]);
    return 0;
}

int bcm4339_wlan_linux_scan(char* p_txt)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN], bssid[REPLY_LEN];
    int found;
    // All four items are required even when the count is 0; the fourth word is then not passed on,
    // yet the result is still 0.
    if (!reply(line().add("dravo_wlan -scan"), r) || sscanf(r, "%511s %511s %d %511s", a, b, &found, bssid) != 4)
        return 1;
    copy_text(p_txt, found ? bssid : "");
    return 0;
}

// Direction 1 reads and any other value writes. It uses only the caller's struct and the ta
// functions, so mu is not taken.
int bcm4339_wlan_linux_calibration_gain(wlan_cal* p_cal)
{
    uint32_t unit = p_cal->item | TA_MISC_BIT;
    if (p_cal->direction == 1) {
        p_cal->size = ta_if_get_size(unit);
        // A size of 0 counts as success with data untouched, so callers must look at size before
        // using the data.
        if (p_cal->size == 0)
            return 0;
        // Keeps the read inside the 32-byte data array. The size field already holds the larger
        // size when this returns 1.
        if (p_cal->size > WLAN_CAL_DATA)
            return 1;
        return ok_if(ta_if_read(unit, p_cal->data) == p_cal->size);
    }
    if (p_cal->size == 0 || p_cal->size > WLAN_CAL_DATA)
        return 1;
    return ok_if(ta_if_write(unit, p_cal->size, p_cal->data) == 1);
}

int bcm4339_wlan_rssi_offset_wr(uint8_t subband, uint32_t count, const int32_t* p_values)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    const int32_t* v = p_values;
    // Subband 0 takes exactly four values and any other subband six; a different count is refused
    // before a command is run.
    if (subband == 0) {
        if (count != 4)
            return 1;
        return ok_if(run(fmt("%s -s %d -d %d -d %d -d %d -d %d ", "dravo_wlan -rssioffwrite", subband, v[0], v[1],
                             v[2], v[3])));
    }
    if (count != 6)
        return 1;
    return ok_if(run(fmt("%s -s %d -d %d -d %d -d %d -d %d -d %d -d %d ", "dravo_wlan -rssioffwrite", subband, v[0],
                         v[1], v[2], v[3], v[4], v[5])));
}

int bcm4339_wlan_rssi_offset_rd(uint8_t subband, uint32_t* p_count, int32_t* p_values)
{
    std::lock_guard<std::mutex> l(mu);
    if (!ready_locked())
        return 1;
    *p_count = subband == 0 ? 4 : 6;
    char r[REPLY_LEN], a[REPLY_LEN], b[REPLY_LEN];
    int v[6];
    if (!reply(fmt("%s -s %d ", "dravo_wlan -rssioffread", subband), r))
        return 1;
    // The reply carries two words before the values, so 6 items are expected for subband 0 and 8
    // otherwise. p_values needs room for four or six values and is written only after a full
    // parse, while p_count is set before the tool is asked.
    int n = subband == 0 ? sscanf(r, "%511s %511s %d %d %d %d", a, b, &v[0], &v[1], &v[2], &v[3])
                         : sscanf(r, "%511s %511s %d %d %d %d %d %d", a, b, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (n != static_cast<int>(*p_count) + 2)
        return 1;
    for (uint32_t i = 0; i < *p_count; ++i)
        p_values[i] = v[i];
    return 0;
}

// Clears the record without running a power-off or unload command. A running power-up is joined
// first, since its thread would otherwise go on changing the record and never be joined.
void bcm4339_wlan_linux_reset()
{
    std::lock_guard<std::mutex> l(mu);
    if (bcm4339_wlinfo.state == ST_POWERING)
        (void)start_locked();
    wlinfo& w = bcm4339_wlinfo;
    w.state = ST_OFF;
    w.tx_mode = TX_NONE;
    w.loaded = 0;
}

// Needed because set_fw_nvram skips null entries and so cannot clear a path. Afterwards a start
// from off returns 1 until a tool is set again.
void bcm4339_wlan_linux_forget_files()
{
    std::lock_guard<std::mutex> l(mu);
    wlinfo& w = bcm4339_wlinfo;
    w.firmware = w.nvram = w.tool = w.module = nullptr;
}
