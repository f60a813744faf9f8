/*
 * Switches the connector with two output pins and tests the bridge through I2C registers, an
 * interrupt-style event and files. mhl_sii8620_init hands the functions to the MHL layer, which
 * makes the calls. Going back to USB has two independent watchers, a uevent client and a timed
 * register poll, and each stops once its switch has worked. In the DDC, HPD and SPI tests the
 * return value tells whether the test could be run, and *result whether it passed.
 */
#include "mhl_sii8620/mhl_sii8620.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/cfg.h"
#include "core/core.h"
#include "i2c/i2c.h"
#include "mhl/mhl.h"
#include "os/os.h"
#include "pin/pin.h"
#include "tmr/tmr.h"
#include "uevent/uevent.h"

namespace {

constexpr uint32_t PIN_SW_A = 169, PIN_SW_B = 170;
constexpr uint32_t PIN_HPD = 68;
constexpr uint8_t REG_CHIP_ID = 0x04, REG_REV = 0x09, REG_HPD = 0x79;
constexpr uint8_t REG_DDC_CTRL = 0xE3, REG_DDC_DATA = 0xEA;
constexpr uint8_t REG_RGND = 0xEC, RGND_OPEN = 0x26;
constexpr uint32_t RGND_POLL_US = 100000;
constexpr int DDC_LINES = 8, DDC_VALUES = 16;
constexpr const char* DDC_FILE = "/sys/fyx-hdmi/hdcp/ddctest";

uevent_client mhl_uevent_clnt;
bool uevent_registered;           // event loop only
tmr_lnk tmr_cb_lnk_mhl;
std::atomic<bool> rgnd_polling;   // the node is queued or its callback runs
i2c_hnd i2c_hnd_p5;               // timer thread only
// The handle stays open from one poll to the next. It is closed after a failed read or a switch
// that worked.
bool i2c_hnd_p5_open;

bool rd(i2c_hnd* h, uint8_t reg, uint8_t* v) { return i2c_read_reg8(h, reg, v) >= 0; }
bool wr(i2c_hnd* h, uint8_t reg, uint8_t v) { return i2c_write_reg8(h, reg, v) >= 0; }

// Runs as a deferred call, so the flag is tested and set on one thread and needs no lock. Without
// a configured device name the flag stays false, and a later request tries again.
void uevent_reg_dfc(uintptr_t, uintptr_t)
{
    if (uevent_registered)
        return;
    cfg_item* item = cfg_find("mhl", "devname");
    if (!item)
        return;
    mhl_uevent_clnt.cb = mhl_uevent_cb;
    // Points into the configuration item itself, which therefore has to stay in place while the
    // client is registered.
    mhl_uevent_clnt.match = reinterpret_cast<const char*>(item->data);
    uevent_registered = true;
    uevent_reg(&mhl_uevent_clnt);
}

// One poll. Each way out either arms the timer again with rgnd_polling still true, or clears the
// flag and ends the polling. A value of 0x26 leads to the switch; any other value means another
// look after RGND_POLL_US.
void mhl_rgnd_cb(tmr_lnk*, uint32_t)
{
    if (!i2c_hnd_p5_open) {
        if (i2c_open(&i2c_hnd_p5, "mhl_sii8620_p5", 0, 0) != 0) {
            rgnd_polling = false;
            return;
        }
        i2c_hnd_p5_open = true;
    }
    uint8_t v = 0;
    if (!rd(&i2c_hnd_p5, REG_RGND, &v)) {
        i2c_close(&i2c_hnd_p5);
        i2c_hnd_p5_open = false;
        rgnd_polling = false;
        return;
    }
    if (v == RGND_OPEN) {
        if (mhl_sii8620_switch_mode(0)) {
            i2c_close(&i2c_hnd_p5);
            i2c_hnd_p5_open = false;
        }
        // Cleared last, when the handle is settled: from here on another thread may arm the same
        // timer node again.
        rgnd_polling = false;
        return;
    }
    tmr_cb_add(&tmr_cb_lnk_mhl, mhl_rgnd_cb, RGND_POLL_US);
}

// Reads the 8 lines of the loop-back file; false unless every line gave
// its address and all 16 values.
bool ddc_read(FILE* f, uint32_t* values)
{
    for (int l = 0; l < DDC_LINES; ++l) {
        unsigned a;
        unsigned* v = reinterpret_cast<unsigned*>(values + l * DDC_VALUES);
        int n = std::fscanf(f, "%x | %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x", &a, &v[0], &v[1], &v[2],
                            &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                            &v[14], &v[15]);
        // The address and 16 values make 17. A short line, a stray character or the end of the
        // file gives another number.
        if (n != 1 + DDC_VALUES)
            return false;
    }
    return true;
}

int run_module(const char* path, int load)
{
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "%s %s", load ? "/system/bin/insmod" : "/system/bin/rmmod", path);
    return os_system(cmd) == -1 ? 0 : 1;
}

// Filled by position, so the order must match mhl_co. Five of the slots share one signature, and
// swapping two of them would still compile.
const mhl_co mhl_sii8620_co = {
    mhl_sii8620_switch_mode, mhl_sii8620_switch_by_uevent, mhl_sii8620_switch_by_rgnd, mhl_sii8620_read_result,
    mhl_sii8620_run_bist,    mhl_sii8620_run_hpd_test,     mhl_sii8620_run_ddc_test,   mhl_sii8620_read_hdcp,
    mhl_sii8620_run_spi_test, mhl_sii8620_read_id,
};

// ddc_read has fscanf store through unsigned pointers into a uint32_t array, which needs equal
// sizes.
static_assert(sizeof(unsigned) == sizeof(uint32_t));

} // namespace

void mhl_sii8620_init() { mhl_co_attach(&mhl_sii8620_co); }

int mhl_sii8620_switch_mode(int on)
{
    uint32_t state = on ? PIN_ACTIVE : PIN_INACTIVE;
    if (!pin_out_set(PIN_SW_A, state))
        return 0;
    return pin_out_set(PIN_SW_B, state) ? 1 : 0;
}

void mhl_sii8620_switch_by_uevent() { core_dfc(uevent_reg_dfc, 0, 0, 0); }

void mhl_uevent_cb(int count, char** fields)
{
    // The text is looked for in the fourth field only, anywhere inside it. An event with three
    // fields is ignored.
    if (count < 4 || !fields[3] || !std::strstr(fields[3], "MHLEVENT=disconnected"))
        return;
    // The client goes only after the switch has worked; otherwise it stays and the next
    // disconnection tries again.
    if (mhl_sii8620_switch_mode(0)) {
        uevent_unreg(&mhl_uevent_clnt);
        uevent_registered = false;
    }
}

void mhl_sii8620_switch_by_rgnd()
{
    // exchange returns the old value: the first caller sees false and arms the timer, later ones
    // see true and leave until the poll has ended. A queued node is thus never added twice.
    if (rgnd_polling.exchange(true))
        return;
    tmr_cb_add(&tmr_cb_lnk_mhl, mhl_rgnd_cb, RGND_POLL_US);
}

int mhl_sii8620_read_result(uint32_t*) { return 0; }
int mhl_sii8620_run_bist(uint32_t*) { return 0; }

int mhl_sii8620_run_ddc_test(uint32_t* result)
{
    i2c_hnd h;
    if (i2c_open(&h, "mhl_sii8620_p2", 0, 0) != 0)
        return 0;
    uint8_t saved = 0;
    // Sets bits 7 and 0 and keeps the others: 0x10 becomes 0x91. The old value is kept for the
    // restore at the end.
    if (!rd(&h, REG_DDC_CTRL, &saved) || !wr(&h, REG_DDC_CTRL, static_cast<uint8_t>(saved | 0x81))) {
        i2c_close(&h);
        return 0;
    }
    // Writes 0 to 127, each value equal to its index, so the comparison below needs no table.
    for (int i = 0; i < DDC_LINES * DDC_VALUES; ++i)
        wr(&h, REG_DDC_DATA, static_cast<uint8_t>(i));
    int res = 0;
    if (FILE* f = os_fopen(DDC_FILE, "r")) {
        uint32_t values[DDC_LINES * DDC_VALUES];
        if (ddc_read(f, values)) {
            bool same = true;
            for (int i = 0; i < DDC_LINES * DDC_VALUES; ++i)
                same = same && (values[i] & 0xFF) == static_cast<uint32_t>(i);
            *result = same ? 1 : 0;
            res = 1;
        }
        std::fclose(f);
    }
    // Reached with or without a readable file, so the control register gets its old value back
    // either way.
    wr(&h, REG_DDC_CTRL, saved);
    i2c_close(&h);
    return res;
}

int mhl_sii8620_run_hpd_test(uint32_t* result)
{
    // A level above 1 is no level but a failed read; this is found out before the chip is touched.
    if (pin_in_get_lev(PIN_HPD) > 1)
        return 0;
    i2c_hnd h;
    if (i2c_open(&h, "mhl_sii8620_p0", 0, 0) != 0)
        return 0;
    uint8_t s = 0;
    if (!rd(&h, REG_HPD, &s)) {
        i2c_close(&h);
        return 0;
    }
    // Force HPD high: bits 4, 5 and 7 set, bit 6 clear.
    if (!wr(&h, REG_HPD, static_cast<uint8_t>((s | 0xB0) & ~0x40))) {
        i2c_close(&h);
        return 0;
    }
    tmr_msleep(50);
    uint32_t lev = pin_in_get_lev(PIN_HPD);
    bool ok = lev <= 1;
    if (ok)
        *result = lev == 1 ? 1 : 0;
    // The write stands before "&& ok" so that it runs even after a bad level. The other way round,
    // a failure would leave HPD forced.
    ok = wr(&h, REG_HPD, s) && ok;
    tmr_msleep(50);
    ok = pin_in_get_lev(PIN_HPD) <= 1 && ok;
    i2c_close(&h);
    return ok ? 1 : 0;
}

// Fills 6 bytes: a flag, then five values read as hex. "00 00 12 00 00" gives 1, 0, 0, 0x12, 0, 0.
// Five zeros also return 0, but with the flag at 0. With fewer than five values the result is -1
// and the buffer may be partly filled.
int mhl_sii8620_read_mhl_id(int kind, uint8_t* buffer)
{
    mhl_driver_cfg_t cfg;
    const char* dir = mhl_driver_get_cfg(&cfg);
    if (kind != 0 || !dir || !*dir)
        return -1;
    char path[256];
    // Nothing is put between the two parts, so the configured directory has to end in a slash.
    std::snprintf(path, sizeof path, "%s%s", dir, "aksv");
    FILE* f = os_fopen(path, "r");
    if (!f)
        return -1;
    char line[2048];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    buffer[0] = 0;
    if (!got)
        return -1;
    int taken = 0;
    const char* p = line;
    for (; taken < 5; ++taken) {
        char* end = nullptr;
        // strtol sets errno only on failure, so an old ERANGE would otherwise end the loop.
        errno = 0;
        long v = std::strtol(p, &end, 16);
        if (end == p || errno == ERANGE || v < 0 || v > 0xFF)
            break;
        buffer[1 + taken] = static_cast<uint8_t>(v);
        if (v)
            buffer[0] = 1;
        p = end;
    }
    return taken == 5 ? 0 : -1;
}

int mhl_sii8620_read_hdcp(uint8_t* buffer) { return mhl_sii8620_read_mhl_id(0, buffer); }

int mhl_sii8620_spi_drv(int load)
{
    mhl_driver_cfg_t cfg;
    mhl_driver_get_cfg(&cfg);
    if (!cfg.spi_module || !*cfg.spi_module)
        return 0;
    return run_module(cfg.spi_module, load);
}

int mhl_sii8620_run_spi_test(uint32_t* result)
{
    if (!mhl_sii8620_spi_drv(1))
        return 0;
    uint8_t buf[6] = {};
    int r = mhl_sii8620_read_mhl_id(0, buf);
    // Unloads before the result is looked at, so a failed read does not leave the module loaded.
    mhl_sii8620_spi_drv(0);
    if (r != 0)
        return 0;
    // a collects the bits set in all five bytes, o those set in at least one. The test passes when
    // the bytes are neither all 0xFF nor all zero: 12 34 00 00 00 gives a = 0 and o = 0x36, a
    // pass. With the flag at 0 the loop is skipped, a stays 255 and the test fails.
    uint8_t a = 255, o = 0;
    if (buf[0] == 1)
        for (int i = 1; i < 6; ++i) {
            a &= buf[i];
            o |= buf[i];
        }
    *result = a < 255 && o != 0 ? 1 : 0;
    return 1;
}

int mhl_sii8620_read_id(uint8_t* id, uint8_t* revision)
{
    i2c_hnd h;
    if (i2c_open(&h, "mhl_sii8620_p0", 0, 0) != 0)
        return 0;
    uint8_t rev = 0;
    bool ok = rd(&h, REG_CHIP_ID, id);
    ok = rd(&h, REG_REV, &rev) && ok;
    // Only bit 4 counts: 0x10 gives 1, 0x25 gives 0. The revision is left alone unless both reads
    // worked.
    if (ok)
        *revision = (rev >> 4) & 1;
    i2c_close(&h);
    return ok ? 1 : 0;
}

bool mhl_sii8620_polling() { return rgnd_polling; }
bool mhl_sii8620_uevent_registered() { return uevent_registered; }
