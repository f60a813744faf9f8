// The charging monitor's capacity paths (profile 1) over fake charger, USB
// and battery tables and a clock the test moves; the log lands on an
// emulated phone.
#include "chargemon/chargemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "battery/battery.h"
#include "charge/charge.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "light/light.h"
#include "os/os.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screenconf/screenconf.h"
#include "usb/usb.h"

namespace {

using lines = std::vector<std::string>;

// The fake phone: what the tables answer and what was asked of them.
struct fake {
    // Defaults make a healthy phone with nothing plugged in. The negative current means the
    // battery is discharging, which a charging test has to change if the charge is to count as
    // started.
    uint32_t charger = 0;
    uint32_t configured = 0;
    std::vector<int32_t> caps = {50};  // capacity readings, the last repeats
    size_t cap_i = 0;
    int32_t mv = 3800, ma = -200, temp = 25;
    uint32_t type = 1;
    lines charge_calls;
    std::vector<uint16_t> red;
};
// The driver tables hold plain function pointers with no context argument, so the fakes share this
// one object; SetUp replaces it to keep readings and recorded calls from leaking into the next
// test.
fake f;

int c_set_mode(uint32_t m)
{
    f.charge_calls.push_back("mode " + std::to_string(m));
    return 1;
}
int c_get_mode(uint32_t sel, uint32_t* v)
{
    if (sel != CHARGE_GET_TYPE) return 0;
    *v = f.charger;
    return 1;
}
int c_set_current(uint32_t bat, uint32_t in)
{
    f.charge_calls.push_back("current " + std::to_string(bat) + "," + std::to_string(in));
    return 1;
}
const charge_co charger = {.set_mode = c_set_mode, .get_mode = c_get_mode, .set_current = c_set_current};

int u_get(uint32_t sel, uint32_t* v)
{
    if (sel != USB_GET_CONFIGURED) return 0;
    *v = f.configured;
    return 1;
}
int u_start() { return 1; }
const usb_co usb = {.start = u_start, .get = u_get};

int b_voltage(int32_t* mv) { return *mv = f.mv, 1; }
int b_current(int32_t* ma) { return *ma = f.ma, 1; }
// With caps {40, 40, 55, 50}, successive calls give 40, 40, 55, 50, 50 and so on: the index keeps
// growing and is clamped to the last element. The list must therefore hold at least one reading.
int b_capacity(int32_t* pct, int32_t* mv, int32_t* ma)
{
    // A non-zero voltage or current handed in by the caller is kept; just a zero is filled from
    // the fake.
    if (mv && *mv == 0) *mv = f.mv;
    if (ma && *ma == 0) *ma = f.ma;
    *pct = f.caps[std::min(f.cap_i++, f.caps.size() - 1)];
    return 1;
}
int b_type(uint32_t* t) { return *t = f.type, 1; }
int b_temp(int32_t* t) { return *t = f.temp, 1; }
const battery_co_t battery = {
    .read_voltage = b_voltage,
    .read_current = b_current,
    .read_capacity = b_capacity,
    .read_type = b_type,
    .read_temp = b_temp,
};
const battery_cfg_t battery_files = {0, 0, 0, "type", "temp"};

int led_set(uint32_t, uint16_t level)
{
    f.red.push_back(level);
    return 1;
}
led_entry red_led = {{}, 20, led_set, "", 0};
const light_map_row light_map[] = {{46, 1, 20}, {46, 2, 19}, {46, 3, 21}, {1, 1, 1}, {0, 0, 0}};

// The clock stands still but for what the test moves it on.
const os_co* emu_table;
// A copy of the emulator's table in which the clock alone is replaced. It is static because the
// attached pointer must stay valid for the whole test.
os_co clock_table;
int64_t base_ns;
// SetUp does not reset this, so the offset keeps adding up from test to test. Tests must rely on
// time differences, not on its absolute value.
std::atomic<int64_t> offset_ns{0};
// The clock id is ignored, so every clock shows the same time. A base of 10.7 s with an offset of
// 1.5 s gives tv_sec 12 and tv_nsec 200000000.
int fake_clock(clockid_t, timespec* ts)
{
    int64_t ns = base_ns + offset_ns;
    ts->tv_sec = ns / 1000000000LL;
    ts->tv_nsec = ns % 1000000000LL;
    return 0;
}

// SetUp builds the whole stack anew on the fakes. A test then changes `f`, moves the clock and
// ticks, and checks the result through the state name, the recorded driver calls and the log file.
class Chargemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        // Saved before the swap: it supplies the real time for the base, and TearDown needs it to
        // put the emulator's clock back.
        emu_table = os_get_co();
        clock_table = *emu_table;
        timespec now{};
        emu_table->clock_gettime(CLOCK_MONOTONIC, &now);
        base_ns = now.tv_sec * 1000000000LL + now.tv_nsec;
        clock_table.clock_gettime = fake_clock;
        // The swap comes before the init calls below, so that whatever they set up starts on the
        // test's clock.
        os_co_attach(&clock_table);
        tmr_init();
        f = fake{};
        charge_init();
        charge_co_attach(&charger);
        usb_init();
        usb_co_attach(&usb);
        battery_init();
        battery_set_cfg(&battery_files);
        battery_cmd_co_attach(&battery);
        light_init();
        light_map_set(light_map);
        // The entry is static and still carries its link from the previous test, so that is
        // cleared before it is added again.
        red_led.lnk = {};
        light_add(&red_led);
        // The screen layer on the phone's framebuffers, with no screen
        // configured: the monitor's drawing starts nothing.
        screen_init();
        screenconf_init();
        screen_linux_init();
        chargemon_init();
        // Profile 1 with a tick that never comes by itself: the test ticks.
        cmcfg c = {.profile = 1, .period_us = 0xFFFFFFF0u};
        // The period is about 71.6 minutes in microseconds. Being non-zero it wins over the
        // profile's 2000000, while the fields left at zero keep the values of profile 1.
        chargemon_set_cfg(&c);
    }
    void TearDown() override
    {
        // The monitor stops while its clock and phone still exist; then the emulator's own table
        // goes back before the emulator is detached.
        chargemon_stop();
        os_co_attach(emu_table);
        emu_detach();
    }
    static void advance_ms(int64_t ms) { offset_ns += ms * 1000000; }
    // Ticks once after `ms` of time; the charger type as it reads then.
    static void tick(int64_t ms = 2000)
    {
        advance_ms(ms);
        chargemon_tick();
    }
    // Reads the whole file anew on each call; a file that does not exist gives an empty string.
    static std::string log()
    {
        std::ifstream in(emu_root() + "/system/chargemon.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Log lines without their time stamps, from the n-th on.
    static lines log_from(size_t n)
    {
        lines out;
        std::stringstream s(log());
        // A stamp such as "[    75.500] " is 13 characters long. A line shorter than that would
        // make substr throw.
        for (std::string l; std::getline(s, l);) out.push_back(l.substr(13));
        return n < out.size() ? lines(out.begin() + static_cast<long>(n), out.end()) : lines{};
    }
    static size_t log_size() { return log_from(0).size(); }
    // Starts and plugs a wall charger with the given capacity readings.
    static void plug_wall(std::vector<int32_t> caps)
    {
        f.caps = std::move(caps);
        // The monitor starts with no charger, so it is idle when the plug appears, and the one
        // tick below carries it from idle into whichever state the capacity selects.
        chargemon_start();
        f.charger = CHARGE_TYPE_WALL;
        tick();
    }
};

TEST_F(Chargemon, ProfilesAndOverrides)
{
    const cmcfg* c = chargemon_get_cfg();
    EXPECT_EQ(c->use_voltage, 0u);
    EXPECT_EQ(c->capacity_mah, 3000u);
    // The profile is the first member, so {2} selects profile 2 and zeroes the rest.
    cmcfg p2 = {2};
    chargemon_set_cfg(&p2);
    EXPECT_EQ(c->use_voltage, 1u);
    EXPECT_EQ(c->max_voltage, 4100u);
    EXPECT_EQ(c->max_temp, 60);
    EXPECT_EQ(c->backlight_level, 80);
    // A non-zero field wins over the profile; zero keeps the profile's.
    cmcfg p1 = {1};
    p1.target_cap = 70;
    chargemon_set_cfg(&p1);
    EXPECT_EQ(c->target_cap, 70);
    EXPECT_EQ(c->recharge_cap, 58);
    EXPECT_EQ(c->period_us, 2000000u);
    // Any other profile is taken whole, zeros included.
    cmcfg whole = {.profile = 7, .period_us = 1000};
    chargemon_set_cfg(&whole);
    EXPECT_EQ(c->period_us, 1000u);
    EXPECT_EQ(c->capacity_mah, 0u);
    // The call runs in a child process, so its exit with code 1 does not end the test run.
    EXPECT_EXIT(chargemon_set_cfg(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST_F(Chargemon, UsbHostEndsTheIdleMonitor)
{
    chargemon_start();
    EXPECT_EQ(chargemon_state_name(), std::string("idle"));
    f.charger = CHARGE_TYPE_USB;
    tick();
    EXPECT_EQ(log_from(0), (lines{"-------- New session ---------", "USB connected (no charging)."}));
    f.configured = 1;
    advance_ms(2000);
    // Ticks directly rather than through tick(), because the return value is what is checked: 0
    // tells the caller that the monitor has ended.
    EXPECT_EQ(chargemon_tick(), 0);
    EXPECT_EQ(log_from(2), lines{"Terminating charging monitor."});
}

struct start_case {
    int32_t cap;
    const char* state;
    lines log;
};

TEST_F(Chargemon, StartCapacityDecides)
{
    // The cases sit on the edges: 63 and above discharges, 61 and 62 are done at once, 60 still
    // charges. The 1800 mAh is 60% of the profile's 3000 mAh.
    const start_case cases[] = {
        {70, "discharging", {"Capacity (70) too high,need discharging.", "Entering discharge state"}},
        {63, "discharging", {"Capacity (63) too high,need discharging.", "Entering discharge state"}},
        {62, "done", {"Capacity (62) too high for charging.", "Entering done state"}},
        {61, "done", {"Capacity (61) too high for charging.", "Entering done state"}},
        {60, "charging", {"capacities read: 60%, 60%, 60%", "Starting capacity (60%, 1800mAh).",
                          "Starting charging at 1500mA"}},
    };
    for (const start_case& c : cases) {
        // Every case needs a fresh monitor and log. The framework has already run SetUp, so
        // TearDown comes first, and the last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        plug_wall({c.cap});
        EXPECT_EQ(chargemon_state_name(), std::string(c.state)) << c.cap;
        lines want = {"-------- New session ---------", "USB Wall charger connected.", "Charger connected."};
        want.insert(want.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(log_from(0), want) << c.cap;
    }
}

TEST_F(Chargemon, DischargingChecksAfterTheStableTime)
{
    // After a discharge the lower edge is the recharge capacity, 58, not the 60 of a fresh start:
    // 57 charges again, 58 to 62 is done, 63 goes on discharging.
    const struct {
        int32_t cap;
        const char* state;
    } cases[] = {{57, "charging"}, {58, "done"}, {62, "done"}, {63, "discharging"}};
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        plug_wall({70});
        ASSERT_EQ(chargemon_state_name(), std::string("discharging"));
        f.caps = {c.cap};
        f.cap_i = 0;
        // Half the time leaves the state alone whatever the new reading; the second tick brings
        // the total to 120001 ms, just past the limit.
        tick(60000);
        EXPECT_EQ(chargemon_state_name(), std::string("discharging"));
        size_t n = log_size();
        tick(60001);  // past the two minutes
        EXPECT_EQ(chargemon_state_name(), std::string(c.state)) << c.cap;
        lines l = log_from(n);
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[1], "enough time have passed for stable voltage and current.");
    }
}

TEST_F(Chargemon, ChargingCountsTheChargeUntilTheSwitch)
{
    // Idle reads once; then the median of three starts the count: 50% of 3000 mAh.
    plug_wall({40, 40, 55, 50});
    EXPECT_EQ(log_from(3)[0], "capacities read: 40%, 50%, 55%");
    EXPECT_EQ(f.charge_calls, (lines{"mode 1", "current 1500,0"}));
    f.ma = 1500;
    tick(60000);  // +25 mAh
    // 1500 mA for 60 s adds 25 mAh to 1500. The 275 mAh left to 1800 take 275/1500 of an hour,
    // which is 11 minutes.
    EXPECT_EQ(log_from(log_size() - 2),
              (lines{"50%, 3800mV, 1500mA, 1525mAh/1800mAh", "Estimated time left 0h:11m:0s"}));
    // 59% (the target less the switch margin) is 1770 mAh: 246 mAh more.
    for (int i = 0; i < 9; ++i) tick(60000);
    EXPECT_EQ(chargemon_state_name(), std::string("charging"));
    tick(60000);
    EXPECT_EQ(chargemon_state_name(), std::string("discharging"));
    EXPECT_EQ(f.charge_calls.back(), "mode 0");
}

TEST_F(Chargemon, NoChargeCurrentRetriesThreeTimes)
{
    plug_wall({50});
    // Drops the calls of the first start, so the count below covers the retries alone. The current
    // stays at the default -200 mA, so no charge is ever seen to begin.
    f.charge_calls.clear();
    for (int i = 1; i <= 3; ++i) {
        tick();
        EXPECT_EQ(log_from(log_size() - 1)[0], "Start charging retry " + std::to_string(i));
    }
    EXPECT_EQ(f.charge_calls.size(), 9u);  // stop, start, current each time
    tick();
    EXPECT_EQ(chargemon_state_name(), std::string("error"));
    EXPECT_EQ(log_from(log_size() - 1)[0], "Error state: Charging did not start.");
}

TEST_F(Chargemon, ChargingBlinksAndWatchesTheTemperature)
{
    plug_wall({50});
    // A positive current counts as a started charge, so the ticks below blink the LED instead of
    // retrying.
    f.ma = 100;
    f.red.clear();
    tick();
    tick();
    EXPECT_EQ(f.red, (std::vector<uint16_t>{0, 255}));
    f.temp = 80;  // profile 1 allows 80
    tick();
    EXPECT_EQ(chargemon_state_name(), std::string("charging"));
    f.temp = 81;
    tick();
    EXPECT_EQ(chargemon_state_name(), std::string("error"));
    EXPECT_EQ(f.red.back(), 0);  // the LED goes off with the charging state
    EXPECT_EQ(log_from(log_size() - 1)[0], "Error state: Battery temperature too high.");
}

TEST_F(Chargemon, DoneRechecksTheCapacity)
{
    plug_wall({61});
    ASSERT_EQ(chargemon_state_name(), std::string("done"));
    f.caps = {57};
    f.cap_i = 0;
    // 57 would be low enough to recharge, but 119 s is one second short of the recheck; the next
    // tick completes the 120 s.
    tick(119000);
    EXPECT_EQ(chargemon_state_name(), std::string("done"));
    f.caps = {58};
    f.cap_i = 0;
    tick(1000);
    EXPECT_EQ(chargemon_state_name(), std::string("done"));  // 58 is not below the recharge capacity
    f.caps = {57};
    f.cap_i = 0;
    tick(120000);
    EXPECT_EQ(chargemon_state_name(), std::string("charging"));
}

TEST_F(Chargemon, ErrorFromIdleCountsFromTheStart)
{
    // An hour of uptime before the monitor starts is no part of its time.
    advance_ms(3600000);
    f.type = 0;
    plug_wall({50});
    ASSERT_EQ(chargemon_state_name(), std::string("error"));
    // plug_wall has already moved the clock 2 s since the start, so 73.5 s more gives the 75.500
    // stamp, without the hour before it.
    offset_ns += 75500000000LL - 2000000000LL;
    chargemon_tick();
    std::string last = log().substr(log().rfind('['));
    EXPECT_EQ(last, "[    75.500] 50%, 3800mV, -200mA\n");
    EXPECT_NE(log().find("Error state: No valid battery detected."), std::string::npos);
}

} // namespace
