/*
 * Packs into a local array, compares the raw bytes and then unpacks the same record, so that the
 * layout is pinned down as well as the round trip. Further cases cover counted bytes, a stop at an
 * unknown letter, and a count that is absent, used up or negative.
 */
#include "pbuf/pbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(PbufPack, ByteOrderRoundTrip)
{
    uint8_t rec[16] = {};
    // The sizes add up as 1 + 2 + 2 + 4 + 4 = 13. Giving the same value to both orders makes the
    // expected bytes mirror each other.
    EXPECT_EQ(pbuf_pack(rec, "BHhWw", 1, 0x0203, 0x0203, 0x04050607u, 0x04050607u), 13);
    const std::vector<uint8_t> want = {0x01, 0x02, 0x03, 0x03, 0x02, 0x04, 0x05,
                                       0x06, 0x07, 0x07, 0x06, 0x05, 0x04};
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 13), want);

    uint8_t b = 0;
    uint16_t h1 = 0, h2 = 0;
    uint32_t w1 = 0, w2 = 0;
    EXPECT_EQ(pbuf_unpack(rec, "bHhWw", &b, &h1, &h2, &w1, &w2), 13);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(h1, 0x0203);
    EXPECT_EQ(h2, 0x0203);
    EXPECT_EQ(w1, 0x04050607u);
    EXPECT_EQ(w2, 0x04050607u);
}

TEST(PbufPack, CountedBytes)
{
    const uint8_t src[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
    uint8_t rec[8];
    // The filler makes a write past the fourth byte visible in rec[4].
    std::fill(rec, rec + 8, 0xee);
    EXPECT_EQ(pbuf_pack(rec, "SDb", 3, src, 0x7f), 4);
    EXPECT_EQ(std::vector<uint8_t>(rec, rec + 5), (std::vector<uint8_t>{0xa1, 0xa2, 0xa3, 0x7f, 0xee}));

    uint8_t dst[5];
    std::fill(dst, dst + 5, 0);
    uint8_t tail = 0;
    // Uses the opposite letter case from the pack call to show that case does not matter for S, D
    // and B.
    EXPECT_EQ(pbuf_unpack(rec, "sdB", 3, dst, &tail), 4);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 5), (std::vector<uint8_t>{0xa1, 0xa2, 0xa3, 0, 0}));
    EXPECT_EQ(tail, 0x7f);
}

TEST(PbufPack, UnknownLetterStopsAfterEarlierFields)
{
    uint8_t rec[8] = {};
    // H fills two bytes before x ends the walk, so 0x56 never reaches rec[2].
    EXPECT_EQ(pbuf_pack(rec, "HxB", 0x1234, 0x56), -1);
    EXPECT_EQ(rec[0], 0x12);
    EXPECT_EQ(rec[1], 0x34);
    EXPECT_EQ(rec[2], 0);

    uint16_t h = 0;
    uint8_t b = 0xcc;
    EXPECT_EQ(pbuf_unpack(rec, "H?B", &h, &b), -1);
    EXPECT_EQ(h, 0x1234);
    EXPECT_EQ(b, 0xcc);
}

TEST(PbufPack, BytesWithoutCountEndTheProcess)
{
    uint8_t rec[8] = {};
    uint8_t src[2] = {1, 2};
    // The call runs in a child process, so the failed assertion ends only the child and the test
    // goes on.
    EXPECT_EXIT(pbuf_pack(rec, "D", src), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pbuf_unpack(rec, "d", src), ::testing::ExitedWithCode(1), "");
    // The count is used up by one D.
    EXPECT_EXIT(pbuf_pack(rec, "SDD", 1, src, src), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pbuf_pack(rec, "SD", -1, src), ::testing::ExitedWithCode(1), "");
}

}  // namespace
