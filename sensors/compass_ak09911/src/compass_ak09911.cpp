/*
 * Runs the AK09911 through the slots of compass_ak09911_co. Start opens the I2C handle and fills
 * asa_regs; get and the self test each write a mode to CNTL2 and leave the waiting, reading and
 * correcting to read_data_locked. The operations share the handle, compass_started and asa_regs,
 * all guarded by mu. Before a successful start they give 0 and leave the bus alone.
 */
#include "compass_ak09911/compass_ak09911.h"

#include <mutex>

#include "compass/compass.h"
#include "core/core_assert.h"
#include "i2c/i2c.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t REG_WIA = 0x00, REG_ST1 = 0x10, REG_HXL = 0x11, REG_ST2 = 0x18, REG_CNTL2 = 0x31,
                  REG_ASAX = 0x60;
constexpr uint8_t MODE_DOWN = 0x00, MODE_SINGLE = 0x01, MODE_SELFTEST = 0x10, MODE_FUSE = 0x1f;
constexpr uint8_t ST1_DRDY = 0x01, ST2_HOFL = 0x08;
constexpr int DRDY_TRIES = 5;
constexpr uint32_t DRDY_WAIT_US = 10000;
constexpr uint32_t MODE_WAIT_US = 100;

// x low, x high, y low, y high, z low, z high; bounds included.
constexpr int16_t compass_ak09911_limit[6] = {-30, 30, -30, 30, -400, -50};

std::mutex mu;
i2c_hnd compass_i2c_hnd;
int compass_started = 0;
uint8_t asa_regs[3];

bool rd(uint8_t reg, uint8_t* v) { return i2c_read_reg8(&compass_i2c_hnd, reg, v) >= 0; }
bool wr(uint8_t reg, uint8_t v) { return i2c_write_reg8(&compass_i2c_hnd, reg, v) >= 0; }

// Needs mu held and a measurement mode just written. It sleeps before each look at ST1, so it
// gives up after 5 x 10 ms. p_out is written at the very end, so a failure leaves the caller's
// values as they were.
int read_data_locked(int16_t* p_out)
{
    uint8_t st = 0;
    int tries = 0;
    do {
        tmr_usleep(DRDY_WAIT_US);
        // Cleared on each pass because the read's result is not checked: a read that stores
        // nothing counts as not ready.
        st = 0;
        rd(REG_ST1, &st);
    } while (!(st & ST1_DRDY) && ++tries < DRDY_TRIES);
    if (!(st & ST1_DRDY))
        return 0;
    uint8_t b[6] = {};
    for (int i = 0; i < 6; ++i)
        if (!rd(static_cast<uint8_t>(REG_HXL + i), &b[i]))
            return 0;
    uint8_t st2 = 0;
    if (!rd(REG_ST2, &st2) || (st2 & ST2_HOFL))
        return 0;
    for (int i = 0; i < 3; ++i) {
        // Low byte first: 0x9b, 0xff gives 0xff9b, which is -101.
        auto v = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
        p_out[i] = compass_ak09911_adjust(v, asa_regs[i]);
    }
    return 1;
}

void compass_ak09911_start()
{
    std::lock_guard<std::mutex> l(mu);
    if (compass_started)
        return;
    if (i2c_open(&compass_i2c_hnd, "ak09911", 0, 0) != 0)
        return;
    compass_started = 1;
    wr(REG_CNTL2, MODE_FUSE);
    for (int i = 0; i < 3; ++i) {
        // Zero is the neutral value: if the read stores nothing, the factor is 0 / 128 + 1 = 1 and
        // raw values pass unchanged.
        asa_regs[i] = 0;
        rd(static_cast<uint8_t>(REG_ASAX + i), &asa_regs[i]);
    }
    wr(REG_CNTL2, MODE_DOWN);
    tmr_usleep(MODE_WAIT_US);
}

void compass_ak09911_stop()
{
    std::lock_guard<std::mutex> l(mu);
    if (!compass_started)
        return;
    i2c_close(&compass_i2c_hnd);
    compass_started = 0;
}

int compass_ak09911_get(int16_t* p_compass_data)
{
    FYX_ASSERT(p_compass_data != ((void*)0));
    std::lock_guard<std::mutex> l(mu);
    if (!compass_started)
        return 0;
    wr(REG_CNTL2, MODE_SINGLE);
    return read_data_locked(p_compass_data);
}

int compass_ak09911_chip_id(uint8_t* p_id)
{
    std::lock_guard<std::mutex> l(mu);
    return compass_started && rd(REG_WIA, p_id) ? 1 : 0;
}

int compass_ak09911_selftest(int16_t* p_xyz)
{
    FYX_ASSERT(p_xyz != ((void*)0));
    std::lock_guard<std::mutex> l(mu);
    if (!compass_started) {
        p_xyz[0] = p_xyz[1] = p_xyz[2] = 0;
        return 0;
    }
    wr(REG_CNTL2, MODE_DOWN);
    tmr_usleep(MODE_WAIT_US);
    wr(REG_CNTL2, MODE_SELFTEST);
    // 32767 on all axes tells a failed measurement from one that was taken but lies outside the
    // limits, which keeps its values.
    if (!read_data_locked(p_xyz)) {
        // No measurement, nothing judged.
        p_xyz[0] = p_xyz[1] = p_xyz[2] = 32767;
        return 0;
    }
    for (int i = 0; i < 3; ++i)
        if (p_xyz[i] < compass_ak09911_limit[2 * i] || p_xyz[i] > compass_ak09911_limit[2 * i + 1])
            return 0;
    return 1;
}

const compass_co compass_ak09911_co = {
    compass_ak09911_start, compass_ak09911_stop, compass_ak09911_get, compass_ak09911_chip_id,
    compass_ak09911_selftest, nullptr, nullptr,
};

} // namespace

int16_t compass_ak09911_adjust(int16_t value, uint8_t asa)
{
    // For -101 and 64: -101 x 1.5 = -151.5, less 0.5 is -152, and the cast drops any fraction
    // towards zero.
    float h = static_cast<float>(value * (asa / 128.0 + 1));
    h = static_cast<float>(h >= 0 ? h + 0.5 : h - 0.5);
    // Wraps instead of clamping: 20000 with 255 comes to 59844, stored as 59844 - 65536 = -5692.
    return static_cast<int16_t>(static_cast<uint32_t>(static_cast<int32_t>(h)) & 0xffff);
}

void compass_ak09911_init()
{
    std::lock_guard<std::mutex> l(mu);
    compass_started = 0;
    compass_co_attach(&compass_ak09911_co);
}
