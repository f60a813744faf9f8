// The flash driver against the emulated PM8941: every register sequence as
// the chip's transfer log saw it, the failures the registers and the LED
// can cause, and two stations at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu_flash.h"
#include "emu/emu_pmic.h"
#include "emu/test/emu_fixture.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"
#include "wld/wld.h"
#include "wld_qpnp/wld_qpnp.h"

namespace {

using lines = std::vector<std::string>;

// Takes the left operand by value and appends to that copy, so the shared constants stay unchanged
// when a case chains them, as in START + SELFTEST_MASK + STOP.
lines operator+(lines a, const lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// From power-on or after a stop.
const lines START = {"r 0x1d351 1", "w 0x1d351 00", "r 0x1d34c 1", "w 0x1d34c 00", "r 0x1d354 1", "w 0x1d354 00"};
// Eleven steps give thirteen lines: a plain write logs one line, while a masked write logs a read
// and then a write. The two current registers are masked with 0xFF, so 00 is written whatever the
// read returned.
const lines STOP = {"w 0x1d347 00", "w 0x1d346 00", "w 0x1a046 00", "r 0x1d342 1", "w 0x1d342 00",
                    "r 0x1d343 1",  "w 0x1d343 00", "w 0x01546 01", "w 0x1d340 13", "w 0x1d34c 00",
                    "w 0x1d351 80", "w 0x013ea 00", "w 0x01347 00"};
// Plain writes only, so these lines are the same whatever the registers held before. The enable at
// 0x1d346 and the strobe at 0x1d347 come last, once the current and timer registers are set.
const lines TORCH = {"w 0x1a041 14", "w 0x1a046 80", "w 0x1d341 0f", "w 0x1d348 03", "w 0x1d342 01",
                     "w 0x1d343 01", "w 0x1d349 08", "w 0x1d346 80", "w 0x1d347 c0"};
// Eighteen plain writes, again with enable and strobe last. The tests compare in order, so moving
// any step of flash_seq fails them even when the final register values would be equal.
const lines FLASH = {"w 0x01347 01", "w 0x013d0 a5", "w 0x013ea 2f", "w 0x01546 01", "w 0x1d340 31", "w 0x1d341 4f",
                     "w 0x1d342 2f", "w 0x1d343 2f", "w 0x1d344 0f", "w 0x01544 01", "w 0x1d348 00", "w 0x1d34a 02",
                     "w 0x1d34b 03", "w 0x1d34c 20", "w 0x1d34f 40", "w 0x1d351 80", "w 0x1d346 e0", "w 0x1d347 c0"};
// After a start from power-on.
const lines STROBE = {"r 0x1d342 1", "w 0x1d342 01", "r 0x1d343 1", "w 0x1d343 01", "r 0x1d348 1",
                      "w 0x1d348 00", "r 0x1d340 1", "w 0x1d340 7f", "r 0x1d347 1", "w 0x1d347 c7"};
// The mask 0xC7 clears those bits and sets 0x80. After a start the register holds 00, and (00 &
// ~C7) | 80 gives 80. The torch does not write this register, so the line also holds on a block
// that is already lit.
const lines SELFTEST_MASK = {"r 0x1d351 1", "w 0x1d351 80"};
const lines STATUS = {"r 0x1d308 1"};

// The addresses are written out by hand instead of being derived from the driver's runs, so a
// wrong bound in flash_debug_regs shows up here. For instance, the run 0x1D308 to 0x1D30A must
// give 08, 09 and 0a, with 06, 07 and 0b skipped.
lines dump_reads()
{
    lines v;
    const char* const regs[] = {"04", "05", "08", "09", "0a", "10", "11", "12", "13", "14", "15",
                                "16", "18", "19", "1a", "1b", "40", "41", "42", "43", "44", "46",
                                "47", "48", "49", "4a", "4b", "4c", "4d", "4e", "4f", "50", "51",
                                "52", "53", "54", "55", "56", "57", "58", "59", "5a"};
    for (const char* r : regs)
        v.push_back(std::string("r 0x1d3") + r + " 1");
    return v;
}

struct WldQpnp : EmuPhone {
    // The driver comes last: wld_qpnp_init attaches its table to the wld layer, and the tests
    // reach the driver through that layer's wld_flash_ calls, so the dispatch is exercised too.
    void SetUp() override
    {
        EmuPhone::SetUp();
        spmi_init();
        spmi_linux_init();
        wld_init();
        wld_qpnp_init();
    }
    // A refused command fails the test without ending it, and its first output line, if there is
    // one, goes into the message. Use it only for commands that must succeed.
    static lines con(const std::string& line)
    {
        lines out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out;
    }
    static lines log() { return con("chip pm8941 log"); }
    // at(0) throws on empty output, so a command that printed nothing becomes a test failure and
    // not a read past the end.
    static std::string state() { return con("chip pm8941 value flash").at(0); }
};

// Each case builds its starting state from a fresh chip, then checks the result, the exact
// transfer log and the state the chip reports.
TEST_F(WldQpnp, EachOperationWritesItsSequence)
{
    using op = std::function<uint32_t()>;
    const op start = [] { return wld_flash_start(); };
    const op stop = [] { return wld_flash_stop(); };
    const op torch = [] { return wld_flash_torch(1); };
    const op flash = [] { return wld_flash_flash(300, 1); };
    struct {
        const char* name;
        std::vector<op> before;  // from power-on
        op run;
        uint32_t result;
        // The complete log in order. An empty list here demands that no access took place, unlike
        // in the failure table further down.
        lines log;
        const char* state;
    } cases[] = {
        {"start", {}, start, 1, START, "flash started"},
        {"second start writes nothing", {start}, start, 1, {}, "flash started"},
        {"stop", {start}, stop, 1, STOP, "flash stopped"},
        {"stop when stopped writes nothing", {}, stop, 1, {}, "flash stopped"},
        {"stop after a stop", {start, stop}, stop, 1, {}, "flash stopped"},
        {"torch from stopped", {}, torch, 1, START + TORCH, "flash torch lit"},
        {"torch from started stops first", {start}, torch, 1, STOP + START + TORCH, "flash torch lit"},
        {"torch level 2", {torch}, [] { return wld_flash_torch(2); }, 1, STOP + START + TORCH, "flash torch lit"},
        {"flash from stopped", {}, flash, 1, START + FLASH, "flash flash fired"},
        {"flash after the torch", {torch}, flash, 1, STOP + START + FLASH, "flash flash fired"},
        {"stop after the torch", {torch}, stop, 1, STOP, "flash stopped"},
        {"strobe from stopped", {}, [] { return wld_flash_strobe(300, 1); }, 1, START + STROBE, "flash strobe armed"},
        {"strobe when started", {start}, [] { return wld_flash_strobe(); }, 1, STROBE, "flash strobe armed"},
        {"selftest", {}, [] { return wld_flash_selftest(); }, 1,
         START + SELFTEST_MASK + STOP + START + TORCH + STATUS + STOP, "flash stopped"},
        {"indicator is not supported", {}, [] { return wld_flash_indicator(1); }, 0, {}, "flash stopped"},
        {"dump reads the 42 registers", {torch}, [] { return wld_flash_dump(); }, 1, dump_reads(),
         "flash torch lit"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu_detach();
        ASSERT_EQ(emu_test_attach(opt), 0);
        // The started flag is a global of the driver and outlives the chip, so it must be cleared
        // with each new one. Otherwise "flash from stopped", which follows a torch case, would
        // find the flag still true and log STOP before START.
        wld_qpnp_init();
        for (auto& b : c.before)
            ASSERT_EQ(b(), 1u);
        // Cleared after the preparing steps, so the log holds only the operation under test.
        con("chip pm8941 log clear");
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(log(), c.log);
        EXPECT_EQ(state(), c.state);
    }
}

TEST_F(WldQpnp, TheTorchLightsTheLedUntilStop)
{
    EXPECT_FALSE(emu_flash_lit());
    ASSERT_EQ(wld_flash_torch(1), 1u);
    EXPECT_TRUE(emu_flash_lit());
    EXPECT_TRUE(wld_qpnp_started_get());
    ASSERT_EQ(wld_flash_stop(), 1u);
    EXPECT_FALSE(emu_flash_lit());
    EXPECT_FALSE(wld_qpnp_started_get());
    // A flash is a pulse for the safety time, 0x31: 500 ms.
    ASSERT_EQ(wld_flash_flash(300, 1), 1u);
    EXPECT_TRUE(emu_flash_lit());
    // 700 ms leaves a margin of 200 ms over the 500 ms pulse. The LED goes dark with no call to
    // the driver.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(emu_flash_lit());
    // The reported state still names the flash after the light has ended, so it cannot stand in
    // for emu_flash_lit().
    EXPECT_EQ(state(), "flash flash fired");
    // Armed for a line that nothing drives: dark.
    ASSERT_EQ(wld_flash_strobe(), 1u);
    // Strobe does not restart the block. The flash left it started, so only strobe_seq was
    // written, over the registers the flash had set.
    EXPECT_FALSE(emu_flash_lit());
}

// No failure reports success, lights a half-stopped block or leaves the
// self-test's LED lit.
TEST_F(WldQpnp, FailuresStopWhereTheRegistersRefuse)
{
    struct {
        const char* name;
        bool lit_before;  // the torch on first
        const char* fault;
        std::function<uint32_t()> run;
        // A refused access is logged as well: wfail 0x1d347 still leaves "w 0x1d347 00", while a
        // masked write whose read is refused leaves the read without its write.
        lines log;        // empty: not checked
        bool lit;
        // The driver's flag, which can disagree with the LED. With rfail 0x1d342 the stop ends at
        // its fourth step, after strobe and enable are already 00: the LED is dark, but the flag
        // stays true because the sequence did not complete.
        bool started;
    } cases[] = {
        {"torch whose stop fails writes nothing more", true, "fault pm8941 wfail 0x1d347",
         [] { return wld_flash_torch(1); }, {"w 0x1d347 00"}, true, true},
        {"flash whose stop fails writes nothing more", true, "fault pm8941 rfail 0x1d342",
         [] { return wld_flash_flash(300, 1); }, {"w 0x1d347 00", "w 0x1d346 00", "w 0x1a046 00", "r 0x1d342 1"},
         false, true},
        {"torch whose start fails", false, "fault pm8941 rfail 0x1d34c", [] { return wld_flash_torch(1); },
         {"r 0x1d351 1", "w 0x1d351 00", "r 0x1d34c 1"}, false, false},
        {"a torch write refused", false, "fault pm8941 wfail 0x1d346", [] { return wld_flash_torch(1); },
         START + lines{"w 0x1a041 14", "w 0x1a046 80", "w 0x1d341 0f", "w 0x1d348 03", "w 0x1d342 01",
                       "w 0x1d343 01", "w 0x1d349 08", "w 0x1d346 80"},
         false, true},
        {"strobe whose start fails", false, "fault pm8941 wfail 0x1d354", [] { return wld_flash_strobe(); },
         {"r 0x1d351 1", "w 0x1d351 00", "r 0x1d34c 1", "w 0x1d34c 00", "r 0x1d354 1", "w 0x1d354 00"}, false,
         false},
        {"selftest of an open LED", false, "fault pm8941 flashopen", [] { return wld_flash_selftest(); },
         START + SELFTEST_MASK + STOP + START + TORCH + STATUS + STOP, false, false},
        {"selftest of a shorted LED", true, "fault pm8941 flashshort", [] { return wld_flash_selftest(); }, {},
         false, false},
        {"selftest whose status read fails", false, "fault pm8941 rfail 0x1d308",
         [] { return wld_flash_selftest(); }, START + SELFTEST_MASK + STOP + START + TORCH + STATUS + STOP, false,
         false},
        {"selftest whose start fails ends stopped", false, "fault pm8941 rfail 0x1d351",
         [] { return wld_flash_selftest(); }, lines{"r 0x1d351 1"} + STOP, false, false},
        {"selftest whose masked write fails", false, "fault pm8941 wfail 0x1d351",
         [] { return wld_flash_selftest(); }, {}, false, true},
        {"selftest whose torch fails", false, "fault pm8941 wfail 0x1d347", [] { return wld_flash_selftest(); },
         START + SELFTEST_MASK + lines{"w 0x1d347 00"} + STOP, false, true},
        // The stop's first write refused on a lit block: the later steps
        // darken the LED all the same; the block counts as not stopped.
        {"selftest of a lit block whose stop fails", true, "fault pm8941 wfail 0x1d347",
         [] { return wld_flash_selftest(); }, SELFTEST_MASK + lines{"w 0x1d347 00"} + STOP, false, true},
        {"dump whose read fails", false, "fault pm8941 rfail 0x1d310", [] { return wld_flash_dump(); },
         {"r 0x1d304 1", "r 0x1d305 1", "r 0x1d308 1", "r 0x1d309 1", "r 0x1d30a 1", "r 0x1d310 1"}, false,
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu_detach();
        ASSERT_EQ(emu_test_attach(opt), 0);
        wld_qpnp_init();
        if (c.lit_before) {
            ASSERT_EQ(wld_flash_torch(1), 1u);
        }
        // Set only after the torch is on; a fault set earlier could make the preparation itself
        // fail.
        con(c.fault);
        con("chip pm8941 log clear");
        EXPECT_EQ(c.run(), 0u);
        if (!c.log.empty()) {
            EXPECT_EQ(log(), c.log);
        }
        // The fault is lifted before the LED is checked. An open or shorted LED is dark even while
        // driven, so only without the fault does a dark LED prove that the registers no longer
        // drive it.
        con("fault pm8941 none");
        EXPECT_EQ(emu_flash_lit(), c.lit);
        EXPECT_EQ(wld_qpnp_started_get(), c.started);
    }
}

TEST_F(WldQpnp, TheStatusShowsTheLedFaultOnceDriven)
{
    EXPECT_EQ(con("chip pm8941 get 0x1d308").at(0), "00");
    con("fault pm8941 flashshort");
    EXPECT_EQ(con("chip pm8941 get 0x1d308").at(0), "00");  // not driven yet
    // The torch reports success on a shorted LED because it checks only that its register accesses
    // took. Of the driver's operations, only the self-test judges the status register.
    ASSERT_EQ(wld_flash_torch(1), 1u);
    EXPECT_FALSE(emu_flash_lit());
    EXPECT_EQ(con("chip pm8941 get 0x1d308").at(0), "01");
    con("fault pm8941 flashopen");  // replaces the short
    EXPECT_EQ(con("fault"), lines{"pm8941 flashopen"});
    ASSERT_EQ(wld_flash_torch(1), 1u);
    EXPECT_EQ(con("chip pm8941 get 0x1d308").at(0), "02");
    con("fault pm8941 none");
    // The status follows the fault at once, with no register write in between.
    EXPECT_EQ(con("chip pm8941 get 0x1d308").at(0), "00");
    EXPECT_TRUE(emu_flash_lit());  // the torch is still on
    // The state is the registers': it is shown, not set.
    lines out;
    // Calls the console directly because con() would count the expected refusal as a failure.
    EXPECT_FALSE(emu_console_run("chip pm8941 value flash 1", out));
    EXPECT_FALSE(emu_console_run("chip pm8941 value flash lit", out));
}

// Each operation's sequence whole: the common restart, then the torch's or
// the flash's writes.
TEST_F(WldQpnp, TwoStationsNeverInterleave)
{
    // Starts the block first, so that every logged operation begins with STOP. From a stopped
    // block the first one would begin with START, and the walk below would reject it.
    ASSERT_EQ(wld_flash_torch(1), 1u);
    con("chip pm8941 log clear");
    constexpr int N = 5;
    std::thread a([] {
        for (int i = 0; i < N; ++i) EXPECT_EQ(wld_flash_torch(1), 1u);
    });
    std::thread b([] {
        for (int i = 0; i < N; ++i) EXPECT_EQ(wld_flash_flash(300, 1), 1u);
    });
    // Both threads must end before the log is read, or it could still be growing.
    a.join();
    b.join();
    const lines got = log();
    // Nineteen lines, so a torch takes 28 and a flash 37, and the whole log is 5 * 28 + 5 * 37 =
    // 325. START reads the same after a flash because STOP has already zeroed 0x1d34c, where the
    // flash leaves 20.
    const lines restart = STOP + START;
    size_t at = 0;
    int ops = 0;
    while (at < got.size()) {
        // Checked before the slice is taken, since an iterator past the end would be undefined
        // behaviour.
        ASSERT_LE(at + restart.size(), got.size());
        ASSERT_EQ(lines(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + restart.size())),
                  restart)
            << "operation " << ops;
        at += restart.size();
        // The first line after the restart identifies the operation: "w 0x1a041 14" opens a torch,
        // and anything else is compared with FLASH, so a stray line fails there.
        const lines& tail = got[at] == TORCH[0] ? TORCH : FLASH;
        ASSERT_LE(at + tail.size(), got.size());
        ASSERT_EQ(lines(got.begin() + static_cast<long>(at), got.begin() + static_cast<long>(at + tail.size())), tail)
            << "operation " << ops;
        at += tail.size();
        ++ops;
    }
    // Matching blocks alone would not reveal a missing operation; the count must be 2 * 5 = 10.
    EXPECT_EQ(ops, 2 * N);
}

} // namespace
