// The chart's console words: what they set, and junk refused with a reason.
#include "emu/emu_chart.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Parses a word list into a chart, each name followed by its own values, and checks the fields
// they set. It then draws the chart as RGB and converts that to YUV. Drawing must depend on the
// words alone, so parsing the same list again has to give the same bytes.
TEST(EmuChart, WordsSetThePerturbationsAndJunkIsRefused)
{
    emu_chart c = emu_chart_parse({"tilt", "15", "markers", "7", "patch", "1", "40", "41", "42", "wash", "2", "80",
                                   "dip", "60", "lines", "0.1", "bars", "3", "blur", "0.5", "stretch", "-5"});
    EXPECT_EQ(c.tilt, 15);
    EXPECT_EQ(c.markers, 7u);
    EXPECT_TRUE(c.recolour[1]);
    EXPECT_EQ(c.colour[1][2], 42);
    EXPECT_EQ(c.wash[2], 80);
    EXPECT_EQ(c.dip, 60);
    EXPECT_EQ(c.lines, 0.1);
    EXPECT_EQ(c.bars, 3u);
    EXPECT_EQ(c.blur, 0.5);
    EXPECT_EQ(c.stretch, -5);
    const std::vector<std::vector<std::string>> junk = {
        {"tilt"}, {"markers", "16"}, {"patch", "4", "1", "2", "3"}, {"patch", "1", "2", "3"}, {"lines", "2"},
        {"bogus"}, {"blur", "x"}, {"wash", "0", "101"},
    };
    for (const auto& j : junk)
        EXPECT_THROW(emu_chart_parse(j), std::invalid_argument) << j[0];
    // The same words give the same picture.
    std::vector<uint8_t> a, b;
    emu_chart_rgb(c, 322, 240, &a);
    emu_chart_rgb(emu_chart_parse({"tilt", "15", "markers", "7", "patch", "1", "40", "41", "42", "wash", "2", "80",
                                   "dip", "60", "lines", "0.1", "bars", "3", "blur", "0.5", "stretch", "-5"}),
                  322, 240, &b);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.size(), 322u * 240 * 3);
    // 322 * 240 is 77280 pixels: an argument of 2 gives 1.5 bytes a pixel, 115920 in all, and 0
    // gives 2 bytes a pixel, 154560.
    EXPECT_EQ(emu_chart_yuv(a, 322, 240, 2).size(), 322u * 240 * 3 / 2);
    EXPECT_EQ(emu_chart_yuv(a, 322, 240, 0).size(), 322u * 240 * 2);
}

} // namespace
