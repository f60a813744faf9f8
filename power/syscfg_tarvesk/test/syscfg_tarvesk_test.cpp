// Power profiles over the emulated CPU and power-management attributes:
// what each mode writes, single settings, and per-thread read buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "syscfg/syscfg.h"
#include "syscfg_tarvesk/syscfg_tarvesk.h"

namespace {

TEST(SyscfgLayer, WithoutTableIsABrokenContract)
{
    // Each block runs in a child process, so the cleared table and the exit stay out of this one.
    EXPECT_EXIT(
        {
            syscfg_init();
            syscfg_set_mode(0);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(syscfg_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(SyscfgTables, ModesAndRows)
{
    // No emulated phone is needed, since the calls below only hand out tables and touch no
    // attribute.
    syscfg_init();
    syscfg_tarvesk_init();
    int n = 0;
    const syscfg_mode* m = syscfg_get_modes(&n);
    ASSERT_EQ(n, 4);
    const char* names[] = {"default setting", "stable current setting", "low current setting",
                           "high current setting"};
    for (int i = 0; i < n; i++)
        EXPECT_STREQ(m[i].name, names[i]);
    const syscfg_setting* s = syscfg_get_settings(&n);
    ASSERT_EQ(n, 37);
    // Mode 2 touches the offline cores' rows only through their online switch.
    for (int row : {5, 6, 7, 13, 14, 15, 17, 18, 19, 21, 22, 23, 25, 26, 27, 29, 30, 31})
        EXPECT_EQ(s[row].value[2], nullptr) << row;
    // These are the ondemand tunables. Modes 1 and 3 use the powersave and performance governors,
    // so they leave these rows alone.
    for (int row = 8; row <= 11; row++) {
        EXPECT_EQ(s[row].value[1], nullptr) << row;
        EXPECT_EQ(s[row].value[3], nullptr) << row;
    }
    EXPECT_EQ(syscfg_set_ip_addr(100), SYSCFG_FAIL);  // no such operation here
    // Leaves the layer without a table for whichever test runs next.
    syscfg_init();
}

struct SyscfgTarvesk : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        syscfg_init();
        syscfg_tarvesk_init();
        // Empties the record of writes, so that each test sees only its own.
        con("cpu writes clear");
    }
    void TearDown() override
    {
        syscfg_init();
        EmuPhone::TearDown();
    }
    // Uses EXPECT_TRUE because the ASSERT macros cannot be used in a function that returns a
    // value.
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
    // at(0) throws when the command printed nothing, which fails the test instead of reading past
    // the end. A missing attribute shows as "-".
    static std::string get(const std::string& path) { return con("cpu get " + path).at(0); }
};

const std::string CPU = "/sys/devices/system/cpu/";

TEST_F(SyscfgTarvesk, LowCurrentModeSwitchesCoresOff)
{
    ASSERT_EQ(syscfg_set_mode(2), SYSCFG_OK);
    const std::string ondemand = CPU + "cpufreq/ondemand/";
    // Listed in table order, since the comparison below also checks the sequence of the writes.
    const std::vector<std::string> want = {
        CPU + "cpu0/online=1", CPU + "cpu1/online=0", CPU + "cpu2/online=0", CPU + "cpu3/online=0",
        CPU + "cpu0/cpufreq/scaling_governor=ondemand", ondemand + "up_threshold=90",
        ondemand + "io_is_busy=1", ondemand + "sampling_down_factor=4", ondemand + "down_differential=10",
        CPU + "cpu0/cpufreq/scaling_max_freq=960000", CPU + "cpu0/cpufreq/scaling_min_freq=300000"};
    std::vector<std::string> writes = con("cpu writes");
    ASSERT_GE(writes.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + want.size()), want);
    // 11 + 8 = 19 writes, which is the 37 rows less the 18 that are null in mode 2.
    EXPECT_EQ(writes.size(), want.size() + 8);  // then core 0's four sleep modes and the four lpm rows
    // For cores 1 to 3 the only write allowed is the online switch.
    for (const std::string& w : writes) {
        for (const char* c : {"cpu1/", "cpu2/", "cpu3/"}) {
            if (w.find(c) != std::string::npos) {
                EXPECT_NE(w.find("/online="), std::string::npos) << w;
            }
        }
    }
    EXPECT_EQ(get(CPU + "cpu2/online"), "0");
    EXPECT_EQ(get(CPU + "cpu2/cpufreq/scaling_governor"), "-");
    // Row 5 belongs to core 1. With the core off the file cannot be opened, so the getter returns
    // null.
    EXPECT_EQ(syscfg_get_setting(5), nullptr);  // an offline core's governor
}

TEST_F(SyscfgTarvesk, HighCurrentModeAfterLowBringsCoresBack)
{
    // Starting from mode 2 gives mode 3 something to undo. The checks hold only if the online rows
    // are written before the cores' other rows.
    ASSERT_EQ(syscfg_set_mode(2), SYSCFG_OK);
    ASSERT_EQ(syscfg_set_mode(3), SYSCFG_OK);
    for (int c = 0; c < 4; c++) {
        std::string d = CPU + "cpu" + std::to_string(c);
        EXPECT_EQ(get(d + "/online"), "1");
        EXPECT_EQ(get(d + "/cpufreq/scaling_governor"), "performance");
        EXPECT_EQ(get(d + "/cpufreq/scaling_max_freq"), "2265600");
    }
    // No core runs ondemand: its tunables are gone.
    EXPECT_EQ(get(CPU + "cpufreq/ondemand/up_threshold"), "-");
    EXPECT_EQ(get("/sys/module/pm_8x60/modes/cpu3/standalone_power_collapse/idle_enabled"), "0");
}

// Indices 37 and 4 are the first ones past the settings and the modes; 0xffffffff would pass the
// range checks if they compared signed values, where it is -1.
TEST_F(SyscfgTarvesk, SingleSettings)
{
    struct {
        uint32_t index;
        const char* text;
        int result;
    } cases[] = {
        {4, "performance", SYSCFG_OK},
        {4, "warp", SYSCFG_FAIL},  // the kernel refuses it
        {37, "1", SYSCFG_RANGE},
        {0xffffffff, "1", SYSCFG_RANGE},
        {12, "1200000", SYSCFG_OK},
    };
    for (auto& c : cases)
        EXPECT_EQ(syscfg_set_setting(c.index, c.text), c.result) << c.index << " " << c.text;
    // The refused "warp" came after "performance" on the same row and must not have changed it.
    EXPECT_STREQ(syscfg_get_setting(4), "performance");  // line end removed
    EXPECT_STREQ(syscfg_get_setting(12), "1200000");
    EXPECT_EQ(syscfg_get_setting(37), nullptr);
    EXPECT_EQ(syscfg_set_mode(4), SYSCFG_RANGE);
    EXPECT_EQ(syscfg_set_mode(0xffffffff), SYSCFG_RANGE);
    // Three calls got as far as a file: row 4 twice, the refused "warp" included, and row 12. The
    // calls with a bad index or mode stopped before any write.
    EXPECT_EQ(con("cpu writes").size(), 3u);  // the refusals wrote nothing
}

TEST_F(SyscfgTarvesk, ConcurrentReadersKeepTheirOwnTexts)
{
    ASSERT_EQ(syscfg_set_setting(4, "powersave"), SYSCFG_OK);
    // Atomic because both reader threads count into it.
    std::atomic<int> mixed{0};
    auto reader = [&mixed](uint32_t index, const char* want) {
        for (int i = 0; i < 200; i++) {
            const char* t = syscfg_get_setting(index);
            if (!t || std::string(t) != want)
                mixed++;
            // Lets the other thread run between the two comparisons. With one shared buffer its
            // read would replace the text behind t, and the second comparison would notice.
            std::this_thread::yield();
            if (!t || std::string(t) != want)
                mixed++;
        }
    };
    std::thread a(reader, 4, "powersave");
    // Row 12 is not written in this test, so 960000 has to be its value on the emulated phone from
    // the start.
    std::thread b(reader, 12, "960000");
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
