/*
 * Turns the charge layer's operations into PMIC register accesses, pin levels and a debugfs read.
 * charge_qpnp_init attaches a table of these functions, and calls then arrive through the charge
 * layer. Mode and current changes begin with register reads and give up before the first write
 * when one fails. The writes have no rollback: after a refused one, the earlier ones stay in
 * force. The driver keeps no state, so bits to be preserved are read from the registers on each
 * call.
 */
#include "charge_qpnp/charge_qpnp.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "cfg/cfg.h"
#include "charge/charge.h"
#include "os/os.h"
#include "pin/pin.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"

// The position in this table is the value written to the input limit registers, so entries can't
// be reordered: index 2 is 200 mA and index 15 is 1500 mA.
const uint16_t usb_current_tbl[USB_CURRENT_CNT] = {
    100,  150,  200,  300,  400,  500,  600,  700,  800,  900,  1000, 1100, 1200,
    1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200, 2300, 2400, 2500,
};

const uint32_t charge_debug_regs[CHARGE_DEBUG_REG_CNT] = {
    0x1004, 0x1005, 0x1008, 0x100A, 0x100B, 0x100C, 0x100D, 0x1040, 0x1044,
    0x1049, 0x1204, 0x1205, 0x1208, 0x1209, 0x120A, 0x120B, 0x120C, 0x1248,
    0x1249, 0x124A, 0x124E, 0x1304, 0x1305, 0x1308, 0x1309, 0x1340, 0x1342,
    0x1348, 0x1344, 0x1444, 0x4008, 0x4040, 0x18345, 0x18346, 0x1A046,
};

namespace {

constexpr uint32_t PIN_WLC_PRESENT = 74;
constexpr uint32_t PIN_WLC_EN1 = 167;
constexpr uint32_t PIN_WLC_EN2 = 168;

constexpr int USB_ILIM_DEFAULT = 15;  // 1500 mA
constexpr int DC_ILIM_DEFAULT = 7;    // 700 mA
constexpr uint32_t BAT_DEFAULT_MA = 1000;
constexpr uint32_t BAT_WLC_DEFAULT_MA = 700;
// Buffer sizes including the NUL. With commas the 60 battery steps take 277 characters and the 26
// input steps 120, so neither list is cut.
constexpr uint32_t RANGE_BAT_MAX = 300;
constexpr uint32_t RANGE_IN_MAX = 130;

const charge_co charge_qpnp_co = {
    .set_mode = charge_qpnp_set_mode,
    .get_mode = charge_qpnp_get_mode,
    .set_current = charge_qpnp_set_current,
    .get_range = charge_qpnp_get_range,
    .dump = charge_qpnp_dump,
    .get_wireless_state = charge_qpnp_get_wireless_state,
    .set_wireless_current = charge_qpnp_set_wireless_current,
    .set_wireless_state = charge_qpnp_set_wireless_state,
};

int rd(uint32_t addr, uint8_t* p_v) { return spmi_read(0, addr, p_v, 1); }
int wr(uint32_t addr, uint8_t v) { return spmi_write(0, addr, &v, 1); }

// The sysfs switch of VBUS output, when the product names one.
int vbus_path_write(const char* path, char c)
{
    int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return 0;
    (void)!os_write(fd, &c, 1);
    os_close(fd);
    return 1;
}

// saved holds OTG, BOOST1, BOOST2 and BOOST3 as just read, in that order. Switching on ignores it
// and writes fixed values; switching off clears one bit of each and keeps the rest.
int otg_step(uint32_t mode, const uint8_t saved[4])
{
    if (mode == CHARGE_MODE_OTG_CHECK || mode == CHARGE_MODE_OTG_CHECK2)
        return 1;
    bool on = mode == CHARGE_MODE_OTG_ON;
    // A configured path replaces the whole register sequence below.
    if (cfg_item* p_item = cfg_find("usb_otg_vbus", "usb_otg_vbus_path"))
        return vbus_path_write(reinterpret_cast<const char*>(p_item->data), on ? '1' : '0');
    // Gathering results with &= lets the later writes run after a refused one, while the call
    // still ends in 0.
    int ok = 1;
    if (on) {
        ok &= wr(PM8941_OTG_BOOST3, 0x80);
        ok &= wr(PM8941_OTG_BOOST1, 0x40);
        ok &= wr(PM8941_OTG, 0x01);
        ok &= wr(PM8941_OTG_BOOST2, 0x80);
        return ok;
    }
    // BOOST2 is written last when switching on and cleared first here.
    ok &= wr(PM8941_OTG_BOOST2, saved[2] & 0x7F);
    ok &= wr(PM8941_OTG, saved[0] & 0xFE);
    ok &= wr(PM8941_OTG_BOOST1, saved[1] & 0xBF);
    ok &= wr(PM8941_OTG_BOOST3, saved[3] & 0x7F);
    // Clears bit 0 and keeps the others: 0x03 becomes 0x02.
    ok &= spmi_masked_write(0, 0x01, PM8941_VBUS_CTRL, 0x00, 1);
    return ok;
}

// Takes exact matches only: 450 gives -1 and is not rounded. dflt is already an index, not a
// current in mA.
int input_index(uint32_t input_ma, int dflt)
{
    if (input_ma == 0)
        return dflt;
    for (int i = 0; i < USB_CURRENT_CNT; ++i)
        if (usb_current_tbl[i] == input_ma)
            return i;
    return -1;
}

int bat_write(uint32_t battery_ma, uint32_t dflt)
{
    if (battery_ma == 0)
        battery_ma = dflt;
    // The register counts steps of 50 mA, so 1000 mA is written as 20 and 3000 mA as 60. Zero has
    // to be replaced before this test, which would refuse it.
    if (battery_ma < 200 || battery_ma > 3000 || battery_ma % 50 != 0)
        return 0;
    return wr(PM8941_CHG_BAT_ILIM, static_cast<uint8_t>(battery_ma / 50));
}

// Appends "v," for each value while it fits in max bytes with the NUL.
void append(char* p_buf, uint32_t max, uint32_t v)
{
    size_t len = std::strlen(p_buf);
    char item[12];
    int n = std::snprintf(item, sizeof item, "%u,", v);
    // n leaves out the NUL, so the strict comparison keeps a byte for it. An item that does not
    // fit is dropped whole.
    if (len + static_cast<size_t>(n) < max)
        std::memcpy(p_buf + len, item, static_cast<size_t>(n) + 1);
}

// The first 15 characters of the USB controller's charger type.
uint32_t type_of(const char* text)
{
    if (std::strncmp(text, "USB_SDP_CHARGER", 15) == 0 || std::strncmp(text, "USB_CDP_CHARGER", 15) == 0)
        return CHARGE_TYPE_USB;
    if (std::strncmp(text, "USB_DCP_CHARGER", 15) == 0)
        return CHARGE_TYPE_WALL;
    return CHARGE_TYPE_NONE;
}

int get_type(uint32_t* p_value)
{
    uint8_t sts = 0;
    if (!rd(PM8941_USB_STS, &sts))
        return 0;
    // The low two bits settle 0 and 3 alone; for 1 and 2 the USB controller's file has to tell a
    // host port from a wall charger.
    switch (sts & 0x03) {
    case 0: *p_value = CHARGE_TYPE_NONE; return 1;
    case 3: *p_value = CHARGE_TYPE_SIMPLE; return 1;
    default: break;
    }
    int fd = os_open("/sys/kernel/debug/msm_dwc3/chg_type", O_RDONLY);
    if (fd < 0)
        fd = os_open("/sys/kernel/debug/msm_otg/chg_type", O_RDONLY);
    if (fd < 0)
        return 0;
    // One byte larger than the read, so the text stays NUL-terminated.
    char text[33] = {};
    ssize_t n = os_read(fd, text, 32);
    os_close(fd);
    if (n < 1)
        return 0;
    *p_value = type_of(text);
    return 1;
}

} // namespace

void charge_qpnp_init() { charge_co_attach(&charge_qpnp_co); }

// The control register is read first for every mode, so even CHARGE_MODE_CHECK and unknown modes,
// which change nothing, return 0 when the PMIC can't be read.
int charge_qpnp_set_mode(uint32_t mode)
{
    uint8_t ctrl = 0;
    if (!rd(PM8941_CHG_CTRL, &ctrl))
        return 0;
    switch (mode) {
    case CHARGE_MODE_STOP:
        // Bit 7 goes off and bit 0 on: 0xC0 becomes 0x41.
        if (!wr(PM8941_CHG_CTRL, static_cast<uint8_t>((ctrl & 0x7F) | 0x01)))
            return 0;
        return wr(PM8941_USB_CTRL, 0x80);
    case CHARGE_MODE_START_DCP:
    case CHARGE_MODE_START_SIMPLE:
        // The path is set before charging is enabled; if this write fails, the control register
        // keeps its old value. The enabling write below turns 0x41 into 0xC0.
        if (!wr(PM8941_USB_CTRL, mode == CHARGE_MODE_START_DCP ? 0x00 : 0x80))
            return 0;
        return wr(PM8941_CHG_CTRL, static_cast<uint8_t>((ctrl | 0x80) & 0xFE));
    case CHARGE_MODE_OTG_CHECK:
    case CHARGE_MODE_OTG_CHECK2:
    case CHARGE_MODE_OTG_ON:
    case CHARGE_MODE_OTG_OFF: {
        // OTG, boost: 0x1348, 0x18345, 0x18346, 0x1A046.
        uint8_t saved[4] = {};
        int ok = rd(PM8941_OTG, &saved[0]);
        ok &= rd(PM8941_OTG_BOOST1, &saved[1]);
        ok &= rd(PM8941_OTG_BOOST2, &saved[2]);
        ok &= rd(PM8941_OTG_BOOST3, &saved[3]);
        // Restoring bytes that were never read would write garbage.
        if (!ok)
            return 0;
        return otg_step(mode, saved);
    }
    default:
        return 1;
    }
}

int charge_qpnp_get_mode(uint32_t selector, uint32_t* p_value)
{
    *p_value = 0;
    switch (selector) {
    case CHARGE_GET_USB_STATUS: {
        uint8_t sts = 0;
        if (!rd(PM8941_USB_STS, &sts))
            return 0;
        *p_value = sts;
        return 1;
    }
    case CHARGE_GET_TYPE: return get_type(p_value);
    case CHARGE_GET_HAS_ILIM: *p_value = 1; return 1;
    case CHARGE_GET_BAT_CNT: *p_value = 60; return 1;
    case CHARGE_GET_IN_CNT: *p_value = USB_CURRENT_CNT; return 1;
    default: return 0;
    }
}

int charge_qpnp_set_current(uint32_t battery_ma, uint32_t input_ma)
{
    // An input current missing from the table ends the call before any register is touched.
    int idx = input_index(input_ma, USB_ILIM_DEFAULT);
    if (idx < 0)
        return 0;
    // The values read are discarded; the reads only prove that both registers answer before either
    // is written.
    uint8_t v = 0;
    int ok = rd(PM8941_USB_ILIM, &v);
    ok &= rd(PM8941_DC_ILIM, &v);
    if (!ok)
        return 0;
    if (!wr(PM8941_USB_ILIM, static_cast<uint8_t>(idx)) || !wr(PM8941_DC_ILIM, static_cast<uint8_t>(idx)))
        return 0;
    // The battery current is checked last, so 3050 mA returns 0 with both input limits already
    // changed.
    return bat_write(battery_ma, BAT_DEFAULT_MA);
}

int charge_qpnp_set_wireless_current(uint32_t battery_ma, uint32_t input_ma)
{
    int idx = input_index(input_ma, DC_ILIM_DEFAULT);
    if (idx < 0)
        return 0;
    uint8_t v = 0;
    if (!rd(PM8941_DC_ILIM, &v) || !wr(PM8941_DC_ILIM, static_cast<uint8_t>(idx)))
        return 0;
    return bat_write(battery_ma, BAT_WLC_DEFAULT_MA);
}

int charge_qpnp_get_range(char* p_buf, uint32_t selector)
{
    p_buf[0] = '\0';
    if (selector == 0) {
        for (uint32_t i = 0; i < 60; ++i)
            append(p_buf, RANGE_BAT_MAX, i * 50);
    } else if (selector == 1) {
        for (uint16_t ma : usb_current_tbl)
            append(p_buf, RANGE_IN_MAX, ma);
    } else {
        return 0;
    }
    size_t len = std::strlen(p_buf);
    // Removes the comma after the last item.
    if (len > 0)
        p_buf[len - 1] = '\0';
    return 1;
}

int charge_qpnp_dump()
{
    for (uint32_t addr : charge_debug_regs) {
        uint8_t v = 0;
        rd(addr, &v);
    }
    return 1;
}

int charge_qpnp_get_wireless_state(uint32_t* p_present)
{
    uint32_t lev = pin_in_get_lev(PIN_WLC_PRESENT);
    // A level other than 0 or 1 counts as a failed read, and *p_present is left alone.
    if (lev > 1)
        return 0;
    *p_present = lev;
    return 1;
}

int charge_qpnp_set_wireless_state(uint32_t on)
{
    // The enable pins work inverted: on drives both to PIN_INACTIVE. If the first pin fails, the
    // second is not tried.
    uint32_t state = on ? PIN_INACTIVE : PIN_ACTIVE;
    if (pin_out_set(PIN_WLC_EN1, state) == 0)
        return 0;
    return pin_out_set(PIN_WLC_EN2, state) != 0 ? 1 : 0;
}
