// The intensity test's planes in the three byte orders, its threshold count
// and the planes and pictures it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "camera_intensity/camera_intensity.h"

namespace {

// Each plane filled with its own value, placed by the byte order.
std::vector<uint8_t> planes(int32_t layout, uint32_t n, uint8_t y, uint8_t u, uint8_t v)
{
    std::vector<uint8_t> b;
    // Layout 2 is n luma bytes followed by n / 4 pairs with v first; the other layouts pack two
    // pixels into four bytes, n / 2 groups, so they take 2n bytes instead of 3n / 2.
    if (layout == 2) {
        b.assign(n, y);
        for (uint32_t k = 0; k < n / 4; k++)
            b.push_back(v), b.push_back(u);
        return b;
    }
    for (uint32_t k = 0; k < n / 2; k++) {
        if (layout == 0)
            b.insert(b.end(), {y, u, y, v});
        else
            b.insert(b.end(), {u, y, v, y});
    }
    return b;
}

TEST(CameraIntensity, EachPlaneWhereTheLayoutPutsIt)
{
    // 128 luma samples reach both halves of the fast walk. One byte apart they are eight full
    // loads with nothing left over; two bytes apart a load at sample 120 would end at 240 + 15 =
    // 255, past the last sample at 254, so the final eight go through the single-sample loop.
    const uint32_t w = 16, h = 8, n = w * h;
    struct {
        int32_t layout;
        uint32_t plane;
        uint32_t average, samples;
    } cases[] = {
        {0, 1, 10, n}, {0, 2, 20, n / 2}, {0, 3, 30, n / 2},
        {1, 1, 10, n}, {1, 2, 20, n / 2}, {1, 3, 30, n / 2},
        {2, 1, 10, n}, {2, 2, 20, n / 4}, {2, 3, 30, n / 4},
    };
    for (const auto& c : cases) {
        auto b = planes(c.layout, n, 10, 20, 30);
        camera_image im{b.data(), static_cast<uint32_t>(b.size()), w, h, 0, c.layout};
        uint32_t avg = 0, count = 0;
        // The threshold equals the plane's own value, so this passes only while the comparison
        // includes equality; one higher, below, must count nothing.
        ASSERT_EQ(camera_intensity_get_average_intensity(static_cast<uint8_t>(c.average), c.plane, im, &avg, &count), 1)
            << c.layout << "/" << c.plane;
        EXPECT_EQ(avg, c.average) << c.layout << "/" << c.plane;
        EXPECT_EQ(count, c.samples) << c.layout << "/" << c.plane;
        ASSERT_EQ(camera_intensity_get_average_intensity(static_cast<uint8_t>(c.average + 1), c.plane, im, &avg, &count), 1);
        EXPECT_EQ(count, 0u);
    }
}

TEST(CameraIntensity, OffsetsStepsAndThreshold)
{
    // Format 0's V plane: bytes 3, 7, 11 ...
    std::vector<uint8_t> b(64, 0);
    for (size_t i = 3; i < b.size(); i += 4)
        b[i] = static_cast<uint8_t>(i == 7 ? 255 : 254);
    // 8 x 4 pixels at two bytes each fill the 64 bytes exactly. V samples lie four bytes apart, so
    // these 16 take the plain loop rather than the vector one.
    camera_image im{b.data(), 64, 8, 4, 0, 0};
    uint32_t avg = 0, count = 0;
    ASSERT_EQ(camera_intensity_get_average_intensity(255, 3, im, &avg, &count), 1);
    EXPECT_EQ(count, 1u);  // only the 255
    // The average is cut, not rounded: 4065 / 16 = 254.06 gives 254.
    EXPECT_EQ(avg, (255 + 15 * 254) / 16u);
    ASSERT_EQ(camera_intensity_get_average_intensity(0, 1, im, &avg, &count), 1);
    EXPECT_EQ(count, 32u);

    // The value 5 is a marker: each refusal below must return 0 and leave both outputs untouched,
    // which the last two checks confirm.
    avg = count = 5;
    for (uint32_t plane : {0u, 4u})
        EXPECT_EQ(camera_intensity_get_average_intensity(0, plane, im, &avg, &count), 0);
    camera_image jpeg = im;
    jpeg.format = 2;
    camera_image odd = im;
    odd.layout = 3;
    // One pixel in layout 2 has 1 / 4 = 0 chroma samples, so the call must refuse before it
    // divides by the count.
    camera_image tiny{b.data(), 2, 1, 1, 0, 2};  // no chroma sample at all
    EXPECT_EQ(camera_intensity_get_average_intensity(0, 1, jpeg, &avg, &count), 0);
    EXPECT_EQ(camera_intensity_get_average_intensity(0, 1, odd, &avg, &count), 0);
    EXPECT_EQ(camera_intensity_get_average_intensity(0, 2, tiny, &avg, &count), 0);
    EXPECT_EQ(avg, 5u);
    EXPECT_EQ(count, 5u);
}

TEST(CameraIntensity, MatchesAPlainWalkOnRandomPictures)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        // Sizes from 1 to 630 pixels include pictures too small for one sixteen-byte load, and odd
        // pixel counts where the chroma counts are cut.
        uint32_t w = rng() % 70 + 1, h = rng() % 9 + 1, n = w * h;
        auto layout = static_cast<int32_t>(rng() % 3);
        uint32_t plane = rng() % 3 + 1;
        auto thr = static_cast<uint8_t>(rng());
        uint32_t bytes = layout == 2 ? n * 3 / 2 : n * 2;
        // Exactly the bytes: a read past them shows under ASan.
        std::unique_ptr<uint8_t[]> b(new uint8_t[bytes]);
        for (uint32_t i = 0; i < bytes; i++)
            b[i] = static_cast<uint8_t>(rng());
        static const uint32_t off[3][3] = {{0, 1, 3}, {1, 0, 2}, {0, 1, 0}};
        // In layout 2 the chroma offsets count from the end of the luma: V at n, U at n + 1.
        uint64_t o = off[layout][plane - 1] + (layout == 2 && plane > 1 ? n : 0);
        uint64_t step = layout == 2 ? (plane == 1 ? 1 : 2) : (plane == 1 ? 2 : 4);
        uint64_t count = plane == 1 ? n : layout == 2 ? n / 4 : n / 2;
        uint64_t sum = 0, above = 0;
        for (uint64_t k = 0; k < count; k++) {
            sum += b[o + k * step];
            above += b[o + k * step] >= thr;
        }
        camera_image im{b.get(), bytes, w, h, 0, layout};
        uint32_t avg = 0, got = 0;
        int ok = camera_intensity_get_average_intensity(thr, plane, im, &avg, &got);
        // A count of zero is a legal draw, such as chroma of a single pixel, and there the
        // expected answer is a refusal.
        ASSERT_EQ(ok, count ? 1 : 0) << round;
        if (count) {
            ASSERT_EQ(avg, sum / count) << round;
            ASSERT_EQ(got, above) << round;
        }
    }
}

} // namespace
