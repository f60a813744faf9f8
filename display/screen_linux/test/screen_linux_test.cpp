// The framebuffer back end under the screen layer, on the emulated phone's
// framebuffers: the search by id, packing per format, the flip, blanking,
// the video-mode switch and a record that was never started.
#include "screen_linux/screen_linux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_fb.h"
#include "emu/test/emu_fixture.h"
#include "screen/screen.h"
#include "screen_tarvesk/screen_tarvesk.h"
#include "screenconf/screenconf.h"

namespace {

screenconf main_cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 0, 1};
screenconf hdmi_cfg = {"", "/dev/graphics/fb", "mdssfb_70000", 0, 1, 0};

class ScreenLinux : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        screen_init();
        screenconf_init();
        main_cfg.fb_index = hdmi_cfg.fb_index = 0;
        screenconf_set(0, &main_cfg);
        screenconf_set(2, &hdmi_cfg);
        screen_linux_init();
    }
    void TearDown() override
    {
        screen_init();
        emu_detach();
    }
    static std::string con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out.empty() ? "" : out[0];
    }
    static std::string fb_line(int n)
    {
        std::vector<std::string> out;
        emu_console_run("fb", out);
        return out.at(static_cast<size_t>(n));
    }
    // The word stored at (x, y) of the frame drawing goes to.
    static uint32_t word(uint32_t x, uint32_t y, int bytes)
    {
        screen_info* si = screen_linux_get_screen_info(screen_get_active());
        uint32_t v = 0;
        std::memcpy(&v, si->draw + x * bytes + y * si->fix.line_length, static_cast<size_t>(bytes));
        return v;
    }
};

TEST_F(ScreenLinux, NeverStartedRecordsTouchNothing)
{
    for (uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(screen_linux_get_screen_info(s)->fd, -1) << s;
    EXPECT_EQ(screen_linux_get_screen_info(3), nullptr);
    // Active but not started (the frame-rate path leaves screen 0 active).
    screen_set_active(0);
    EXPECT_EQ(screen_width(), 0u);
    EXPECT_EQ(screen_invalidate(), 0u);
    EXPECT_EQ(screen_control(0, 1), -1);
    EXPECT_EQ(screen_control(2, 34), -1);
    uint32_t v = 0;
    EXPECT_EQ(screen_measure_vsync(&v), 0u);
    screen_clear(0xFFFFFF);
    EXPECT_NE(fb_line(0).find("unblanked pans 0"), std::string::npos) << fb_line(0);
    // The frame rate with HDMI started and no screen active: screen 0 is
    // active then, and neither it nor HDMI draws or blanks.
    ASSERT_EQ(screen_start(2, 0), 1u);
    screen_stop(2);
    screen_tarvesk_init();
    EXPECT_EQ(screen_set_framerate(50), 1u);
    EXPECT_EQ(screen_get_active(), 0u);
    EXPECT_EQ(screen_width(), 0u);
    screen_clear(0xFFFFFF);
    EXPECT_EQ(screen_invalidate(), 0u);
    EXPECT_NE(fb_line(1).find("unblanked pans 0"), std::string::npos) << fb_line(1);
    // Selecting HDMI again draws there.
    screen_set_active(2);
    EXPECT_EQ(screen_width(), 1920u);
}

TEST_F(ScreenLinux, SearchByIdPrefix)
{
    // Screen 2 passes fb0 (another kind) and finds fb1.
    ASSERT_EQ(screen_start(2, 0), 1u);
    EXPECT_EQ(hdmi_cfg.fb_index, 1u);
    EXPECT_EQ(screen_width(), 1920u);
    EXPECT_EQ(screen_height(), 1080u);
    // One frame of memory: no double buffering whatever the configuration.
    EXPECT_EQ(screen_linux_get_screen_info(2)->double_buffer, 0u);
}

TEST_F(ScreenLinux, NoFramebufferOfTheKind)
{
    ASSERT_EQ(screen_start(0, 0), 1u);
    screen_clear(0x010203);
    con("fb 1 id other");
    // fb0 is another kind, fb1 too, and there is no fb2.
    EXPECT_EQ(screen_start(2, 0), 0u);
    EXPECT_EQ(screen_get_active(), 0u);
    con("fault /dev/graphics/fb1 absent");
    EXPECT_EQ(screen_start(2, 0), 0u);
    // Screen 0 stays current and drawable.
    screen_put_pixel(1, 1, 0x0A0B0C);
    EXPECT_EQ(screen_invalidate(), 1u);
    EXPECT_EQ(con("fb 0 pixel 1 1"), "0x0a0b0c");
    EXPECT_EQ(con("fb 0 pixel 2 2"), "0x010203");
}

TEST_F(ScreenLinux, StartFailures)
{
    for (const char* fault : {"fail get", "fail mmap", "absent"}) {
        con(std::string("fault /dev/graphics/fb0 ") + fault);
        EXPECT_EQ(screen_start(0, 0), 0u) << fault;
        EXPECT_EQ(screen_linux_get_screen_info(0)->fd, -1) << fault;
        con("fault /dev/graphics/fb0 none");
    }
    EXPECT_EQ(screen_start(1, 0), 0u);  // no configuration
    EXPECT_EQ(screen_start(0, 0), 1u);
}

TEST_F(ScreenLinux, DoubleBufferFlips)
{
    ASSERT_EQ(screen_start(0, 0), 1u);
    screen_info* si = screen_linux_get_screen_info(0);
    ASSERT_EQ(si->double_buffer, 1u);
    uint32_t frame = 1080 * 4 * 1920;
    std::vector<size_t> shown;
    for (uint32_t c : {0x112233u, 0x445566u, 0x778899u}) {
        screen_clear(c);
        // Drawing goes to the frame not shown.
        EXPECT_EQ(screen_invalidate(), 1u);
        std::string l = fb_line(0);
        shown.push_back(std::stoul(l.substr(l.find("shown ") + 6)));
        char want[16];
        std::snprintf(want, sizeof want, "0x%06x", c);
        EXPECT_EQ(con("fb 0 pixel 500 500"), want);
        EXPECT_EQ(si->draw, si->base + (shown.back() ? 0 : frame));
    }
    EXPECT_EQ(shown, (std::vector<size_t>{0, frame, 0}));
    // The hidden frame starts as a copy of the one just shown.
    EXPECT_EQ(word(3, 3, 4), 0x00998877u);
    con("fault /dev/graphics/fb0 fail pan");
    EXPECT_EQ(screen_invalidate(), 0u);
}

struct pack_case {
    const char* name;
    const char* size;    // fb 0 size W H BPP
    const char* format;  // fb 0 format R G B T, or nullptr for the default
    uint32_t colour;
    int bytes;
    uint32_t stored;
    const char* shown;  // what the model decodes with the advertised format
};

TEST_F(ScreenLinux, PackingPerFormat)
{
    const pack_case cases[] = {
        {"32 as fb0", "64 32 32", nullptr, 0x112233, 4, 0x00332211, "0x112233"},
        // Transp at 0 keeps red | green << 8 | blue << 16 whatever the
        // fields say: on this format the colours come out crossed.
        {"32 transp at 0", "64 32 32", "16/8 8/8 0/8 0/0", 0x112233, 4, 0x00332211, "0x332211"},
        {"32 bit fields", "64 32 32", "16/8 8/8 0/8 24/8", 0x112233, 4, 0x00112233, "0x112233"},
        {"24 bit fields", "64 32 24", "16/8 8/8 0/8 0/0", 0x112233, 3, 0x112233, "0x112233"},
        {"24 as fb0", "64 32 24", nullptr, 0x112233, 3, 0x332211, "0x112233"},
        {"16 is 565", "64 32 16", nullptr, 0xFF8040, 2, 0xFC08, "0xff8141"},
    };
    for (const pack_case& c : cases) {
        SetUp();
        con(std::string("fb 0 size ") + c.size);
        if (c.format)
            con(std::string("fb 0 format ") + c.format);
        ASSERT_EQ(screen_start(0, 0), 1u) << c.name;
        screen_put_pixel(5, 6, c.colour);
        screen_line(0, 9, 63, 9, c.colour);  // the 32-bit line writer too
        EXPECT_EQ(word(5, 6, c.bytes), c.stored) << c.name;
        EXPECT_EQ(word(63, 9, c.bytes), c.stored) << c.name;
        // The model decodes the advertised format back.
        EXPECT_EQ(screen_invalidate(), 1u);
        EXPECT_EQ(con("fb 0 pixel 5 6"), c.shown) << c.name;
        TearDown();
    }
    SetUp();
}

TEST_F(ScreenLinux, BlankAndVideoModes)
{
    ASSERT_EQ(screen_start(2, 0), 1u);
    EXPECT_EQ(screen_control(0, 1), 0);
    EXPECT_NE(fb_line(1).find(" blanked"), std::string::npos);
    EXPECT_EQ(con("fb 1 pixel 0 0"), "0x000000");
    EXPECT_EQ(screen_control(1, 1), 0);
    EXPECT_NE(fb_line(1).find("unblanked"), std::string::npos);
    EXPECT_EQ(screen_control(7, 0), -1);

    screen_info* si = screen_linux_get_screen_info(2);
    EXPECT_EQ(screen_control(2, 34), 0);
    EXPECT_EQ(si->var.xres, 1920u);
    EXPECT_EQ(si->var.yres, 1080u);
    EXPECT_EQ(si->var.pixclock, 74250u * 1000);
    EXPECT_EQ(si->var.vmode, 0u);
    EXPECT_EQ(si->var.reserved[3], 34u);
    EXPECT_EQ(si->var.activate, 0xC0u);
    // The same mode again does nothing: not even a failing put is tried.
    con("fault /dev/graphics/fb1 fail put");
    EXPECT_EQ(screen_control(2, 34), 0);
    EXPECT_EQ(screen_control(2, 4), -1);
    // The failed put left the new mode in the record.
    EXPECT_EQ(si->var.xres, 1280u);
    con("fault /dev/graphics/fb1 none");
    // An id not in the table takes the 640 x 480 row; an interlaced one.
    EXPECT_EQ(screen_control(2, 99), 0);
    EXPECT_EQ(si->var.xres, 640u);
    EXPECT_EQ(si->var.reserved[3], 99u);
    EXPECT_EQ(screen_control(2, 6), 0);
    EXPECT_EQ(si->var.vmode, 1u);
    EXPECT_EQ(si->fix.line_length, 1440u * 4);
    // Drawing stays inside the memory and the new line length.
    screen_clear(0xFFFFFF);
    EXPECT_EQ(screen_invalidate(), 1u);
    EXPECT_EQ(con("fb 1 pixel 1439 239"), "0xffffff");
    // A blank forgets the mode: the next switch is applied again.
    EXPECT_EQ(screen_control(2, 34), 0);
    EXPECT_EQ(screen_control(0, 1), 0);
    con("fault /dev/graphics/fb1 fail put");
    EXPECT_EQ(screen_control(2, 34), -1);
}

TEST_F(ScreenLinux, ProductHooks)
{
    screen_tarvesk_init();
    char text[256] = "unchanged";
    // The DSI result lines: in order, and a fifth does not count.
    const struct {
        const char* lines;
        uint32_t found;
        const char* text;
    } dsi[] = {
        {"data[0]=12 data[1]=34 data[2]=56 data[3]=78", 1, "0x12345678"},
        {"data[0]=12 data[1]=34 data[2]=56 data[3]=78 data[4]=9a", 1, "0x12345678"},
        {"data[0]=12 data[2]=56 data[1]=34 data[3]=78", 0, "0x12345678"},
        {"data[0]=12 data[1]=34 data[2]=56", 0, "0x12345678"},
        {"junk data[0]=ab data[1]=cd data[2]=ef data[3]=01", 1, "0xABCDEF01"},
    };
    for (const auto& c : dsi) {
        con(std::string("dsi result ") + c.lines);
        EXPECT_EQ(screen_get_lcdid(4, 0, text), c.found) << c.lines;
        EXPECT_STREQ(text, c.text) << c.lines;
    }
    int32_t fps = 0;
    EXPECT_EQ(screen_get_framerate(&fps), 1u);
    EXPECT_EQ(fps, 60);
    EXPECT_EQ(screen_set_framerate(60), 1u);
    EXPECT_EQ(con("fps"), "60 writes 0");
    EXPECT_EQ(screen_set_framerate(50), 1u);
    EXPECT_EQ(con("fps"), "50 writes 1");
    EXPECT_EQ(screen_get_lcdid(3, 0, text), 0u);
}

} // namespace
