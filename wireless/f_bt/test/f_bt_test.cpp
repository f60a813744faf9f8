// The address texts of the station and of the local address.
#include "f_bt/f_bt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bt_bcm4339_linux/bcm4339_bttst_core.h"

namespace {

TEST(FBtAddr, TwelveDigitsInPairs)
{
    // Length and digits are judged separately: 0x11223344556 has eleven digits and fails on
    // length, while 11223344556G has twelve characters and can fail only on its last one.
    struct {
        const char* text;
        bool ok;
        std::vector<uint8_t> addr;
    } cases[] = {
        {"0x112233445566", true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"112233445566", true, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"0XaBcDeF012345", true, {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}},
        // Past 32 bits as one number: pairs keep every byte.
        {"FFFFFFFFFFFF", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"0x11223344556", false, {}},
        {"11223344556677", false, {}},
        {"11:22:33:44:55", false, {}},
        {"11223344556G", false, {}},
        {"", false, {}},
        {"0x", false, {}},
    };
    for (const auto& c : cases) {
        // A rejected text is judged by the return value alone; what the parser leaves in the
        // buffer is not compared.
        uint8_t a[6] = {};
        EXPECT_EQ(f_bt_parse_addr(c.text, a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(std::vector<uint8_t>(a, a + 6), c.addr) << c.text;
        }
    }
    // With both pointers null the parser has to answer false without storing a byte.
    EXPECT_FALSE(f_bt_parse_addr(nullptr, nullptr));
}

TEST(BtLocalAddr, TextBothWays)
{
    // Unlike the parser above, str2bd is lenient: single digits count as bytes, a trailing newline
    // is ignored, and fields that are absent or unreadable become zero.
    struct {
        const char* text;
        std::vector<uint8_t> addr;
    } cases[] = {
        {"22:22:ab:cd:01:ff", {0x22, 0x22, 0xAB, 0xCD, 0x01, 0xFF}},
        {"00:11:22:AA:BB:CC\n", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {"1:2:3", {0x01, 0x02, 0x03, 0, 0, 0}},
        {"zz", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The nines show that str2bd writes all six bytes itself, since "zz" must leave zeros.
        uint8_t a[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(str2bd(c.text, a), 0);
        EXPECT_EQ(std::vector<uint8_t>(a, a + 6), c.addr) << c.text;
    }
    const uint8_t a[6] = {0x22, 0x22, 0x0A, 0xBC, 0xD0, 0x01};
    // Six pairs and five colons make 17 characters, plus the terminator.
    char t[18];
    bd2str(a, t);
    EXPECT_EQ(std::string(t), "22:22:0a:bc:d0:01");
}

}  // namespace
