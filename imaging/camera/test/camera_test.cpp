// The camera layer over a table of fake slots: starts and switches, the
// flash state, the snapshot's use by the tests, and the YUV layouts.
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

int starts, stops, stop_result, flash_calls, flash_result;
int fake_start(uint32_t) { return ++starts, 1; }
int fake_stop() { return ++stops, stop_result; }
int fake_probe(uint32_t) { return 1; }
int fake_flash(uint32_t) { return ++flash_calls, flash_result; }

class CameraLayer : public ::testing::Test {
protected:
    cam_prd_spec prd[2] = {
        {1, 1, "m", 7, "/", "/dev/video0", 2, 0, 2, "/dev/i2c-4", 0x20, "n0", 0},
        {2, 2, "m", 7, "/", "/dev/video2", 3, 0, 0, "/dev/i2c-4", 0x6c, "n1", 0},
    };
    void SetUp() override
    {
        camconf_init();
        camconf_set_prd_spec(prd, 2);
        camera_init();
        starts = stops = flash_calls = 0;
        stop_result = 1, flash_result = 0;
        camera_platform_co* co = camera_get_platform_callout();
        co->start = fake_start;
        co->stop = fake_stop;
        co->camera_probe = fake_probe;
        co->set_flash = fake_flash;
    }
    void TearDown() override { camera_init(); }
};

TEST_F(CameraLayer, StartsAndSwitches)
{
    EXPECT_EQ(camera_start(1), 1);
    EXPECT_EQ(camera_start(1), 1);  // already current: the back end is not asked
    EXPECT_EQ(starts, 1);
    stop_result = 0;
    EXPECT_EQ(camera_start(2), 0);  // the other one does not stop: it stays current
    EXPECT_EQ(camera_get_current_camera(), 1u);
    stop_result = 1;
    EXPECT_EQ(camera_start(2), 1);
    EXPECT_EQ(camera_get_current_camera(), 2u);
    EXPECT_EQ(camera_start(3), 0);
    sizeconfig row{0, 640, 480, 0};
    EXPECT_EQ(camera_stop(), 1);
    EXPECT_EQ(camera_take_snapshot(&row), 0);  // no slot 6 and no camera
}

TEST_F(CameraLayer, FlashStateFollowsTheBackEnd)
{
    EXPECT_EQ(camera_set_flash(0), 0);  // the state already: nothing sent
    flash_result = -1;
    EXPECT_EQ(camera_set_flash(1), -1);
    EXPECT_EQ(camera_set_flash(1), -1);  // refused, so sent again
    flash_result = 0;
    EXPECT_EQ(camera_set_flash(1), 0);
    EXPECT_EQ(camera_set_flash(1), 1);
    EXPECT_EQ(flash_calls, 3);
}

TEST_F(CameraLayer, SnapshotUsableAndLayouts)
{
    camera_set_current_camera(1);  // layout 2: 1.5 bytes a pixel
    std::vector<uint8_t> img(1920 * 1080 * 2, 0);  // covers the largest extraction below
    struct {
        uint32_t w, h, bytes;
        bool buffer;
        int want;
    } cases[] = {
        {640, 480, 460800, true, 1}, {640, 480, 460799, true, 0}, {0, 480, 460800, true, 0},
        {640, 0, 460800, true, 0},   {640, 480, 0, true, 0},      {640, 480, 460800, false, 0},
    };
    for (const auto& c : cases) {
        current_snapshot = {0, c.w, c.h, c.buffer ? img.data() : nullptr, c.bytes};
        EXPECT_EQ(camera_snapshot_usable(), c.want) << c.w << "x" << c.h << " " << c.bytes;
    }
    current_snapshot = {};

    int32_t step = 0, off = 0, div = 0;
    EXPECT_EQ(camera_get_yuv_vinfo(100, &step, &off, &div), 1);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(off, 100);
    EXPECT_EQ(div, 2);
    EXPECT_EQ(camera_get_yuv_uinfo(100, &step, &off, &div), 1);
    EXPECT_EQ(off, 101);
    camera_set_current_camera(2);  // layout 0: packed Y U Y V
    EXPECT_EQ(camera_get_yuv_uinfo(100, &step, &off, &div), 1);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(off, 1);
    EXPECT_EQ(div, 1);
    prd[1].snap_yuv_format = 1;
    EXPECT_EQ(camera_get_yuv_uinfo(100, &step, &off, &div), -1);
    EXPECT_EQ(camera_get_yuv_yinfo(&step, &off), 1);
    EXPECT_EQ(step, 2);
    EXPECT_EQ(off, 1);
    EXPECT_EQ(camera_get_yuv_yinfo(nullptr, &off), -1);
    prd[1].flags &= ~CAMCONF_LOADED;  // no loaded row: no layout
    EXPECT_EQ(camera_get_yuv_yinfo(&step, &off), -1);

    camera_set_current_camera(1);
    std::vector<uint8_t> out(1920 * 1080);
    struct {
        uint32_t h, w;
        int want;
    } sizes[] = {{480, 640, 1}, {1080, 1920, 1}, {6, 640, -1}, {1082, 640, -1}, {480, 1, 1}};
    for (const auto& z : sizes)
        EXPECT_EQ(camera_extract_y_image(img.data(), out.data(), z.h, z.w), z.want) << z.h << "x" << z.w;
    EXPECT_EQ(camera_extract_y_image(nullptr, out.data(), 4, 4), -1);
    camera_set_current_camera(0);
}

} // namespace
