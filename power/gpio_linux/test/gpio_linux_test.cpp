// Both pin back ends under the logical pins, against the emulated GPIOs
// and PM8941.
#include <gtest/gtest.h>

#include <vector>

#include "emu/test/emu_fixture.h"
#include "emu/emu_gpio.h"
#include "emu/emu_pmic.h"
#include "gpio_linux/gpio_linux.h"
#include "pin_qpnp/pin_qpnp.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"

namespace {

struct PinBackEnds : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        spmi_init();
        spmi_linux_init();
        pin_init();
        gpio_linux_init(0);
        pin_qpnp_init(1);
        pin_map_set(pin_tarvesk_co_get, 1);
    }
    static std::string con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out.empty() ? "" : out[0];
    }
};

TEST_F(PinBackEnds, SysfsReadExportsFirst)
{
    emu_gpio_input_set(62, 1);
    EXPECT_FALSE(emu_gpio_get(62).exported);
    EXPECT_EQ(gpio_linux_rd(62), 1u);
    EXPECT_TRUE(emu_gpio_get(62).exported);
    EXPECT_EQ(gpio_linux_rd(500), PIN_LEV_FAIL);  // refused by the kernel
    EXPECT_EQ(gpio_linux_set(500, 1), 0u);
    EXPECT_EQ(gpio_linux_dir(500, 1), 0);
    EXPECT_EQ(gpio_linux_dir(14, 2), -1);
    EXPECT_EQ(gpio_linux_dir(14, 0), 1);
    EXPECT_FALSE(emu_gpio_get(14).output);
}

// Setting a high output high again must not pulse it low through "out".
TEST_F(PinBackEnds, SysfsSetKeepsAnOutputsLevel)
{
    EXPECT_EQ(pin_out_set(150, PIN_ACTIVE), 1u);  // modempwr, GPIO 14
    emu_gpio_state s = emu_gpio_get(14);
    EXPECT_TRUE(s.output);
    EXPECT_EQ(s.level, 1);
    int changes = s.changes;
    EXPECT_EQ(gpio_linux_set(14, 1), 1u);
    EXPECT_EQ(pin_out_set(150, PIN_ACTIVE), 1u);
    EXPECT_EQ(emu_gpio_get(14).changes, changes);
    EXPECT_EQ(pin_out_set(150, PIN_INACTIVE), 1u);
    EXPECT_EQ(emu_gpio_get(14).level, 0);
    EXPECT_EQ(pin_out_get(150), 0u);
}

TEST_F(PinBackEnds, LogicalPinsReachBothGroups)
{
    EXPECT_EQ(pin_out_set(166, PIN_ACTIVE), 1u);  // PMIC GPIO 13, active low
    EXPECT_EQ(con("pmic gpio 13"), "mode 1 invert 0 level 0");
    EXPECT_EQ(pin_out_set(166, PIN_INACTIVE), 1u);
    EXPECT_EQ(con("pmic gpio 13"), "mode 1 invert 1 level 1");

    // GPIO 74 is the light and proximity chip's interrupt: it interrupts
    // every cycle while enabled with PERS 0.
    con("chip apds_9930-prox set 0 0x2d");
    EXPECT_EQ(pin_in_get(47), PIN_ACTIVE);  // modelid, active low
    con("chip apds_9930-prox set 0 0");
    EXPECT_EQ(pin_in_get(47), PIN_INACTIVE);

    con("pmic gpio 36 in 1");
    EXPECT_EQ(pin_in_get_lev(74), 1u);
    EXPECT_EQ(pin_in_get(41), PIN_ACTIVE);
    EXPECT_EQ(pin_qpnp_set_mode(36, 1), 1);
    EXPECT_EQ(pin_in_get_lev(74), PIN_LEV_FAIL);  // an output does not read as input
    EXPECT_EQ(pin_in_get(74), PIN_UNDEF);
    EXPECT_EQ(pin_qpnp_get_mode(36), 1);
    EXPECT_EQ(pin_qpnp_gpio_set(36, 1), 1u);
    EXPECT_EQ(pin_qpnp_gpio_set(36, 2), 0u);
    EXPECT_EQ(pin_qpnp_get_mode(99), -1);  // no such PMIC GPIO
    EXPECT_EQ(pin_qpnp_set("pm8941-gpio", 36, "mode", 1234), 0);  // "123" is no mode
}

}  // namespace
