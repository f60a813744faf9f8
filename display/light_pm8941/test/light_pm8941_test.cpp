// The string test's register sequence against a fake SPMI back end.
#include "light_pm8941/light_pm8941.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "spmi/spmi.h"

namespace {

std::vector<std::string> ops;
std::map<uint32_t, uint8_t> regs;
// Zero stands for no failure, as the driver uses no register at that address.
uint32_t fail_addr = 0;

// Logs the access before it decides on failure, so a failing one appears in ops too.
int f_read(uint8_t, uint32_t a, uint8_t* b, uint32_t)
{
    char t[32];
    snprintf(t, sizeof t, "r %05X", a);
    ops.push_back(t);
    if (a == fail_addr)
        return 0;
    *b = regs[a];
    return 1;
}
// Written values are logged but not stored in regs, so a read returns what the test placed there,
// or 0.
int f_write(uint8_t, uint32_t a, const uint8_t* b, uint32_t)
{
    char t[32];
    snprintf(t, sizeof t, "w %05X %u", a, *b);
    ops.push_back(t);
    return a == fail_addr ? 0 : 1;
}
// The string test makes no masked write, so this only fills the table.
int f_masked(uint8_t, uint8_t, uint32_t, uint8_t, uint32_t) { return 0; }
const spmi_co fake = {f_read, f_write, f_masked};

struct LightPm8941 : ::testing::Test {
    void SetUp() override
    {
        ops.clear();
        regs.clear();
        fail_addr = 0;
        spmi_init();
        spmi_co_attach(&fake);
    }
    void TearDown() override { spmi_init(); }
};

} // namespace

TEST_F(LightPm8941, Sequences)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(light_pm8941_lsot_start(), 1);
    EXPECT_EQ(ops, (V{"w 1D84D 2", "w 1D815 2"}));
    ops.clear();
    regs[0x1D818] = 0x02;
    EXPECT_EQ(light_pm8941_lsot_check_status(2), 3);
    EXPECT_EQ(ops, (V{"w 1D848 2", "w 1D814 2", "r 1D818"}));
    // 0xFD has every bit set except bit 1, the reverse of the 0x02 above, so the other bits are
    // shown not to matter.
    regs[0x1D818] = 0xFD;
    EXPECT_EQ(light_pm8941_lsot_check_status(3), 2);
    ops.clear();
    EXPECT_EQ(light_pm8941_lsot_check_status(4), 4);
    EXPECT_EQ(light_pm8941_lsot_check_status(0), 0);
    // Strings 4 and 0 are turned away before any register access.
    EXPECT_TRUE(ops.empty());
    EXPECT_EQ(light_pm8941_lsot_finish(), 1);
    EXPECT_EQ(ops, (V{"w 1D848 0", "w 1D814 2", "w 1D815 0"}));
}

TEST_F(LightPm8941, FailuresStopAtTheFirst)
{
    using V = std::vector<std::string>;
    // A step fails only if it touches the failing register: 0x1D815 is written by start and finish
    // but not by the check, and 0x1D818 is read by the check alone.
    struct {
        uint32_t fail;
        int start, check, finish;
    } cases[] = {
        {0x1D84D, 0, 2, 1}, {0x1D815, 0, 2, 0}, {0x1D848, 1, 0, 0}, {0x1D814, 1, 0, 0}, {0x1D818, 1, 0, 1},
    };
    for (auto& c : cases) {
        fail_addr = c.fail;
        EXPECT_EQ(light_pm8941_lsot_start(), c.start) << std::hex << c.fail;
        EXPECT_EQ(light_pm8941_lsot_check_status(1), c.check) << std::hex << c.fail;
        EXPECT_EQ(light_pm8941_lsot_finish(), c.finish) << std::hex << c.fail;
    }
    ops.clear();
    fail_addr = 0x1D84D;
    light_pm8941_lsot_start();
    // The enable write is not attempted once the configuration write has failed.
    EXPECT_EQ(ops, (V{"w 1D84D 2"}));
}
