/*
 * Sends the rev, jurv and stmp commands through a captured console and checks their answer lines
 * and result codes, then checks the hardware profile store. The fixture starts each of its tests
 * from cleared command and revision lists with the same four entries, so the expected lines depend
 * on the order they are added in. The profile test uses no fixture and gets its start state from
 * hwp_init.
 */
#include "f_jur/f_jur.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "hwp/hwp.h"
#include "rev/rev.h"

namespace {

// The product's revision entries, oldest first.
class Jur : public ::testing::Test {
protected:
    dcp_capture cap;
    rev_item qarn{}, date{}, tm{}, space{};

    void SetUp() override
    {
        dcp_init();
        rev_init();
        f_jur_init();
        dcp_case_set(0);
        cap.add();
        // The listing answers in the reverse of this order: space_num comes first and qarn_rev
        // last.
        rev_add(&qarn, "qarn_rev", "@(#) s_jur_olvane_brantle_0_35_6");
        rev_add(&date, "bld_date", "Oct  1 2014");
        rev_add(&tm, "bld_time", "19:57:37");
        rev_add(&space, "space_num", "3904-7162");
    }
    // The entries die with the fixture; later suites must not find them.
    void TearDown() override
    {
        dcp_init();
        rev_init();
    }

    // Returns a copy of the captured lines, so a later run cannot change a result already held.
    std::vector<std::string> run(const char* line, int* p_r)
    {
        *p_r = cap.run(line);
        return cap.lines;
    }
};

using lines = std::vector<std::string>;

TEST_F(Jur, RevListsNewestFirstAndFindsById)
{
    int r = -1;
    EXPECT_EQ(run("rev", &r), (lines{"REV:space_num: 3904-7162", "REV:bld_time: 19:57:37",
                                     "REV:bld_date: Oct  1 2014",
                                     "REV:qarn_rev: @(#) s_jur_olvane_brantle_0_35_6"}));
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(run("REV?", &r).size(), 4u);
    EXPECT_EQ(run("rev=\"bld_date\"", &r), lines{"REV:bld_date: Oct  1 2014"});
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(run("rev=\"nope\"", &r), lines{});
    EXPECT_EQ(r, DCP_ERROR);
    run("rev=bld_date", &r);  // unquoted
    EXPECT_EQ(r, DCP_SYNTAX);
    dcp_val no_txt[NAV_MAX_VAL] = {0};
    // The direct call below bypasses cap.run, so lines left by the run above must be dropped first
    // or the empty check could see them.
    cap.clear();
    EXPECT_EQ(do_rev(cap.id, DCP_SET, 1, no_txt), DCP_ERROR);
    EXPECT_TRUE(cap.lines.empty());
    EXPECT_EQ(run("rev=?", &r),
              (lines{"REV:space_num", "REV:bld_time", "REV:bld_date", "REV:qarn_rev",
                     "rev       (name)" + std::string(44, ' ') + "revision(object)"}));

    rev_item newer{};
    // A second entry with a known id does not replace the first: the listing grows to five lines,
    // while lookup by id finds the newer one.
    rev_add(&newer, "bld_date", "Jan  2 2020");
    EXPECT_STREQ(rev_get("bld_date"), "Jan  2 2020");
    EXPECT_EQ(rev_get("missing"), nullptr);
    EXPECT_EQ(run("rev", &r).size(), 5u);
    EXPECT_EQ(run("rev=\"bld_date\"", &r), lines{"REV:bld_date: Jan  2 2020"});
    EXPECT_EXIT(rev_add(&newer, nullptr, "x"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(rev_get(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST_F(Jur, JurvAndStmp)
{
    int r = -1;
    // The answer joins two entries, space_num first, and shows the qarn_rev text without its
    // leading "@(#) ".
    EXPECT_EQ(run("jurv", &r), lines{"JURV:3904-7162, s_jur_olvane_brantle_0_35_6"});
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(run("JURV=5", &r).size(), 1u);  // the row line
    EXPECT_EQ(r, DCP_SYNTAX);
    EXPECT_EQ(run("jurv=?", &r)[0], "JURV:JUR version");

    struct {
        const char* line;
        int r;
    } stmp[] = {{"stmp=abc", DCP_OK}, {"stmp=abc,12", DCP_OK}, {"stmp=,,abc, 1 2 ,x", DCP_OK},
                {"stmp", DCP_ERROR},  {"stmp=,", DCP_ERROR},   {"stmp?", DCP_ERROR}};
    // The answer line is the same for success and failure, so only the result code tells them
    // apart. One non-empty field is enough: ",,abc" passes, while "," holds only empty ones and
    // fails.
    for (auto& c : stmp) {
        EXPECT_EQ(run(c.line, &r), lines{"STMP: "}) << c.line;
        EXPECT_EQ(r, c.r) << c.line;
    }
    EXPECT_EQ(run("stmp=?", &r)[0], "STMP:stamp function");
}

TEST(Hwp, SetGivesBackThePreviousProfile)
{
    hwp_init();
    // Each hwp_set is judged by what it gives back: first the {0, 0, 1} from hwp_init, later the
    // {1, 2, 3} stored here.
    hwp_profile prev = hwp_set(1, 2, 3);
    EXPECT_EQ(prev.platform, 0u);
    EXPECT_EQ(prev.revision, 1u);
    hwp_profile cur{};
    EXPECT_EQ(hwp_get(&cur), &cur);
    EXPECT_EQ(cur.variant, 2u);
    EXPECT_EQ(hwp_set(0, 0, 1).revision, 3u);
    EXPECT_STREQ(hwp_long_nm_get(0), "Tarvesk");
    EXPECT_STREQ(hwp_long_nm_get(1), "Pelmora");
    // Platform 2 has an empty name in the table, while 7 lies past its end; both must read as "".
    EXPECT_STREQ(hwp_long_nm_get(2), "");
    EXPECT_STREQ(hwp_long_nm_get(7), "");
}

}  // namespace
