// The HDMI driver on the emulated phone: the id-file parse, the attribute
// reading, the framebuffer search with its descriptors, and the painters'
// formulas on a small HDMI frame.
#include "hdmi_msm/hdmi_msm.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_fb.h"
#include "emu/test/emu_fixture.h"
#include "hdmi/hdmi.h"
#include "mhl/mhl.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screenconf/screenconf.h"

namespace {

// Not const: a start writes the framebuffer number it finds into the HDMI entry. The two differ in
// id prefix, which is what the search tells them apart by.
screenconf main_cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 0, 1};
screenconf hdmi_cfg = {"", "/dev/graphics/fb", "mdssfb_70000", 0, 1, 0};
const mhl_driver_cfg_t mhl_cfg = {"/sys/class/mhl/sii-8620/", "/system/modules/sii8620drv.ko", ""};

// The count includes the descriptor opendir itself uses. That is the same on each call, so two
// counts can be compared.
int open_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

class HdmiMsm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        screen_init();
        screenconf_init();
        // The entries outlive a single test, so a number found by an earlier one is wiped here.
        main_cfg.fb_index = hdmi_cfg.fb_index = 0;
        screenconf_set(0, &main_cfg);
        screenconf_set(2, &hdmi_cfg);
        screen_linux_init();
        mhl_init();
        mhl_driver_set_cfg(&mhl_cfg);
        // Must precede hdmi_msm_init: hdmi_init clears the table pointer that the driver then
        // sets.
        hdmi_init();
        hdmi_msm_init();
    }
    void TearDown() override
    {
        // The driver's state is static; the stop makes it forget the framebuffer number, so the
        // next test's start searches again.
        hdmi_msm_stop();
        screen_init();
        emu_detach();
    }
    // The picture on framebuffer 1 as three bytes per pixel, with its size.
    static std::vector<uint8_t> shown(uint32_t* w, uint32_t* h)
    {
        std::vector<uint8_t> rgb;
        emu_fb_shown(1, &rgb, w, h);
        return rgb;
    }
};

TEST(HdmiMsmParse, IdLines)
{
    const struct {
        const char* line;
        int len;
        int result;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"6 1 20 247 97 3 184\n", 6, 0, {1, 20, 247, 97, 3, 184}},
        {"0 1 2 3 4 5 6 7", 6, 0, {1, 2, 3, 4, 5, 6}},     // more than needed
        {"6 1 2 3\n", 6, -1, {1, 2, 3, 0, 0, 0}},          // short: the bytes read stay
        {"6 1 2 -3 4 5 6", 6, -1, {1, 2, 0, 0, 0, 0}},     // a negative number stops it
        {"-6 1 2 3 4 5 6", 6, -1, {0, 0, 0, 0, 0, 0}},     // so does a negative first one
        {"", 6, -1, {0, 0, 0, 0, 0, 0}},
        {"6 x 2 3 4 5 6", 6, -1, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Zero-filled so that the comparison also shows which bytes the parser left untouched.
        std::vector<uint8_t> buf(static_cast<size_t>(c.len), 0);
        EXPECT_EQ(hdmi_msm_parse_id(c.line, buf.data(), c.len), c.result) << c.line;
        EXPECT_EQ(buf, c.bytes) << c.line;
    }
}

TEST_F(HdmiMsm, AttributeReadTakesTheLastLine)
{
    emu_node_text("/sys/test/one", "1\n");
    emu_node_text("/sys/test/many", "0\n0\n7\n");
    emu_node_text("/sys/test/empty", "");
    EXPECT_EQ(hdmi_msm_sysfs_read_attr("/sys/test/one"), 1);
    EXPECT_EQ(hdmi_msm_sysfs_read_attr("/sys/test/many"), 7);
    EXPECT_EQ(hdmi_msm_sysfs_read_attr("/sys/test/empty"), 0);
    EXPECT_EQ(hdmi_msm_sysfs_read_attr("/sys/test/none"), -1);
}

// The search opens each candidate only to identify it. A stop forgets the number, so each of the
// 20 rounds searches again, and one descriptor left open per round would raise the count by 20.
TEST_F(HdmiMsm, OnAndOffLeaveNoDescriptorOpen)
{
    ASSERT_EQ(hdmi_start(), 0);
    // Framebuffer 0 carries the main screen's id, so the match comes at 1.
    EXPECT_EQ(hdmi_cfg.fb_index, 1u);
    hdmi_stop();
    // Counted after one full round, so that descriptors opened once and kept do not disturb the
    // comparison.
    int before = open_fds();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(hdmi_start(), 0);
        ASSERT_EQ(hdmi_stop(), 0);
    }
    EXPECT_EQ(open_fds(), before);
}

// The TMDS switch is the exception: it works without a start and refuses only values above 1.
TEST_F(HdmiMsm, NotStartedRefusesWhatNeedsTheFramebuffer)
{
    uint8_t buf[HDMI_EDID_LEN];
    EXPECT_EQ(hdmi_set_output_video(1, 0), -1);
    EXPECT_EQ(hdmi_set_output_sine_tone(1), -1);
    EXPECT_EQ(hdmi_read_edid(buf), -1);
    EXPECT_EQ(hdmi_read_hdcp(buf), -1);
    EXPECT_EQ(hdmi_send_cec(0x44), -1);
    EXPECT_EQ(hdmi_tmds_test(2), -1);
    EXPECT_EQ(hdmi_tmds_test(1), 0);
    EXPECT_EQ(hdmi_firmware_download(), -1);
    // The layer takes the low 8 bits: 0x101 is 1.
    EXPECT_EQ(hdmi_tmds_test(0x101), 0);
}

TEST_F(HdmiMsm, VideoGivesTheActiveScreenBack)
{
    ASSERT_EQ(screen_start(0, 0), 1u);
    ASSERT_EQ(hdmi_start(), 0);
    // Refused after the HDMI screen was made active, so the next check covers the early return
    // path.
    EXPECT_EQ(hdmi_set_output_video(2, 3), -1);  // no mode 3
    EXPECT_EQ(screen_get_active(), 0u);
    // Mode 0 is the first entry of video_ids, hence the 720x480 looked for below.
    EXPECT_EQ(hdmi_set_output_video(2, 0), 0);
    EXPECT_EQ(screen_get_active(), 0u);
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("fb", out));
    EXPECT_NE(out.at(1).find(" 720x480 "), std::string::npos) << out.at(1);
    // With no screen active before, the HDMI screen stays.
    screen_set_active(SCREEN_NONE);
    EXPECT_EQ(hdmi_set_output_video(0, 0), 0);  // the pattern out is stopped
    EXPECT_EQ(screen_get_active(), SCREEN_NONE);  // the stop gave screen 2 up
    // One request carrying 0: the stop sends it, while showing the pattern sent none.
    EXPECT_EQ(emu_fb_private_requests(1), std::vector<uint32_t>{0});
    // No screen was active before this call, so there is none to give back and screen 2 remains.
    EXPECT_EQ(hdmi_set_output_video(4, 0), 0);
    EXPECT_EQ(screen_get_active(), 2u);
}

// The painters on a 300 x 30 frame: 300 = 256 + 44, so the colour ramp's
// last 44 steps are two columns wide.
TEST_F(HdmiMsm, PaintersFollowTheirFormulas)
{
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("fb 1 size 300 30 32", out));
    // Set by hand because this test starts the screen directly, without the driver's search.
    hdmi_cfg.fb_index = 1;
    // Held across the painters, which take the guard again themselves.
    screen_guard g;
    ASSERT_EQ(screen_start(2, 0), 1u);
    struct probe {
        uint32_t x, y, rgb;
    };
    // The probes sit on the edges of the formulas. In the colour ramp column 211 has 255 - 211 =
    // 0x2C, and columns 212 and 213 share 0x2B as the first double step. Rows 10 and 20 begin the
    // second and third band of 30 rows.
    const struct {
        void (*paint)();
        const char* name;
        std::vector<probe> probes;
    } cases[] = {
        {set_display_pattern, "colour ramp",
         {{0, 0, 0xFF0000}, {211, 0, 0x2C0000}, {212, 10, 0x002B00}, {213, 10, 0x002B00}, {214, 29, 0x00002A},
          {299, 29, 0x000000}, {298, 0, 0x000000}, {297, 0, 0x010000}}},
        {set_display_gray_ramp_pattern, "grey ramp", {{0, 0, 0x000000}, {255, 5, 0xFFFFFF}, {256, 29, 0x000000}, {299, 1, 0x2B2B2B}}},
        {set_display_all_white_pattern, "white", {{0, 0, 0xFFFFFF}, {299, 29, 0xFFFFFF}}},
        {set_display_rgb_bar_pattern, "bars", {{0, 9, 0xFF0000}, {299, 10, 0x00FF00}, {5, 19, 0x00FF00}, {5, 20, 0x0000FF}}},
    };
    for (const auto& c : cases) {
        c.paint();
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> rgb = shown(&w, &h);
        ASSERT_EQ(w, 300u);
        for (const probe& p : c.probes) {
            // Three bytes per pixel, row after row: (212, 10) is at (10 * 300 + 212) * 3 = 9636.
            const uint8_t* px = &rgb[(p.y * w + p.x) * 3];
            uint32_t got = static_cast<uint32_t>(px[0]) << 16 | px[1] << 8 | px[2];
            EXPECT_EQ(got, p.rgb) << c.name << " at " << p.x << "," << p.y;
        }
    }
}

} // namespace
