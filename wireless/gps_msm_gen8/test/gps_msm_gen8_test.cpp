// The carrier-to-noise measurement against the emulated modem's GPS test
// mode: the requests in order, the record read, every failure leaving RF
// mode, and the background thread under concurrent callers.
#include "gps_msm_gen8/gps_msm_gen8.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "ftm_linux/ftm_linux.h"
#include "gps/gps.h"

namespace {

using strings = std::vector<std::string>;

const std::string k_mask_set = [] {
    // 73 03, then the default record (equipment 1, 1256 items) with byte 152 at 0x80.
    std::string s = "730000000300000001000000e8040000";
    for (int i = 8; i < 165; ++i) s += i == 152 ? "80" : "00";
    return s;
}();

const strings k_enter = {"6001", "4b0d6500140100"};
const strings k_exit = {"6001", "4b0d6500140101"};
const std::string k_ranges = "7300000001000000";
const std::string k_get_mask = "730000000400000001000000";

std::string cno_req(const char* samples_iter) { return std::string("4b0d65001632001000000004010001") + samples_iter + "00000000"; }

strings seq(std::initializer_list<strings> parts)
{
    strings v;
    for (const strings& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

class GpsMsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        ftm_init();
        gps_init();
        gps_msm_gen8_init();
        ASSERT_GE(ftm_start(), 0);
    }
    void TearDown() override
    {
        ftm_stop();
        emu_detach();
    }
    static strings con(const std::string& line)
    {
        strings out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
        return out;
    }
    static strings rx() { return con("modem rx"); }
    static std::string gps() { return con("modem gps").at(0); }
};

TEST_F(GpsMsm, MeasuresInTheCallersThread)
{
    con("modem gps cno 423 17");
    uint32_t cno = 0, index = 0;
    EXPECT_EQ(gps_get_snr_v2(8, 5, &cno, &index), 0);
    EXPECT_EQ(cno, 423u);
    EXPECT_EQ(index, 17u);
    EXPECT_EQ(rx(), seq({k_enter, {k_ranges, k_get_mask, k_mask_set, cno_req("080005")}, k_exit}));
    EXPECT_EQ(gps(), "rf 0 logging 1 mask152 80 samples 8 iterations 5 measurements 1 cno 423 index 17 delay 0");
    // The channel served the log clear and the filter itself.
    EXPECT_EQ(con("modem drv"), (strings{"106", "105 0410001500"}));
}

TEST_F(GpsMsm, EveryFailedStepFailsAndLeavesRfMode)
{
    // A log configuration answer with 68 bytes of ID ranges.
    std::string long_ranges = "730000000100000000000000" + std::string(136, '0');
    struct {
        std::string setup;
        strings sent;  // after entering RF mode, before leaving it
    } cases[] = {
        {"fault modem gpsstatus 1 5", {k_ranges}},
        {"fault modem gpsstatus 4 1", {k_ranges, k_get_mask}},
        {"fault modem gpsstatus 3 2", {k_ranges, k_get_mask, k_mask_set}},
        // A record that does not reach byte 152, or one over 500 bytes: no set-mask.
        {"fault modem gpsmask 152", {k_ranges, k_get_mask}},
        {"fault modem gpsmask 501", {k_ranges, k_get_mask}},
        {"fault modem gpsmask 0", {k_ranges, k_get_mask}},
        {"modem answer 7300000001000000 " + long_ranges, {k_ranges}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        con("modem rx clear");
        con(c.setup);
        uint32_t cno = 7, index = 8;
        EXPECT_EQ(gps_get_snr_v2(1, 3, &cno, &index), 1);
        EXPECT_EQ(cno, 7u);
        EXPECT_EQ(index, 8u);
        EXPECT_EQ(rx(), seq({k_enter, c.sent, k_exit}));
        EXPECT_EQ(gps().substr(0, 5), "rf 0 ");
        con("fault modem none");
        con("modem answer clear");
    }
    // A 153-byte record is enough.
    con("fault modem gpsmask 153");
    uint32_t cno = 0, index = 0;
    EXPECT_EQ(gps_get_snr_v2(1, 3, &cno, &index), 0);
}

TEST_F(GpsMsm, RecordThatNeverComesFailsAfterTheLastPoll)
{
    con("fault modem gpsnolog");
    con("time scale 200");
    uint32_t cno = 0, index = 0;
    EXPECT_EQ(gps_get_snr_v2(1, 3, &cno, &index), 1);
    con("time scale 1");
    EXPECT_EQ(rx(), seq({k_enter, {k_ranges, k_get_mask, k_mask_set, cno_req("010003")}, k_exit}));
    // A record that comes late, within the polls, is waited for.
    con("fault modem none");
    con("modem gps delay 700");
    con("modem gps cno 5 6");
    EXPECT_EQ(gps_get_snr_v2(1, 3, &cno, &index), 0);
    EXPECT_EQ(cno, 5u);
    EXPECT_EQ(index, 6u);
}

TEST_F(GpsMsm, BackgroundThreadIsStartedOnceAndCollectedOnce)
{
    con("modem gps cno 250 3");
    con("modem gps delay 300");
    EXPECT_EQ(gps_trigger_snr(16, 2), 0);
    EXPECT_EQ(gps_trigger_snr(1, 1), 0);  // already running: nothing new
    uint32_t cno = 0, index = 0;
    // The collection gives the thread's outcome, not a measurement of these values.
    EXPECT_EQ(gps_get_snr_v2(1, 1, &cno, &index), 0);
    EXPECT_EQ(cno, 250u);
    EXPECT_EQ(index, 3u);
    EXPECT_EQ(rx(), seq({k_enter, {k_ranges, k_get_mask, k_mask_set, cno_req("100002")}, k_exit}));
    // Collected: the next call measures itself.
    con("modem rx clear");
    EXPECT_EQ(gps_get_snr_v2(2, 1, &cno, &index), 0);
    EXPECT_EQ(rx().at(5), cno_req("020001"));

    // A failed background measurement fails its collection.
    con("fault modem gpsstatus 4 3");
    EXPECT_EQ(gps_trigger_snr(1, 3), 0);
    EXPECT_EQ(gps_get_snr_v2(1, 3, &cno, &index), 1);
    EXPECT_EQ(gps().substr(0, 5), "rf 0 ");
}

TEST_F(GpsMsm, ConcurrentCallersDoNotInterleave)
{
    con("modem gps delay 200");
    const strings one = seq({k_enter, {k_ranges, k_get_mask, k_mask_set}});
    // Four callers: two foreground measurements, a start and a collection.
    int r[4] = {-1, -1, -1, -1};
    uint32_t cno[4] = {}, index[4] = {};
    {
        std::vector<std::thread> t;
        t.emplace_back([&] { r[0] = gps_get_snr_v2(1, 3, &cno[0], &index[0]); });
        t.emplace_back([&] { r[1] = gps_get_snr_v2(1, 3, &cno[1], &index[1]); });
        t.emplace_back([&] { r[2] = gps_trigger_snr(1, 3); });
        for (auto& th : t) th.join();
        r[3] = gps_get_snr_v2(1, 3, &cno[3], &index[3]);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], 0) << i;
    // Three whole measurements, one after the other.
    strings got = rx();
    ASSERT_EQ(got.size(), 3 * 8u);
    for (size_t m = 0; m < 3; ++m)
        EXPECT_EQ(strings(got.begin() + static_cast<long>(m * 8), got.begin() + static_cast<long>(m * 8 + 8)),
                  seq({one, {cno_req("010003")}, k_exit}))
            << m;
}

} // namespace
