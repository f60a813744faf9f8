// The band variant as a station sees it: the start-up detection stores it in
// misc unit 2551 once, rfbv reads the input and the millivolts and stores a
// variant only while the unit is empty.
#include "ident.h"

namespace {

using ident::hex_z;

const char* const k_unit = "trim get 2 2551";

std::string row_line() { return "rfbv                                                        rfbv"; }

// A phone whose divider and input 57 are set before the service starts.
std::unique_ptr<station::service> start(int active, long mv, const std::string& root = "")
{
    return ident::start({"pmic gpio 12 in " + std::to_string(active), "chip pm8941 value rf_id " + std::to_string(mv * 1000)},
                        root);
}

TEST(Rfbv, StartupDetectionOverTheTableBoundaries)
{
    struct {
        int active;
        long mv;
        const char* band;  // nullptr: nothing written
    } cases[] = {
        {0, 600, "C01L2347_13LCA4_13W1258"},
        {0, 565, "C01L2347_13LCA4_13W1258"},
        {0, 653, "C01L2347_13LCA4_13W1258"},
        {0, 654, nullptr},
        {0, 564, nullptr},
        {0, 1899, "L1234578_13_17_20W12458"},
        {0, 801, "L1234578_13_17_20LCA3_20W12458"},  // the longest text
        {0, 215, "L137_38_39_40_41T_34_39W125"},
        {0, 30, nullptr},  // row 17 lies behind the end of the search
        {1, 1705, "WIFI"},  // key 101705, row 0's minimum
        {1, 1900, nullptr},  // one above row 0's maximum
        {1, 1000, nullptr},  // between rows 4 and 3
        {1, 600, nullptr},   // an unused row
        {1, 256, "L13_41W128"},
    };
    for (const auto& c : cases) {
        std::string what = std::to_string(c.active) + ", " + std::to_string(c.mv);
        auto svc = start(c.active, c.mv);
        ASSERT_TRUE(svc && svc->running()) << what;
        EXPECT_EQ(svc->console(k_unit), std::vector<std::string>{c.band ? hex_z(c.band) : "error: no unit"}) << what;
        EXPECT_EQ(svc->tcp()->cmd("rfbv"), "RFBV:" + what + ",OK\r\n");
        EXPECT_EQ(svc->stop(), 0);
    }
}

TEST(Rfbv, CommandStoresOnlyIntoAnEmptyUnit)
{
    auto svc = start(0, 30);
    ASSERT_TRUE(svc && svc->running());
    auto tcp = svc->tcp();
    EXPECT_EQ(tcp->cmd("rfbv"), "RFBV:0, 30,OK\r\n");
    EXPECT_EQ(svc->console(k_unit), std::vector<std::string>{"error: no unit"});
    EXPECT_EQ(tcp->cmd("ppre=11"), "PPRE:,OK\r\n");  // no variant yet is no error

    svc->console("chip pm8941 value rf_id 600000");
    svc->console("fault trim write");
    EXPECT_EQ(tcp->cmd("rfbv"), "RFBV:,ERROR\r\n");
    svc->console("fault trim none");
    EXPECT_EQ(tcp->cmd("rfbv?"), "RFBV:0, 600,OK\r\n");
    EXPECT_EQ(svc->console(k_unit), std::vector<std::string>{hex_z("C01L2347_13LCA4_13W1258")});
    EXPECT_EQ(tcp->cmd("ppre=11"), "PPRE:C01L2347_13LCA4_13W1258,OK\r\n");

    svc->console("chip pm8941 value rf_id 1500000");
    EXPECT_EQ(tcp->cmd("rfbv"), "RFBV:0, 1500,OK\r\n");
    EXPECT_EQ(svc->console(k_unit), std::vector<std::string>{hex_z("C01L2347_13LCA4_13W1258")});

    svc->console("trim put 2 2551 fill 33");  // larger than the detection's area
    EXPECT_EQ(tcp->cmd("rfbv"), "RFBV:,ERROR\r\n");

    EXPECT_EQ(tcp->cmd("rfbv=1"), row_line() + ",SYNTAX\r\n");
    EXPECT_EQ(tcp->cmd("rfbv=?"), "RFBV:Read RF ID," + row_line() + ",OK\r\n");
    EXPECT_EQ(svc->stop(), 0);
}

TEST(RfbvStartup, StoresTheVariantOnceAcrossStarts)
{
    auto svc = station::service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    EXPECT_EQ(svc->console(k_unit), std::vector<std::string>{hex_z("C01L2347_13LCA4_13W1258")});
    std::string root = svc->root();
    svc->console("chip pm8941 value rf_id 1500000");
    ASSERT_EQ(svc->stop(), 0);

    // Same phone, another divider: neither the start nor rfbv overwrites it.
    auto again = start(0, 1500, root);
    ASSERT_TRUE(again && again->running());
    EXPECT_EQ(again->console(k_unit), std::vector<std::string>{hex_z("C01L2347_13LCA4_13W1258")});
    EXPECT_EQ(again->tcp()->cmd("rfbv"), "RFBV:0, 1500,OK\r\n");
    EXPECT_EQ(again->console(k_unit), std::vector<std::string>{hex_z("C01L2347_13LCA4_13W1258")});
    EXPECT_EQ(again->stop(), 0);
}

} // namespace
