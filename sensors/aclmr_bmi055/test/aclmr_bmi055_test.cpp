// The driver's conversions and the image CRC.
#include "aclmr_bmi055/aclmr_bmi055.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The register bytes of a 12-bit count: low byte bits 7..4, then bits 11..4.
void bytes_of(int count, uint8_t* hi, uint8_t* lo)
{
    // For a negative count the cast keeps the two's complement bits: -1 becomes 0xFFF0, so hi is
    // 0xFF and lo 0xF0.
    auto v = static_cast<uint16_t>(count << 4);
    *hi = static_cast<uint8_t>(v >> 8);
    *lo = static_cast<uint8_t>(v & 0xF0);
}

// Pins the double scaling and its truncation toward zero: counts 1 and -1 both vanish, and -3
// gives -2 and then -1.953125. The 8 g conversion scales once, so 256 counts are 1000.
TEST(AclmrBmi055, ReadingScaleIsAppliedTwice)
{
    struct {
        int count;
        int16_t mg;
        float reported;
    } cases[] = {
        {1024, 1000, 976.5625f}, {-1024, -1000, -976.5625f}, {2047, 1999, 1952.1484375f},
        {-2048, -2000, -1953.125f}, {1, 0, 0.0f}, {-1, 0, 0.0f}, {2, 1, 0.9765625f}, {-3, -2, -1.953125f},
    };
    for (const auto& c : cases) {
        uint8_t hi, lo;
        bytes_of(c.count, &hi, &lo);
        EXPECT_EQ(aclmr_bmi055_dec2mg(hi, lo), c.mg) << c.count;
        EXPECT_FLOAT_EQ(aclmr_bmi055_mg2float(aclmr_bmi055_dec2mg(hi, lo)), c.reported) << c.count;
    }
    // Bits 3..0 of the low byte (the new-data flag) do not count.
    EXPECT_EQ(aclmr_bmi055_dec2mg(0x40, 0x0F), 1000);
    uint8_t hi, lo;
    bytes_of(256, &hi, &lo);
    EXPECT_FLOAT_EQ(aclmr_bmi055_dec8mg(hi, lo), 1000.0f);
}

// Covers rounding on both sides of half a step, 3.9 and 3.91, and the limit at 127. The byte 0x80
// is still decoded, to -1000, although the encoder stops at 0x81.
TEST(AclmrBmi055, OffsetBytesAndBack)
{
    struct {
        float v;
        uint8_t b;
    } cases[] = {{10, 1}, {-10, 0xFF}, {2000, 127}, {-2000, 0x81}, {0, 0}, {3.9f, 0}, {3.91f, 1}, {-7.8125f, 0xFF}};
    for (const auto& c : cases) EXPECT_EQ(aclmr_bmi055_offset_byte(c.v), c.b) << c.v;
    EXPECT_FLOAT_EQ(aclmr_bmi055_offset2float(1), 7.8125f);
    EXPECT_FLOAT_EQ(aclmr_bmi055_offset2float(0xFF), -7.8125f);
    EXPECT_FLOAT_EQ(aclmr_bmi055_offset2float(127), 992.1875f);
    EXPECT_FLOAT_EQ(aclmr_bmi055_offset2float(0x80), -1000.0f);
}

// 0x4B is the standard's check value for the digits 1 to 9. The empty input shows the start value
// 0xFF inverted to 0.
TEST(AclmrBmi055, ImageCrcIsSaeJ1850)
{
    const char* check = "123456789";
    EXPECT_EQ(aclmr_bmi055_NVM_CRCcheck(reinterpret_cast<const uint8_t*>(check), 9), 0x4B);
    EXPECT_EQ(aclmr_bmi055_NVM_CRCcheck(nullptr, 0), 0x00);
}

}  // namespace
