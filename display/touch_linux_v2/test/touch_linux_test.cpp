/*
 * Exercises the touch driver through the touch layer against an emulated device. Console lines
 * inject faults, touches and device ids, and the checks read the driver's results, the shell
 * commands it ran, the links it made and the emulated chip's log. Each test attaches a fresh
 * emulator and registers the shared row again, so no test depends on another's start.
 */
#include <gtest/gtest.h>

#include <linux/input.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emu/emu_input.h"
#include "emu/test/emu_fixture.h"
#include "touch_linux_v2/touch_linux.h"

namespace {

// Keys hold the chip id in the high half and the configuration id in the low half; the null file
// ends the search.
const touch_modid modid[] = {{0x750108, "touch_chip_id_0x75_config_id_0x0108.bin"},
                             {0x750109, "touch_chip_id_0x75_config_id_0x0109.bin"},
                             {0, nullptr}};
touch_config row;
const char* const FW = "/system/etc/firmware/";

struct TouchLinux : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        console("touch module delay 0");
        touch_init();
        touch_linux_init();
        // Rewritten for each test so that the module counts as not loaded; otherwise the insmod
        // count would depend on the test order.
        row = {{}, 1, "/dev/max1187x_ctrl", "max1187x", "max1187x.ko", nullptr, 0, modid, 2, nullptr, FW};
        touch_add_cfg(&row);
    }
    void TearDown() override
    {
        // Stopped while the emulator is still attached, so that the descriptor is closed through
        // it.
        touch_linux_stop();
        emu_detach();
    }
    static void console(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
    static std::string log()
    {
        std::vector<std::string> out;
        emu_console_run("chip max1187x log", out);
        std::string s;
        for (const auto& l : out)
            s += l + "|";
        return s;
    }
    static int insmods()
    {
        int n = 0;
        for (const auto& l : emu_shell_lines())
            n += l.find("insmod /system/modules/max1187x.ko") != std::string::npos;
        return n;
    }
    // Reads the link itself without following it, so the target text is compared whether or not
    // the target exists.
    static std::string link_of(const std::string& name)
    {
        std::string host;
        emu_host_path(FW, &host);
        char t[256];
        ssize_t n = readlink((host + "/" + name).c_str(), t, sizeof t - 1);
        return n < 0 ? "" : std::string(t, static_cast<size_t>(n));
    }
};

} // namespace

TEST_F(TouchLinux, NoTouchNodeFailsTheStartButKeepsTheModule)
{
    console("fault /dev/input/event2 absent");
    // The node scan ends at the missing event2, after the module has already been loaded.
    EXPECT_EQ(touch_start(), 0);
    EXPECT_TRUE(emu_kmod_loaded("max1187x"));
    EXPECT_EQ(row.loaded, 1u);
    console("fault /dev/input/event2 none");
    EXPECT_EQ(touch_start(), 1);
    EXPECT_EQ(insmods(), 1);  // the later start skips the load
    EXPECT_EQ(touch_start(), 1);  // started: at once
}

TEST_F(TouchLinux, PollMatchesItsModeAndConsumesTheRest)
{
    ASSERT_EQ(touch_start(), 1);
    touch_event e = {};
    EXPECT_EQ(touch_poll(TOUCH_POLL_DOWN, &e), 0);  // nothing waiting
    // These releases do not fit the down mode. The first poll drains them, so the contact poll
    // after it finds nothing, although it would have accepted them.
    for (int i = 0; i < 3; i++)
        emu_input_send(2, EV_KEY, BTN_TOUCH, 0);
    EXPECT_EQ(touch_poll(TOUCH_POLL_DOWN, &e), 0);  // only contact-up reports: all consumed
    EXPECT_EQ(touch_poll(TOUCH_POLL_CONTACT, &e), 0);
    console("touch down 40 50 9");
    // Pressure is polled first because its report is queued ahead of the press; polling for the
    // press first would discard it. Code 24 is ABS_PRESSURE and 330 is BTN_TOUCH.
    ASSERT_EQ(touch_poll(TOUCH_POLL_PRESSURE, &e), 1);
    EXPECT_EQ(std::vector<int>({e.x, e.y, e.x2, e.y2, e.value, e.code}), std::vector<int>({40, 50, 40, 50, 9, 24}));
    ASSERT_EQ(touch_poll(TOUCH_POLL_DOWN, &e), 1);
    EXPECT_EQ(std::vector<int>({e.value, e.code}), std::vector<int>({1, 330}));
    console("touch up");
    ASSERT_EQ(touch_poll(TOUCH_POLL_CONTACT, &e), 1);
    EXPECT_EQ(e.value, 0);
    touch_stop();
    EXPECT_EQ(touch_poll(TOUCH_POLL_CONTACT, &e), 0);  // a stopped device reads nothing
}

TEST_F(TouchLinux, FirmwareIdRules)
{
    ASSERT_EQ(touch_start(), 1);
    // The last case uses kind 0, which makes no link, and shows that an unknown id still sends a
    // download, with an empty name.
    const struct {
        const char* name;
        const char* device;  // KIND CHIP CFG FW
        uint32_t requested;
        bool ok;
        const char* link;    // the kind-1 link made, "" none
        const char* sent;    // the base name downloaded, nullptr none
    } cases[] = {
        {"device id 0 and no request", "1 0x75 0 1", 0, false, "", nullptr},
        {"device id 0: the request's", "1 0x75 0 1", 0x750109, true, "touch_module_id_0x109.img",
         "touch_chip_id_0x75_config_id_0x0109.bin"},
        {"the device's own id", "1 0x75 0x0108 1", 0, true, "touch_module_id_0x108.img",
         "touch_chip_id_0x75_config_id_0x0108.bin"},
        {"a request that differs from the device", "1 0x75 0x0108 1", 0x750109, false, "", nullptr},
        {"an id not in the table: an empty name", "0 0x75 0x0999 1", 0, true, "", ""},
    };
    for (const auto& c : cases) {
        console(std::string("chip max1187x value id ") + c.device);
        console("chip max1187x log clear");
        std::string host;
        emu_host_path(FW, &host);
        // Links left by an earlier case would satisfy or spoil the checks below.
        for (const char* l : {"touch_module_id_0x108.img", "touch_module_id_0x109.img"})
            unlink((host + "/" + l).c_str());
        touch_hw_info want = {};
        want.chip_id = static_cast<uint16_t>(c.requested >> 16);
        // The cast keeps the low half: 0x750109 splits into chip 0x75 and configuration 0x0109.
        want.cfg_id = static_cast<uint16_t>(c.requested);
        EXPECT_EQ(touch_fmdn(&want, nullptr), c.ok ? 1 : 0) << c.name;
        if (*c.link) {
            EXPECT_EQ(link_of(c.link), std::string(FW) + c.sent) << c.name;
        } else {
            EXPECT_EQ(link_of("touch_module_id_0x109.img") + link_of("touch_module_id_0x108.img"), "") << c.name;
        }
        if (c.sent) {
            EXPECT_NE(log().find(std::string("download ") + c.sent + "|"), std::string::npos) << c.name << log();
        } else {
            EXPECT_EQ(log().find("download"), std::string::npos) << c.name;
        }
    }
    // One character more than TOUCH_FW_PATH_MAX; the length is refused before the file is looked
    // up.
    std::string name(128, 'a');
    name[0] = '/';
    touch_hw_info none = {};
    EXPECT_EQ(touch_fmdn(&none, name.c_str()), 0);
}
