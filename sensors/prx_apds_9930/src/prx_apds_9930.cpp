/*
 * Drives the chip's proximity side through a table of functions that the proximity layer calls.
 * Each table function takes the shared lock once and then uses the helpers ending in _locked,
 * which expect it held because one thread cannot take a std::mutex twice. Those helpers reach the
 * bus through with_handle. Start loads the configuration and sets prx_started, without which
 * detection answers 0; the plain count can be read without it.
 */
#include "prx_apds_9930/prx_apds_9930.h"

#include "als_apds_9930/als_apds_9930.h"
#include "core/core_assert.h"
#include "i2c/i2c.h"
#include "pin/pin.h"
#include "prx/prx.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t CMD_BYTE = 0x80, CMD_AUTO = 0xa0, CMD_PROX_INT_CLEAR = 0xe5;
constexpr uint8_t REG_ENABLE = 0x00, REG_PILTL = 0x08, REG_PILTH = 0x09, REG_PIHTL = 0x0a, REG_PIHTH = 0x0b,
                  REG_CONFIG = 0x0d, REG_PPULSE = 0x0e, REG_CONTROL = 0x0f, REG_PDATA = 0x18;
constexpr uint8_t ENABLE_PROX = 0x2d;  // power, proximity, wait, proximity interrupt
constexpr uint32_t ACCESS_WAIT_MS = 5, DETECT_WAIT_MS = 50;
constexpr uint32_t PIN_PROX_INT = 47;
constexpr uint32_t PIN_ACTIVE = 3;

// Registers 0x00-0x0F; ENABLE is not written from here.
const uint8_t apds_9930_taos_config[16] = {
    0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf4, 0x01, 0x22, 0x00, 0x08, 0x20,
};

int prx_started = 0;

// One transfer on a handle of its own.
template <class F>
bool with_handle(F f)
{
    i2c_hnd h;
    if (i2c_open(&h, "apds_9930-prox", 0, 0) != 0)
        return false;
    // The wait is paid per access and under the lock: a full start makes 16 accesses, so it takes
    // at least 80 ms.
    tmr_msleep(ACCESS_WAIT_MS);
    bool ok = f(&h);
    i2c_close(&h);
    return ok;
}

int reg_wr_data_locked(uint8_t reg, uint8_t value)
{
    uint8_t b[2] = {static_cast<uint8_t>(CMD_BYTE + reg), value};
    return with_handle([&](i2c_hnd* h) { return i2c_write(h, b, 2) >= 0; }) ? 1 : 0;
}

// 0 only when the handle does not open; an unread byte counts as 0.
int reg_rd_data_locked(uint8_t reg, uint8_t* p_value)
{
    *p_value = 0;
    bool opened = false;
    with_handle([&](i2c_hnd* h) {
        opened = true;
        if (i2c_read_reg8(h, static_cast<uint8_t>(CMD_BYTE + reg), p_value) < 0)
            *p_value = 0;
        return true;
    });
    return opened ? 1 : 0;
}

int reg_wr_locked(uint8_t cmd)
{
    return with_handle([&](i2c_hnd* h) { return i2c_write(h, &cmd, 1) >= 0; }) ? 1 : 0;
}

// The command byte and the two bytes in one combined transfer.
int prx_value_rd16_locked(uint8_t reg, uint16_t* p_value)
{
    FYX_ASSERT(p_value != nullptr);
    uint8_t b[2] = {};
    // The low byte comes first: 0x34 then 0x12 gives 0x1234. On failure *p_value keeps its old
    // content.
    if (!with_handle([&](i2c_hnd* h) { return i2c_read_regs(h, static_cast<uint8_t>(CMD_AUTO + reg), b, 2) >= 0; }))
        return 0;
    *p_value = static_cast<uint16_t>(b[1] * 256 + b[0]);
    return 1;
}

void control_bits_locked(uint8_t mask, uint8_t bits)
{
    uint8_t control = 0;
    reg_rd_data_locked(REG_CONTROL, &control);
    // Bits outside the mask keep what was read: with CONTROL at 0x20, gain 2 writes 0x28.
    reg_wr_data_locked(REG_CONTROL, static_cast<uint8_t>((control & ~mask) | (bits & mask)));
}

// Returns 1 for each setting, known or not, and also when a value is out of range or a write
// fails.
int prx_apds_9930_reg_set(uint8_t setting, uint16_t value)
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    const auto hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    switch (setting) {
    case 5:
        reg_wr_data_locked(REG_PILTH, hi);
        reg_wr_data_locked(REG_PILTL, lo);
        break;
    case 6:
        reg_wr_data_locked(REG_PIHTH, hi);
        reg_wr_data_locked(REG_PIHTL, lo);
        break;
    case 7: reg_wr_data_locked(REG_PPULSE, lo); break;
    case 8:  // proximity gain, CONTROL bits 3:2
        if (value <= 3) control_bits_locked(0x0c, static_cast<uint8_t>(value << 2));
        break;
    case 9:  // LED drive: CONFIG's reduced level for 4-7, CONTROL bits 7:6
        if (value <= 7) {
            // Level 5, for example, writes 1 to CONFIG and puts 0x40 into CONTROL's top bits.
            reg_wr_data_locked(REG_CONFIG, value >= 4 ? 1 : 0);
            control_bits_locked(0xc0, static_cast<uint8_t>((value & 3) << 6));
        }
        break;
    default: break;
    }
    return 1;
}

int prx_apds_9930_start()
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    // This loop rewrites the registers that prx_apds_9930_reg_set changes, so its settings last
    // only when made after a start.
    for (uint8_t reg = 1; reg < 16; ++reg)
        if (!reg_wr_data_locked(reg, apds_9930_taos_config[reg]))
            return 0;
    // Enabled last, so that sensing begins with the whole configuration in place; an earlier
    // failure leaves ENABLE as it was.
    if (!reg_wr_data_locked(REG_ENABLE, ENABLE_PROX))
        return 0;
    prx_started = 1;
    return 1;
}

int prx_apds_9930_adc(uint16_t* p_count)
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    return prx_value_rd16_locked(REG_PDATA, p_count);
}

int prx_apds_9930_digital(uint16_t* p_count)
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    if (!prx_started || !reg_wr_locked(CMD_PROX_INT_CLEAR))
        return 0;
    // The line is read only after the clear and this wait, so it reports a detection made since
    // the clear and not an old one.
    tmr_msleep(DETECT_WAIT_MS);
    bool near = pin_in_get(PIN_PROX_INT) == PIN_ACTIVE;
    prx_value_rd16_locked(REG_PDATA, p_count);  // the count is for the station only
    return near ? 1 : 0;
}

const prx_co prx_apds_9930_co = {
    prx_apds_9930_reg_set, prx_apds_9930_start, nullptr, nullptr, prx_apds_9930_adc, prx_apds_9930_digital,
    nullptr, nullptr, nullptr, nullptr,
};

} // namespace

void prx_apds_9930_init()
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    // prx_init has to run before this, as it would drop the table again.
    prx_cmd_co_attach(&prx_apds_9930_co);
    prx_started = 0;
}
