/*
 * Pins down how the text helpers turn numbers and bytes into text and back, clean and split
 * strings, change case and convert 16-bit characters. Most tests run a table through one function
 * and compare what the caller can see: the result, the distance its pointer moved or the length
 * returned. Several buffers are filled with a marker first, so a write past the limit shows up.
 * Each test builds its own data, so they can run in any order.
 */
#include "scf/scf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct BinCase {
    const char* text;
    uint32_t radix;
    int32_t value;
    int used;  // characters consumed
};

TEST(ScfAsciiToBin, Table)
{
    // An 'x' switches to hex and starts the number afresh, even with radix 10: "12x5" drops the 12
    // and gives 5 with four characters consumed. A sign is consumed even when no digit follows, so
    // "-abc" gives 0 and moves by 1.
    const BinCase cases[] = {
        {"-0x10", 10, -16, 5},
        {"255,", 10, 255, 3},
        {"4294967297", 10, 1, 10},  // 2^32 + 1 wraps
        {"0x1F", 16, 31, 4},
        {"1F", 16, 31, 2},
        {"12x5", 10, 5, 4},
        {"x", 10, 0, 1},
        {"", 10, 0, 0},
        {"-", 10, 0, 1},
        {"-abc", 10, 0, 1},
        {"19a", 10, 19, 2},
        {"fg", 16, 15, 1},
        {"zz", 36, 35 * 36 + 35, 2},
        {"Gz", 36, 0, 0},          // upper-case past F is no digit
        {"9:", 16, 9, 1},          // between '9' and 'A'
        {"777", 8, 511, 3},
        {"8", 8, 0, 0},
        {"-2147483648", 10, INT32_MIN, 11},
        {"ffffffff", 16, -1, 8},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(scf_ascii_to_bin(&p, c.radix), c.value) << c.text;
        EXPECT_EQ(p - c.text, c.used) << c.text;
    }
}

struct FitCase {
    const char* text;
    uint32_t radix;
    bool fit;
    int32_t value;  // low 32 bits either way
    int used;
};

TEST(ScfAsciiToBinFit, RefusesNumbersPast32Bits)
{
    // The accepted range runs from -2^31 to 2^32 - 1, so "4294967295" fits and reads back as -1. A
    // refused number still yields its low 32 bits: "4294967301" is 2^32 + 5 and gives 5,
    // "-2147483649" has the bits 0x7fffffff and gives INT32_MAX.
    const FitCase cases[] = {
        {"4294967295", 10, true, -1, 10},
        {"4294967296", 10, false, 0, 10},
        {"4294967301", 10, false, 5, 10},
        {"99999999999999999999999", 10, false, -159383553, 23},  // saturates, never wraps back in range
        {"ffffffff", 16, true, -1, 8},
        {"100000000", 16, false, 0, 9},
        {"0x100000000", 10, false, 0, 11},
        {"0xFFFFFFFF", 10, true, -1, 10},
        {"00000000000000004294967295", 10, true, -1, 26},  // leading zeros are no width
        {"-2147483648", 10, true, INT32_MIN, 11},
        {"-2147483649", 10, false, INT32_MAX, 11},
        {"-4294967295", 10, false, 1, 11},
        {"-5", 10, true, -5, 2},
        {"-0x80000000", 10, true, INT32_MIN, 11},
        {"-0x80000001", 10, false, INT32_MAX, 11},
        {"99999999999x5", 10, true, 5, 13},  // the 'x' restarts the number
        {"", 10, true, 0, 0},
        {"-", 10, true, 0, 1},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        // No row expects 12345, so a call that leaves the output unwritten fails, for refused
        // input too.
        int32_t v = 12345;
        EXPECT_EQ(scf_ascii_to_bin_fit(&p, c.radix, &v), c.fit) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(p - c.text, c.used) << c.text;
    }
}

TEST(ScfAsciiToFixedpointFit, RefusesResultsPast32Bits)
{
    const FitCase cases[] = {
        // radix holds the scale here
        {"4294967.295", 1000, true, -1, 11},
        {"4294967.296", 1000, false, 0, 11},
        {"4294967296", 1, false, 0, 10},
        {"-2147483.648", 1000, true, INT32_MIN, 12},
        {"-2147483.649", 1000, false, INT32_MAX, 12},
        {"1.5", 1000, true, 1500, 3},
        {"123456789012345678901234567890", 1, false, 0, 30},
        {"1.000000000000000000000000000000000000000001", 1000, true, 1000, 44},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        int32_t v = 12345;
        bool fit = scf_ascii_to_fixedpoint_fit(&p, static_cast<int32_t>(c.radix), &v);
        EXPECT_EQ(fit, c.fit) << c.text;
        // After a refusal the stored value is left open, but the pointer must still have passed
        // the whole number.
        if (c.fit) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        EXPECT_EQ(p - c.text, c.used) << c.text;
    }
}

struct FixCase {
    const char* text;
    int32_t scale;
    int32_t value;
    int used;
};

TEST(ScfAsciiToFixedpoint, Table)
{
    // Digits finer than the scale are cut off, not rounded: 2.9999 * 1000 gives 2999. A second
    // point does not end the number; "1.2.3" is read to its end and comes out as 12.3 * 1000.
    const FixCase cases[] = {
        {"1.5", 1000, 1500, 3},
        {"1.2345", 1000, 1234, 6},
        {"2.9999", 1000, 2999, 6},
        {"1.", 1000, 1000, 2},
        {"-0.5", 1000, -500, 4},
        {"1.2.3", 1000, 12300, 5},
        {"abc", 1000, 0, 0},
        {"42 ", 1000, 42000, 2},
        {"-3", 1, -3, 2},
        {".25", 100, 25, 3},
        // A long fraction must neither divide by zero nor change the value.
        {"1.000000000000000000000000000000000000000001", 1000, 1000, 44},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        EXPECT_EQ(scf_ascii_to_fixedpoint(&p, c.scale), c.value) << c.text;
        EXPECT_EQ(p - c.text, c.used) << c.text;
    }
}

TEST(ScfStrToArray, ListsAndLimits)
{
    uint8_t u8[4] = {9, 9, 9, 9};
    // 300 does not fit a byte and keeps its low 8 bits, 300 - 256 = 44.
    EXPECT_EQ(scf_str_to_uint8(u8, 4, "1,2,300", 10), 3);
    EXPECT_EQ(u8[0], 1);
    EXPECT_EQ(u8[1], 2);
    EXPECT_EQ(u8[2], 44);
    EXPECT_EQ(u8[3], 9);

    uint8_t two[3] = {7, 7, 7};
    EXPECT_EQ(scf_str_to_uint8(two, 2, "1,2,300", 10), 2);
    EXPECT_EQ(two[2], 7);

    uint16_t u16[4] = {5, 5, 5, 5};
    // An empty list still stores one element, a zero, so the count is 1.
    EXPECT_EQ(scf_str_to_uint16(u16, 4, "", 16), 1);
    EXPECT_EQ(u16[0], 0);
    EXPECT_EQ(u16[1], 5);

    int32_t i32[5] = {};
    // Nothing between two commas counts as 0, a space separates as a comma does, and 0x selects
    // hex in spite of radix 10.
    EXPECT_EQ(scf_str_to_int32(i32, 5, "1,,-3 0x10", 10), 4);
    EXPECT_EQ(i32[0], 1);
    EXPECT_EQ(i32[1], 0);
    EXPECT_EQ(i32[2], -3);
    EXPECT_EQ(i32[3], 16);
}

TEST(ScfIntToAscii, Table)
{
    struct Case {
        int32_t value;
        bool is_signed;
        uint32_t radix;
        const char* text;
    };
    // The unsigned form prints the bit pattern, so -1 is ffffffff; the signed form prints a minus
    // and the magnitude. The magnitude of INT32_MIN, 2^31, does not fit an int32_t.
    const Case cases[] = {
        {0, false, 10, "0"},
        {255, false, 16, "ff"},
        {-1, false, 16, "ffffffff"},
        {5, false, 2, "101"},
        {35, false, 36, "z"},
        {-42, true, 10, "-42"},
        {INT32_MIN, true, 10, "-2147483648"},
        {INT32_MIN, true, 16, "-80000000"},
        {0, true, 10, "0"},
    };
    for (const auto& c : cases) {
        char buf[40];
        char* end = c.is_signed ? scf_sint_to_ascii(buf, c.value, c.radix)
                                : scf_uint_to_ascii(buf, static_cast<uint32_t>(c.value), c.radix);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(end, buf + std::strlen(c.text));
    }
}

TEST(ScfBinToHexstr, RoomAndSeparators)
{
    const uint16_t v16[] = {18, 43981};
    struct Case {
        int size;
        const char* text;
    };
    // Each item takes 6 characters and the separator 1, so both need 13 plus the zero: size 14
    // holds them, size 13 falls back to the first item alone. One item needs size 7; with 6 the
    // text is empty rather than cut.
    const Case cases[] = {{64, "0x0012,0xabcd"}, {14, "0x0012,0xabcd"}, {13, "0x0012"},
                          {10, "0x0012"},        {7, "0x0012"},         {6, ""},
                          {1, ""}};
    for (const auto& c : cases) {
        // One byte more than the largest size, so that buf[c.size] exists for size 64 too.
        char buf[65];
        std::memset(buf, '#', sizeof buf);
        int n = scf_bin_to_hexstr(buf, c.size, v16, 2, 2, ',');
        EXPECT_STREQ(buf, c.text) << c.size;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << c.size;
        EXPECT_EQ(buf[c.size], '#') << "wrote past the size " << c.size;
    }

    char buf[64];
    const uint8_t b[] = {0x01, 0xfe};
    EXPECT_EQ(scf_bin_to_hexstr(buf, 64, b, 2, 1, 0), 8);
    EXPECT_STREQ(buf, "0x010xfe");
    const uint32_t w[] = {0xdeadbeef};
    scf_bin_to_hexstr(buf, 64, w, 1, 4, ' ');
    EXPECT_STREQ(buf, "0xdeadbeef");
    const uint32_t q[] = {0x89abcdef, 0x01234567};  // low word first
    // Width 8 joins two 32-bit words into one item and prints the second word first.
    scf_bin_to_hexstr(buf, 64, q, 1, 8, ' ');
    EXPECT_STREQ(buf, "0x0123456789abcdef");
}

TEST(ScfBinToHex, DigitsAndRoom)
{
    const uint8_t b[] = {0x00, 0xab, 0x7f};
    char buf[16];
    EXPECT_EQ(scf_bin_to_hex(buf, 16, b, 3), 6);
    EXPECT_STREQ(buf, "00ab7f");
    EXPECT_EQ(scf_bin_to_hex(buf, 9, b, 3), 6);  // 5 places left for the third byte
    EXPECT_STREQ(buf, "00ab7f");
    // Two bytes use 4 characters, which leaves 4 of 8 places, and the third byte is dropped whole.
    // A caller must therefore give more room than the 7 characters that six digits and a zero
    // fill.
    EXPECT_EQ(scf_bin_to_hex(buf, 8, b, 3), 4);
    EXPECT_STREQ(buf, "00ab");
}

TEST(ScfBinToAscii, UpperCaseWithSeparator)
{
    const uint8_t b[] = {0x0a, 0xbc, 0xff};
    char buf[16];
    EXPECT_EQ(scf_bin_to_ascii(buf, b, 3, ':'), 8);
    EXPECT_STREQ(buf, "0A:BC:FF");
    EXPECT_EQ(scf_bin_to_ascii(buf, b, 3, 0), 6);
    EXPECT_STREQ(buf, "0ABCFF");
    EXPECT_EQ(scf_bin_to_ascii(buf, b, 0, ':'), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(slo_digit_lc(11), 'b');
    EXPECT_EQ(slo_digit_uc(11), 'B');
}

TEST(ScfClean, BackspaceAndSet)
{
    struct Case {
        const char* in;
        const char* set;
        const char* out;
    };
    const Case cases[] = {
        {"ab\r\n", "\r\n", "ab"},
        {"abc\bd", "\r\n", "abd"},
        {"\b", "\r\n", ""},
        {"\b\bx", "\r\n", "x"},
        {"a\r\b", "\r\n", ""},       // the CR is not kept, so the backspace takes the a
        {"ab\bc", "\b", "ac"},       // a backspace in the set still edits
        {"a b c", " ", "abc"},
        {"", "\r\n", ""},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        // The text is edited in place, so the literal is copied to writable memory; the iterators
        // leave out the terminating zero, which is added by hand.
        std::vector<char> buf(s.begin(), s.end());
        buf.push_back('\0');
        EXPECT_EQ(scf_clean(buf.data(), c.set), static_cast<int>(std::strlen(c.out)));
        EXPECT_STREQ(buf.data(), c.out);
    }
    EXPECT_EQ(keep('a', "\r\n"), 1);
    EXPECT_EQ(keep('\n', "\r\n"), 0);
}

TEST(ScfSplit, PiecesAndLimit)
{
    // Writable arrays, not literals, because the pieces are ended by zeros written into the text.
    // Leading, doubled and trailing separators yield no empty pieces.
    char t1[] = ",a,,b,";
    char* tok[4] = {};
    ASSERT_EQ(scf_split(t1, tok, 4, ','), 2);
    EXPECT_STREQ(tok[0], "a");
    EXPECT_STREQ(tok[1], "b");

    char t2[] = "a,b,c,d";
    ASSERT_EQ(scf_split(t2, tok, 2, ','), 2);
    EXPECT_STREQ(tok[0], "a");
    EXPECT_STREQ(tok[1], "b");
    EXPECT_STREQ(t2 + 4, "c,d");  // the rest stays as it was

    char t3[] = ",,,";
    EXPECT_EQ(scf_split(t3, tok, 4, ','), 0);

    EXPECT_EXIT(scf_split(nullptr, tok, 4, ','), ::testing::ExitedWithCode(1), "");
}

TEST(ScfCase, ExactCountPastTerminator)
{
    // The count rules, not the zero at index 3: with 5, the d at index 4 changes and the e at
    // index 5 does not. The comparisons pass a length of 6, since a plain C string would end at
    // that zero.
    char t[] = {'a', 'B', 'c', '\0', 'd', 'e'};
    scf_case_to_upper(t, 5);
    EXPECT_EQ(std::string(t, 6), std::string("ABC\0De", 6));
    scf_case_to_lower(t, 2);
    EXPECT_EQ(std::string(t, 6), std::string("abC\0De", 6));
}

TEST(ScfWide, NarrowAndWiden)
{
    const uint16_t w[] = {0x0141, 0x42, 0x0100, 0x43};
    char c[8];
    std::memset(c, '#', sizeof c);
    // Just the low byte is kept, so 0x0141 becomes 0x41, an 'A', and a low byte of 0 stops the
    // copy.
    EXPECT_EQ(scf_t_to_c(c, w, 8), 2);  // low byte of the third is 0
    EXPECT_EQ(c[0], 'A');
    EXPECT_EQ(c[1], 'B');
    EXPECT_EQ(c[2], '#');  // no terminating zero
    EXPECT_EQ(scf_t_to_c(c, w, 1), 1);
    const uint16_t z[] = {0, 0};
    EXPECT_EQ(scf_t_to_c(c, z, 4), 1);  // at least one

    uint16_t out[8];
    EXPECT_EQ(scf_c_to_t(out, "hi", 8), 3);
    EXPECT_EQ(out[1], 'i');
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(scf_c_to_t(out, "\xe9xyz", 2), 2);
    // The byte must widen to 0x00e9; sign extension of a signed char would give 0xffe9.
    EXPECT_EQ(out[0], 0xe9);
}

}  // namespace
