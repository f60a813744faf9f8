// The camera stack's scenes: exposure and gain clip, the lens blurs, seeded
// noise repeats, a PNG among the phone's files is scaled to the frame, and
// the console refuses junk.
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_camera.h"
#include "emu/test/emu_fixture.h"

namespace {

// Plays the person at the console: con hands over a setting line, emu_camera_render draws a frame
// from the settings in force, and the test compares luma bytes at chosen pixels. Settings stay
// until another line changes them, so the order of lines within a test matters. SetUp attaches the
// emulator before a test and TearDown detaches it after.
class EmuCamera : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(emu_test_attach(), 0); }
    void TearDown() override { emu_detach(); }
    static bool con(const std::string& line)
    {
        std::vector<std::string> out;
        return emu_console_run(line, out);
    }
    // A phone file holding a PNG of these RGB pixels.
    static void write_png(const char* phone, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgb)
    {
        std::string host;
        ASSERT_TRUE(emu_host_path(phone, &host));
        // libpng's simplified writer needs the struct zeroed and its version set. The stride of 0
        // in the write call means packed rows, 6 bytes for a row of two RGB pixels.
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = w, img.height = h, img.format = PNG_FORMAT_RGB;
        ASSERT_TRUE(png_image_write_to_file(&img, host.c_str(), 0, rgb.data(), 0, nullptr));
    }
};

TEST_F(EmuCamera, SettingsShapeTheFrame)
{
    struct {
        const char* line;
        uint8_t y;  // the first luma byte
    } cases[] = {
        {"camera 1 scene uniform 100 100 100", 100},
        {"camera 1 exposure 2 1.5", 255},  // 300, clipped
        {"camera 1 exposure 0.5", 50},
        {"camera 1 exposure 1", 100},
    };
    // The cases build on one another: the grey of 100 set first is what the exposures multiply.
    // Leaving the gain out puts it back to 1, since 0.5 gives 50 and not the 75 that a kept 1.5
    // would.
    for (const auto& c : cases) {
        ASSERT_TRUE(con(c.line)) << c.line;
        EXPECT_EQ(emu_camera_render(1, 8, 8, false)[0], c.y) << c.line;
    }
    EXPECT_EQ(emu_camera_render(2, 8, 8, false)[0], 128);  // the other camera keeps its own

    ASSERT_TRUE(con("camera 1 noise 20 7"));
    auto a = emu_camera_render(1, 16, 16, false), b = emu_camera_render(1, 16, 16, false);
    EXPECT_EQ(a, b);
    ASSERT_TRUE(con("camera 1 noise 20 8"));
    EXPECT_NE(emu_camera_render(1, 16, 16, false), a);
    ASSERT_TRUE(con("camera 1 noise 0"));
    // A 16x16 frame is 256 luma bytes and then 128 chroma bytes. The exact match needs the
    // exposure back at 1, where the last case left it.
    std::vector<uint8_t> grey(256, 100);
    grey.resize(384, 128);  // grey has no colour
    EXPECT_EQ(emu_camera_render(1, 16, 16, false), grey);
}

TEST_F(EmuCamera, PngSceneScaledAndBlurredByTheLens)
{
    // Left half black, right half white.
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 2; i++)
        rgb.insert(rgb.end(), {0, 0, 0, 255, 255, 255});
    write_png("/data/edge.png", 2, 2, rgb);
    ASSERT_TRUE(con("camera 1 scene png /data/edge.png"));
    // Two source pixels over 16 columns put the edge between columns 7 and 8.
    auto sharp = emu_camera_render(1, 16, 2, false);
    EXPECT_EQ(sharp[7], 0);
    EXPECT_EQ(sharp[8], 255);
    ASSERT_TRUE(con("camera 1 focus 2"));
    auto soft = emu_camera_render(1, 16, 2, false);
    // The blur mixes both sides at the edge but must leave the outermost columns pure.
    EXPECT_GT(soft[7], 0);
    EXPECT_LT(soft[8], 255);
    EXPECT_EQ(soft[0], 0);
    EXPECT_EQ(soft[15], 255);
}

TEST_F(EmuCamera, ConsoleRefusesJunk)
{
    // A missing PNG is refused when the line is given, not later when a frame is drawn.
    for (const char* line : {"camera 3 scene uniform 1 2 3", "camera 1 scene uniform 1 2", "camera 1 scene uniform 1 2 300",
                             "camera 1 scene mandelbrot", "camera 1 scene png /data/none.png", "camera 1 exposure x",
                             "camera count 3", "camera buffers 0", "camera lock maybe", "camera 1 status fine",
                             "fault camera sometimes", "camera save picture /tmp/x.png"})
        EXPECT_FALSE(con(line)) << line;
    for (const char* line : {"camera", "camera count 1 front", "camera buffers 10", "camera fps 15", "camera lock fail 50",
                             "camera 2 sums 1 2 3 4", "camera 1 eeprom 1 2 3", "fault camera stall", "fault camera none",
                             "camera log clear"})
        EXPECT_TRUE(con(line)) << line;
}

} // namespace
