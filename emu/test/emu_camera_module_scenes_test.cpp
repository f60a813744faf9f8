// The module-test scenes: the flat field's dust and dark pixels, the bar
// target, the alignment cross's geometry, the data-line faults' grammar,
// and the console refusing junk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_camera.h"
#include "emu/test/emu_fixture.h"

namespace {

class EmuCameraScenes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(emu_test_attach(), 0); }
    void TearDown() override { emu_detach(); }
    static bool con(const std::string& line)
    {
        std::vector<std::string> out;
        return emu_console_run(line, out);
    }
    static std::vector<uint8_t> luma(const std::string& scene, uint32_t w, uint32_t h)
    {
        EXPECT_TRUE(con("camera 1 scene " + scene)) << scene;
        auto yuv = emu_camera_render(1, w, h, false);
        return std::vector<uint8_t>(yuv.begin(), yuv.begin() + w * h);
    }
};

TEST_F(EmuCameraScenes, FlatFieldBarsAndCross)
{
    auto flat = luma("flat 128 dust 10 10 2 50 dark 30 5 7", 40, 20);
    EXPECT_EQ(flat[0], 128);
    EXPECT_EQ(flat[10 * 40 + 10], 64);  // the dust's centre, half as bright
    EXPECT_EQ(flat[12 * 40 + 10], 64);  // its rim
    EXPECT_EQ(flat[12 * 40 + 12], 128);  // outside the disk
    EXPECT_EQ(flat[5 * 40 + 30], 7);
    EXPECT_EQ(flat[5 * 40 + 31], 128);

    auto bars = luma("bars 3", 12, 2);
    EXPECT_EQ(bars, (std::vector<uint8_t>{0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255,
                                          0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(luma("bars 2 10 20", 4, 1), (std::vector<uint8_t>{10, 10, 20, 20}));

    // Turned by atan(0.1): one pixel across for every ten down.
    auto cross = luma("cross 50 50 -5.710593", 100, 100);
    auto at = [&](int x, int y) { return cross[y * 100 + x]; };
    EXPECT_EQ(at(50, 50), 255);
    EXPECT_EQ(at(49, 40), 255);  // the vertical line, further left above
    EXPECT_EQ(at(52, 70), 255);
    EXPECT_EQ(at(30, 52), 255);  // the horizontal line, lower on the left
    EXPECT_EQ(at(80, 47), 255);
    EXPECT_EQ(at(10, 10), 0);
}

TEST_F(EmuCameraScenes, ConsoleRefusesJunk)
{
    for (const char* line :
         {"camera 1 scene flat", "camera 1 scene flat 300", "camera 1 scene flat 1 dust 1 2 3", "camera 1 scene flat 1 mud",
          "camera 1 scene flat 1 dust 1 2 3 101", "camera 1 scene bars 0", "camera 1 scene bars 2 10",
          "camera 1 scene cross 1 2", "camera 1 scene cross 1 2 50", "camera 1 scene cross 1 2 x",
          "fault camera stuck 8", "fault camera stuck 1 2", "fault camera short 3", "fault camera short 3 3",
          "fault camera short 3 4 5"})
        EXPECT_FALSE(con(line)) << line;
    for (const char* line : {"camera 1 scene flat 9 dust 1 2 3 4 dark 1 1 0", "camera 2 scene bars 8 0 200",
                             "camera 1 scene cross 320 240 -0.57 200 20", "fault camera stuck 3",
                             "fault camera short 7 4", "fault camera none"})
        EXPECT_TRUE(con(line)) << line;
}

} // namespace
