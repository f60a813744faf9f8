// Where a frame lands on the panel: turned, shrunk to fit, centred.
#include <gtest/gtest.h>

#include "camera_hexamorne_msm/camera_hexamorne_msm.h"

TEST(CameraGlue, DestinationRectangles)
{
    // With rotation 0, 640x480 is centred at x (1080 - 640) / 2 = 220 and y (1920 - 480) / 2 =
    // 720; under rotation 7 the sides swap, so x becomes (1080 - 480) / 2 = 300. For 1920x1080 the
    // height 1080 x 1080 / 1920 is cut to 607, y is (1920 - 607) / 2 = 656, and after that 607
    // drops to 606.
    struct {
        int32_t rotation;
        uint32_t w, h, xres, yres;
        cam_blit_rect want;
    } cases[] = {
        {2, 1920, 1080, 1080, 1920, {1080, 1920, 0, 0, 4}},
        {0, 640, 480, 1080, 1920, {640, 480, 220, 720, 0}},
        {4, 640, 480, 1080, 1920, {640, 480, 220, 720, 3}},
        {7, 640, 480, 1080, 1920, {480, 640, 300, 640, 7}},
        {0, 1920, 1080, 1080, 1920, {1080, 606, 0, 656, 0}},  // shrunk by 1080/1920, never enlarged
        {1, 2000, 3000, 1080, 1920, {1080, 1620, 0, 150, 0}},
        {0, 641, 481, 1080, 1920, {640, 480, 219, 719, 0}},  // positions before the rounding to even
    };
    for (const auto& c : cases) {
        cam_blit_rect r{};
        camera_hexamorne_msm_resolve_blit_req_data(&r, c.rotation, c.w, c.h, c.xres, c.yres);
        // Rotation and source width name the failing row, so a new row needs a pair no other row
        // has.
        EXPECT_EQ(r.w, c.want.w) << c.rotation << " " << c.w;
        EXPECT_EQ(r.h, c.want.h) << c.rotation << " " << c.w;
        EXPECT_EQ(r.x, c.want.x) << c.rotation << " " << c.w;
        EXPECT_EQ(r.y, c.want.y) << c.rotation << " " << c.w;
        EXPECT_EQ(r.flags, c.want.flags) << c.rotation << " " << c.w;
    }
    EXPECT_EQ(camera_hexamorne_msm_yuv_format_2_mdp_format(1), 7);
    EXPECT_EQ(camera_hexamorne_msm_yuv_format_2_mdp_format(2), 2);
    EXPECT_EQ(camera_hexamorne_msm_yuv_format_2_mdp_format(0), -1);
}
