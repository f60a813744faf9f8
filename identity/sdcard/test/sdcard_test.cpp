/*
 * Checks the card layer without a real driver: the need for a table, the folding of detect
 * results, the values of empty slots and the naming rules. A table with only its detect slot
 * filled takes the driver's place, and the test sets its answer through a shared variable. The
 * tests that need a known table state call sdcard_init first, so they do not depend on run order.
 */
#include "sdcard/sdcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

int detect_val;
// The slots left out are null. The lambda reads detect_val at call time, so a test can change the
// answer after attaching.
const sdcard_co detect_only = {[] { return detect_val; }};

TEST(Sdcard, LayerNeedsATable)
{
    sdcard_init();
    EXPECT_EXIT(sdcard_detect_sd(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(sdcard_format(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(sdcard_cmd_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(Sdcard, DetectIsOneOnlyWhenTheDriverIsSure)
{
    sdcard_init();
    EXPECT_EQ(sdcard_cmd_co_attach(&detect_only), nullptr);
    EXPECT_EQ(sdcard_cmd_co_attach(&detect_only), &detect_only);
    for (int v : {-1, 0, 2}) {
        detect_val = v;
        EXPECT_EQ(sdcard_detect_sd(), 0) << v;
    }
    detect_val = 1;
    EXPECT_EQ(sdcard_detect_sd(), 1);
    // Empty slots fail.
    EXPECT_EQ(sdcard_get_size(), 0u);
    EXPECT_EQ(sdcard_mount(), 0);
    EXPECT_EQ(sdcard_unmount(), -1);
    EXPECT_EQ(sdcard_delete_file("a"), 0);
}

TEST(Sdcard, NamesArePlacedUnderTheMountPoint)
{
    std::string n247(247, 'a');  // with "/sdcard/" exactly 255
    struct {
        std::string name;
        const char* path;  // nullptr: refused
    } cases[] = {
        {"a.txt", "/sdcard/a.txt"},
        {"/a.txt", "/sdcard/a.txt"},
        {"/", "/sdcard/"},
        {"dir/sub/", "/sdcard/dir/sub/"},
        {"...", "/sdcard/..."},
        {"..a/b..", "/sdcard/..a/b.."},
        {"./x", "/sdcard/./x"},
        {"..", nullptr},
        {"/..", nullptr},
        {"../x", nullptr},
        {"a/..", nullptr},
        {"a//../b", nullptr},
        {"a\nb", nullptr},
        {"a\x7f", nullptr},
        {"\x1b[2J", nullptr},
        {n247, nullptr},  // filled below
        {"/" + n247, nullptr},
        {n247 + "a", nullptr},
    };
    std::string p247 = "/sdcard/" + n247;
    // Indexes 15 and 16 are the two rows that come to exactly 255 characters; a row added before
    // them shifts both.
    cases[15].path = p247.c_str();
    cases[16].path = p247.c_str();
    for (auto& c : cases) {
        // The marker text shows whether a refused name left the area unwritten.
        char path[SDCARD_PATH_MAX + 1] = "untouched";
        int ok = sdcard_name_path(c.name.c_str(), path, sizeof path);
        EXPECT_EQ(sdcard_name_ok(c.name.c_str()), c.path != nullptr) << c.name;
        EXPECT_EQ(ok, c.path != nullptr) << c.name;
        EXPECT_STREQ(path, c.path ? c.path : "untouched") << c.name;
    }
    char small[8];
    EXPECT_EQ(sdcard_name_path("a", small, sizeof small), 0);
}

}  // namespace
