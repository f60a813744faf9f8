// The generic qpnp attribute access on both PM8941 pin devices, and the
// shell writes the NFC power-source hook uses on MPP 2.
#include <gtest/gtest.h>

#include "emu/emu_pmic.h"
#include "emu/test/emu_fixture.h"
#include "pin_qpnp/pin_qpnp.h"

namespace {

using PinQpnp = EmuPhone;

TEST_F(PinQpnp, AttributesOfGpiosAndMpps)
{
    struct {
        const char* device;
        int n;
        const char* attr;
        int value, set, get;
    } cases[] = {
        {"pm8941-gpio", 5, "mode", 2, 1, 2},
        {"pm8941-gpio", 5, "mode", 3, 0, 2},  // no bidirectional GPIO
        {"pm8941-gpio", 5, "vin_sel", 7, 1, 7},
        {"pm8941-mpp", 2, "mode", 6, 1, 6},
        {"pm8941-mpp", 9, "mode", 1, 0, -1},  // eight MPPs
        {"pm8941-gpio", 5, "invert", 1000, 0, 0},  // cut to "100": refused
    };
    for (auto& c : cases) {
        EXPECT_EQ(pin_qpnp_set(c.device, c.n, c.attr, c.value), c.set) << c.device << c.n << c.attr << c.value;
        EXPECT_EQ(pin_qpnp_get(c.device, c.n, c.attr), c.get) << c.device << c.n << c.attr << c.value;
    }
    EXPECT_EQ(emu_pmic_peek(pm8941_gpio_reg(5, PM8941_PIN_MODE_CTL)), 0x20);
    EXPECT_EQ(emu_shell_run("echo 1 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/mode"), 0);
    EXPECT_EQ(emu_shell_run("echo 2 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/vin_sel"), 0);
    EXPECT_EQ(pin_qpnp_get("pm8941-mpp", 2, "mode"), 1);
    EXPECT_EQ(emu_pmic_peek(pm8941_mpp_reg(2, PM8941_PIN_DIG_VIN_CTL)), 2);
}

}  // namespace
