// The SiI8620 driver against the emulated bridge, with a test pin map that
// records the switch pins and serves the HPD input from the GPIO model.
#include "mhl_sii8620/mhl_sii8620.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_gpio.h"
#include "emu/test/emu_fixture.h"
#include "i2c/i2c.h"
#include "mhl/mhl.h"
#include "pin/pin.h"
#include "tmr/tmr.h"

namespace {

using std::chrono::milliseconds;

// The names here are the ones the chip and fault console lines below use, so a renamed row has to
// be renamed in those strings as well.
const i2c_cfg_row i2c_tab[] = {
    {"mhl_sii8620_p0", 11, 0x39}, {"mhl_sii8620_p2", 11, 0x49}, {"mhl_sii8620_p5", 11, 0x64}, {"", 0, 0}};
const mhl_driver_cfg_t cfg = {"/sys/class/mhl/sii-8620/", "/system/modules/sii8620drv.ko",
                              "/system/modules/sii8620spidrv.ko"};

// Outputs 169 and 170 on pins 10 and 11 record their levels; input 68 on
// pin 34 reads the emulated GPIO (the bridge's HPD line).
std::vector<std::pair<uint16_t, uint32_t>> writes;
// Actions 0 and 1 are output levels: they are recorded and returned. A larger action is answered
// with the pin's current GPIO level and leaves no trace in writes, so reading HPD never disturbs
// the expected switch lists.
uint32_t chg(pin_hnd*, uint16_t pin, uint32_t action, uint16_t)
{
    if (action <= 1) {
        writes.push_back({pin, action});
        return action;
    }
    return static_cast<uint32_t>(emu_gpio_get(pin).level);
}
// One array of 48 counters, the number also given to pin_install, is handed out whatever the
// argument.
uint8_t counters[48];
uint8_t* res(pin_hnd*, uint32_t) { return counters; }
const pin_fn fn = {chg, nullptr, res};
pin_hnd hnd;
const pin_in_row in_rows[] = {{68, 0, 34, 1, 0}, {PIN_IN_LAST, 0, 0, 0, 0}};
const pin_out_row out_rows[] = {{169, 0, 10, 2, 1, 0, nullptr, nullptr},
                                {170, 0, 11, 2, 1, 0, nullptr, nullptr},
                                {PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr}};
const pin_plat_tab plat = {"mhl test", in_rows, out_rows};
const pin_co co = {[] { return &plat; }};

class MhlSii8620 : public ::testing::Test {
protected:
    // The emulator is attached before the layers start, and a fatal failure there keeps the test
    // body from running. The pin group is emptied before the map is set and the handler installed.
    // Clearing writes comes last, so nothing recorded during set-up counts in a test.
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
        i2c_cfg(i2c_tab);
        mhl_init();
        mhl_driver_set_cfg(&cfg);
        mhl_sii8620_init();
        pin_grp_init();
        pin_map_set([](uint8_t) { return &co; }, 0);
        pin_install(&hnd, 0, &fn, 48);
        writes.clear();
    }
    void TearDown() override
    {
        // A poll still running would go on using the pins and the emulated chip, so it gets up to
        // 100 x 20 ms, 2 seconds, to end before both are taken down.
        for (int i = 0; i < 100 && mhl_sii8620_polling(); ++i)
            std::this_thread::sleep_for(milliseconds(20));
        pin_grp_init();
        emu_detach();
    }
    // Runs one console command and returns its first output line, or an empty string when there is
    // none. A refused command fails the test but does not stop it.
    static std::string con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out.empty() ? "" : out[0];
    }
};

TEST_F(MhlSii8620, SwitchDrivesBothPins)
{
    EXPECT_EQ(mhl_switch(1), 1);
    EXPECT_EQ(mhl_switch(0), 1);
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint32_t>>{{10, 1}, {11, 1}, {10, 0}, {11, 0}}));
}

TEST_F(MhlSii8620, DdcLoopBack)
{
    const struct {
        const char* fault;
        int result;
        uint32_t r;
    } cases[] = {
        {nullptr, 1, 1},
        {"fault mhl_sii8620_p0 ddcwrong 127", 1, 0},
        {"fault mhl_sii8620_p0 ddcshort", 0, 7},        // not run: r untouched
        {"fault /sys/fyx-hdmi/hdcp/ddctest absent", 0, 7},
        {"fault mhl_sii8620_p2 wfail 0xe3", 0, 7},
    };
    // Each case first clears the faults on p0 and the ddctest node and sets 0xe3 again. The p2
    // write fault is not cleared here; it stands last in the table, so no other case runs under
    // it.
    for (const auto& c : cases) {
        con("fault mhl_sii8620_p0 none");
        con("fault /sys/fyx-hdmi/hdcp/ddctest none");
        con("chip mhl_sii8620_p2 set 0xe3 0x10");
        if (c.fault)
            con(c.fault);
        // 7 is neither of the two verdicts, so finding it afterwards proves that r was not
        // written.
        uint32_t r = 7;
        EXPECT_EQ(mhl_ddc_test(&r), c.result) << (c.fault ? c.fault : "good");
        EXPECT_EQ(r, c.r) << (c.fault ? c.fault : "good");
        // Checked after failures too: the register must hold its earlier value however the test
        // ended.
        EXPECT_EQ(con("chip mhl_sii8620_p2 get 0xe3"), "10") << (c.fault ? c.fault : "good");
    }
}

TEST_F(MhlSii8620, AksvAndSpi)
{
    // The file's text is read as hex bytes. On a bad or missing byte, those parsed before it stay
    // in the buffer and the rest keep the zeros set below. The good key has 4 bits set in each
    // byte, 20 of 40, as HDCP asks of a KSV.
    const struct {
        const char* file;
        int result;
        std::vector<uint8_t> buf;
        int spi;
        uint32_t spi_r;
    } cases[] = {
        {"5a 3c 96 0f c3\n", 0, {1, 0x5A, 0x3C, 0x96, 0x0F, 0xC3}, 1, 1},
        {"0 0 0 0 0\n", 0, {0, 0, 0, 0, 0, 0}, 1, 0},
        {"ff ff ff ff ff", 0, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 0},
        {"5a 3c 96\n", -1, {1, 0x5A, 0x3C, 0x96, 0, 0}, 0, 9},
        {"5a 3c 100 0f c3", -1, {1, 0x5A, 0x3C, 0, 0, 0}, 0, 9},  // out of a byte's range
        {"5a -3c 96 0f c3", -1, {1, 0x5A, 0, 0, 0, 0}, 0, 9},
    };
    for (const auto& c : cases) {
        emu_node_text("/sys/class/mhl/sii-8620/aksv", c.file);
        std::vector<uint8_t> buf(6, 0);
        EXPECT_EQ(mhl_read_hdcp(buf.data()), c.result) << c.file;
        EXPECT_EQ(buf, c.buf) << c.file;
        // A result of 0 must leave this 9 alone; a result of 1 must replace it with 0 or 1.
        uint32_t r = 9;
        EXPECT_EQ(mhl_spi_test(&r), c.spi) << c.file;
        EXPECT_EQ(r, c.spi_r) << c.file;
    }
    // The module must not stay loaded once the tests have run.
    EXPECT_FALSE(emu_kmod_loaded("sii8620spidrv"));
}

TEST_F(MhlSii8620, HpdForcingAndChipId)
{
    // With the sink off, a high HPD can only come from the forcing under test. Register 0x79 gets
    // a known value so that its restoration can be checked.
    con("hdmi sink off");
    con("chip mhl_sii8620_p0 set 0x79 0x41");
    uint32_t r = 9;
    EXPECT_EQ(mhl_hpd_test(&r), 1);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(con("chip mhl_sii8620_p0 get 0x79"), "41");
    // A line that does not follow is a finished test with verdict 0, whereas the read failure
    // further down makes the call itself return 0.
    con("fault mhl_sii8620_p0 hpdstuck 0");
    EXPECT_EQ(mhl_hpd_test(&r), 1);
    EXPECT_EQ(r, 0u);
    con("fault mhl_sii8620_p0 none");
    con("fault mhl_sii8620_p0 rfail 0x79");
    EXPECT_EQ(mhl_hpd_test(&r), 0);
    con("fault mhl_sii8620_p0 none");

    // rev starts at 9 so that the expected 0 shows it was really written.
    uint8_t id = 0, rev = 9;
    con("chip mhl_sii8620_p0 set 0x09 0xef");
    EXPECT_EQ(mhl_read_id(&id, &rev), 1);
    EXPECT_EQ(id, 0x86);
    EXPECT_EQ(rev, 0);
    con("fault mhl_sii8620_p0 rfail 0x09");
    EXPECT_EQ(mhl_read_id(&id, &rev), 0);
}

TEST_F(MhlSii8620, RgndPollEndsAtTheSinkGoingAway)
{
    con("chip mhl_sii8620_p0 value rgnd 16 16 38");
    mhl_switch_by_rgnd();
    mhl_switch_by_rgnd();  // armed already: changes nothing
    EXPECT_TRUE(mhl_sii8620_polling());
    // The wait has to stay shorter than the poll's way to its last scripted value, as no switch
    // may have happened yet.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_TRUE(writes.empty());
    for (int i = 0; i < 50 && mhl_sii8620_polling(); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(mhl_sii8620_polling());
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint32_t>>{{10, 0}, {11, 0}}));
    // A read error ends the poll too, without a switch.
    writes.clear();
    // With 16 as the only value there is no 38 to switch on, so the poll's end must come from the
    // read error.
    con("chip mhl_sii8620_p0 value rgnd 16");
    con("fault mhl_sii8620_p5 rfail 0xec");
    mhl_switch_by_rgnd();
    for (int i = 0; i < 50 && mhl_sii8620_polling(); ++i)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(mhl_sii8620_polling());
    EXPECT_TRUE(writes.empty());
}

TEST_F(MhlSii8620, DisconnectionEventNeedsItsFourthField)
{
    // Arrays rather than literals, because the callback takes pointers to writable characters.
    char a[] = "ACTION=change", d[] = "DEVPATH=/x", s[] = "SUBSYSTEM=mhl", m[] = "MHLEVENT=disconnected";
    // The event is present but third of three, so it must be ignored; the next call has four
    // fields and no event.
    char* three[] = {a, d, m};
    mhl_uevent_cb(3, three);
    char* other[] = {a, d, s, s};
    mhl_uevent_cb(4, other);
    EXPECT_TRUE(writes.empty());
    char* four[] = {a, d, s, m};
    mhl_uevent_cb(4, four);
    EXPECT_EQ(writes, (std::vector<std::pair<uint16_t, uint32_t>>{{10, 0}, {11, 0}}));
}

} // namespace
