// Regulators over the emulated regulator set: the texts written, level
// reads, the enable sequence, names and faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "vreg/vreg.h"
#include "vreg_linux/vreg_linux.h"

namespace {

// EXPECT_EXIT runs its statement in a child process, so the cleared table and the exit with code 1
// don't reach the other tests.
TEST(VregLayer, WithoutTableIsABrokenContract)
{
    EXPECT_EXIT(
        {
            vreg_init();
            vreg_enable("8941_l1");
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(vreg_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

// Attaches the Linux table to the emulated phone for each test and drives the emulator by console
// lines, which also return the recorded writes.
struct VregLinux : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        // vreg_init leaves no table attached, so it must come before vreg_linux_init.
        vreg_init();
        vreg_linux_init();
        // Start with an empty write log, so that a test can compare the whole log with its own
        // writes.
        con("vreg writes clear");
    }
    void TearDown() override
    {
        vreg_init();
        EmuPhone::TearDown();
    }
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
};

// Covers the text written and the level read back, where both limits follow the request. The
// second request is 3000000000 microvolts, above the 32-bit maximum of 2147483647; it is refused,
// yet the log shows the text unharmed.
TEST_F(VregLinux, SetLevelWritesMicrovoltsTwice)
{
    EXPECT_EQ(vreg_set_level("8941_l10", 1800), VREG_OK);
    EXPECT_EQ(con("vreg writes"), std::vector<std::string>{"8941_l10/voltage=1800000 1800000"});
    int32_t mv = 0, lo = 0, hi = 0;
    EXPECT_EQ(vreg_get_level("8941_l10", &mv, &lo, &hi), VREG_OK);
    EXPECT_EQ(mv, 1800);
    EXPECT_EQ(lo, 1800);
    EXPECT_EQ(hi, 1800);
    // Millivolts far too large for 32-bit microvolts reach the kernel whole.
    EXPECT_EQ(vreg_set_level("8941_l10", 3000000), VREG_IO_FAIL);
    EXPECT_EQ(con("vreg writes").back(), "8941_l10/voltage=3000000000 3000000000");
}

// 2950999 microvolts would round to 2951, so reading 2950 proves truncation.
TEST_F(VregLinux, LevelsReadTruncatedToMillivolts)
{
    con("vreg voltage 8941_l3 2950999");
    int32_t mv = 0, lo = 0, hi = 0;
    EXPECT_EQ(vreg_get_level("8941_l3", &mv, &lo, &hi), VREG_OK);
    EXPECT_EQ(mv, 2950);
    EXPECT_EQ(lo, 1200);
    EXPECT_EQ(hi, 2950);
}

// The order of the log matters here: the voltage request has to stand before the enable.
TEST_F(VregLinux, EnableRequestsItsVoltageFirst)
{
    EXPECT_EQ(vreg_enable("8941_l5"), VREG_OK);
    EXPECT_EQ(con("vreg writes"),
              (std::vector<std::string>{"8941_l5/voltage=1800000 1800000", "8941_l5/enable=1"}));
    EXPECT_EQ(con("vreg show 8941_l5")[0], "enable=1 voltage=1800000 mode=2 min_uV=1800000 max_uV=1800000");
    EXPECT_EQ(vreg_disable("8941_l5"), VREG_OK);
    EXPECT_EQ(vreg_set_mode("8941_l5", VREG_IDLE), VREG_OK);
    EXPECT_EQ(con("vreg writes").back(), "8941_l5/mode=4");
    EXPECT_EQ(con("vreg show 8941_l5")[0], "enable=0 voltage=1800000 mode=4 min_uV=1800000 max_uV=1800000");
}

// The injected fault hits writes but not reads, so the level is read, its request fails and no
// enable is logged. For an unknown name the level read fails first, and the error comes from the
// enable write itself.
TEST_F(VregLinux, FailuresStopTheEnable)
{
    con("fault vreg fail 8941_l6");
    EXPECT_EQ(vreg_enable("8941_l6"), VREG_IO_FAIL);
    EXPECT_EQ(con("vreg writes"), std::vector<std::string>{"8941_l6/voltage=1800000 1800000"});
    EXPECT_EQ(vreg_set_mode("8941_l6", 3), VREG_IO_FAIL);
    con("fault vreg none");
    EXPECT_EQ(vreg_set_mode("8941_l6", 3), VREG_IO_FAIL);  // not a mode
    EXPECT_EQ(vreg_enable("nosuch"), VREG_OPEN_FAIL);
    int32_t mv;
    EXPECT_EQ(vreg_get_level("nosuch", &mv, &mv, &mv), VREG_OPEN_FAIL);
}

// Indices run from 0 without a gap, so the first failure gives the count: 0 to 40 are names and 41
// does not open.
TEST_F(VregLinux, NamesOfTheBoard)
{
    char name[32];
    int n = 0;
    while (vreg_get_name(n, name, sizeof name) == VREG_OK)
        n++;
    EXPECT_EQ(n, 41);
    ASSERT_EQ(vreg_get_name(40, name, sizeof name), VREG_OK);
    EXPECT_STREQ(name, "8941_boost");
    ASSERT_EQ(vreg_get_name(10, name, 5), VREG_OK);  // cut to the buffer
    EXPECT_STREQ(name, "8941");
    EXPECT_EQ(vreg_get_name(41, name, sizeof name), VREG_OPEN_FAIL);
}

}  // namespace
