/*
 * Controls two speaker amplifiers over I2C and, at init, hooks its functions into the amp layer
 * and the audio callout. Register access goes through a short-lived amp_dev, which closes the bus
 * on every return path. Enabling raises the shared supply itself, so no earlier start call is
 * needed.
 */
#include "amp_tfa9890uk/amp_tfa9890uk.h"

#include "amp/amp.h"
#include "audio_v2/audio.h"
#include "i2c/i2c.h"
#include "pin/pin.h"
#include "tmr/tmr.h"

namespace {

constexpr uint32_t SUPPLY = 166;
constexpr uint8_t STATUS = 0x00, REV = 0x03, BAT_PROT = 0x04, SYS_CTRL = 0x09, KEY_REG = 0x40, MTP = 0x59;

const amp_co_t amp_tfa9890uk_co = {amp_tfa9890uk_start, amp_tfa9890uk_stop, amp_tfa9890uk_id,
                                   amp_tfa9890uk_status};

// Side 1 is left; any other value selects the right amplifier.
const char* name_of(uint8_t side) { return side == 1 ? "tfa9890uk-L" : "tfa9890uk-R"; }

// One handle per operation, opened and closed inside it.
class amp_dev {
public:
    explicit amp_dev(uint8_t side) { ok_ = i2c_open(&h_, name_of(side), 0, 0) == 0 && h_.fd >= 0; }
    ~amp_dev()
    {
        if (ok_)
            i2c_close(&h_);
    }
    bool ok() const { return ok_; }
    bool put(uint8_t reg, uint16_t v)
    {
        // The high byte goes first: 0x0619 for register 0x09 is sent as 09 06 19.
        const uint8_t b[3] = {reg, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        return i2c_write(&h_, b, 3) >= 0;
    }
    bool get(uint8_t reg, uint8_t* two) { return i2c_read_regs(&h_, reg, two, 2) >= 0; }

private:
    i2c_hnd h_{};
    bool ok_ = false;
};

int read_reg(uint8_t side, uint8_t reg, uint8_t* two)
{
    amp_dev d(side);
    return d.ok() && d.get(reg, two) ? 0 : -1;
}

} // namespace

void amp_tfa9890uk_init()
{
    amp_co_attach(&amp_tfa9890uk_co);
    audio_platform_co_t* co = audio_get_platform_callout();
    co->amp_enable = amp_tfa9890uk_enable;
    co->amp_gain = amp_tfa9890uk_gain;
}

int amp_tfa9890uk_start() { return pin_out_set(SUPPLY, PIN_ACTIVE) != 0 ? 0 : -1; }
int amp_tfa9890uk_stop() { return pin_out_set(SUPPLY, PIN_INACTIVE) != 0 ? 0 : -1; }

int amp_tfa9890uk_id(uint8_t side, uint8_t* id)
{
    uint8_t b[2];
    if (read_reg(side, REV, b) != 0)
        return -1;
    *id = b[1];
    return 0;
}

int amp_tfa9890uk_status(uint8_t side, uint8_t* buf, uint32_t len)
{
    // A register read fills exactly two bytes, so no other length is accepted.
    if (len != 2)
        return -1;
    return read_reg(side, STATUS, buf);
}

int amp_tfa9890uk_enable(uint8_t side, int mode)
{
    pin_out_set(SUPPLY, PIN_ACTIVE);
    amp_dev d(side);
    if (!d.ok())
        return 0;
    // Mode 0 needs one register write and leaves the supply on, as the other amplifier shares it.
    if (mode == 0)
        return d.put(SYS_CTRL, 0x0619) ? 1 : 0;
    uint8_t mtp[2];
    if (!d.put(BAT_PROT, 0x880B) || !d.put(SYS_CTRL, 0x0219) || !d.put(KEY_REG, 0x5A6B) || !d.get(MTP, mtp))
        return 0;
    // Sets the two lowest bits and keeps the rest: bytes 0x12 0x40 become 0x1243.
    const uint16_t w = static_cast<uint16_t>(mtp[0] << 8 | (mtp[1] | 0x03));
    // Bit 1 of mode chooses the last value, so modes 2 and 3 write 0x826C and mode 1 writes
    // 0x0618.
    if (!d.put(MTP, w) || !d.put(KEY_REG, 0x0000) || !d.put(SYS_CTRL, (mode & 2) ? 0x826C : 0x0618))
        return 0;
    tmr_msleep(10);
    return 1;
}

int amp_tfa9890uk_gain(uint8_t, int) { return 1; }
