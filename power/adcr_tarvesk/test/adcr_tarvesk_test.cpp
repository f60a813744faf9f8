// The platform's ADC channels against the emulated voltage ADC, thermal
// zones and camera sensor: modes, conversions, refusals and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adc/adc.h"
#include "adcr/adcr.h"
#include "adcr_tarvesk/adcr_tarvesk.h"
#include "camconf/camconf.h"
#include "camera/camera.h"
#include "emu/emu_adc.h"
#include "emu/test/emu_fixture.h"

namespace {

TEST(AdcrCoil, TemperatureOfAPeak)
{
    // 899900 is the entry for 13 degrees; 900000, only 100 microvolts higher, still gives 12,
    // which fixes the rounding toward the colder entry.
    struct {
        int32_t uv, deg;
    } cases[] = {
        {900000, 12},   // between the entries for 12 and 13 degrees
        {200000, 125},  // below the last entry
        {216900, 125},  // the last entry itself
        {217000, 124},
        {902000, 12},   // exactly the entry for 12
        {899900, 13},
        {941000, -40},  // the first entry
        {960000, -40},  // colder than the table
        {868400, 25},
        {0, 125},
    };
    for (auto& c : cases)
        EXPECT_EQ(coil_get_temperature(c.uv), c.deg) << c.uv;
}

TEST(AdcrCoil, TableFallsStrictlyAndEnds)
{
    // Two equal neighbours would make the second temperature unreachable, because the lookup stops
    // at the first match.
    for (int i = 1; i < TEMP_UV_TBL_LEN; i++)
        EXPECT_GT(temp_uv_tbl[i - 1], temp_uv_tbl[i]) << i;
    EXPECT_EQ(temp_uv_tbl[0], 941000);
    EXPECT_EQ(temp_uv_tbl[TEMP_UV_TBL_LEN - 1], 216900);
    EXPECT_EQ(temp_uv_tbl[TEMP_UV_TBL_LEN], 0);
}

TEST(AdcrSplit, ConvertedThenRaw)
{
    struct {
        const char* text;
        int ok;
        int32_t conv, raw;
    } cases[] = {
        {"Result:3800123 Raw:27001\n", 1, 3800123, 27001},
        {"Result:-1500 Raw:12\n", 1, -1500, 12},
        {"a:7 b:9", 1, 7, 9},
        {"Result:3800123\n", 0, 0, 0},  // one colon only
        {"", 0, 0, 0},
    };
    for (auto& c : cases) {
        int32_t conv = 0, raw = 0;
        EXPECT_EQ(adcr_tarvesk_split(c.text, &conv, &raw), c.ok) << c.text;
        // On a refusal only the result is checked, not the outputs.
        if (c.ok) {
            EXPECT_EQ(conv, c.conv) << c.text;
            EXPECT_EQ(raw, c.raw) << c.text;
        }
    }
}

TEST(AdcrLayer, WithoutTableIsABrokenContract)
{
    // EXPECT_EXIT runs its block in a child process, so the failed assertion ends that child with
    // code 1 and the test goes on.
    EXPECT_EXIT(
        {
            adcr_init();
            int32_t v;
            adcr_read(10, 1, &v);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            adcr_init();
            adcr_cmd_co_attach(nullptr);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(AdcrLayer, EmptySlotsGiveTheirFixedResults)
{
    // Only read is filled. The table is static because the layer keeps the pointer, not a copy.
    static const adcr_co bare = {[](int32_t, uint32_t, int32_t* v) {
                                     *v = 7;
                                     return 0;
                                 },
                                 nullptr, nullptr, nullptr};
    adcr_init();
    adcr_cmd_co_attach(&bare);
    uint8_t b[16];
    EXPECT_EQ(adcr_channel_info(), nullptr);
    EXPECT_EQ(adcr_cam_sens_accss(b), 0);
    EXPECT_EQ(adcr_cam_sdum_accss(b), 0);
    // Detaches bare so that a later test cannot read through it.
    adcr_init();
}

TEST(AdcNamed, NoProviderReadsZeroAndLeavesTheValue)
{
    adc_init();
    int32_t v = 99;
    // The 99 shows that value is not written when no row has the name.
    EXPECT_EQ(adc_read("flash_led", 1, &v), 0);
    EXPECT_EQ(v, 99);
    static const adc_co row = {"lmu_led_adc-1", [](const char*, int mode, int32_t* out) {
                                   *out = 40 + mode;
                                   return 1;
                               }};
    adc_co_add(&row);
    EXPECT_EQ(adc_read("lmu_led_adc-1", 2, &v), 1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(adc_read("lmu_led_adc-", 2, &v), 0);  // exact names only
    EXPECT_EXIT(adc_read(nullptr, 0, &v), ::testing::ExitedWithCode(1), "");
    // Adds one row more than the 32 available, so the assertion at the end of adc_co_add is
    // reached even from an empty registry.
    EXPECT_EXIT(
        {
            for (int i = 0; i < ADC_CO_ROWS + 1; i++)
                adc_co_add(&row);
        },
        ::testing::ExitedWithCode(1), "");
    // The registry is shared by the whole program, so the added row must go.
    adc_init();
}

const cam_sensor_cfg sens[] = {
    {1, 1, 0x10, "/dev/v4l-subdev12", 2},
    {2, 2, 0x36, "/dev/v4l-subdev13", 2},
};
const cam_reg_seq thrm = {&sens[0], 0x0220, 0x01, 0, 0, 1, 0x0222};

struct AdcrTarvesk : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        // adcr_init clears the attached table, so it must come before adcr_tarvesk_init, which
        // attaches one.
        adcr_init();
        adcr_tarvesk_init();
        camconf_init();
        camconf_set_thrm_config(&thrm);
    }
    void TearDown() override
    {
        adcr_init();
        camconf_init();
        EmuPhone::TearDown();
    }
    // An ASSERT needs a void function and leaves only con, so a failed command marks the test as
    // failed but does not stop it.
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
};

TEST_F(AdcrTarvesk, CountsItsChannels) { EXPECT_EQ(adc_max_channel, 41); }

TEST_F(AdcrTarvesk, ModesAndConversions)
{
    // The two numbers are the converted and the raw part of the attribute, so channel 10 gives
    // 3800 in mode 1 and 27001 in mode 0.
    ASSERT_TRUE(emu_adc_set_result("vbat_sns", 3800123, 27001));
    ASSERT_TRUE(emu_adc_set_result("batt_therm", 253, 15000));
    ASSERT_TRUE(emu_adc_set_result("die_temp", 38500, 9000));
    ASSERT_TRUE(emu_adc_set_result("emmc_therm", -45, 20000));
    ASSERT_TRUE(emu_adc_set_result("pa_therm0", 31, 18000));
    ASSERT_TRUE(emu_thermal_set(0, 41));
    con("chip camsensor-main value temp -16");
    // With result 2 the value column holds the reason: 1 for the channel, 2 for node, 3 for alt.
    struct {
        int32_t ch;
        uint32_t mode;
        int result;
        int32_t value;
    } cases[] = {
        {10, 1, 0, 3800},  // microvolts to millivolts, truncated
        {10, 0, 0, 27001},
        {11, 2, 0, 25},    // tenths of a degree
        {13, 2, 0, 38},    // thousandths
        {36, 2, 0, -4},    // truncates toward zero
        {21, 2, 0, 31},    // degrees as they are
        {19, 2, 0, 41},    // a thermal zone's number
        {40, 0, 0, -16},   // camera: degrees whatever the mode
        {40, 2, 0, -16},
        {5, 1, 2, 2},      // no node name
        {19, 1, 2, 2},
        {3, 2, 2, 3},      // no alternative name
        {41, 0, 2, 2},     // the coil has only its alternative name
        {42, 0, 2, 1},     // out of range
        {-1, 2, 2, 1},
        {10, 3, 1, -777},  // bad mode: value untouched
    };
    for (auto& c : cases) {
        // A start value that no case reads, so an untouched value can be told from a written one.
        int32_t v = -777;
        EXPECT_EQ(adcr_read(c.ch, c.mode, &v), c.result) << c.ch << "," << c.mode;
        EXPECT_EQ(v, c.value) << c.ch << "," << c.mode;
    }
}

TEST_F(AdcrTarvesk, BatteryThermistorFollowsItsTemperature)
{
    // One setting drives two attributes: mode 2 reads batt_therm in tenths of a degree, mode 1
    // reads batt_therm_voltage in microvolts.
    ASSERT_TRUE(emu_adc_set("batt_therm", 40));
    int32_t deg = 0, mv_hot = 0, mv_cold = 0;
    EXPECT_EQ(adcr_read(11, 2, &deg), 0);
    EXPECT_EQ(deg, 40);
    EXPECT_EQ(adcr_read(11, 1, &mv_hot), 0);
    ASSERT_TRUE(emu_adc_set("batt_therm", 0));
    EXPECT_EQ(adcr_read(11, 1, &mv_cold), 0);
    EXPECT_GT(mv_cold, mv_hot);  // an NTC under a pull-up
    EXPECT_LT(mv_cold, 1800);
}

TEST_F(AdcrTarvesk, CoilTakesThePeakOfItsSamples)
{
    // The peak 900000 gives 12 degrees, where the last sample would give 24 and the mean, 875000,
    // would give 22, so the result proves that the maximum is used.
    emu_adc_coil_samples({850000, 900000, 880000, 870000});
    int32_t v = 0;
    EXPECT_EQ(adcr_read(41, 2, &v), 0);
    EXPECT_EQ(v, 12);
    // The sample list is emptied so that the fixed value 200000 counts; it lies below the last
    // table entry.
    emu_adc_coil_samples({});
    ASSERT_TRUE(emu_adc_set("wpc_therm", 200000));
    EXPECT_EQ(adcr_read(41, 2, &v), 0);
    EXPECT_EQ(v, 125);
}

TEST_F(AdcrTarvesk, FailuresReadAsOne)
{
    // The camera case expects 2 because read_camera reports a sensor failure as ADCR_INVALID; the
    // channels read from files give 1.
    struct {
        const char* fault;
        const char* undo;
        int32_t ch;
        uint32_t mode;
        int result;
    } cases[] = {
        {"adc device absent", "adc device present", 10, 1, 1},
        {"adc absent vchg_sns", "adc present vchg_sns", 9, 1, 1},
        {"fault pm8941 noread vchg_sns", "fault pm8941 none", 9, 1, 1},
        {"fault pm8941 noread wpc_therm", "fault pm8941 none", 41, 2, 1},
        {"fault camsensor-main absent", "fault camsensor-main none", 40, 0, 2},
    };
    for (auto& c : cases) {
        con(c.fault);
        int32_t v = -777;
        EXPECT_EQ(adcr_read(c.ch, c.mode, &v), c.result) << c.fault;
        EXPECT_EQ(v, -777) << c.fault;
        con(c.undo);
        // Reading again after the undo shows that the fault caused the failure and does not last
        // into the next case.
        EXPECT_EQ(adcr_read(c.ch, c.mode, &v), 0) << c.undo;
    }
}

TEST_F(AdcrTarvesk, CameraSlotsReachTheSensor)
{
    const cam_reg_seq otp[] = {
        {&sens[0], 0x9b02, 0x00, 0x9b00, 0x01, 9, 0x9b24},
        {&sens[1], 0, 0, 0, 0, 7, 0x3500},
    };
    camconf_set_otp_config(otp);
    camera_set_current_camera(1);
    con("chip camsensor-sub set 0x001a 0x5a");
    con("chip camsensor-main value otp 9 8 7 6 5 4 3 2 1");
    uint8_t b[16] = {};
    // Camera 1 is current, yet the two slots read different chips: 0x5a was set on camsensor-sub
    // and 9 on camsensor-main.
    EXPECT_EQ(adcr_cam_sdum_accss(b), 1);
    EXPECT_EQ(b[0], 0x5a);
    EXPECT_EQ(adcr_cam_sens_accss(b), 1);
    EXPECT_EQ(b[0], 9);
    camera_set_current_camera(0);
    // Compares addresses: the layer hands out the table itself, not a copy.
    EXPECT_EQ(adcr_channel_info(), adcr_tarvesk_tab);
}

}  // namespace
