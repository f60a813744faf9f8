// The PM8941 charger driver against the emulated PMIC and USB cable.
#include <gtest/gtest.h>

#include <string>

#include "cfg/cfg.h"
#include "charge/charge.h"
#include "charge_qpnp/charge_qpnp.h"
#include "emu/emu_pmic.h"
#include "emu/emu_usb.h"
#include "emu/test/emu_fixture.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"

namespace {

// Builds the driver on the emulated phone anew for each test, from the bus upwards. charge_init
// has to run before charge_qpnp_init, because it clears the table pointer that the driver
// attaches.
struct ChargeQpnp : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        cfg_init();
        spmi_init();
        spmi_linux_init();
        charge_init();
        charge_qpnp_init();
    }
    // Runs any emulator console command, cable changes as well as faults. A failed ASSERT_TRUE
    // leaves only this helper, and the calling test carries on.
    static void fault(const char* what)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(what, out)) << what;
    }
};

// Pins down the order of checks in charge_qpnp_set_current: the input current is looked up before
// any write, the battery current is checked after the input limits are written.
TEST_F(ChargeQpnp, SetCurrentWritesIndexThenBattery)
{
    struct {
        uint32_t bat, in;
        int result;
        uint8_t usb_ilim, dc_ilim, bat_ilim;  // 0xEE: untouched
    } cases[] = {
        {0, 0, 1, 15, 15, 0x14},         // defaults: 1500 mA input, 1000 mA battery
        {3000, 100, 1, 0, 0, 60},
        {200, 2500, 1, 25, 25, 4},
        {3050, 0, 0, 15, 15, 0xEE},      // battery out of range: input stays written
        {1025, 0, 0, 15, 15, 0xEE},      // not a multiple of 50
        {150, 0, 0, 15, 15, 0xEE},
        {1000, 450, 0, 0xEE, 0xEE, 0xEE}, // 450 mA is not in the table: nothing written
    };
    for (auto& c : cases) {
        // Seeds the three limit registers with 0xEE, which no row expects as a written value, so
        // an untouched register can be told from a written one. Seeding inside the loop keeps the
        // rows independent.
        for (uint32_t a : {0x1344u, 0x1444u, 0x1044u})
            emu_pmic_poke(a, 0xEE);
        EXPECT_EQ(charge_set_current(c.bat, c.in), c.result) << c.bat << "," << c.in;
        EXPECT_EQ(emu_pmic_peek(PM8941_USB_ILIM), c.usb_ilim) << c.bat << "," << c.in;
        EXPECT_EQ(emu_pmic_peek(PM8941_DC_ILIM), c.dc_ilim) << c.bat << "," << c.in;
        EXPECT_EQ(emu_pmic_peek(PM8941_CHG_BAT_ILIM), c.bat_ilim) << c.bat << "," << c.in;
    }
}

// Zeros select the wireless defaults: index 7 in the table is 700 mA, and 700 / 50 gives 14 for
// the battery register.
TEST_F(ChargeQpnp, WirelessCurrentTouchesOnlyTheDcLimit)
{
    // The marker must survive, since charge_qpnp_set_current would have overwritten this register
    // with an index.
    emu_pmic_poke(PM8941_USB_ILIM, 0xEE);
    EXPECT_EQ(charge_set_wireless_current(0, 0), 1);
    EXPECT_EQ(emu_pmic_peek(PM8941_DC_ILIM), 7);
    EXPECT_EQ(emu_pmic_peek(PM8941_CHG_BAT_ILIM), 14);  // 700 mA
    EXPECT_EQ(emu_pmic_peek(PM8941_USB_ILIM), 0xEE);
}

TEST_F(ChargeQpnp, StartAndStopWriteControlAndChargePath)
{
    // Bit 6 is set here although neither start nor stop deals with it; it shows that the other
    // bits are carried through.
    emu_pmic_poke(PM8941_CHG_CTRL, 0x41);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_START_DCP), 1);
    EXPECT_EQ(emu_pmic_peek(PM8941_USB_CTRL), 0x00);
    // 0x41 with bit 7 set and bit 0 cleared is 0xC0.
    EXPECT_EQ(emu_pmic_peek(PM8941_CHG_CTRL), 0xC0);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_START_SIMPLE), 1);
    EXPECT_EQ(emu_pmic_peek(PM8941_USB_CTRL), 0x80);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_STOP), 1);
    // Stopping reverses exactly those two bits, so the seed value comes back.
    EXPECT_EQ(emu_pmic_peek(PM8941_CHG_CTRL), 0x41);
    EXPECT_EQ(emu_pmic_peek(PM8941_USB_CTRL), 0x80);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_CHECK), 1);
    EXPECT_EQ(charge_set_mode(42), 1);  // unknown modes only check
}

// The seeds are non-zero so that the fixed values written by on can be told from a merge: BOOST3
// ends as 0x80, not 0x82.
TEST_F(ChargeQpnp, OtgOnThenOffRestoresWithBitsCleared)
{
    emu_pmic_poke(PM8941_OTG, 0x10);
    emu_pmic_poke(PM8941_OTG_BOOST1, 0x05);
    emu_pmic_poke(PM8941_OTG_BOOST2, 0x03);
    emu_pmic_poke(PM8941_OTG_BOOST3, 0x02);
    emu_pmic_poke(PM8941_VBUS_CTRL, 0x03);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_OTG_ON), 1);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST3), 0x80);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST1), 0x40);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG), 0x01);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST2), 0x80);
    EXPECT_TRUE(emu_usb_otg_on());
    // Off works on what it reads now: the values that on wrote.
    emu_pmic_poke(PM8941_OTG_BOOST1, 0xFF);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_OTG_OFF), 1);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST2), 0x00);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG), 0x00);
    // 0xFF with only bit 6 cleared, which proves that off uses the byte read in its own call and
    // not one remembered from on.
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST1), 0xBF);
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG_BOOST3), 0x00);
    // The seed 0x03 loses bit 0 alone, as a masked write should leave bit 1.
    EXPECT_EQ(emu_pmic_peek(PM8941_VBUS_CTRL), 0x02);
    EXPECT_FALSE(emu_usb_otg_on());
    EXPECT_EQ(emu_usb_otg_pulses(), 1);
}

// With a path configured, the switch is a single character written to that file.
TEST_F(ChargeQpnp, ConfiguredVbusPathReplacesTheRegisters)
{
    // Starts as neither digit, so both expected values must come from a write.
    auto v = std::make_shared<std::string>("x");
    emu_node_value("/sys/class/usb_otg/vbus", v);
    // The setting carries the address of the text as an integer; a string literal lives for the
    // whole program, so the address stays valid.
    cfg_set("usb_otg_vbus", "usb_otg_vbus_path", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("/sys/class/usb_otg/vbus"));
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_OTG_ON), 1);
    EXPECT_EQ(*v, "1");
    // The register sequence would have left 0x01 here.
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG), 0x00);
    EXPECT_EQ(charge_set_mode(CHARGE_MODE_OTG_OFF), 1);
    EXPECT_EQ(*v, "0");
}

// Every mode tried must fail at its first register read, before anything is written.
TEST_F(ChargeQpnp, UnreadableRegistersAreNeitherRestoredNorChanged)
{
    emu_pmic_poke(PM8941_OTG, 0x11);
    emu_pmic_poke(PM8941_CHG_CTRL, 0x41);
    fault("fault pm8941 absent");
    // Mode 3 changes nothing but is in the list because it reads the control register too.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 6u, 7u})
        EXPECT_EQ(charge_set_mode(mode), 0) << mode;
    EXPECT_EQ(charge_set_current(0, 0), 0);
    // The fault is lifted before the registers are inspected.
    fault("fault pm8941 none");
    EXPECT_EQ(emu_pmic_peek(PM8941_OTG), 0x11);
    EXPECT_EQ(emu_pmic_peek(PM8941_CHG_CTRL), 0x41);
}

// One refused register write fails the operation; the steps before it stay done.
TEST_F(ChargeQpnp, RefusedWriteFailsAndKeepsTheEarlierSteps)
{
    // Each row refuses one register and names another that is written earlier in the same
    // operation, with the value it must keep. In the second row, stop has already turned 0xC0 into
    // 0x41 when the path write is refused.
    struct {
        const char* fault;
        int (*op)();
        uint32_t kept_addr;
        uint8_t kept;
    } cases[] = {
        {"fault pm8941 wfail 0x1049", [] { return charge_set_mode(CHARGE_MODE_START_DCP); }, PM8941_USB_CTRL, 0x00},
        {"fault pm8941 wfail 0x1340", [] { return charge_set_mode(CHARGE_MODE_STOP); }, PM8941_CHG_CTRL, 0x41},
        {"fault pm8941 wfail 0x1044", [] { return charge_set_current(1000, 0); }, PM8941_USB_ILIM, 15},
        {"fault pm8941 wfail 0x1347", [] { return charge_set_mode(CHARGE_MODE_OTG_OFF); }, PM8941_OTG, 0x00},
    };
    for (auto& c : cases) {
        // All registers are seeded again for each row, because the operation before has changed
        // some of them.
        emu_pmic_poke(PM8941_CHG_CTRL, 0xC0);
        emu_pmic_poke(PM8941_USB_CTRL, 0xEE);
        emu_pmic_poke(PM8941_USB_ILIM, 0xEE);
        emu_pmic_poke(PM8941_OTG, 0x01);
        emu_pmic_poke(PM8941_VBUS_CTRL, 0x01);
        fault(c.fault);
        EXPECT_EQ(c.op(), 0) << c.fault;
        fault("fault pm8941 none");
        EXPECT_EQ(emu_pmic_peek(c.kept_addr), c.kept) << c.fault;
    }
    EXPECT_EQ(emu_pmic_peek(PM8941_VBUS_CTRL), 0x01);  // the refused masked write left the bit
}

// The rows build on each other: the last one hides the first file while the wall charger from the
// row before is still plugged in.
TEST_F(ChargeQpnp, ChargerTypeFromStatusBitsAndTheControllersFile)
{
    struct {
        const char* console;
        uint32_t type;
    } cases[] = {
        {"usb unplug", CHARGE_TYPE_NONE},
        {"usb plug simple", CHARGE_TYPE_SIMPLE},
        {"usb plug host", CHARGE_TYPE_USB},
        {"usb plug wall", CHARGE_TYPE_WALL},
        {"fault /sys/kernel/debug/msm_dwc3/chg_type absent", CHARGE_TYPE_WALL},  // msm_otg's file then
    };
    for (auto& c : cases) {
        fault(c.console);
        uint32_t t = 99;
        EXPECT_EQ(charge_get_mode(CHARGE_GET_TYPE, &t), 1) << c.console;
        EXPECT_EQ(t, c.type) << c.console;
    }
    // Both files are now hidden and the wall charger still needs one, so the call fails.
    fault("fault /sys/kernel/debug/msm_otg/chg_type absent");
    uint32_t t = 99;
    EXPECT_EQ(charge_get_mode(CHARGE_GET_TYPE, &t), 0);
    // Not 99, because charge_qpnp_get_mode clears the output before it does anything else.
    EXPECT_EQ(t, 0u);
    fault("usb plug simple");  // no file needed
    EXPECT_EQ(charge_get_mode(CHARGE_GET_TYPE, &t), 1);
    EXPECT_EQ(t, CHARGE_TYPE_SIMPLE);
}

TEST_F(ChargeQpnp, SelectorsAndLists)
{
    struct {
        uint32_t sel;
        int result;
        uint32_t value;
    } cases[] = {{11, 1, 1}, {12, 1, 60}, {13, 1, 26}, {10, 0, 0}, {8, 1, 0x21}};
    // The expected status 0x21 is this 0x20 together with presence bits 01.
    emu_pmic_poke(PM8941_USB_STS, 0x20);  // host: presence bits 01
    for (auto& c : cases) {
        // A marker that no selector returns; selector 10 fails and must still replace it with 0.
        uint32_t v = 77;
        EXPECT_EQ(charge_get_mode(c.sel, &v), c.result) << c.sel;
        EXPECT_EQ(v, c.value) << c.sel;
    }
    char buf[300];
    ASSERT_EQ(charge_get_range(buf, 0), 1);
    std::string bat = buf;
    EXPECT_EQ(bat.substr(0, 12), "0,50,100,150");
    EXPECT_EQ(bat.substr(bat.size() - 10), ",2900,2950");
    // The 60 items take 277 characters with their commas, less the last comma.
    EXPECT_EQ(bat.size(), 276u);
    ASSERT_EQ(charge_get_range(buf, 1), 1);
    EXPECT_EQ(std::string(buf),
              "100,150,200,300,400,500,600,700,800,900,1000,1100,1200,1300,1400,1500,1600,1700,1800,1900,"
              "2000,2100,2200,2300,2400,2500");
    EXPECT_EQ(charge_get_range(buf, 2), 0);
    // An unknown selector still leaves an empty string, not the list from the call before.
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(charge_dump(), 1);
}

// Needs no emulated phone. Each statement runs in a child process of the death test, so clearing
// the table pointer there does not reach this process.
TEST(ChargeLayer, BrokenContracts)
{
    EXPECT_EXIT({ charge_init(); charge_set_mode(0); }, ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(charge_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

} // namespace
