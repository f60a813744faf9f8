// The focus test's window, averages and contrasts in the three byte orders.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "camera_focus/camera_focus.h"

namespace {

using result = std::array<uint32_t, 3>;
const camera_focus_cfg CFG = {64, 24};

// Luminance placed by the byte order; chroma bytes 77.
struct picture {
    uint32_t w, h;
    int32_t layout;
    std::vector<uint8_t> bytes;
    picture(uint32_t w_, uint32_t h_, int32_t layout_, uint8_t y) : w(w_), h(h_), layout(layout_)
    {
        bytes.assign(layout == 2 ? w * h * 3 / 2 : w * h * 2, 77);
        for (uint32_t i = 0; i < w * h; i++)
            set(i % w, i / w, y);
    }
    void set(uint32_t x, uint32_t y, uint8_t v)
    {
        uint32_t i = y * w + x;
        bytes[layout == 2 ? i : i * 2 + (layout == 1)] = v;
    }
    camera_image image() const { return {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, 0, layout}; }
};

int run(uint32_t type, const picture& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h, result* r)
{
    *r = {9, 9, 9};
    return camera_focus_do_test(type, r->data(), p.image(), x, y, w, h, &CFG);
}

TEST(CameraFocus, DefaultWindowAndContrastsInEveryLayout)
{
    for (int32_t layout : {0, 1, 2}) {
        // 640 x 480: the window is x 288, y 228, 64 by 24. Outside it 0 and
        // 255, so a window off by a pixel shows.
        picture p(640, 480, layout, 0);
        for (uint32_t y = 0; y < 480; y++)
            p.set(0, y, 255);
        for (uint32_t y = 228; y < 252; y++)
            for (uint32_t x = 288; x < 352; x++)
                p.set(x, y, x == 300 ? 50 : 200);
        for (uint32_t x = 280; x < 360; x++)
            p.set(x, 227, 255), p.set(x, 252, 255);
        p.set(287, 230, 255), p.set(352, 230, 255);
        result r;
        EXPECT_EQ(run(5, p, 0, 0, 0, 0, &r), 1);
        EXPECT_EQ(r, (result{200, 50, 25})) << layout;
        EXPECT_EQ(run(6, p, 0, 0, 64, 0, &r), 1);
        EXPECT_EQ(r, (result{200, 50, 600})) << layout;
        EXPECT_EQ(run(6, p, 288, 228, 64, 24, &r), 1);
        EXPECT_EQ(r, (result{200, 50, 600})) << layout;
        EXPECT_EQ(run(5, p, 0, 0, 2, 480, &r), 1);  // a window of its own
        EXPECT_EQ(r, (result{255, 0, 0})) << layout;
    }
}

TEST(CameraFocus, BlackWindowsOtherTypesAndWindowsOutside)
{
    picture black(640, 480, 2, 0);
    result r;
    EXPECT_EQ(run(6, black, 0, 0, 0, 0, &r), 1);
    EXPECT_EQ(r, (result{0, 0, 0}));
    EXPECT_EQ(run(5, black, 0, 0, 0, 0, &r), 1);  // no maximum: no contrast
    EXPECT_EQ(r, (result{0, 0, 0}));

    picture grey(640, 480, 2, 100);
    EXPECT_EQ(run(7, grey, 0, 0, 0, 0, &r), 0);
    EXPECT_EQ(r, (result{100, 100, 9}));  // the averages, no contrast

    struct {
        uint32_t pw, ph, x, y, w, h;
    } outside[] = {
        {640, 480, 600, 0, 41, 10}, {640, 480, 0, 470, 10, 11}, {640, 480, 0xFFFFFFF0, 0, 32, 10},
        {60, 480, 0, 0, 0, 0},      // the default window is wider than the picture
        {640, 20, 0, 0, 0, 0},
    };
    for (const auto& c : outside) {
        picture p(c.pw, c.ph, 2, 100);
        EXPECT_EQ(run(5, p, c.x, c.y, c.w, c.h, &r), 0) << c.pw << "x" << c.ph << " " << c.x << "," << c.y;
        EXPECT_EQ(r, (result{9, 9, 9}));
    }
    EXPECT_EQ(run(5, grey, 600, 0, 40, 480, &r), 1);  // to the last column and row
    EXPECT_EQ(camera_focus_do_test(5, r.data(), grey.image(), 0, 0, 0, 0, nullptr), 0);  // no configuration
    camera_image jpeg = grey.image();
    jpeg.format = 2;
    EXPECT_EQ(camera_focus_do_test(5, r.data(), jpeg, 0, 0, 0, 0, &CFG), 0);
}

} // namespace
