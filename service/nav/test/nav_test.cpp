/*
 * Checks the line parser by its visible results: the count or code returned, the values written
 * and where the caller's cursor ends. Value reading is driven by one parameterized table whose
 * rows pair a format with a line. Names and the action characters after them are read in sequence
 * on one shared cursor, since nav_get_action starts where nav_get_name stopped. The last test
 * makes calls that must end the process. Lines are mostly copied into writable buffers first,
 * because texts come back as pointers into them.
 */
#include "nav/nav.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

// An expected value: a 32-bit number, a text inside the line, or no text.
struct no_txt {};
using want = std::variant<int64_t, std::string, no_txt>;

// One row of the table. A row for a syntax error has cnt -1, no vals and a null rest, so just the
// return value is checked there; the array and the cursor are left open after a refusal.
struct val_case {
    const char* fmt;
    const char* line;
    // Exact return value of nav_get_val: the number of values read, which can differ from the
    // number of items in the format, or -1. With "%d,%d", the line "5" gives 1 and "1,2,3," gives
    // 4.
    int cnt;
    std::vector<want> vals;
    const char* rest;  // where reading stopped
};

class NavVal : public ::testing::TestWithParam<val_case> {};

TEST_P(NavVal, ReadsTheFormatLanguage)
{
    const val_case& c = GetParam();
    // A private copy, since c.line points at a literal and the parser takes a char*. It has to
    // live until the last check, because returned texts point into it.
    std::string line = c.line;
    char* p = line.data();
    nav_val v[NAV_MAX_VAL] = {};
    int n = nav_get_val(v, &p, c.fmt);
    // An ASSERT, not an EXPECT: after a wrong count the entries compared below may not have been
    // filled.
    ASSERT_EQ(n, c.cnt) << c.fmt << " on " << c.line;
    for (size_t i = 0; i < c.vals.size(); ++i) {
        const want& w = c.vals[i];
        if (auto num = std::get_if<int64_t>(&w)) {
            // Narrowing to 32 bits comes first so that a negative number is expected
            // zero-extended: -500 becomes 0xfffffe0c, and if nav_val is wider its upper bits must
            // be 0.
            EXPECT_EQ(v[i], static_cast<nav_val>(static_cast<uint32_t>(*num))) << "value " << i;
        } else if (auto txt = std::get_if<std::string>(&w)) {
            // A text is held as an address, so zero must be ruled out before it is read as a C
            // string.
            ASSERT_NE(v[i], 0u) << "value " << i;
            EXPECT_STREQ(reinterpret_cast<const char*>(v[i]), txt->c_str()) << "value " << i;
        } else {
            EXPECT_EQ(v[i], 0u) << "value " << i;
        }
    }
    if (c.rest != nullptr) {
        EXPECT_STREQ(p, c.rest);
    }
}

// In these rows %f counts thousandths, so "1.5" gives 1500 and 4294967.295 is the largest that
// fits. An x inside a %d number starts it again in hex: "12x34" gives 0x34. A comma after the last
// value adds a further value of 0, so "5," yields two, and sixteen values with a trailing comma
// are one too many.
INSTANTIATE_TEST_SUITE_P(
    Table, NavVal,
    ::testing::Values(
        val_case{"%x,%x", "1,2,3", 3, {1, 2, 3}, ""},
        val_case{"%v,%v", "0x10,R3", 2, {16, 0}, ""},
        val_case{"%d,%d", "5", 1, {5}, ""},
        val_case{"%d,%d", "5,", 2, {5, 0}, ""},
        val_case{"%d,%d", "5;6", -1, {}, nullptr},
        val_case{"%v,%t", "1,any text, with commas", 2, {1, std::string("any text, with commas")}, ""},
        val_case{"%f", "1.5", 1, {1500}, ""},
        val_case{"%f", "-0.5", 1, {-500}, ""},
        val_case{"%v", "5,6", -1, {}, nullptr},
        val_case{"%s, %v", "\"a\",5", -1, {}, nullptr},
        val_case{"%s, %v", "\"a\", 5", 2, {std::string("a"), 5}, ""},
        val_case{"%s,%v", "5", -1, {}, nullptr},
        val_case{"%s,%v", ",4", 2, {no_txt{}, 4}, ""},
        val_case{"%d", "", 0, {}, ""},
        val_case{"", "", 0, {}, ""},
        val_case{"", "5", -1, {}, nullptr},
        val_case{"%d", "-5", 1, {-5}, ""},
        val_case{"%d", "12x34", 1, {0x34}, ""},
        val_case{"%x", "1F", 1, {31}, ""},
        val_case{"%d", "0x1F", 1, {31}, ""},
        val_case{"%v", "0x1F", 1, {31}, ""},
        val_case{"%v", "1F", -1, {}, nullptr},
        val_case{"%v", "R0", 1, {0}, ""},
        val_case{"%v", "r32", 1, {0}, ""},
        val_case{"%v", "R33", -1, {}, nullptr},
        val_case{"%v", "r-1", -1, {}, nullptr},
        val_case{"%p", "42", 1, {42}, ""},
        val_case{"%c", "A", 1, {'A'}, ""},
        val_case{"%c,%c", "A,", 2, {'A', 0}, ""},
        val_case{"%t", "abc, d", 1, {std::string("abc, d")}, ""},
        val_case{"%d,%t", "1,", 2, {1, std::string("")}, ""},
        // Prefixes: skipped before numbers, characters and rest texts ...
        val_case{"%d", "&7", 1, {7}, ""},
        val_case{"%x", "*&ff", 1, {255}, ""},
        val_case{"%f", "&2", 1, {2000}, ""},
        val_case{"%c", "&z", 1, {'z'}, ""},
        val_case{"%t", "&rest", 1, {std::string("rest")}, ""},
        // ... and a syntax error before registers, pointers and quoted texts.
        val_case{"%v", "&5", -1, {}, nullptr},
        val_case{"%p", "*5", -1, {}, nullptr},
        val_case{"%s", "&\"a\"", -1, {}, nullptr},
        // Quoted texts.
        val_case{"%s", "\"abc\"", 1, {std::string("abc")}, ""},
        val_case{"%s", "\"no end", 1, {std::string("no end")}, ""},
        val_case{"%s", "\"a\\\"b\"", 1, {std::string("a\\\"b")}, ""},
        val_case{"%s", "\"tail\\", 1, {std::string("tail\\")}, ""},
        val_case{"%s,%d", "\"x,y\",3", 2, {std::string("x,y"), 3}, ""},
        val_case{"%s", "abc", -1, {}, nullptr},
        // Numbers past 32 bits are refused in every item that reads one.
        val_case{"%d", "4294967295", 1, {0xffffffff}, ""},
        val_case{"%d", "4294967301", -1, {}, nullptr},
        val_case{"%x", "ffffffff", 1, {0xffffffff}, ""},
        val_case{"%x", "100000000", -1, {}, nullptr},
        val_case{"%v", "4294967297", -1, {}, nullptr},
        val_case{"%v", "0x100000000", -1, {}, nullptr},
        val_case{"%v", "0xffffffff", 1, {0xffffffff}, ""},
        val_case{"%p", "4294967298", -1, {}, nullptr},
        val_case{"%d", "-2147483648", 1, {INT32_MIN}, ""},
        val_case{"%d", "-2147483649", -1, {}, nullptr},
        val_case{"%f", "4294967.295", 1, {0xffffffff}, ""},
        val_case{"%f", "4294967.296", -1, {}, nullptr},
        val_case{"%v", "R4294967296", -1, {}, nullptr},
        val_case{"%v,%v,%v", "1,4294967297,3", -1, {}, nullptr},
        val_case{"%d,%d", "1,2,4294967296", -1, {}, nullptr},
        // Lists: the last three format characters repeat.
        val_case{"%v,%v", "1,2,3", 3, {1, 2, 3}, ""},
        val_case{"%d,%d", "1,2,3,", 4, {1, 2, 3, 0}, ""},
        val_case{"%x,%x", "1,2;3", -1, {}, nullptr},
        val_case{"%d,%d,%d", "1,2", 2, {1, 2}, ""},
        // Sixteen values fit, a seventeenth is a syntax error.
        val_case{"%d,%d", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", 16,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ""},
        val_case{"%d,%d", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", -1, {}, nullptr},
        val_case{"%d,%d", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,", -1, {}, nullptr}));

// The name is not terminated in place: after "adcr=?" the cursor still shows "=?", so the length
// alone marks the end of the name. The action call then steps over what it recognises: ? gives 1,
// =? gives 2, and both = and the end of the line give 0.
TEST(NavName, StopsAtActionCharacters)
{
    struct {
        const char* line;
        int len;
        const char* rest;
        unsigned action;
        const char* after;
    } cases[] = {
        {"adcr?", 4, "?", 1, ""},     {"adcr=?", 4, "=?", 2, ""}, {"adcr=1,2", 4, "=1,2", 0, "1,2"},
        {"adcr", 4, "", 0, ""},       {"=5", 0, "=5", 0, "5"},     {"name?5", 4, "?5", 1, "5"},
        {"name=?5", 4, "=?5", 2, "5"}, {"", 0, "", 0, ""},
    };
    for (auto& c : cases) {
        std::string line = c.line;
        char* p = line.data();
        // No name has length -1, so a call that leaves len unset is noticed even in rows that
        // expect 0.
        int len = -1;
        char* name = nav_get_name(&len, &p);
        EXPECT_EQ(name, line.data());
        EXPECT_EQ(len, c.len) << c.line;
        EXPECT_STREQ(p, c.rest) << c.line;
        EXPECT_EQ(nav_get_action(&p), c.action) << c.line;
        EXPECT_STREQ(p, c.after) << c.line;
    }
}

// Code 3 leaves the cursor in place, so the caller can still look at the character that was not
// understood.
TEST(NavName, OtherCharacterIsNoAction)
{
    char line[] = "x";
    char* p = line;
    EXPECT_EQ(nav_get_action(&p), 3u);
    EXPECT_EQ(p, line);
}

TEST(NavContract, NullArgumentsAndUnknownLetters)
{
    char line[] = "1";
    char* p = line;
    nav_val v[NAV_MAX_VAL];
    // EXPECT_EXIT runs the call in a child process, so p and v stay unchanged here and each case
    // starts afresh. Death by a signal would not pass as exit code 1.
    EXPECT_EXIT(nav_get_val(nullptr, &p, "%d"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nav_get_val(v, nullptr, "%d"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nav_get_val(v, &p, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nav_get_val(v, &p, "%q"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(nav_get_name(nullptr, &p), ::testing::ExitedWithCode(1), "");
}

}  // namespace
