// The boost test's driver against the emulated PMIC, ADC and cable, with
// the loop run by the test: every result code the hardware can cause.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adcr/adcr.h"
#include "adcr_tarvesk/adcr_tarvesk.h"
#include "core/core.h"
#include "emu/emu_pmic.h"
#include "emu/emu_usb.h"
#include "emu/test/emu_fixture.h"
#include "flbc/flbc.h"
#include "flbc_pm8941/flbc_pm8941.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"
#include "tmr/tmr.h"
#include "usb/usb.h"

namespace {

// Sets up the emulated phone for each test and lets the test turn the main loop itself, so queued
// calls such as the measurement run only inside pump(). The time-out does not depend on that, as
// it comes from the timer thread.
struct FlbcPm8941 : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        fresh();
    }
    // Layers, loop and registers as after start-up, the cable in.
    static void fresh()
    {
        tmr_init();
        core_test_reset();
        spmi_init();
        spmi_linux_init();
        adcr_init();
        adcr_tarvesk_init();
        usb_init();
        flbc_init();
        flbc_pm8941_init();
        core_run_once(0);  // delays count from here
        // The starting values differ from those the boost writes (0x20, 0x00, 0x81), so a missing
        // restore shows. The enable register starts at 0x00, not the 0x01 that a restore leaves,
        // which tells an untouched switch from one switched off again.
        emu_pmic_poke(PM8941_BOOST_VSET, 0x1f);
        emu_pmic_poke(PM8941_BOOST_ADAPTIVE, 0x03);
        emu_pmic_poke(PM8941_BOOST_EN, 0x00);
        emu_usb_plug(emu_usb_cable::host);
        emu_usb_boost_mv_set(5012);
    }
    void TearDown() override
    {
        // Lets a test that ended early finish its boost before the loop and the emulation are
        // reset under it.
        pump([] { return flbc_pm8941_state() == FLBC_IDLE; }, 3000);
        core_test_reset();
        EmuPhone::TearDown();
    }
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
    // Runs the loop until done, for at most ms.
    static bool pump(const std::function<bool()>& done, int ms)
    {
        // The condition is checked before each pass, so one that already holds runs no loop at
        // all. The result is the condition's last value, not whether time ran out.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < end) core_run_once(10);
        return done();
    }
    static void pull()
    {
        emu_usb_plug(emu_usb_cable::none);
        usb_evt(USB_EVT_DISCON);  // as the uevent would raise it on the loop
    }
    static std::string regs()
    {
        char b[16];
        // Voltage, adaptive mode, enable, two hex digits each: "200081" is the boost running.
        std::snprintf(b, sizeof b, "%02x%02x%02x", emu_pmic_peek(PM8941_BOOST_VSET), emu_pmic_peek(PM8941_BOOST_ADAPTIVE),
                      emu_pmic_peek(PM8941_BOOST_EN));
        return b;
    }
    static uint32_t resp(int32_t* p_mv = nullptr, uint8_t* p_status = nullptr)
    {
        // Start values that no result should have, so an output left unwritten is noticed.
        uint32_t r = 99;
        int32_t mv = -1;
        uint8_t st = 99;
        flbc_get_results(&r, &st, &mv);
        if (p_mv) *p_mv = mv;
        if (p_status) *p_status = st;
        return r;
    }
};

TEST_F(FlbcPm8941, MeasuresTheBoostAfterThePull)
{
    EXPECT_EQ(resp(), FLBC_RESP_NONE);
    flbc_arg a{10000, 100};
    ASSERT_EQ(flbc_start(&a), 1);
    EXPECT_EQ(resp(), FLBC_RESP_WAITING);
    pull();
    EXPECT_EQ(flbc_pm8941_state(), FLBC_BOOST_ON);
    EXPECT_EQ(regs(), "200081");
    ASSERT_TRUE(pump([] { return flbc_pm8941_state() == FLBC_IDLE; }, 2000));
    int32_t mv;
    uint8_t st;
    EXPECT_EQ(resp(&mv, &st), FLBC_RESP_OK);
    EXPECT_EQ(mv, 5012);
    EXPECT_EQ(st, 1);
    // Voltage 1f and mode 03 are back as poked, and the enable register holds the restore's 01.
    EXPECT_EQ(regs(), "1f0301");
}

// Each way a test can end but the measurement, and the boost registers after.
TEST_F(FlbcPm8941, EndsWithTheCodeOfWhatWentWrong)
{
    // The registers expected at the end show how far the driver got. An unreadable boost leaves
    // "1f0300" because nothing was written. With the chip absent during the boost the restoring
    // writes fail too, so "200081" stays.
    struct {
        const char* what;
        uint32_t boost_ms;
        const char* before_pull;  // console line
        const char* during_boost; // console line, or "replug"
        uint32_t resp;
        const char* regs;
    } cases[] = {
        {"replugged", 1000, nullptr, "replug", FLBC_RESP_REPLUGGED, "1f0301"},
        {"boost unreadable", 100, "fault pm8941 absent", nullptr, FLBC_RESP_READ_BOOST, "1f0300"},
        // The switch-on refused: the saved values go back, the switch stays off.
        {"boost unwritable", 100, "fault pm8941 wfail 0x1546", nullptr, FLBC_RESP_WRITE_BOOST, "1f0300"},
        {"status unreadable", 300, nullptr, "fault pm8941 absent", FLBC_RESP_READ_STATUS, "200081"},
        {"vchg_sns unreadable", 100, "fault pm8941 noread vchg_sns", nullptr, FLBC_RESP_READ_VCHG, "1f0301"},
    };
    for (auto& c : cases) {
        // Every case starts afresh, so neither registers nor a queued call carry over from the one
        // before.
        fresh();
        flbc_arg a{10000, c.boost_ms};
        ASSERT_EQ(flbc_start(&a), 1) << c.what;
        if (c.before_pull) con(c.before_pull);
        pull();
        if (c.during_boost && std::string(c.during_boost) == "replug") {
            emu_usb_plug(emu_usb_cable::host);
            usb_evt(USB_EVT_CON);
        } else if (c.during_boost) {
            con(c.during_boost);
        }
        EXPECT_TRUE(pump([] { return flbc_pm8941_state() == FLBC_IDLE; }, 2000)) << c.what;
        // A condition that never holds runs the loop for the full time: 1100 ms in the replug
        // case, past the 1000 ms after which its measurement is due.
        pump([] { return false; }, static_cast<int>(c.boost_ms) + 100);  // a stale measurement changes nothing
        EXPECT_EQ(resp(), c.resp) << c.what;
        con("fault pm8941 none");
        con("fault pm8941 none");
        EXPECT_EQ(regs(), c.regs) << c.what;
    }
}

TEST_F(FlbcPm8941, TimesOutWhenTheCableStaysIn)
{
    flbc_arg a{100, 100};
    ASSERT_EQ(flbc_start(&a), 1);
    // A plain sleep is enough, since the 100 ms time-out fires on the timer thread without the
    // loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(resp(), FLBC_RESP_NOT_PULLED);
    EXPECT_EQ(flbc_pm8941_state(), FLBC_IDLE);
    pull();  // too late
    // An enable value of 00 proves that neither the boost nor a restore has written.
    EXPECT_EQ(regs(), "1f0300");
}

TEST_F(FlbcPm8941, RefusedStartKeepsTheRunningArguments)
{
    // Had the refused start replaced the arguments, the measurement would come after 5000 ms and
    // the 1500 ms pump below would fail.
    flbc_arg a{10000, 100}, b{10000, 5000};
    ASSERT_EQ(flbc_start(&a), 1);
    EXPECT_EQ(flbc_start(&b), 0);
    pull();
    EXPECT_TRUE(pump([] { return flbc_pm8941_state() == FLBC_IDLE; }, 1500));
    EXPECT_EQ(resp(), FLBC_RESP_OK);
}

TEST(FlbcLayer, BrokenContracts)
{
    // Each statement runs in a child process, so what it initialises does not reach the other
    // tests.
    EXPECT_EXIT({ flbc_init(); flbc_arg a; flbc_get_default_args(&a); }, ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(flbc_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            tmr_init();
            flbc_pm8941_init();
            flbc_arg a;
            a.disc_tmo_ms = 0;  // a zero timer
            a.boost_ms = 100;
            flbc_start(&a);
        },
        ::testing::ExitedWithCode(1), "");
}

} // namespace
