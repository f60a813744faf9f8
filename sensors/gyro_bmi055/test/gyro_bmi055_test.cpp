// The offset counts, their five-byte register layout, and the rate word.
#include "gyro_bmi055/gyro_bmi055.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// The sign flips so that the count cancels the rate. For -2.5, 5120 + 62.5 over 125 is 41.46, cut
// to 41. The rows at 125 and -125 reach the cap of 2047.
TEST(GyroBmi055, OffsetCountCancelsTheMeasuredRate)
{
    struct {
        float rate;
        int16_t count;
    } cases[] = {
        {1.0f, -16}, {-1.0f, 16}, {0, 0}, {-2.5f, 41}, {0.1f, -2}, {125, -2047}, {-125, 2047},
        {0.030517578125f, -1},  // exactly half a count rounds away from zero
    };
    for (const auto& c : cases) EXPECT_EQ(gyro_bmi055_ofs_count(c.rate), c.count) << c.rate;
}

// Each row is checked in both directions against fixed bytes, so a matching mistake in pack and
// unpack cannot hide. 2047 and -2048 are the ends of the 12-bit range.
TEST(GyroBmi055, OffsetBytesInTheRegisterLayout)
{
    struct {
        std::array<int16_t, 3> counts;
        std::array<uint8_t, 5> bytes;
    } cases[] = {
        {{-16, 0, 0}, {0x00, 0xFF, 0x00, 0x00, 0x00}},
        {{41, -2, -2047}, {0xB8, 0x02, 0xFF, 0x80, 0x05}},
        {{0, 0, 0}, {0, 0, 0, 0, 0}},
        {{2047, -2048, 1}, {0xC0, 0x7F, 0x80, 0x00, 0x0D}},
    };
    for (const auto& c : cases) {
        uint8_t b[5];
        gyro_bmi055_ofs_pack(c.counts.data(), b);
        EXPECT_EQ((std::array<uint8_t, 5>{b[0], b[1], b[2], b[3], b[4]}), c.bytes) << c.counts[0];
        int16_t back[3];
        gyro_bmi055_ofs_unpack(c.bytes.data(), back);
        EXPECT_EQ((std::array<int16_t, 3>{back[0], back[1], back[2]}), c.counts);
    }
}

// 0x0A40 is 10 * 256 + 64 = 2624; a set top bit must give a negative value.
TEST(GyroBmi055, RateWordIsSigned)
{
    EXPECT_EQ(gyro_bmi055_dec2mg(0x0A, 0x40), 2624);
    EXPECT_EQ(gyro_bmi055_dec2mg(0xFF, 0xFF), -1);
    EXPECT_EQ(gyro_bmi055_dec2mg(0x80, 0x00), -32768);
}

}  // namespace
