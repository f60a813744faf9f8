// The store over tables shaped as the product's: the loaded mark gates the
// per-camera values, the rotation sum, the size lookups and the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camconf/camconf.h"

namespace {

// The ids have gaps: 3 is absent for the miss case, and 99 is there to be found as 0x63. The
// 0xffff row ends the walk.
const sizeconfig map_main[] = {
    {0, 640, 480, 0},  {1, 1920, 1080, 0},   {2, 1280, 720, 0},    {4, 1600, 1200, 0},
    {99, 800, 480, 0}, {105, 1944, 1720, 2}, {199, 1944, 1720, 2}, {0xffff, 0, 0, 0},
};
// Has no id 99, which shows that switching to camera 2 took effect.
const sizeconfig map_sub[] = {{0, 320, 240, 0}, {0xffff, 0, 0, 0}};
const sizeconfig* const maps[2] = {map_main, map_sub};

class Camconf : public ::testing::Test {
protected:
    // Both rows start with flags 3, which lacks the loaded flag; vf_rotation is 2 for camera 1 and
    // 3 for camera 2.
    cam_prd_spec prd[2] = {
        {1, 1, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video0", 2, 0, 2, "/dev/i2c-4", 0x20, "kavo_camera_0", 0},
        {2, 2, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video2", 3, 0, 2, "/dev/i2c-4", 0x6c, "kavo_camera_1", 7},
    };
    void SetUp() override
    {
        // The store keeps a pointer to prd, and each test has its own fixture object, so the store
        // is reset and pointed at the new array before every test.
        camconf_init();
        camconf_sizeconfig_set_map_tab(maps, 2);
        camconf_set_prd_spec(prd, 2);
    }
    void load_all()
    {
        for (auto& r : prd)
            r.flags |= CAMCONF_LOADED;
    }
};

TEST_F(Camconf, PerCameraValuesNeedTheLoadedMark)
{
    EXPECT_EQ(camconf_get_snapshot_yuv_format(1), 4);
    EXPECT_EQ(camconf_adjust_rotation(1, 0), -1);
    EXPECT_EQ(camconf_get_snapshot_rotation(2), -1);
    EXPECT_EQ(camconf_get_i2c_user_interface(2), nullptr);
    // Presence and the module flag are read without the loaded flag.
    EXPECT_EQ(camconf_camera_is_module(1), 1);
    EXPECT_EQ(camconf_camera_exists(3), 0);
    load_all();
    EXPECT_EQ(camconf_get_snapshot_yuv_format(1), 2);
    EXPECT_EQ(camconf_adjust_rotation(1, 0), 2);
    EXPECT_EQ(camconf_get_i2c_address(2), 0x6c);
    EXPECT_EQ(camconf_get_device_number(2), 7u);
    EXPECT_STREQ(camconf_get_i2c_user_interface(1), "/dev/i2c-4");
}

TEST_F(Camconf, RotationSums)
{
    load_all();
    // Camera 1 adds 2: 6 + 2 = 8 wraps to 0 and 7 + 2 = 9 to 1. Camera 2 has 3, so 7 gives (6 + 2)
    // % 8 = 0. The remainder keeps the sign of the sum, so -3 + 2 stays -1.
    struct {
        uint32_t camera;
        int32_t rotation, want;
    } cases[] = {
        {2, 2, 5}, {2, 1, 2},  // both mirrored: the mirrors cancel
        {1, 6, 0}, {1, 7, 1}, {2, 7, 0}, {1, -3, -1}, {1, -4, -2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(camconf_adjust_rotation(c.camera, c.rotation), c.want) << c.camera << " " << c.rotation;
    prd[0].vf_rotation = 8;
    EXPECT_EQ(camconf_adjust_rotation(1, 0), -1);
}

TEST_F(Camconf, SizeMapsAndListing)
{
    char list[CAMCONF_LIST_LEN];
    sizeconfig row{};
    EXPECT_EQ(camconf_sizeconfig_exist(0), 0);  // no map yet
    EXPECT_EQ(camconf_sizeconfig_resolve(0, &row), 0);
    camconf_get_sizeconfigs(list);
    EXPECT_STREQ(list, "");
    camconf_sizeconfig_set_map(1);
    EXPECT_EQ(camconf_sizeconfig_exist(0x163), 1);  // the low 8 bits: 99
    EXPECT_EQ(camconf_sizeconfig_exist(3), 0);
    ASSERT_EQ(camconf_sizeconfig_resolve(0x63, &row), 1);
    EXPECT_EQ(row.width, 800);
    EXPECT_EQ(row.height, 480u);
    camconf_get_sizeconfigs(list);
    // 30 characters of heading plus 135 for the seven rows; the first row takes 17 and a JPEG row
    // 22.
    EXPECT_EQ(std::strlen(list), 165u);
    EXPECT_EQ(std::string(list).rfind("\n\rConfig\tWidth\tHeight\tFormat\n\r0,\t640,\t480\tYUV\n\r1,", 0), 0u);
    EXPECT_NE(std::string(list).find("199,\t1944,\t1720\tJPEG\n\r"), std::string::npos);
    camconf_sizeconfig_set_map(3);  // no such camera: unchanged
    EXPECT_EQ(camconf_sizeconfig_exist(99), 1);
    camconf_sizeconfig_set_map(2);
    EXPECT_EQ(camconf_sizeconfig_exist(99), 0);
}

TEST_F(Camconf, RowIterationAndFlags)
{
    cam_prd_spec rows[3] = {prd[0], prd[0], prd[1]};
    rows[1].spec_id = 3;
    rows[0].flags = CAMCONF_MODULE;  // bit 1 missing: found in the second pass
    camconf_set_prd_spec(rows, 3);
    // rows[1] has both bits and is met in the first pass, before rows[0] gets its chance in the
    // second.
    EXPECT_EQ(camconf_cam_prd_spec_get_first(1, CAMCONF_MODULE | CAMCONF_PROBED), &rows[1]);
    EXPECT_EQ(camconf_cam_prd_spec_get_first(2, 8), nullptr);
    // The second pass drops only bit 1, so the missing flag 8 still rules every row out.
    EXPECT_EQ(camconf_cam_prd_spec_get_first(1, 8 | CAMCONF_PROBED), nullptr);
    EXPECT_EQ(camconf_cam_prd_spec_get(3), &rows[1]);
    EXPECT_EQ(camconf_cam_prd_spec_set_flag(3, 0x10), 0);
    EXPECT_EQ(rows[1].flags & 0x10, 0x10u);
    EXPECT_EQ(camconf_cam_prd_spec_unset_flag(3, 0x10), 0);
    EXPECT_EQ(rows[1].flags & 0x10, 0u);
    uint32_t b[12];
    EXPECT_EQ(camconf_get_camb_config(b), 1);
    EXPECT_EQ(b[0], 30u);
    EXPECT_EQ(b[5], 170u);
    EXPECT_EQ(b[11], 0u);
}

} // namespace
