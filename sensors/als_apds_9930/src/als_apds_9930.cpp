/*
 * Runs the light measurement of the APDS-9930 and fills the als layer's table. Start opens the
 * shared handle, writes the configuration and then enables the chip; reads and gain changes work
 * only until stop. Public operations take the chip's lock and keep it through their waits, so
 * helpers ending in _locked must be called with it held. Settling times are plain sleeps of 100
 * ms.
 */
#include "als_apds_9930/als_apds_9930.h"

#include "als/als.h"
#include "core/core_assert.h"
#include "i2c/i2c.h"
#include "tmr/tmr.h"

namespace {

// Both are added to a register number: ENABLE is addressed as 0x80, channel 0 as 0xa0 + 0x14 =
// 0xb4.
constexpr uint8_t CMD_BYTE = 0x80, CMD_AUTO = 0xa0;
constexpr uint8_t REG_ENABLE = 0x00, REG_CONFIG = 0x0d, REG_CONTROL = 0x0f, REG_CH0 = 0x14;
constexpr uint8_t ENABLE_ALS = 0x1b;  // power, light, wait, light interrupt
constexpr uint8_t GAIN_REG = 15;
constexpr uint32_t WAIT_MS = 100;

// Registers 0x00-0x0F; ENABLE is not written from here.
const uint8_t apds_9930_taos_config[16] = {
    0x00, 0xdb, 0xff, 0xff, 0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00,
};

// Open only while als_started is 1; start and stop change the two together.
i2c_hnd apds_9930_i2c_hnd;
int als_started = 0;

// Written only while started; the bus's answer is not reported.
int reg_wr_data_locked(uint8_t reg, uint8_t value)
{
    if (!als_started)
        return 0;
    uint8_t b[2] = {static_cast<uint8_t>(CMD_BYTE + reg), value};
    i2c_write(&apds_9930_i2c_hnd, b, 2);
    return 1;
}

// Through a handle of its own; 0 only when it does not open (the byte
// then reads 0).
int reg_rd_data_locked(uint8_t reg, uint8_t* p_value)
{
    *p_value = 0;
    i2c_hnd h;
    if (i2c_open(&h, "apds_9930-als", 0, 0) != 0)
        return 0;
    tmr_msleep(WAIT_MS);
    if (i2c_read_reg8(&h, static_cast<uint8_t>(CMD_BYTE + reg), p_value) < 0)
        *p_value = 0;
    i2c_close(&h);
    return 1;
}

// The command byte, then the two bytes as a transfer of their own.
int als_value_rd16_locked(uint8_t reg, uint16_t* p_value)
{
    FYX_ASSERT(p_value != nullptr);
    if (!als_started)
        return 0;
    tmr_msleep(WAIT_MS);
    // The low byte arrives first: 0x34 then 0x12 make 0x1234.
    uint8_t cmd = static_cast<uint8_t>(CMD_AUTO + reg), b[2] = {};
    if (i2c_write(&apds_9930_i2c_hnd, &cmd, 1) < 0 || i2c_read(&apds_9930_i2c_hnd, b, 2) < 0)
        return 0;
    *p_value = static_cast<uint16_t>(b[0] | b[1] << 8);
    return 1;
}

int als_apds_9930_start()
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    if (als_started)
        return 1;
    if (i2c_open(&apds_9930_i2c_hnd, "apds_9930-als", 0, 0) != 0)
        return 0;
    // Set before the register writes, because reg_wr_data_locked drops them while the flag is 0.
    als_started = 1;
    tmr_msleep(WAIT_MS);
    for (uint8_t reg = 1; reg < 16; ++reg)
        reg_wr_data_locked(reg, apds_9930_taos_config[reg]);
    // Enabled last, so measuring begins with the whole configuration in place.
    reg_wr_data_locked(REG_ENABLE, ENABLE_ALS);
    return 1;
}

int als_apds_9930_stop()
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    if (als_started) {
        // Must precede clearing the flag and closing the handle, or the chip would stay enabled.
        reg_wr_data_locked(REG_ENABLE, 0x00);
        i2c_close(&apds_9930_i2c_hnd);
        als_started = 0;
    }
    return 1;
}

// Sleeps here and again in the 16-bit read, so a call holds the lock for at least 200 ms. A failed
// read gives 0, the same as darkness.
uint16_t als_apds_9930_get(uint32_t)
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    if (!als_started)
        return 0;
    tmr_msleep(WAIT_MS);
    uint16_t v = 0;
    return als_value_rd16_locked(REG_CH0, &v) ? v : 0;
}

int als_apds_9930_get_resistor(uint8_t, uint32_t*) { return 0; }

int als_apds_9930_set_resistor(uint8_t reg, uint8_t gain, uint8_t)
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    // Selectors above 5 would index past the six-entry gain table.
    if (!als_started || reg != GAIN_REG || gain > 5)
        return 0;
    const als_apds_9930_gain sel = ALS_APDS_9930_GAINS[gain];
    uint8_t control = 0;
    reg_rd_data_locked(REG_CONTROL, &control);  // unread: 0, so CONFIG goes first
    // AGL is bit 2 of CONFIG: selector 0 writes 4, selector 5 writes 0.
    const uint8_t config = static_cast<uint8_t>(sel.agl * 4);
    // The order keeps AGAIN 2 or 3 from meeting AGL 1 between the writes. From selector 5 to 0,
    // AGAIN drops to 0 before AGL is set; from 0 to 5, AGL is cleared before AGAIN rises to 3.
    if (control == 2 || control == 3) {
        reg_wr_data_locked(REG_CONTROL, sel.again);
        reg_wr_data_locked(REG_CONFIG, config);
    } else {
        reg_wr_data_locked(REG_CONFIG, config);
        reg_wr_data_locked(REG_CONTROL, sel.again);
    }
    return 1;
}

const als_co als_apds_9930_co = {
    als_apds_9930_start, als_apds_9930_stop, als_apds_9930_get, als_apds_9930_get_resistor,
    als_apds_9930_set_resistor,
};

} // namespace

std::mutex& apds_9930_lock()
{
    // Built on the first call, so either driver may ask for the lock first, whatever the order of
    // static initialisation.
    static std::mutex chip;
    return chip;
}

void als_apds_9930_init()
{
    std::lock_guard<std::mutex> l(apds_9930_lock());
    als_started = 0;
    als_co_attach(&als_apds_9930_co);
}
