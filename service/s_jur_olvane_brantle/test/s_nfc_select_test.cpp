// The NFC power-source hook drives PM8941 MPP 2 through its debug files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"

TEST(NfcSelect, EachChipRunsTwoCommandsModeFirst)
{
    ASSERT_EQ(emu_test_attach(), 0);
    struct {
        int selection;
        std::vector<std::string> shell;
    } cases[] = {
        {1,
         {"echo 1 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/mode",
          "echo 2 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/vin_sel"}},
        {2,
         {"echo 0 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/mode",
          "echo 0 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/vin_sel"}},
        {0, {}},
    };
    for (auto& c : cases) {
        size_t before = emu_shell_lines().size();
        int r = s_nfc_select(c.selection);
        std::vector<std::string> all = emu_shell_lines();
        std::vector<std::string> ran(all.begin() + static_cast<long>(before), all.end());
        EXPECT_EQ(ran, c.shell) << c.selection;
        // The result of the last command, or the selection when none ran.
        EXPECT_EQ(r, c.shell.empty() ? c.selection : 0) << c.selection;
    }
    emu_detach();
}
