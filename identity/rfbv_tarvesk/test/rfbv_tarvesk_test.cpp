// The band-variant table's ranges and the layer's contract.
#include "rfbv_tarvesk/rfbv_tarvesk.h"

#include <gtest/gtest.h>

#include <string>

#include "rfbv/rfbv.h"

namespace {

// Probes range edges, the gaps beside them and some inner keys. 30 and 0 must find nothing,
// because the search stops at the row whose minimum is 0.
TEST(RfbvTarvesk, KeysAtTheRangeEdges)
{
    struct {
        int32_t key;
        const char* desc;  // nullptr: no row
    } cases[] = {
        {101705, "WiFi(NUVIK)"}, {101899, "WiFi(NUVIK)"}, {101900, nullptr}, {101704, nullptr},
        {101420, "Brazil non-CA(KILTO OLVANE)"}, {101395, "GLOBAL LTE APAC Non-CA(TAIWAN)"},
        {101000, nullptr}, {100215, "DRAPHON(FELST)"}, {100000, "UNUSED"}, {100057, "UNUSED"},
        {99999, nullptr}, {1899, "GLOBAL LTE non-CA(TOSK/PYM)"}, {1594, "GLOBAL HSPA(OMVAR)"},
        {1236, "TWQ(KRESK)"}, {1231, "WUMP(PLUDO)"}, {917, "GLOBAL LTE CA(TOSK C)"},
        {600, "BRANTLE CA(XOL)"}, {353, "Brazil non-CA(KILTO)"}, {256, "VELSKAR(VANTRIK)"},
        {214, nullptr}, {30, nullptr}, {0, nullptr}, {-1, nullptr},
    };
    for (const auto& c : cases) {
        const rfbv_map_row* p = rfbv_tarvesk_find(c.key);
        // Null becomes "none" on both sides, so a miss can be compared like any other text.
        EXPECT_EQ(p ? std::string(p->desc) : "none", c.desc ? c.desc : "none") << c.key;
    }
}

TEST(RfbvTarvesk, EveryBandTextFitsTheArea)
{
    // Runs on to the -1 row, so it also covers the row from 0 that the search does not return. The
    // limit is strict because the NUL needs a byte: 31 characters still pass.
    for (const rfbv_map_row* p = rfbv_tarvesk_map; p->min != -1; ++p)
        EXPECT_LT(std::string(p->band).size(), RFBV_AREA) << p->desc;
}

TEST(RfbvLayer, NeedsATable)
{
    rfbv_init();
    uint8_t a = 0;
    uint32_t mv = 0;
    EXPECT_EXIT(rfbv_read(&a, &mv), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(rfbv_setup(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(rfbv_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

} // namespace
