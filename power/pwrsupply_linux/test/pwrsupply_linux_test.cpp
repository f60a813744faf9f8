// The power-supply attributes as numbers, and the readers built on them,
// against attribute texts on an emulated phone.
#include "pwrsupply_linux/pwrsupply_linux.h"

#include <gtest/gtest.h>

#include <string>

#include "battery/battery.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "fuelgauge/fuelgauge.h"

namespace {

const std::string dir = "/sys/class/power_supply/battery/";

class PwrsupplyLinux : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The emulated phone and both layers are set up before pwrsupply_linux_init attaches its
        // tables to the layers.
        ASSERT_EQ(emu_test_attach(), 0);
        battery_init();
        fuelgauge_init();
        pwrsupply_linux_init();
    }
    void TearDown() override { emu_detach(); }
};

TEST_F(PwrsupplyLinux, AttributesReadInCNotation)
{
    // Parsing stops at the first character that is no digit, so "12abc" gives 12, and "abc" gives
    // 0 while the read still returns 1.
    const struct {
        const char* text;
        int32_t value;
    } cases[] = {{"3900000\n", 3900000}, {"-150000\n", -150000}, {"0x10", 16}, {"010", 8}, {"12abc", 12}, {"abc", 0}};
    for (const auto& c : cases) {
        emu_node_text(dir + "voltage_now", c.text);
        // No case expects -1, so an output left unwritten would show.
        int32_t v = -1;
        EXPECT_EQ(pwrsupply_linux_read_attr(PWRSUPPLY_VOLTAGE, &v), 1) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    int32_t v = -1;
    // Rows without a name, ids past the table, a missing file.
    EXPECT_EQ(pwrsupply_linux_read_attr(PWRSUPPLY_CAPACITY, &v), 0);
    EXPECT_EQ(pwrsupply_linux_read_attr(PWRSUPPLY_TEMP, &v), 0);
    // PWRSUPPLY_ATTRS is the first id past the table, the edge of the range check.
    EXPECT_EQ(pwrsupply_linux_read_attr(PWRSUPPLY_ATTRS, &v), 0);
    emu_node_remove(dir + "voltage_now");
    EXPECT_EQ(pwrsupply_linux_read_attr(PWRSUPPLY_VOLTAGE, &v), 0);
    // None of the failed reads above touched the output.
    EXPECT_EQ(v, -1);
}

TEST_F(PwrsupplyLinux, ReadersGiveMilliUnitsAndTheirCodes)
{
    // Values picked to tell truncation from rounding: 3899999 would round to 3900, and rounding
    // -1999 down would give -2.
    emu_node_text(dir + "voltage_now", "3899999\n");
    emu_node_text(dir + "current_now", "-1999\n");
    int32_t mv = 0, ma = 0;
    EXPECT_EQ(battery_read_voltage(&mv), 1);
    EXPECT_EQ(mv, 3899);  // truncated toward zero
    EXPECT_EQ(battery_read_current(&ma), 1);
    EXPECT_EQ(ma, -1);
    // The same two files as above, now reported with the fuel gauge's own result codes.
    EXPECT_EQ(fuelgauge_read_voltage(&mv), FG_VALUE);
    EXPECT_EQ(fuelgauge_read_current(&ma), FG_VALUE);
    // The type attribute's text does not matter, only that it reads.
    battery_cfg_t c = {0, 0, 0, "/sys/class/power_supply/battery/technology", nullptr};
    battery_set_cfg(&c);
    // 9 is neither flag value, so each result below proves that the reader wrote the output.
    uint32_t type = 9;
    emu_node_text(dir + "type", "Battery\n");
    EXPECT_EQ(battery_read_type(&type), 1);
    EXPECT_EQ(type, 1u);
    emu_node_remove(dir + "type");
    EXPECT_EQ(battery_read_type(&type), 0);
    // Unlike the milli readers, a failed type read does write its output.
    EXPECT_EQ(type, 0u);
    emu_node_remove(dir + "voltage_now");
    EXPECT_EQ(fuelgauge_read_voltage(&mv), FG_FAILED);
    EXPECT_EQ(battery_read_voltage(&mv), 0);
}

} // namespace
