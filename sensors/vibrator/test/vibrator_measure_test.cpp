// The measurement against a sample source and configuration that exist
// only here: synthetic sinusoids per axis, read through the vibrator table.
#include "vibrator/vibrator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "os/os.h"

namespace {

struct rec {
    float ch[4];
};

struct fake_source {
    std::vector<std::string> calls;
    // Value of channel c at sample i.
    std::function<float(uint32_t i, uint32_t c)> signal;
    int read_ok = 1;
    int start_rc = 0;
} src;

const vibrator_co_t fake_co = {
    [] { src.calls.push_back("start"); return src.start_rc; },
    [] { src.calls.push_back("stop"); return 0; },
    [](uint8_t, int32_t l) { src.calls.push_back("level " + std::to_string(l)); return 0; },
    [](uint8_t, int32_t l) { src.calls.push_back("start " + std::to_string(l)); return src.start_rc; },
    [](uint8_t, int32_t, uint16_t, uint16_t) { return 0; },
    [] { return static_cast<uint32_t>(sizeof(rec)); },
    [](const void* b, uint32_t i, uint32_t c) { return static_cast<const rec*>(b)[i].ch[c]; },
    [](void* b, uint32_t i, uint32_t c, float v) { static_cast<rec*>(b)[i].ch[c] = v; },
    [](uint32_t count, uint32_t, int32_t, void* b) {
        src.calls.push_back("read " + std::to_string(count));
        for (uint32_t i = 0; i < count; i++)
            for (uint32_t c = 0; c < 4; c++)
                static_cast<rec*>(b)[i].ch[c] = src.signal(i, c);
        return src.read_ok;
    },
};

// Sinusoids of amplitude amp[c] at f Hz, sampled every period_us.
std::function<float(uint32_t, uint32_t)> sines(double f, double period_us, std::vector<double> amp)
{
    return [=](uint32_t i, uint32_t c) {
        if (c == 3)
            return static_cast<float>(i);
        return static_cast<float>(amp[c] * std::sin(2 * M_PI * f * i * period_us / 1e6));
    };
}

class VibrMeasure : public ::testing::Test {
protected:
    vibm_cfg_t cfg{0, 1, 1000, 256, 1};

    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        src = fake_source();
        vibrator_init();
        vibrator_co_attach(&fake_co);
        vibr_measure_set_cfg(&cfg);
        ASSERT_EQ(vibr_measure_init(), 1);
    }
    void TearDown() override
    {
        vibr_measure_exit();
        vibr_measure_set_cfg(nullptr);
        vibrator_init();
        emu_detach();
    }
    static std::vector<std::string> data_lines()
    {
        std::vector<std::string> lines;
        FILE* f = os_fopen(VIBT_DATA_FILE, "r");
        if (!f)
            return lines;
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            lines.emplace_back(buf);
        fclose(f);
        return lines;
    }
};

TEST_F(VibrMeasure, SinusoidsPerAxisGiveAmplitudesAndTheNextBinsFrequency)
{
    // 46.875 Hz is spectrum entry 12 of 256 samples at 1 ms; the frequency
    // is taken from the bin after it (13 x 3.90625 Hz).
    src.signal = sines(46.875, 1000, {100, 50, 200});
    vibt_result_t r{};
    ASSERT_EQ(vibr_measure(&r, 1200), 1);
    EXPECT_NEAR(r.ampl_x, std::sqrt(200 / 200.0), 0.01);
    EXPECT_NEAR(r.ampl_y, std::sqrt(100 / 200.0), 0.01);
    EXPECT_NEAR(r.ampl_z, std::sqrt(400 / 200.0), 0.01);
    EXPECT_DOUBLE_EQ(r.freq, 50.78125);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"start 1200", "read 257", "stop"}));

    // The strongest axis gives the frequency: Y alone swinging.
    src.signal = sines(93.75, 1000, {1, 300, 2});
    ASSERT_EQ(vibr_measure(&r, 0), 1);
    EXPECT_DOUBLE_EQ(r.freq, 25 * 3.90625);
}

TEST_F(VibrMeasure, LevelZeroRunsNoMotorAndAbsentLevelRunsAtThePresentOne)
{
    src.signal = sines(46.875, 1000, {100, 100, 100});
    vibt_result_t r{};
    ASSERT_EQ(vibr_measure(&r, 0), 1);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"read 257"}));
    src.calls.clear();
    ASSERT_EQ(vibr_measure(&r, VIBRATOR_LEVEL_NOW), 1);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"start", "read 257", "stop"}));
    // A refused start and a failed read fail; the read's failure stops the motor.
    src.calls.clear();
    src.start_rc = 4;
    EXPECT_EQ(vibr_measure(&r, 3101), 0);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"start 3101"}));
    src.start_rc = 0;
    src.read_ok = 0;
    src.calls.clear();
    EXPECT_EQ(vibr_measure(&r, 0), 0);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"read 257", "stop"}));
}

TEST_F(VibrMeasure, TooFewSamplesFailAfterSampling)
{
    cfg.sample_count = 149;
    src.signal = sines(46.875, 1000, {100, 100, 100});
    vibt_result_t r{};
    EXPECT_EQ(vibr_measure(&r, 500), 0);
    EXPECT_EQ(src.calls, (std::vector<std::string>{"start 500", "read 150", "stop"}));
    // More than the buffer holds is refused before the motor runs.
    cfg.sample_count = 1401;
    cfg.lead_in = 100;
    src.calls.clear();
    EXPECT_EQ(vibr_measure(&r, 500), 0);
    EXPECT_TRUE(src.calls.empty());
    // Without a configuration or a source nothing runs.
    cfg.sample_count = 1400;
    vibr_measure_set_cfg(nullptr);
    EXPECT_EQ(vibr_measure(&r, 500), 0);
    EXPECT_TRUE(src.calls.empty());
}

TEST_F(VibrMeasure, CountsNotAPowerOfTwoRepeatFromCycleToCycle)
{
    for (int32_t n : {300, 1499}) {
        cfg.sample_count = n;
        src.signal = sines(50, 1000, {100, 100, 100});
        vibt_result_t first{}, again{};
        ASSERT_EQ(vibr_measure(&first, 0), 1) << n;
        // A cycle of other samples in between leaves the work array dirty.
        src.signal = sines(170, 1000, {900, 10, 10});
        vibt_result_t other{};
        ASSERT_EQ(vibr_measure(&other, 0), 1) << n;
        src.signal = sines(50, 1000, {100, 100, 100});
        ASSERT_EQ(vibr_measure(&again, 0), 1) << n;
        EXPECT_EQ(first.freq, again.freq) << n;
        EXPECT_EQ(first.ampl_x, again.ampl_x) << n;
        EXPECT_EQ(data_lines().size(), static_cast<size_t>(n));
    }
}

TEST_F(VibrMeasure, DataFileHasOneLinePerSample)
{
    cfg.sample_count = 150;
    cfg.lead_in = 3;
    src.signal = [](uint32_t i, uint32_t c) { return c == 3 ? static_cast<float>(i) : static_cast<float>((i % 4) * (c + 1)); };
    vibt_result_t r{};
    ASSERT_EQ(vibr_measure(&r, 0), 1);
    const auto lines = data_lines();
    ASSERT_EQ(lines.size(), 150u);
    // Sample 3 (the first after the lead-in): the axes now hold the
    // differences to sample 4, the fourth value is as read.
    auto starts = [](const std::string& l, const std::string& p) { return l.compare(0, p.size(), p) == 0; };
    EXPECT_TRUE(starts(lines[0], "1   -3.000000   -6.000000   -9.000000   3.000000   ")) << lines[0];
    EXPECT_TRUE(starts(lines[1], "2   1.000000   2.000000   3.000000   4.000000   ")) << lines[1];
    EXPECT_TRUE(starts(lines[149], "150   ")) << lines[149];
    EXPECT_EQ(lines[149].back(), '\n');
    // A data file that does not open fails the measurement.
    ASSERT_EQ(os_unlink(VIBT_DATA_FILE), 0);
    ASSERT_EQ(os_rmdir("/system/fyxdebug"), 0);
    EXPECT_EQ(vibr_measure(&r, 0), 0);
    ASSERT_EQ(os_mkdir("/system/fyxdebug", 0755), 0);
}

TEST(VibrPeak, SecondPeakAboveSevenTenthsFollowsPeakSelect)
{
    const double strong = 100.0, exactly = 0.7 * strong;
    const double above = std::nextafter(exactly, std::numeric_limits<double>::infinity());
    struct {
        uint32_t strong_at, second_at;
        double second;
        int32_t select;
        uint32_t bin;
    } cases[] = {
        {10, 30, exactly, 1, 11}, {10, 30, exactly, 0, 11},  // not above: the strongest
        {10, 30, above, 1, 31},   {10, 30, above, 0, 11},    // higher and lower bin
        {30, 10, above, 1, 31},   {30, 10, above, 0, 11},
        {10, 30, above, 7, 31},   {30, 10, above, 7, 11},    // other values: the second
    };
    for (const auto& c : cases) {
        std::vector<double> mag(128, 1.0);
        mag[c.strong_at] = strong;
        mag[c.second_at] = c.second;
        EXPECT_EQ(vibr_peak_bin(mag.data(), 1, 128, c.select), c.bin)
            << c.strong_at << " " << c.second << " " << c.select;
    }
}

}  // namespace
