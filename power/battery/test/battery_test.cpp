// Capacity from the OCV tables, the reading table's defaults and overrides,
// and the configuration record.
#include "battery/battery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The configuration record and the reading table are globals, so each test starts from the
// defaults and leaves them behind for the next.
class Battery : public ::testing::Test {
protected:
    void SetUp() override { battery_init(); }
    void TearDown() override { battery_init(); }
    // Zero arguments keep what is set, and paths set earlier stay.
    static void cfg(uint32_t algorithm, uint32_t model, uint32_t ires)
    {
        battery_cfg_t c = {algorithm, model, ires, nullptr, nullptr};
        battery_set_cfg(&c);
    }
};

struct calc_case {
    uint32_t algorithm, model, ires, type;
    int32_t mv, ma;
    int result;
    int32_t pct;  // -1: untouched
};

TEST_F(Battery, CapacityByAlgorithmAndTable)
{
    // A current of -1 mA counts as discharging, yet 200 / 1000 truncates to 0 mV, so those cases
    // look up the given voltage itself.
    const calc_case cases[] = {
        // The product: 3800 mV at -1000 mA is 3935 mV open-circuit, 60 + 5 x 6 / 38.
        {1, 3, 135, 1, 3800, -1000, 1, 60},
        {1, 3, 135, 1, 4332, -1, 1, 100},   // at the first entry
        {1, 3, 0, 1, 4500, -1, 1, 100},     // above it
        {1, 3, 0, 1, 3489, -1, 1, 1},       // the last entry that is walked
        {1, 3, 0, 1, 3488, -1, 1, 0},       // below it: never interpolated to the end
        {1, 3, 0, 1, 3950, -1, 1, 62},      // 60 + 5 x 21 / 38, truncated
        {1, 1, 200, 1, 3900, -100, 1, 71},  // 3920 mV: the entry 3920:71 itself
        {1, 1, 0, 1, 3100, -1, 1, 0},       // model 1 ends before 3180
        {1, 2, 0, 1, 3962, -1, 1, 72},
        {1, 2, 0, 1, 3900, -1, 1, 62},      // 59 + 6 x 21 / 37
        {1, 3, 135, 1, 3800, 0, 0, 0},      // not discharging: 0 and a failure
        {1, 3, 135, 1, 3800, 500, 0, 0},
        {1, 4, 135, 1, 3800, -1000, 0, -1},
        {1, 3, 135, 2, 3800, -1000, 0, -1}, // algorithm 1 knows type 1 only
        {2, 3, 0, 1, 3813, 0, 1, 53},       // algorithm 2, any current sign
        {2, 3, 0, 1, 3820, 100, 1, 48},     // ires 0 keeps 200: 3800 mV, 46 + 7 x 9 / 22
        {2, 3, 100, 2, 4000, 1000, 1, 69},  // 3900 mV on type 2: 67 + 8 x 12 / 45
        {2, 3, 0, 2, 4161, -5, 1, 100},
        {2, 3, 0, 3, 3900, -5, 0, -1},
        {3, 3, 0, 1, 3900, -5, 0, -1},      // no such algorithm
    };
    for (const calc_case& c : cases) {
        // Starts each case from the defaults, so an ires of 0 means 200 here instead of the value
        // of the case before.
        battery_init();
        cfg(c.algorithm, c.model, c.ires);
        // No lookup gives -1, so it shows a refusal that wrote nothing, as opposed to one that
        // wrote 0.
        int32_t pct = -1;
        int r = battery_alg_calc_capacity(c.type, c.mv, c.ma, &pct);
        char what[96];
        std::snprintf(what, sizeof what, "alg %u model %u type %u %d mV %d mA", c.algorithm, c.model, c.type, c.mv,
                      c.ma);
        EXPECT_EQ(r, c.result) << what;
        EXPECT_EQ(pct, c.pct) << what;
    }
}

// The lookup trusts the tables for all of this: it walks without a bound, and two equal voltages
// in a row would make it divide by zero.
TEST_F(Battery, EveryTableEndsAndFallsFromTheTop)
{
    auto check = [](const battery_ocv* t, int n, const char* what) {
        int i = 0;
        while (i < n && t[i].pct != 0) {
            if (i > 0) {
                EXPECT_LT(t[i].mv, t[i - 1].mv) << what << " entry " << i;
                // Equal percentages may follow each other, but a rise would make the unsigned
                // difference in the lookup wrap.
                EXPECT_LE(t[i].pct, t[i - 1].pct) << what << " entry " << i;
            }
            ++i;
        }
        EXPECT_LT(i, n) << what << " has no ending entry";
        // A voltage above the first entry gives 100 only if that entry is 100, otherwise 0.
        EXPECT_EQ(t[0].pct, 100) << what;
    };
    for (int m = 0; m < OCV_ALG1_MODELS; ++m) check(ocv_voltage_tbl[m], OCV_ALG1_ENTRIES, "alg1");
    for (int t = 0; t < OCV_ALG2_TYPES; ++t) check(ocv_voltage_tbl_co_3250[t], OCV_ALG2_ENTRIES, "alg2");
}

// A reading table whose values the test sets.
int32_t mv = 3800, ma = -1000;
uint32_t type = 1;
// When set, the current reader fails and leaves its output alone.
bool fail_current = false;
int r_voltage(int32_t* p) { return *p = mv, 1; }
int r_current(int32_t* p) { return fail_current ? 0 : (*p = ma, 1); }
int r_type(uint32_t* p) { return *p = type, 1; }

TEST_F(Battery, CapacityTakesGivenOrMeasuredValues)
{
    // read_capacity stays out, so the default battery_capacity runs on top of these fakes. With no
    // type file set, r_type is not called and the type is 1.
    const battery_co_t fakes = {.read_voltage = r_voltage, .read_current = r_current, .read_type = r_type};
    battery_cmd_co_attach(&fakes);
    cfg(1, 3, 135);
    int32_t pct = -1, v = 0, i = 0;
    ASSERT_EQ(battery_read_capacity(&pct, &v, &i), 1);
    EXPECT_EQ(pct, 60);
    EXPECT_EQ(v, 3800);
    EXPECT_EQ(i, -1000);
    // A given current N is a discharge of N; a given voltage replaces the reading.
    v = 3800;
    i = 1000;
    ma = 500;  // measured: charging, which alone would fail
    ASSERT_EQ(battery_read_capacity(&pct, &v, &i), 1);
    EXPECT_EQ(pct, 60);
    EXPECT_EQ(i, 1000);
    // With no current given, the measured 500 mA counts, and algorithm 1 writes 0 and fails.
    EXPECT_EQ(battery_read_capacity(&pct, nullptr, nullptr), 0);
    EXPECT_EQ(pct, 0);
    // Any reading that fails fails the capacity.
    fail_current = true;
    i = 1000;
    pct = -1;
    // The given current doesn't spare the reading; the failure comes before the algorithm, so pct
    // keeps its -1.
    EXPECT_EQ(battery_read_capacity(&pct, nullptr, &i), 0);
    EXPECT_EQ(pct, -1);
    fail_current = false;
    // battery_init doesn't reset these variables, so the test puts them back itself.
    ma = -1000;
}

TEST_F(Battery, TypeWithoutAFileIsOne)
{
    type = 2;
    const battery_co_t fakes = {.read_type = r_type};
    battery_cmd_co_attach(&fakes);
    uint32_t t = 0;
    EXPECT_EQ(battery_read_type(&t), 1);
    EXPECT_EQ(t, 1u);
    // The path only has to be non-null: the fake reader never opens it.
    battery_cfg_t c = {0, 0, 0, "/anything", nullptr};
    battery_set_cfg(&c);
    EXPECT_EQ(battery_read_type(&t), 1);
    EXPECT_EQ(t, 2u);
    type = 1;
}

TEST_F(Battery, ZeroFieldsKeepTheConfiguration)
{
    // This points at the live record, so the later checks see each change without fetching it
    // again.
    const battery_cfg_t* c = battery_get_cfg();
    EXPECT_EQ(c->algorithm, 1u);
    EXPECT_EQ(c->model, 1u);
    EXPECT_EQ(c->ires, 200u);
    EXPECT_EQ(c->type_file, nullptr);
    battery_cfg_t product = {1, 3, 135, "/sys/class/power_supply/battery/technology", nullptr};
    battery_set_cfg(&product);
    battery_cfg_t zero = {};
    battery_set_cfg(&zero);
    EXPECT_EQ(c->model, 3u);
    EXPECT_EQ(c->ires, 135u);
    EXPECT_STREQ(c->type_file, product.type_file);
    cfg(2, 0, 0);
    EXPECT_EQ(c->algorithm, 2u);
    EXPECT_EQ(c->model, 3u);
}

TEST_F(Battery, DefaultFileReaders)
{
    std::string name = "/tmp/fyx-batt-" + std::to_string(getpid());
    const char* path = name.c_str();
    auto put = [path](const char* text) {
        FILE* f = std::fopen(path, "w");
        std::fputs(text, f);
        std::fclose(f);
    };
    // The default readers are called directly here, and both read the same file.
    battery_cfg_t c = {0, 0, 0, path, path};
    battery_set_cfg(&c);
    uint32_t t = 9;
    int32_t temp = 0;
    // One text serves both readers: Unknown has no number and reads as 0 degrees, and a plain
    // number counts as a known type.
    const struct {
        const char* text;
        uint32_t type;
        int32_t temp;
    } cases[] = {{"Unknown\n", 0, 0}, {"UNKNOWN", 0, 0}, {"Li-ion\n", 1, 0}, {"253\n", 1, 25}, {"-105", 1, -10}};
    for (const auto& k : cases) {
        put(k.text);
        ASSERT_EQ(battery_type(&t), 1) << k.text;
        EXPECT_EQ(t, k.type) << k.text;
        ASSERT_EQ(battery_temp(&temp), 1) << k.text;
        EXPECT_EQ(temp, k.temp) << k.text;
    }
    std::remove(path);
    EXPECT_EQ(battery_type(&t), 0);
    EXPECT_EQ(battery_temp(&temp), 0);
}

} // namespace
