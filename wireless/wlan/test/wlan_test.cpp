/*
 * Checks the forwarding layer against two fake driver tables. One fills only the required slots,
 * to show that the remaining slots answer WLAN_NOT_SUPPORTED; the other records its arguments, to
 * show how wide values are narrowed. The fakes write what they received into a shared string,
 * which the tests then compare.
 */
#include "wlan/wlan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The table holds plain function pointers, so its lambdas cannot capture anything; a global
// carries the arguments back to the test.
std::string got;

// Members left out of a designated initializer become null, which is what makes the other slots
// empty.
const wlan_co required_only = {
    .stop = [] { return 1; },
    .fw_dl = [] { return 0; },
    .tx_burst = [](uint8_t c, uint8_t, uint8_t, uint16_t l, uint16_t, uint8_t, uint32_t p, uint8_t, uint8_t) {
        got = std::to_string(c) + " " + std::to_string(l) + " " + std::to_string(p);
        return 0;
    },
    .get_tx_default_parameters = [](uint8_t*, uint8_t*, uint8_t*, uint16_t*, uint16_t*, uint8_t*, uint32_t*,
                                    uint8_t*, uint8_t*) { return 0; },
};

// The required slots are null in this table, so a test using it must not call wlan_stop,
// wlan_fw_dl or wlan_tx_burst.
const wlan_co narrowing = {
    .start = [](uint8_t m) { return got = std::to_string(m), 0; },
    .rx_static_start = [](uint8_t c, uint8_t b) { return got = std::to_string(c) + " " + std::to_string(b), 0; },
    .rx_cw_rssi_start =
        [](uint8_t c, int8_t g, int8_t b) {
            return got = std::to_string(c) + " " + std::to_string(g) + " " + std::to_string(b), 0;
        },
    .tx_static = [](uint8_t c, uint8_t r, uint8_t m, uint8_t p, uint8_t b) {
        return got = std::to_string(c) + " " + std::to_string(r) + " " + std::to_string(m) + " " +
                     std::to_string(p) + " " + std::to_string(b),
               0;
    },
    .rssi_offset_rd = [](uint8_t sb, uint32_t*, int32_t*) { return got = std::to_string(sb), 0; },
};

} // namespace

TEST(Wlan, EmptySlotsAreNotSupportedAndRequiredOnesAreCalled)
{
    wlan_init();
    wlan_attach(&required_only);
    char t[WLAN_TXT_LEN];
    int16_t r;
    wlan_rx_stat st = {};
    wlan_cal cal = {};
    uint32_t n = 0;
    int32_t v[6] = {};
    // One call for each of the 17 slots that may be empty. The pointers are never followed,
    // because no driver function runs.
    const int empty[] = {
        wlan_start(0),         wlan_chip_id(t),          wlan_nvs_id(t),
        wlan_tx_gain(1),       wlan_rx_static_start(1, 0), wlan_rx_static_stop(),
        wlan_rx_static_stat(&st), wlan_rx_cw_rssi_start(1, 0, 0), wlan_rx_cw_rssi_stop(&r),
        wlan_tx_static(1, 0, 1, 0, 0), wlan_stop_tx(), wlan_test_coex(nullptr, 0, nullptr, &n),
        wlan_selftest(nullptr, 0, nullptr, &n), wlan_scan(t), wlan_calibration_gain(&cal),
        wlan_rssi_offset_wr(0, 4, v), wlan_rssi_offset_rd(0, &n, v),
    };
    for (int e : empty)
        EXPECT_EQ(e, WLAN_NOT_SUPPORTED);
    // The fake gives 1 for stop and 0 for fw_dl, so these checks also show that results pass
    // through unconverted.
    EXPECT_EQ(wlan_stop(), 1);
    EXPECT_EQ(wlan_fw_dl(), 0);
    // A power of 255000 does not fit in 16 bits, so it arrives whole only if the full 32-bit value
    // is forwarded.
    EXPECT_EQ(wlan_tx_burst(11, 0, 1, 2400, 100, 1, 255000, 0, 0), 0);
    EXPECT_EQ(got, "11 2400 255000");
}

TEST(Wlan, ValuesReachTheDriverAsTheirLowBytes)
{
    wlan_init();
    wlan_attach(&narrowing);
    // Worked values: 0x106 is 262 and leaves 6, 0x10e leaves 14, 0x111 leaves 17, and 0xff read as
    // a signed byte is -1.
    const struct {
        int (*call)();
        const char* want;
    } cases[] = {
        {[] { return wlan_start(0x101); }, "1"},
        {[] { return wlan_rx_static_start(0x106, 0x202); }, "6 2"},
        {[] { return wlan_rx_cw_rssi_start(36, -1, 0xff); }, "36 -1 -1"},
        {[] { return wlan_tx_static(0x10e, 3, 1, 0x111, 0); }, "14 3 1 17 0"},
        {[] { return wlan_rssi_offset_rd(0x102, nullptr, nullptr); }, "2"},
    };
    for (const auto& c : cases) {
        // Without clearing, a call that never reached the driver could pass on the text of the
        // case before it.
        got.clear();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(got, c.want);
    }
}
