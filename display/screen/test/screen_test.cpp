// The screen layer over a recording platform table: lines, boxes, ellipses,
// text and the guards of a layer with no active screen.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <set>
#include <utility>
#include <vector>

#include "screenconf/screenconf.h"

namespace {

struct fake_panel {
    uint32_t w = 1080, h = 1920;
    std::vector<uint32_t> px;
    int hlines = 0, vlines = 0, pixel_calls = 0;
    uint32_t start_result = 1;
    int32_t fps = 0;
    std::vector<uint32_t> actives;
    std::vector<std::pair<uint32_t, uint32_t>> controls;
};
fake_panel panel;

const uint32_t UNSET = 0xDEADBEEF;

void reset(uint32_t w, uint32_t h)
{
    panel = fake_panel{};
    panel.w = w;
    panel.h = h;
    panel.px.assign(static_cast<size_t>(w) * h, UNSET);
}

uint32_t at(uint32_t x, uint32_t y) { return panel.px[static_cast<size_t>(y) * panel.w + x]; }

void pixel(uint32_t x, uint32_t y, uint32_t c)
{
    ++panel.pixel_calls;
    if (x < panel.w && y < panel.h)
        panel.px[static_cast<size_t>(y) * panel.w + x] = c;
}

const screen_pf_co table = {
    [](uint32_t) { return panel.start_result; },
    [](uint32_t s) { panel.actives.push_back(s); },
    [] { return 1u; },
    [] { return panel.w; },
    [] { return panel.h; },
    pixel,
    [](uint32_t x0, uint32_t x1, uint32_t y, uint32_t c) {
        ++panel.hlines;
        for (uint32_t x = std::min(x0, x1); x <= std::max(x0, x1); ++x)
            pixel(x, y, c);
    },
    [](uint32_t y0, uint32_t y1, uint32_t x, uint32_t c) {
        ++panel.vlines;
        for (uint32_t y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
            pixel(x, y, c);
    },
    [](uint32_t c) { std::fill(panel.px.begin(), panel.px.end(), c); },
    [](uint32_t* r) { return *r = 0x1234, 1u; },
    [](uint32_t c, uint32_t a) { return panel.controls.emplace_back(c, a), 0; },
    [] { return 0u; },
    [](uint8_t, uint8_t, char* t) { return std::strcpy(t, "id"), 1u; },
    [](int32_t f) { return panel.fps = f, 1u; },
    [](int32_t* r) { return *r = panel.fps, 1u; },
};

class Screen : public ::testing::Test {
protected:
    void start(uint32_t w, uint32_t h)
    {
        reset(w, h);
        screen_init();
        screen_register_platform_co(&table);
        ASSERT_EQ(screen_start(0, 0), 1u);
    }
    void TearDown() override { screen_init(); }
};

TEST_F(Screen, NothingBeforeAStart)
{
    reset(1080, 1920);
    screen_init();
    screen_register_platform_co(&table);
    EXPECT_EQ(screen_get_active(), SCREEN_NONE);
    EXPECT_EQ(screen_width(), 0u);
    EXPECT_EQ(screen_char_width(), 0u);
    EXPECT_EQ(screen_invalidate(), 0u);
    EXPECT_EQ(screen_control(0, 1), -1);
    uint32_t v = 0;
    EXPECT_EQ(screen_measure_vsync(&v), 0u);
    screen_print("A", 0, 0, 1);
    screen_clear(1);
    screen_line(0, 0, 5, 5, 1);
    EXPECT_EQ(panel.pixel_calls, 0);
    // The panel id needs no active screen.
    char text[256] = "";
    EXPECT_EQ(screen_get_lcdid(0x105, 0, text), 1u);
    // A failed start changes nothing.
    panel.start_result = 0;
    EXPECT_EQ(screen_start(0, 0), 0u);
    EXPECT_EQ(screen_get_active(), SCREEN_NONE);
}

TEST_F(Screen, FontScaleFollowsTheWidth)
{
    const struct {
        uint32_t w, cell;
    } cases[] = {{1080, 48}, {1920, 48}, {720, 32}, {1079, 32}, {719, 16}, {640, 16}};
    for (const auto& c : cases) {
        start(c.w, 100);
        EXPECT_EQ(screen_char_width(), c.cell) << c.w;
        EXPECT_EQ(screen_char_height(), c.cell) << c.w;
    }
}

TEST_F(Screen, LinesAsTheIntegerStepsGo)
{
    start(1080, 1920);
    screen_line(0, 0, 10, 1, 7);
    EXPECT_EQ(at(0, 0), 7u);
    EXPECT_EQ(at(1, 0), UNSET);
    for (uint32_t x = 1; x <= 10; ++x)
        EXPECT_EQ(at(x, 1), 7u) << x;
    // Clamped to the last column, and drawn by the line slot.
    screen_line(5, 5, 5000, 5, 8);
    EXPECT_EQ(panel.hlines, 1);
    EXPECT_EQ(at(5, 5), 8u);
    EXPECT_EQ(at(1079, 5), 8u);
    EXPECT_EQ(at(4, 5), UNSET);
    screen_line(3, 9, 3, 1, 9);
    EXPECT_EQ(panel.vlines, 1);
    EXPECT_EQ(at(3, 1), 9u);
    EXPECT_EQ(at(3, 9), 9u);
    // Steep, drawn backwards: both ends set.
    screen_line(20, 40, 10, 10, 6);
    EXPECT_EQ(at(20, 40), 6u);
    EXPECT_EQ(at(10, 10), 6u);
}

TEST_F(Screen, BoxesFrameAndFill)
{
    start(200, 200);
    screen_rectangle(10, 10, 2, 5, 1, 2, 1);  // too narrow to fill
    EXPECT_EQ(at(10, 12), 1u);
    EXPECT_EQ(at(11, 12), 1u);
    screen_rectangle(50, 50, 5, 4, 1, 2, 1);
    EXPECT_EQ(at(50, 50), 1u);
    EXPECT_EQ(at(54, 53), 1u);
    EXPECT_EQ(at(51, 51), 2u);
    EXPECT_EQ(at(53, 52), 2u);
    screen_rectangle(100, 100, 5, 2, 1, 2, 1);  // height 2: no fill rows
    EXPECT_EQ(at(101, 100), 1u);
    EXPECT_EQ(at(101, 101), 1u);
    // A huge height visits only the screen's rows.
    int before = panel.pixel_calls;
    screen_rectangle(0, 150, 3, 0xFFFFFF00u, 1, 2, 1);
    EXPECT_LT(panel.pixel_calls - before, 1000);
    EXPECT_EQ(at(1, 199), 2u);
}

TEST_F(Screen, EllipseStrictlyInside)
{
    start(1080, 1920);
    screen_ellipse(100, 100, 20, 20, 5, 1);
    std::set<uint32_t> row;
    for (uint32_t x = 80; x < 120; ++x)
        if (at(x, 99) == 5)
            row.insert(x);
    EXPECT_EQ(*row.begin(), 90u);
    EXPECT_EQ(*row.rbegin(), 108u);
    EXPECT_EQ(row.size(), 19u);
    for (uint32_t y = 80; y < 120; ++y) {
        EXPECT_EQ(at(88, y), UNSET);
        EXPECT_EQ(at(109, y), UNSET);
    }
    // A size near 2^31 visits only the screen and answers at once.
    screen_ellipse(0, 0, 0x7FFFFFF0u, 0x7FFFFFF0u, 6, 1);
    // Centred on (0, 0): the half off the screen is not drawn.
    reset(1080, 1920);
    screen_ellipse(1, 1, 40, 40, 3, 1);
    EXPECT_EQ(at(0, 0), 3u);
    EXPECT_EQ(at(19, 0), 3u);
    EXPECT_EQ(at(20, 0), UNSET);
    EXPECT_EQ(at(0, 19), 3u);
    // The centre's subtraction wraps at 0: the ellipse lies far away.
    reset(1080, 1920);
    screen_ellipse(0, 0, 40, 40, 3, 1);
    EXPECT_EQ(panel.pixel_calls, 0);
}

TEST_F(Screen, TextCellsAndEdges)
{
    start(1080, 1920);
    screen_print("AB", 0, 0, 4);
    // "A": its column 5 holds rows 5-7 of the upper band, so scaled by 3
    // columns 15-17, rows 15-23.
    EXPECT_EQ(at(15, 15), 4u);
    EXPECT_EQ(at(17, 23), 4u);
    EXPECT_EQ(at(15, 14), UNSET);
    bool b_drawn = false;
    for (uint32_t x = 48; x < 96; ++x)
        for (uint32_t y = 0; y < 48; ++y)
            b_drawn |= at(x, y) == 4;
    EXPECT_TRUE(b_drawn);
    // A text whose line would end on the last row is not drawn at all.
    reset(1080, 1920);
    screen_print("||||", 0, 1920 - 48, 4);
    EXPECT_EQ(panel.pixel_calls, 0);
    // The first character at or past the right edge stops the text.
    screen_print("||||", 1080 - 48, 100, 4);
    EXPECT_EQ(at(1080 - 48 + 15, 100), 4u);
    // 132 shows the glyph of 32 (empty); codes below 32 draw nothing.
    reset(1080, 1920);
    screen_print("\x84\x01\x1f", 0, 0, 4);
    EXPECT_EQ(panel.pixel_calls, 0);
}

TEST(ScreenFont, FixedGlyphs)
{
    const uint8_t a[32] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xFC, 0x1F, 0x1F, 0xFC, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x38, 0x3F, 0x07, 0x06, 0x06, 0x06, 0x06, 0x07, 0x3F, 0x38, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&screen_font_16x16[33 * 32], a, 32), 0);
    const uint8_t* bar = &screen_font_16x16[(124 - 32) * 32];
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bar[i], i == 5 || i == 6 ? 0xFF : 0) << i;
        EXPECT_EQ(bar[16 + i], i == 5 || i == 6 ? 0x3F : 0) << i;
    }
    // Space, '~' and 127 to 131 are empty; every printable glyph has ink.
    for (int c = 32; c < 132; ++c) {
        int ink = 0;
        for (int b = 0; b < 32; ++b)
            ink += screen_font_16x16[(c - 32) * 32 + b] != 0;
        if (c == 32 || c >= 126)
            EXPECT_EQ(ink, 0) << c;
        else
            EXPECT_GT(ink, 0) << c;
    }
}

// A caller holding the guard keeps every other thread's drawing out until
// it lets go: its frame is not mixed with another's.
TEST_F(Screen, GuardExcludesOtherDrawers)
{
    start(64, 64);
    std::atomic<bool> done{false};
    std::thread other;
    {
        screen_guard g;
        screen_clear(1);
        other = std::thread([&] {
            screen_clear(2);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(done);
        EXPECT_EQ(at(10, 10), 1u);
        EXPECT_EQ(screen_invalidate(), 1u);
    }
    other.join();
    EXPECT_EQ(at(10, 10), 2u);
}

TEST_F(Screen, FrameRateBlinksTheMainScreen)
{
    reset(1080, 1920);
    screen_init();
    screen_register_platform_co(&table);
    EXPECT_EQ(screen_set_framerate(50), 1u);
    EXPECT_EQ(panel.fps, 50);
    // With no screen active before, the main screen stays active.
    EXPECT_EQ(screen_get_active(), 0u);
    EXPECT_EQ(panel.controls, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}}));
    // An active screen is selected again afterwards.
    screen_set_active(2);
    panel.actives.clear();
    EXPECT_EQ(screen_set_framerate(45), 1u);
    EXPECT_EQ(panel.actives, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(screen_get_active(), 2u);
}

} // namespace
