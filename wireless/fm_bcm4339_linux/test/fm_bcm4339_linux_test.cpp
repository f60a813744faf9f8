// The BCM4339 FM driver over the Bluetooth stack against the emulated
// controller's FM core, in-process.
#include "fm_bcm4339_linux/fm_bcm4339_linux.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bt/bt.h"
#include "bt_bcm4339_linux/bt_bcm4339_linux.h"
#include "emu/emu_bt.h"
#include "emu/emu_fm.h"
#include "emu/test/emu_fixture.h"
#include "fm/fm.h"

namespace {

// Picks the commands out of the trace, in order and without their prefix. In "15fc03280101" the
// opcode 0xFC15 comes low byte first, then the length 3, then register 0x28, mode 1 for a read and
// the value 1.
std::vector<std::string> cmds()
{
    std::vector<std::string> out;
    for (const auto& l : emu_bt_trace())
        if (l.rfind("cmd ", 0) == 0) out.push_back(l.substr(4));
    return out;
}

class FmDriver : public EmuPhone {
protected:
    void SetUp() override
    {
        EmuPhone::SetUp();
        emu_time_scale_set(100);
        bt_init();
        bt_bcm4339_linux_init();
        // Must come before the driver's init: that one attaches the table, and fm_init would clear
        // it again.
        fm_init();
        fm_bcm4339_init();
    }
    void TearDown() override
    {
        emu_time_scale_set(1);
        EmuPhone::TearDown();
    }
    // Clears the trace after the start, so a test sees only the commands it causes itself.
    void on()
    {
        ASSERT_EQ(fm_start(), 0);
        emu_bt_trace_clear();
    }
};

TEST_F(FmDriver, StartPowersTheCoreAndStopResetsTheChipItStarted)
{
    uint16_t v = 0;
    EXPECT_EQ(fm_chip_id(&v), 1) << "nothing started";
    EXPECT_EQ(fm_start(), 0);
    EXPECT_TRUE(fm_bcm4339_started());
    std::vector<std::string> c = cmds();
    ASSERT_GE(c.size(), 2u);
    // Only the last two are compared, because starting Bluetooth may put commands of its own ahead
    // of the power and audio writes.
    EXPECT_EQ(std::vector<std::string>(c.end() - 2, c.end()),
              (std::vector<std::string>{"15fc03000003", "15fc0305001c"}));
    EXPECT_EQ(emu_fm_reg(0x00), 3);
    EXPECT_EQ(emu_fm_reg(0x05), 0x1c);
    emu_bt_trace_clear();
    EXPECT_EQ(fm_start(), 1) << "a second start is refused";
    EXPECT_TRUE(cmds().empty());
    EXPECT_EQ(fm_stop(), 0);
    EXPECT_FALSE(fm_bcm4339_started());
    // The closing 030c00 is the HCI Reset, opcode 0x0C03 without parameters. It follows because FM
    // held the only Bluetooth start.
    EXPECT_EQ(cmds(), (std::vector<std::string>{"15fc03000000", "15fc03050000", "030c00"}));
    EXPECT_EQ(emu_fm_reg(0x00), 0);
    emu_bt_trace_clear();
    fm_stop();
    EXPECT_TRUE(cmds().empty()) << "a stop while off sends nothing";
}

// Here the test holds a Bluetooth start of its own, so the one that FM gives back is not the last.
// The reset therefore appears only after the test's own bt_stop.
TEST_F(FmDriver, WhileBluetoothHoldsTheChipAStopOnlyGivesItsStartBack)
{
    ASSERT_EQ(bt_start(), 0);
    emu_bt_trace_clear();
    uint16_t v = 0;
    EXPECT_EQ(fm_chip_id(&v), 1) << "the core refuses reads while off";
    EXPECT_EQ(cmds(), std::vector<std::string>{"15fc03280101"});
    emu_bt_trace_clear();
    EXPECT_EQ(fm_start(), 0);
    EXPECT_EQ(fm_stop(), 0);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"15fc03000003", "15fc0305001c", "15fc03000000", "15fc03050000"}));
    emu_bt_trace_clear();
    EXPECT_EQ(bt_stop(), 0);
    EXPECT_EQ(cmds(), std::vector<std::string>{"030c00"});
}

// For 100 MHz the driver computes 100000 + 0x600 = 0x18CA0 and keeps 16 bits, 0x8CA0, hence lo a0
// and hi 8c. The rows also pin the band edge, 87499999 against 87500000 Hz, and values outside the
// range, which tune to 76000 or 108000 kHz.
TEST_F(FmDriver, TuningWordsBandFlagAndClamps)
{
    on();
    struct {
        uint32_t hz;
        uint8_t band, lo, hi;
        uint32_t khz;
    } cases[] = {
        {76000000, 1, 0xe0, 0x2e, 76000},   {87400000, 1, 0x68, 0x5b, 87400},
        {87499999, 1, 0xcb, 0x5b, 87499},   {87500000, 0, 0xcc, 0x5b, 87500},
        {100000000, 0, 0xa0, 0x8c, 100000}, {108000000, 0, 0xe0, 0xab, 108000},
        {1081, 1, 0xe0, 0x2e, 76000},       {75999999, 1, 0xe0, 0x2e, 76000},
        {108000001, 0, 0xe0, 0xab, 108000}, {4000000000u, 0, 0xe0, 0xab, 108000},
    };
    for (const auto& c : cases) {
        emu_bt_trace_clear();
        EXPECT_EQ(fm_freq_set(c.hz), 0) << c.hz;
        char want[4][16];
        std::snprintf(want[0], sizeof want[0], "15fc030100%02x", c.band);
        std::snprintf(want[1], sizeof want[1], "15fc030a00%02x", c.lo);
        std::snprintf(want[2], sizeof want[2], "15fc030b00%02x", c.hi);
        // The tune command is expected last, when the band and both frequency bytes are already in
        // place.
        std::snprintf(want[3], sizeof want[3], "15fc03090001");
        EXPECT_EQ(cmds(), (std::vector<std::string>{want[0], want[1], want[2], want[3]})) << c.hz;
        EXPECT_EQ(emu_fm_tuned_khz(), c.khz) << c.hz;
        EXPECT_EQ(emu_fm_tuned_band(), c.band) << c.hz;
    }
}

TEST_F(FmDriver, ReadsConvertAndReportTheirOutcome)
{
    on();
    emu_fm_reg_set(0x0f, 0x40);
    emu_fm_reg_set(0x28, 0x01);
    emu_fm_reg_set(0x33, 0xab);
    uint16_t v = 0;
    // The chip reports RSSI negated: 0x40 reads as 256 - 0x40 = 0xc0. The id takes the same path,
    // while fm_reg_get returns the byte as it is.
    EXPECT_EQ(fm_rssi_get(&v), 0);
    EXPECT_EQ(v, 0xc0);
    EXPECT_EQ(fm_chip_id(&v), 0);
    EXPECT_EQ(v, 0xff);
    emu_fm_reg_set(0x28, 0x00);
    EXPECT_EQ(fm_chip_id(&v), 0);
    EXPECT_EQ(v, 0x00) << "256 - 0 wraps to 0";
    EXPECT_EQ(fm_reg_get(0x33, &v), 0);
    EXPECT_EQ(v, 0xab);
    EXPECT_EQ(cmds().back(), "15fc03330101");
    // One fault answers with an error status, the other not at all; each read must return 1 for
    // both. The unary plus turns the lambdas into plain function pointers, giving the list a
    // single element type.
    for (auto fault : {+[] { emu_bt_fault_status(0xFC15, 0x0C); }, +[] { emu_bt_fault_silent(0xFC15); }}) {
        fault();
        v = 7;
        EXPECT_EQ(fm_rssi_get(&v), 1);
        EXPECT_EQ(fm_chip_id(&v), 1);
        EXPECT_EQ(fm_reg_get(0x33, &v), 1);
        emu_bt_fault_clear();
    }
}

TEST_F(FmDriver, FailedWritesStopAtOnceAndAFailedStartGivesBluetoothBack)
{
    on();
    emu_bt_fault_status(0xFC15, 0x0C);
    EXPECT_EQ(fm_freq_set(100000000), 1);
    EXPECT_EQ(cmds().size(), 1u) << "stops at the first failed write";
    // The fault is still active, but the driver's stop ignores the results of its writes, so FM
    // goes off and its Bluetooth start is given back all the same.
    fm_stop();
    emu_bt_fault_clear();
    emu_bt_trace_clear();
    // Bluetooth stays up; a start whose power write fails leaves FM off and
    // gives back the start it counted, so the next uncounted stop still
    // resets the chip.
    emu_bt_fault_silent(0xFC15);
    EXPECT_EQ(fm_start(), 1);
    EXPECT_FALSE(fm_bcm4339_started());
    // A single command, since the failed power write keeps the audio write from being sent.
    EXPECT_EQ(cmds(), std::vector<std::string>{"15fc03000003"});
    emu_bt_fault_clear();
    emu_bt_trace_clear();
    EXPECT_EQ(bt_stop(), 0);
    EXPECT_EQ(cmds(), std::vector<std::string>{"030c00"});
}

}  // namespace
