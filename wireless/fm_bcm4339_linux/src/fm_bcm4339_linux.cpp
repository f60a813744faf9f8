#include "fm_bcm4339_linux/fm_bcm4339_linux.h"

#include <algorithm>
#include <mutex>

#include "bt/bt.h"
#include "bt/bt_hci.h"
#include "fm/fm.h"
#include "tmr/tmr.h"

namespace {

const bt_hci_cmd_t fm_hci_tab[] = {
    {0, 0x3F, 0x015, 3},  // write
    {1, 0x3F, 0x015, 3},  // read
};

constexpr uint8_t REG_POWER = 0x00;
constexpr uint8_t REG_BAND = 0x01;
constexpr uint8_t REG_AUDIO = 0x05;
constexpr uint8_t REG_TUNE = 0x09;
constexpr uint8_t REG_FREQ_LO = 0x0A;
constexpr uint8_t REG_FREQ_HI = 0x0B;
constexpr uint8_t REG_RSSI = 0x0F;
constexpr uint8_t REG_CHIP_ID = 0x28;
constexpr int READ_VALUE_AT = 9;  // H4 event byte, the status being byte 6

constexpr uint32_t HZ_MIN = 76000000;
constexpr uint32_t HZ_MAX = 108000000;
constexpr uint32_t HZ_BAND_END = 87499999;  // the low band up to here

uint32_t fm_started = 0;

using guard = std::lock_guard<std::recursive_mutex>;

// One access: the answer's bytes stay in the buffer until it is freed.
struct access {
    guard lock{bt_hci_lock()};
    bt_hci_buf buf{};
    uint16_t n = 0;

    access(int row, uint8_t reg, uint8_t mode, uint8_t value)
    {
        bt_hci_cmd_buf_alloc(&buf, &fm_hci_tab[row]);
        buf.prm[0] = reg;
        buf.prm[1] = mode;
        buf.prm[2] = value;
        bt_hci_cmd(&buf);
        n = bt_hci_evt_resp(&buf);
    }
    ~access() { bt_hci_cmd_buf_free(&buf); }
    access(const access&) = delete;
    access& operator=(const access&) = delete;
};

// The register's two's complement, as the chip reports RSSI and its id.
int negated(uint8_t reg, uint16_t* p_out)
{
    uint8_t v = 0;
    int ok = fm_bcm4339_hci_i2c_rd(reg, &v);
    *p_out = static_cast<uint8_t>(256 - v);
    return ok ? 0 : 1;
}

const fm_co_t fm_bcm4339_co = {
    .start = fm_bcm4339_start,
    .stop = fm_bcm4339_stop,
    .chip_id = fm_bcm4339_chip_id,
    .freq_set = fm_bcm4339_freq_set,
    .rssi_get = fm_bcm4339_rssi_get,
    .reg_get = fm_bcm4339_reg_get,
};

}  // namespace

void fm_bcm4339_init()
{
    fm_started = 0;
    fm_co_attach(&fm_bcm4339_co);
}

bool fm_bcm4339_started() { return fm_started != 0; }

int fm_bcm4339_hci_i2c_wr(uint8_t reg, uint8_t value)
{
    int ok;
    {
        access x(0, reg, 0, value);
        ok = bt_hci_evt_ok(&x.buf, x.n) ? 1 : 0;
    }
    tmr_usleep(1000);
    return ok;
}

int fm_bcm4339_hci_i2c_rd(uint8_t reg, uint8_t* p_value)
{
    access x(1, reg, 1, 1);
    // An answer too short to hold the value is no answer.
    if (!bt_hci_evt_ok(&x.buf, x.n) || x.n <= READ_VALUE_AT) return 0;
    *p_value = x.buf.resp_hdr[READ_VALUE_AT];
    return 1;
}

int fm_bcm4339_start()
{
    guard g(bt_hci_lock());
    if (fm_started != 0) return 1;
    if (bt_start() != 0) return 1;
    if (fm_bcm4339_hci_i2c_wr(REG_POWER, 3) == 0 || fm_bcm4339_hci_i2c_wr(REG_AUDIO, 0x1C) == 0) {
        // Bluetooth counted this start: give it back, or its stop rule
        // would never reset the chip again.
        bt_stop();
        return 1;
    }
    fm_started = 1;
    return 0;
}

void fm_bcm4339_stop()
{
    guard g(bt_hci_lock());
    if (fm_started == 0) return;
    fm_bcm4339_hci_i2c_wr(REG_POWER, 0);
    fm_bcm4339_hci_i2c_wr(REG_AUDIO, 0);
    bt_stop();
    fm_started = 0;
}

int fm_bcm4339_freq_set(uint32_t hz)
{
    hz = std::clamp(hz, HZ_MIN, HZ_MAX);
    uint8_t band = hz <= HZ_BAND_END ? 1 : 0;
    // Over the band this is the frequency in kHz less 64000.
    auto word = static_cast<uint16_t>(hz / 1000 + 0x600);
    guard g(bt_hci_lock());
    const uint8_t writes[][2] = {
        {REG_BAND, band},
        {REG_FREQ_LO, static_cast<uint8_t>(word)},
        {REG_FREQ_HI, static_cast<uint8_t>(word >> 8)},
        {REG_TUNE, 1},
    };
    for (const auto& w : writes)
        if (fm_bcm4339_hci_i2c_wr(w[0], w[1]) == 0) return 1;
    return 0;
}

int fm_bcm4339_rssi_get(uint16_t* p_rssi) { return negated(REG_RSSI, p_rssi); }

int fm_bcm4339_chip_id(uint16_t* p_id) { return negated(REG_CHIP_ID, p_id); }

int fm_bcm4339_reg_get(uint8_t reg, uint16_t* p_value)
{
    uint8_t v = 0;
    int ok = fm_bcm4339_hci_i2c_rd(reg, &v);
    *p_value = v;
    return ok ? 0 : 1;
}
