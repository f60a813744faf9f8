// The USB back end against the emulated cable: state, charger type, the
// configured and disconnected events with the start's re-check, and the
// VBUS check on the timer thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg.h"
#include "charge/charge.h"
#include "charge_qpnp/charge_qpnp.h"
#include "emu/emu_usb.h"
#include "emu/test/emu_fixture.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"
#include "tmr/tmr.h"
#include "usb/usb.h"
#include "usb_linux/usb_linux.h"

namespace {

// One digit per event in order of arrival: "21" is a connect followed by a disconnect.
std::string events;
// Mask 3 covers both event bits; usb_evt_attach fills in the callback.
usb_evt_lnk all = {{nullptr}, 3, nullptr};
void record(uint32_t e) { events += std::to_string(e); }

const usb_linux_cfg_t product = {"/sys/devices/virtual/android_usb/android0/state", "CONFIGURED", "DISCONNECTED",
                                 nullptr};

// Brings up the emulated phone and the layers under the USB back end for each test. The order
// matters: usb_init clears the back end and the listeners, so usb_linux_init and the attach follow
// it, and usb_linux_init restores the default configuration, so the product's comes after that.
struct UsbLinux : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        tmr_init();
        cfg_init();
        spmi_init();
        spmi_linux_init();
        charge_init();
        charge_qpnp_init();
        usb_init();
        usb_linux_init();
        usb_linux_set_cfg(&product);
        usb_evt_attach(&all, record);
        events.clear();
    }
    void TearDown() override
    {
        usb_linux_init();  // out of the uevent list
        EmuPhone::TearDown();
    }
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
    // A gadget uevent as the kernel sends it.
    static void uevent(const char* state)
    {
        std::string f[] = {"ACTION=change", "DEVPATH=/devices/virtual/android_usb/android0",
                           "SUBSYSTEM=android_usb", std::string("USB_STATE=") + state, "SEQNUM=7"};
        // The pointers lead into the local strings, which live until the callback has returned.
        char* fields[5];
        for (int i = 0; i < 5; ++i) fields[i] = f[i].data();
        usb_uevent_cb(5, fields);
    }
    // Polls about every 10 ms for up to ms milliseconds and tests once more at the end, so a
    // condition met during the last sleep still counts.
    static bool wait_for(const std::function<bool()>& done, int ms)
    {
        for (int i = 0; i < ms / 10 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
};

// A wall charger is plugged in but not configured, so it reads as 0 like an empty port. With the
// file absent the read fails, and the 99 put in beforehand shows that the value was not touched.
TEST_F(UsbLinux, ConfiguredState)
{
    struct {
        const char* console;
        int result;
        uint32_t configured;
    } cases[] = {
        {"usb plug host", 1, 1},
        {"usb unplug", 1, 0},
        {"usb plug wall", 1, 0},
        {"fault /sys/devices/virtual/android_usb/android0/state absent", 0, 99},
    };
    for (auto& c : cases) {
        con(c.console);
        uint32_t v = 99;
        EXPECT_EQ(usb_get(USB_GET_CONFIGURED, &v), c.result) << c.console;
        EXPECT_EQ(v, c.configured) << c.console;
    }
}

TEST_F(UsbLinux, ChargerTypeByNameFromTheConfiguredFile)
{
    uint32_t v = 99;
    EXPECT_EQ(usb_get(USB_GET_CHG_TYPE, &v), 0);  // no chg_type path configured
    // The item's data is the address of the path text itself, which the back end casts back to a
    // string.
    cfg_set("chg_type", "chg_type_path", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("/sys/kernel/debug/msm_otg/chg_type"));
    struct {
        const char* console;
        // Indexes into usb_type: 1 is USB_SDP_CHARGER, 2 USB_DCP_CHARGER, 8
        // USB_PROPRIETARY_CHARGER and 0 INVALID_CHARGER.
        uint32_t type;
    } cases[] = {{"usb plug host", 1}, {"usb plug wall", 2}, {"usb plug simple", 8}, {"usb unplug", 0}};
    for (auto& c : cases) {
        con(c.console);
        EXPECT_EQ(usb_get(USB_GET_CHG_TYPE, &v), 1) << c.console;
        EXPECT_EQ(v, c.type) << c.console;
    }
    // Selector 2 is neither of the two known ones and is refused.
    EXPECT_EQ(usb_get(2, &v), 0);
}

TEST_F(UsbLinux, EventsOnlyOnChangeWithOneRecheckAfterAConfiguredStart)
{
    // The start finds the file configured, raises the connect itself and arms the one re-check
    // that the second step below uses up.
    usb_start();
    EXPECT_EQ(events, "2");
    // The events column accumulates, so a step that repeats the previous text raised nothing. The
    // third step gives "21" although the file still says configured, because the re-check is spent
    // by then.
    struct {
        const char* console;  // the cable first, when set
        const char* uevent;
        const char* events;   // all so far
    } steps[] = {
        {nullptr, "CONFIGURED", "2"},       // already configured
        {nullptr, "DISCONNECTED", "2"},     // the file still says configured: a glitch
        {nullptr, "DISCONNECTED", "21"},    // re-checked once only
        {nullptr, "DISCONNECTED", "21"},
        {nullptr, "CONNECTED", "21"},
        {nullptr, "CONFIGURED", "212"},
        {"usb unplug", "DISCONNECTED", "2121"},
    };
    for (auto& s : steps) {
        if (s.console) con(s.console);
        uevent(s.uevent);
        EXPECT_EQ(events, s.events) << s.uevent;
    }
    // Three fields are one short of the state's place, so the callback returns before it looks at
    // any of them.
    char f0[] = "ACTION=change", f1[] = "DEVPATH=x", f2[] = "USB_STATE=CONFIGURED";
    char* few[] = {f0, f1, f2};
    usb_uevent_cb(3, few);  // too few fields
    EXPECT_EQ(events, "2121");
}

TEST_F(UsbLinux, UnconfiguredStartRaisesNothingAndHasNoRecheck)
{
    con("usb unplug");
    usb_start();
    uevent("CONFIGURED");
    // With a re-check this file content would hide the disconnect. The start saw no configured
    // state and armed none, so the event is raised at once.
    con("usb plug host");  // the file says configured now
    uevent("DISCONNECTED");
    EXPECT_EQ(events, "21");
}

TEST_F(UsbLinux, SetCodes)
{
    EXPECT_EQ(usb_set(USB_SET_OTG_OFF, 0), 1);
    // Codes other than 7 and 8 are refused.
    for (uint32_t code : {0u, 1u, 3u, 5u, 6u, 9u})
        EXPECT_EQ(usb_set(code, 0), 0) << code;
    // One millisecond above the limit is refused; the limit itself would be accepted.
    EXPECT_EQ(usb_set(USB_SET_VBUS_CHECK, USB_VBUS_PULSE_MAX_MS + 1), 0);
}

TEST_F(UsbLinux, VbusCheckPulsesOnceAfterThePull)
{
    ASSERT_EQ(usb_set(USB_SET_VBUS_CHECK, 100), 1);
    // Long enough for the check to run while the cable is still configured, when it must re-arm
    // itself instead of pulsing.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(emu_usb_otg_pulses(), 0);  // still configured: checks again
    con("usb unplug");
    EXPECT_TRUE(wait_for([] { return emu_usb_otg_pulses() == 1; }, 3000));
    EXPECT_FALSE(emu_usb_otg_on());
    // Armed twice in a row: one node, one check, one pulse.
    ASSERT_EQ(usb_set(USB_SET_VBUS_CHECK, 50), 1);
    // The second request replaces the first one's node. One pulse came before, so the total must
    // reach 2, and the extra wait below would show a third from a node queued twice.
    ASSERT_EQ(usb_set(USB_SET_VBUS_CHECK, 50), 1);
    EXPECT_TRUE(wait_for([] { return emu_usb_otg_pulses() >= 2; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(emu_usb_otg_pulses(), 2);
}

// Needs no fixture: both calls stop at their null check, before any file or layer is used, and end
// the process with code 1.
TEST(UsbLinuxCfg, NullConfigurationIsABrokenContract)
{
    EXPECT_EXIT(usb_linux_set_cfg(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ usb_linux_get(1, nullptr); }, ::testing::ExitedWithCode(1), "");
}

} // namespace
