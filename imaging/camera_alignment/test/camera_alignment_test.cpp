// The alignment test on a chart of one vertical and one horizontal line:
// the tilt, the four points and the margins it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "camera_alignment/camera_alignment.h"

namespace {

// 640 x 480 black in the packed order 0; the vertical line at x = 320 on
// row 40 and 324 on row 440, the horizontal one at y 200 on the left and
// 203 on the right.
std::vector<uint8_t> chart()
{
    const uint32_t w = 640, h = 480;
    std::vector<uint8_t> b(w * h * 2, 128);
    auto set = [&](uint32_t x, uint32_t y) { b[(y * w + x) * 2] = 250; };
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            b[(y * w + x) * 2] = 10;
    for (uint32_t y = 0; y < h; y++)
        set(320 + (y >= 40 ? (y - 40) / 100 : 0), y);
    for (uint32_t x = 0; x < w; x++)
        set(x, 200 + x * 3 / 600);
    return b;
}

std::string text(const camera_align_result& r)
{
    char line[200];
    std::snprintf(line, sizeof line, "%.2f,%d,%d,%d,%d,%d,%d,%d,%d", r.tilt, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4],
                  r.v[5], r.v[6], r.v[7]);
    return line;
}

TEST(CameraAlignment, TiltAndThePointsFound)
{
    auto b = chart();
    camera_image im{b.data(), static_cast<uint32_t>(b.size()), 640, 480, 0, 0};
    struct {
        camera_align_cfg cfg;
        const char* want;
    } cases[] = {
        {{20, 40, 200}, "-0.57,320,40,324,440,20,200,620,203"},
        {{20, 40, 251}, nullptr},  // nothing that bright
        {{330, 40, 200}, nullptr},  // 2x >= width
        {{20, 240, 200}, nullptr},  // 2y >= height
        {{0, 40, 200}, nullptr},    // the far column would be outside
        {{20, 0, 200}, nullptr},
    };
    for (const auto& c : cases) {
        camera_align_result r{1.5, {1, 2, 3, 4, 5, 6, 7, 8}};
        int ok = camera_alignment_test(&c.cfg, &r, im);
        if (c.want) {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(text(r), c.want);
        } else {
            EXPECT_EQ(ok, 0) << c.cfg.x << "," << c.cfg.y;
            EXPECT_EQ(text(r), "1.50,1,2,3,4,5,6,7,8");  // untouched
        }
    }
    camera_align_cfg cfg{20, 40, 200};
    camera_align_result r{};
    im.format = 2;
    EXPECT_EQ(camera_alignment_test(&cfg, &r, im), 0);
    im.format = 0;
    im.width = 638;  // 638 & 2: the luminance extraction refuses it
    EXPECT_EQ(camera_alignment_test(&cfg, &r, im), 0);
}

TEST(CameraAlignment, LineSearchesWriteThePositionReached)
{
    const uint8_t lum[] = {0, 0, 0, 0, 9, 0, 0, 0, 0};  // 3 x 3
    float at = -1;
    EXPECT_EQ(camera_alignment_find_vline(lum, 3, 1, 1, 9, &at), 1);
    EXPECT_EQ(at, 1.0f);
    EXPECT_EQ(camera_alignment_find_vline(lum, 3, 1, 0, 9, &at), 0);
    EXPECT_EQ(at, 2.0f);
    EXPECT_EQ(camera_alignment_find_hline(lum, 3, 3, 1, 1, 9, &at), 1);
    EXPECT_EQ(at, 1.0f);
    EXPECT_EQ(camera_alignment_find_hline(lum, 3, 3, 0, 1, 9, &at), 0);
    EXPECT_EQ(at, 2.0f);
}

} // namespace
