// Logical ids over a recording trim-area table, and the product's table.
#include "trim/trim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ta/ta.h"
#include "trim_generic/trim_generic.h"

namespace {

std::vector<uint32_t> units_seen;
int status = 0;

// The entries are positional and must follow the order of ta_if_co. Size gives 4, read 3 and write
// 1, so a result tells which call was reached. Close gives 1 only from status 1, and clears it.
const ta_if_co rec_co = {
    [](int) { return status = 1; },
    [] { return status == 1 ? (status = 0, 1) : 0; },
    [] { return 0; },
    [] { return status; },
    [](int) {},
    [](uint32_t u) {
        units_seen.push_back(u);
        return 4u;
    },
    [] { return TA_END_ID; },
    [](uint32_t u, void*) {
        units_seen.push_back(u);
        return 3u;
    },
    [](uint32_t u, uint32_t, const void*) {
        units_seen.push_back(u);
        return 1;
    },
    [](uint32_t) { return 0; },
    [](uint32_t, uint32_t, int, int, int) { return 3; },
};

struct Trim : ::testing::Test {
    void SetUp() override
    {
        ta_if_init();
        ta_if_cmd_co_attach(&rec_co);
        // The map is static and would otherwise carry over from one test to the next.
        trim_test_reset();
        units_seen.clear();
        status = 0;
    }
    void TearDown() override { trim_test_reset(); }
};

TEST_F(Trim, UnmappedIdsFailWithoutTouchingAUnit)
{
    uint8_t b[8];
    EXPECT_EQ(trim_rd(37, b), 0u);  // before the map is set, nothing is mapped
    trim_map_set(trim_generic_co_get, 1);
    // 51 is the first id past the range; the largest value shows that the range is checked before
    // the table is indexed.
    for (uint32_t id : {0u, 2u, 3u, 21u, 25u, 27u, 29u, 30u, 39u, 42u, 51u, 1000u, 0xffffffffu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(trim_get_size(id), 0u);
        EXPECT_EQ(trim_rd(id, b), 0u);
        EXPECT_EQ(trim_wr(id, b, 1), 0);
    }
    EXPECT_TRUE(units_seen.empty());
}

TEST_F(Trim, ProductTableMapsEveryOtherId)
{
    trim_map_set(trim_generic_co_get, 1);
    const std::vector<uint32_t> unmapped = {0, 2, 3, 21, 22, 23, 24, 25, 27, 29, 30, 39, 42};
    uint8_t b[8];
    int mapped = 0;
    for (uint32_t id = 0; id < TRIM_ID_CNT; ++id) {
        units_seen.clear();
        bool want = std::find(unmapped.begin(), unmapped.end(), id) == unmapped.end();
        EXPECT_EQ(trim_wr(id, b, 1), want ? 1 : 0) << id;
        mapped += want;
    }
    // 51 ids less the 13 unmapped ones.
    EXPECT_EQ(mapped, 38);
    struct {
        uint32_t id, unit;
    } spots[] = {{1, 2551 | TA_MISC_BIT}, {26, 60203}, {28, 60220}, {37, 2301 | TA_MISC_BIT}, {50, 4981 | TA_MISC_BIT}};
    for (auto& s : spots) {
        units_seen.clear();
        EXPECT_EQ(trim_rd(s.id, b), 3u);
        EXPECT_EQ(trim_get_size(s.id), 4u);
        // Read and size each record the unit, so it must appear twice.
        EXPECT_EQ(units_seen, (std::vector<uint32_t>{s.unit, s.unit})) << s.id;
    }
}

// Id 5 comes twice, and 60 lies beyond the range without ending the table, so the map must skip it
// and go on.
const trim_map_entry twice_rows[] = {{5, 100}, {9, 200}, {5, 300}, {60, 1}, {TRIM_ID_CNT, TRIM_UNMAPPED}};
const trim_co twice_co = {[] { return twice_rows; }};

TEST_F(Trim, LaterRowForAnIdWins)
{
    trim_map_set([](int) { return &twice_co; }, 1);
    uint8_t b[4];
    trim_rd(5, b);
    trim_rd(9, b);
    EXPECT_EQ(units_seen, (std::vector<uint32_t>{300, 200}));
}

TEST_F(Trim, CommitReopensForWriting)
{
    EXPECT_EQ(trim_commit(), 0);
    // Stands for an open area: the commit closes it, which sets 0, and opens it again, which sets
    // 1.
    status = 1;
    EXPECT_EQ(trim_commit(), 1);
    EXPECT_EQ(status, 1);
}

TEST_F(Trim, MissingGetterOrRecordEndsTheService)
{
    // Each call ends a child process, so the test itself goes on after the assert.
    EXPECT_EXIT(trim_map_set(nullptr, 1), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(trim_map_set([](int) -> const trim_co* { return nullptr; }, 1), ::testing::ExitedWithCode(1), "");
}

}  // namespace
