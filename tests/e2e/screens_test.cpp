// The scripted test screens on the real service: the product's menu driven
// by the power key and touches, and station-installed scripts whose
// handlers note what they saw in phone files.
#include <png.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "station/fixture.h"

namespace {

using std::chrono::milliseconds;

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%06x", v);
    return b;
}

struct Screens : station::fixture {
    static std::string px(int x, int y) { return con1("fb 0 pixel " + std::to_string(x) + " " + std::to_string(y)); }
    static bool wait_px(int x, int y, uint32_t want)
    {
        std::string line = "fb 0 pixel " + std::to_string(x) + " " + std::to_string(y);
        auto out = svc->console_until(line, hex(want));
        return !out.empty() && out[0] == hex(want);
    }
    // The power key, then until the key poll has read both reports.
    static void press()
    {
        con("key tap 116");
        svc->console_until("input", "event0 qpnp_pon opens 1 queued 0 dropped 0");
    }
    // A touch line, then time for the touch poll to take it: the driver
    // reads the position at its poll, so the next line must not overtake.
    static void touch(const std::string& what)
    {
        con("touch " + what);
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Pixels of colour in the box, from a shot of the panel.
    static int count(uint32_t colour, int x0, int y0, int x1, int y1)
    {
        std::string path = svc->root() + "/shot.png";
        con("fb 0 shot " + path);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&img, path.c_str()))
            return -1;
        img.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(img));
        if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr))
            return -1;
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                const uint8_t* p = &rgb[(static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 3];
                n += (static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2]) == colour;
            }
        return n;
    }
};

// ---- the product's screen ------------------------------------------------------

using ScreensProduct = Screens;

TEST_F(ScreensProduct, MenuDrawnAtItsLayoutAndRunByTouch)
{
    press();
    // 1080 x 1920 with the 48-pixel font: the menu's padding 8, the title
    // label 4 + 1 x (48 + 4) high, then buttons 30 + 1 x (48 + 30) high.
    ASSERT_TRUE(wait_px(100, 100, 0xC0C0C0));
    const struct {
        int x, y;
        uint32_t colour;
    } probes[] = {
        {4, 4, 0xFFFFFF},      // the menu, inside its padding
        {8, 72, 0x000000},     // the first button's border, top left
        {9, 73, 0xC0C0C0},     // its fill
        {1071, 179, 0x000000}, // its border, bottom right: 1064 x 108
        {500, 183, 0xFFFFFF},  // the padding between buttons
        {9, 189, 0xC0C0C0},    // the second button
        {9, 305, 0xC0C0C0},    // the third
        {500, 1900, 0xFFFFFF},
    };
    for (const auto& p : probes)
        EXPECT_EQ(px(p.x, p.y), hex(p.colour)) << p.x << "," << p.y;
    // Touching "LEDs" runs lctr through jur; a touch outside and the
    // release do nothing.
    touch("down 500 120");
    EXPECT_TRUE(svc->console_until("led led:rgb_red", "255").at(0) == "255");
    touch("up");
    touch("down 500 1500");
    touch("up");
    touch("down 500 130");
    EXPECT_TRUE(svc->console_until("led led:rgb_red", "0").at(0) == "0");
    touch("up");
    // The result label shows what jur gave: the line under the buttons has text.
    EXPECT_GT(count(0x000000, 8, 424, 1072, 476), 0);
    // The pattern stays until the next touch; then the menu is back.
    touch("down 500 230");
    ASSERT_TRUE(wait_px(500, 120, 0x000000) || wait_px(500, 120, 0xFFFFFF));
    EXPECT_NE(px(9, 73), "0xc0c0c0");
    touch("up");
    touch("down 500 230");
    EXPECT_TRUE(wait_px(9, 73, 0xC0C0C0));
    touch("up");
    // The touch trace marks each pressure report until a key ends it.
    touch("down 500 350");
    touch("up");
    EXPECT_TRUE(wait_px(9, 73, 0xFFFFFF));
    touch("down 300 1000 40");
    EXPECT_TRUE(wait_px(300, 1000, 0x0000FF));
    touch("up");
    con("key tap 115 1");
    EXPECT_TRUE(wait_px(9, 73, 0xC0C0C0));
    // The stop script clears it and switches the LEDs off.
    press();
    EXPECT_TRUE(wait_px(9, 73, 0xFFFFFF));
    EXPECT_EQ(con1("led led:rgb_red"), "0");
}

// ---- station scripts ------------------------------------------------------------

struct ScreensScripted : Screens {
    static constexpr const char* PRELUDE =
        "function note(name, text) local f = assert(io.open('/data/t/' .. name, 'a')) f:write(text) f:close() end\n";
    static constexpr const char* RED =
        "screen.init() local c = canvas.new() canvas.set_back_color(c, 0xFF0000) taboret.push(c) note('start', 's')\n";
    static constexpr const char* STOP = "note('stop', 's') taboret.pop()\n";

    void SetUp() override
    {
        Screens::SetUp();
        std::filesystem::remove_all(svc->root() + "/data/t");
        std::filesystem::create_directories(svc->root() + "/data/t");
    }
    static void scripts(const std::string& start, const std::string& stop)
    {
        std::ofstream(svc->root() + "/system/scripts/start_tarvesk.lua") << PRELUDE << start;
        std::ofstream(svc->root() + "/system/scripts/stop.lua") << PRELUDE << stop;
    }
    static std::string note(const std::string& name) { return file("/data/t/" + name); }
    static bool wait_note(const std::string& name, const std::string& text)
    {
        return svc->wait_file("/data/t/" + name, text);
    }
    // Until the box holds n pixels of colour (a redraw may still come).
    static bool wait_count(uint32_t colour, int x0, int y0, int x1, int y1, int n)
    {
        for (int i = 0; i < 100; i++) {
            if (count(colour, x0, y0, x1, y1) == n)
                return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
};

// 1080 x 1920, the 48-pixel font, the product's canvas padding 8.
TEST_F(ScreensScripted, TheShotShowsTheTreeAtItsLayout)
{
    scripts(R"(
        screen.init()
        local root = canvas.new()
        canvas.set_back_color(root, 0x0000FF)
        local quarter = canvas.new()
        canvas.set_back_color(quarter, 0xFF0000)
        canvas.add(root, quarter)
        local l = label.new("twenty-one characters and more")  -- 21 a line: two lines
        canvas.set_back_color(l, 0x00FF00)
        canvas.add(root, l)
        note('start', 's')
        taboret.push(root)
    )",
            STOP);
    press();
    ASSERT_TRUE(wait_px(540, 300, 0xFF0000));
    const struct {
        int x, y;
        uint32_t colour;
    } probes[] = {
        {4, 4, 0x0000FF},       // the root, inside its padding
        {9, 9, 0xFF0000},       // the quarter: at (8, 8), 1064 x 480
        {1070, 486, 0xFF0000},
        {1073, 300, 0x0000FF},  // right of it
        {540, 492, 0x0000FF},   // the padding below it
        {1070, 497, 0x00FF00},  // the label at y 496: 4 + 2 x (48 + 4) high
        {1070, 602, 0x00FF00},
        {540, 606, 0x0000FF},
    };
    for (const auto& p : probes)
        EXPECT_EQ(px(p.x, p.y), hex(p.colour)) << p.x << "," << p.y;
    EXPECT_GT(count(0x000000, 12, 552, 1068, 600), 0) << "the second line";
    press();
    EXPECT_TRUE(wait_note("stop", "s"));
    EXPECT_TRUE(wait_px(540, 300, 0xFFFFFF));
}

TEST_F(ScreensScripted, AFailedStartDrawsNothingAndThePressesFollowWhatWasQueued)
{
    scripts("note('start', 'f') screen.init() taboret.push(canvas.new()) error('start failed')", STOP);
    std::string crc = con1("fb 0 crc");
    press();  // start: fails
    ASSERT_TRUE(wait_note("start", "f"));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(con1("fb 0 crc"), crc) << "nothing drawn";
    bool logged = false;
    for (const std::string& l : kmsg())
        logged = logged || l.find("start failed") != std::string::npos;
    EXPECT_TRUE(logged);
    press();  // stop: no screen, ignored
    scripts(RED, STOP);
    press();  // start again
    ASSERT_TRUE(wait_px(100, 100, 0xFF0000));
    EXPECT_EQ(note("stop"), "") << "the stop without a screen ran nothing";
    press();
    EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
    EXPECT_EQ(note("stop"), "s");
}

TEST_F(ScreensScripted, AFailedStopLeavesTheScreenRunning)
{
    scripts(RED, "note('stop', 'f') error('stop failed')");
    press();
    ASSERT_TRUE(wait_px(100, 100, 0xFF0000));
    press();  // the stop fails
    ASSERT_TRUE(wait_note("stop", "f"));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(px(100, 100), "0xff0000");
    press();  // a start while it runs: ignored
    scripts(RED, STOP);
    press();  // the stop again, now working
    EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
    EXPECT_EQ(note("start"), "s");
    EXPECT_EQ(note("stop"), "fs");
}

TEST_F(ScreensScripted, KeysReachACustomHandlerAndOldOnesAreDropped)
{
    scripts(RED + std::string(R"(
        local k = custom.new()
        custom.set_event_key(k, function(code, state)
            note('keys', code .. ':' .. state .. ' ')
            if code == 31 and state == 2 then
                local t = os.clock() + 1.5   -- busy past five seconds of the phone's time
                while os.clock() < t do end
                note('keys', 'e ')
            end
        end)
        canvas.add(c, k)
    )"),
            STOP);
    press();
    ASSERT_TRUE(wait_px(100, 100, 0xFF0000));
    con("key tap 30 1");
    // The power key's release after the start reaches the widgets.
    ASSERT_TRUE(wait_note("keys", "116:1 30:2 30:1 "));
    con("time scale 10");
    con("key press 31 1");
    ASSERT_TRUE(wait_note("keys", "31:2 "));
    con("key release 31 1");  // queued while the handler runs: stale by the time it is taken
    con("key tap 30 1");
    bool busy_ended = wait_note("keys", "e ");
    con("time scale 1");
    ASSERT_TRUE(busy_ended);
    con("key tap 32 1");
    ASSERT_TRUE(wait_note("keys", "32:1 "));
    EXPECT_EQ(note("keys"), "116:1 30:2 30:1 31:2 e 32:2 32:1 ");
    press();
    EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
    EXPECT_EQ(note("keys"), "116:1 30:2 30:1 31:2 e 32:2 32:1 ") << "after the stop nothing reaches a handler";
}

TEST_F(ScreensScripted, ATouchInsideAButtonRunsItsHandlerInThePressedColour)
{
    scripts(RED + std::string(R"(
        jur("dtch=3")
        local b = button.new("XXXX", function(self, x, y)
            note('touch', x .. ',' .. y .. ' ')
            local t = os.clock() + 0.5
            while os.clock() < t do end
            note('done', '.')
        end)
        canvas.set_position(b, 100, 200)
        canvas.set_size(b, 400, 200)
        canvas.add(c, b)
    )"),
            STOP);
    press();
    ASSERT_TRUE(wait_px(450, 350, 0xC0C0C0));
    EXPECT_EQ(count(0xFF0000, 130, 230, 500, 400), 0);
    touch("down 150 250");
    ASSERT_TRUE(wait_note("touch", "150,250 "));
    EXPECT_GT(count(0xFF0000, 130, 230, 500, 400), 100) << "the text in the pressed colour during the call";
    ASSERT_TRUE(wait_note("done", "."));
    touch("up");  // a release inside: nothing
    touch("down 700 900");  // outside
    touch("up");
    touch("down 499 399");  // the last pixel inside
    ASSERT_TRUE(wait_note("done", ".."));
    touch("up");
    EXPECT_EQ(note("touch"), "150,250 499,399 ");
    EXPECT_TRUE(wait_count(0xFF0000, 130, 230, 500, 400, 0)) << "the colour restored";
    press();
    EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
}

TEST_F(ScreensScripted, JurFromAScriptAndAnEmptyStack)
{
    scripts(R"(
        screen.init()
        local w, t = jur("nosuch")
        note('jur', tostring(w) .. '|' .. tostring(t) .. '\n')
        w, t = jur("lctr=13,1,127")
        note('jur', tostring(w) .. '|' .. tostring(t) .. '\n')
    )",
            "jur('lctr=13,0') " + std::string(STOP));
    press();
    ASSERT_TRUE(wait_note("jur", "OK|")) << file("/.emu/kmsg");
    EXPECT_EQ(note("jur"), "NOT FOUND|nil\nOK|LCTR: \n");
    EXPECT_EQ(con1("led led:rgb_red"), "255");
    // Nothing pushed: one white area.
    for (auto [x, y] : {std::pair{0, 0}, {1079, 1919}, {540, 960}})
        EXPECT_TRUE(wait_px(x, y, 0xFFFFFF)) << x << "," << y;
    press();
    ASSERT_TRUE(wait_note("stop", "s"));
    EXPECT_TRUE(svc->console_until("led led:rgb_red", "0").size());
}

// While a test holds the keys exclusively the power key starts no screen;
// once they are given back it does again.
TEST_F(ScreensScripted, KeysHeldByATestStartNoScreen)
{
    scripts(RED, STOP);
    const struct {
        const char *take, *took, *give, *gave;
        const char* heard;  // what the station hears of the press
    } holders[] = {
        {"keyb=1", "KEYB:,OK", "keyb=0", "KEYB:,OK", "Pp\r\nPr\r\n"},  // the key test reports it
        {"mhls=1", "MHLS:,OK", "mhls=0", "MHLS:,OK", ""},                // not a switch key: dropped
    };
    for (const auto& h : holders) {
        SCOPED_TRACE(h.take);
        for (const char* n : {"start", "stop"})
            std::filesystem::remove(svc->root() + "/data/t/" + n);
        expect({{h.take, h.took}});
        press();
        EXPECT_EQ(*h.heard ? tcp->read_until("Pr\r\n") : tcp->read_for(milliseconds(150)), h.heard);
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_EQ(note("start"), "") << "no screen while the keys are held";
        expect({{h.give, h.gave}});
        press();
        ASSERT_TRUE(wait_px(100, 100, 0xFF0000));
        press();
        EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
        EXPECT_EQ(note("start"), "s");
        EXPECT_TRUE(wait_note("stop", "s"));
    }
}

// The main loop never waits on the screen: a busy handler and a flood of
// touches leave both consoles answering.
TEST_F(ScreensScripted, ConsolesAnswerWhileAHandlerIsBusyUnderTouches)
{
    scripts(RED + std::string(R"(
        jur("dtch=3")
        local b = button.new("busy", function()
            note('busy', 'b')
            local t = os.clock() + 2
            while os.clock() < t do end
            note('busy', 'e')
        end)
        canvas.set_position(b, 0, 0)
        canvas.set_size(b, 200, 200)
        canvas.add(c, b)
    )"),
            STOP);
    press();
    ASSERT_TRUE(wait_px(100, 100, 0xC0C0C0));
    touch("down 50 50");
    ASSERT_TRUE(wait_note("busy", "b"));
    auto serial = svc->serial();
    ASSERT_TRUE(serial);
    station::skip_startup_output(*serial);
    for (int i = 0; i < 40; i++) {
        con("touch up");  // a flood: no time for the poll between
        con("touch down 600 900");  // outside the button: queued, or dropped when full
        if (i % 10 == 0) {
            EXPECT_EQ(tcp->cmd("jurv?", milliseconds(1000)).rfind("JURV:", 0), 0u);
            EXPECT_NE(serial->cmd("jurv?", milliseconds(1000)).find("JURV:"), std::string::npos);
        }
    }
    touch("up");
    ASSERT_TRUE(wait_note("busy", "be"));
    press();
    EXPECT_TRUE(wait_px(100, 100, 0xFFFFFF));
    EXPECT_TRUE(svc->running());
}

} // namespace
