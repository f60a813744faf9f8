// The AK09911 driver against the emulated chip: the sensitivity correction,
// the self-test limits and the failures a measurement can meet.
#include <gtest/gtest.h>

#include "compass/compass.h"
#include "compass_ak09911/compass_ak09911.h"
#include "emu/emu_chip.h"
#include "emu/test/emu_fixture.h"
#include "i2c/i2c.h"

namespace {

// Checks the driver through the public compass calls, so the layer's table is exercised too. The
// fixture attaches the driver to an emulated phone, and con() sets chip values and faults by
// console line. Each test starts the compass itself, because the state before a start is part of
// what is checked.
const i2c_cfg_row rows[] = {{"ak09911", 12, 0x0c}, {"", 0, 0}};

struct Ak09911 : EmuPhone {
    // compass_init must come before the driver's init: it clears the table pointer that the driver
    // then attaches.
    void SetUp() override
    {
        EmuPhone::SetUp();
        i2c_cfg(rows);
        compass_init();
        compass_ak09911_init();
    }
    // Stops first, so the driver closes its I2C handle while the emulated phone is still up.
    void TearDown() override
    {
        compass_stop();
        EmuPhone::TearDown();
    }
    // A failed ASSERT_TRUE leaves con() but not the calling test, which carries on with the chip
    // unchanged by that line.
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
};

TEST(Ak09911Adjust, RoundsHalfAwayFromZero)
{
    // The halves sit at 101 x 1.5 = 151.5, which must go to 152, and its negative to -152. The
    // last row overflows 16 bits and wraps.
    struct { int16_t v; uint8_t asa; int16_t want; } cases[] = {
        {100, 128, 200}, {100, 0, 100}, {-101, 64, -152}, {101, 64, 152}, {0, 255, 0},
        {-1, 0, -1}, {8190, 255, 24506}, {-8190, 255, -24506}, {20000, 255, -5692},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compass_ak09911_adjust(c.v, c.asa), c.want) << c.v << " asa " << int(c.asa);
}

TEST_F(Ak09911, MeasuresCorrectedByTheFuseRom)
{
    con("chip ak09911 value asa 128 0 64");
    con("chip ak09911 value raw 100 -7 -101");
    int16_t v[3];
    EXPECT_EQ(compass_get(v), 0);  // not started
    compass_start();
    ASSERT_EQ(compass_get(v), 1);
    EXPECT_EQ(v[0], 200);
    EXPECT_EQ(v[1], -7);
    EXPECT_EQ(v[2], -152);
    // The bytes were read once, at the start.
    con("chip ak09911 value asa 0 0 0");
    ASSERT_EQ(compass_get(v), 1);
    EXPECT_EQ(v[0], 200);
    uint8_t id = 0;
    EXPECT_EQ(compass_chip_id(&id), 1);
    EXPECT_EQ(id, 0x48);
    // Back in power down after each measurement.
    EXPECT_EQ(emu_chip_find("ak09911")->read(0x31), 0);
}

TEST_F(Ak09911, SelfTestIsJudgedAgainstItsLimits)
{
    // The second and third rows sit exactly on the bounds and pass; -401, 31 and -31 are one step
    // outside.
    struct { int x, y, z, result; } cases[] = {
        {10, -20, -200, 1}, {-30, 30, -400, 1}, {30, -30, -50, 1},
        {10, -20, -40, 0}, {10, -20, -401, 0}, {31, 0, -200, 0}, {0, -31, -200, 0},
    };
    // Filled with ones, so the zeros checked below must have been written by the refused self
    // test.
    int16_t v[3] = {1, 1, 1};
    EXPECT_EQ(compass_selftest(v), 0);  // not started
    EXPECT_EQ(v[0] | v[1] | v[2], 0);
    compass_start();
    for (const auto& c : cases) {
        con("chip ak09911 value selftest " + std::to_string(c.x) + " " + std::to_string(c.y) + " " +
            std::to_string(c.z));
        EXPECT_EQ(compass_selftest(v), c.result) << c.x << "," << c.y << "," << c.z;
        // Checked for failing rows as well: an out-of-limits result still hands back what was
        // measured.
        EXPECT_EQ(v[0], c.x);
        EXPECT_EQ(v[2], c.z);
    }
}

TEST_F(Ak09911, FailedMeasurements)
{
    compass_start();
    int16_t v[3];
    // The faults reach different exits of the read: 0x13 is the third data byte, 0x18 the status
    // read after the data, and 0x10 the ready poll, which then runs out of tries.
    for (const char* f : {"drdy", "overflow", "rfail 0x13", "rfail 0x18", "nack 0x10"}) {
        con(std::string("fault ak09911 ") + f);
        EXPECT_EQ(compass_get(v), 0) << f;
        EXPECT_EQ(compass_selftest(v), 0) << f;
        EXPECT_EQ(v[0], 32767) << f;
        EXPECT_EQ(v[1], 32767) << f;
        EXPECT_EQ(v[2], 32767) << f;
        // With the fault gone the next measurement must work without a restart, so a failure may
        // leave no state behind.
        con("fault ak09911 none");
        EXPECT_EQ(compass_get(v), 1) << f;
    }
    // A field beyond the range sets HOFL by itself.
    con("chip ak09911 value field 3000 2000 0");
    EXPECT_EQ(compass_get(v), 0);
}

TEST_F(Ak09911, AFailedOpenLeavesItStopped)
{
    const i2c_cfg_row none[] = {{"", 0, 0}};
    i2c_cfg(none);
    // The open fails with this table, and the driver must stay unstarted so that the second start
    // tries the open again.
    compass_start();
    i2c_cfg(rows);
    uint8_t id;
    EXPECT_EQ(compass_chip_id(&id), 0);
    compass_start();
    EXPECT_EQ(compass_chip_id(&id), 1);
}

} // namespace
