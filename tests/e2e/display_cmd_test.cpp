// The display commands as a station sees them, checked on the emulated
// framebuffers: what the panel shows after each command, byte for byte
// answers, the panel id, VSYNC under trim id 28 and the frame rate.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using station::step;

// A 24-bit BMP: pixels given top row first as 0xRRGGBB.
std::string bmp(uint32_t w, uint32_t h, const std::vector<uint32_t>& px, bool padded = true)
{
    uint32_t stride = (w * 3 + 3) & ~3u;
    std::string pix;
    for (uint32_t r = h; r-- > 0;) {
        for (uint32_t c = 0; c < w; ++c) {
            uint32_t v = px[r * w + c];
            pix += static_cast<char>(v & 0xFF);
            pix += static_cast<char>(v >> 8 & 0xFF);
            pix += static_cast<char>(v >> 16 & 0xFF);
        }
        if (padded || r)
            pix.append(stride - w * 3, '\0');
    }
    auto le32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    auto le16 = [](std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    std::string f = "BM";
    le32(f, static_cast<uint32_t>(54 + pix.size()));
    le32(f, 0);
    le32(f, 54);
    le32(f, 40);
    le32(f, w);
    le32(f, h);
    le16(f, 1);
    le16(f, 24);
    le32(f, 0);
    le32(f, static_cast<uint32_t>(pix.size()));
    le32(f, 2835);
    le32(f, 2835);
    le32(f, 0);
    le32(f, 0);
    return f + pix;
}

// The main panel shrunk to 96 x 160 by the model's knob, so that every
// pattern is checked where its formulas put the pixels.
class DisplaySmall : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot({"fb 0 size 96 160 32"});
        connect();
        run({{nullptr, "LCDL=1,0", "LCDL: ,OK"}});
    }
    static std::string px(int x, int y) { return con1("fb 0 pixel " + std::to_string(x) + " " + std::to_string(y)); }
};

struct probe {
    int mode;
    int x, y;
    const char* colour;
};

// Pixels each pattern fixes on a 96 x 160 panel.
const probe patterns[] = {
    // TV card: bars 12 wide, rows 20 high, quarters 24 wide.
    {0, 13, 5, "0x111111"}, {0, 90, 5, "0x777777"}, {0, 5, 25, "0xffffff"}, {0, 30, 45, "0x00ff00"},
    {0, 80, 45, "0xff0000"}, {0, 50, 65, "0xffff7f"}, {0, 80, 65, "0x00ffff"}, {0, 1, 85, "0x000000"},
    {0, 50, 85, "0xffffff"}, {0, 95, 85, "0x000000"}, {0, 1, 105, "0xffffff"}, {0, 50, 105, "0x000000"},
    {0, 12, 135, "0x000000"}, {0, 12, 125, "0xffffff"}, {0, 13, 125, "0x000000"}, {0, 14, 125, "0xffffff"},
    {0, 3, 125, "0xffffff"}, {0, 50, 150, "0x7f7f7f"},
    {1, 0, 0, "0x000000"}, {1, 1, 0, "0xffffff"}, {1, 1, 1, "0x000000"},
    {2, 0, 0, "0xffffff"}, {2, 1, 0, "0x000000"},
    {3, 40, 40, "0xffffff"}, {4, 40, 40, "0x000000"},
    {5, 0, 0, "0xffffff"}, {5, 95, 159, "0xffffff"}, {5, 1, 1, "0x000000"},
    {6, 40, 40, "0x7f7f7f"},
    {7, 0, 0, "0xff0000"}, {7, 31, 0, "0xff0000"}, {7, 32, 0, "0x00ff00"}, {7, 64, 0, "0x0000ff"}, {7, 95, 159, "0x0000ff"},
    {8, 0, 0, "0x000000"}, {8, 48, 0, "0x008000"}, {8, 0, 80, "0x010000"}, {8, 48, 80, "0x008000"}, {8, 95, 80, "0x000200"},
    {10, 9, 9, "0xff0000"}, {11, 9, 9, "0x00ff00"}, {12, 9, 9, "0x0000ff"},
    {15, 5, 100, "0xffffff"}, {15, 75, 60, "0x7f7f7f"}, {15, 79, 10, "0x000000"}, {15, 10, 47, "0x000000"},
    {16, 0, 0, "0x7f7f7f"}, {16, 35, 0, "0xffffff"}, {16, 60, 0, "0xffffff"}, {16, 61, 0, "0x7f7f7f"},
    {16, 40, 70, "0x7f7f7f"}, {16, 40, 100, "0xffffff"},
    {17, 0, 0, "0x7f7f7f"}, {17, 0, 64, "0xffffff"}, {17, 60, 64, "0x7f7f7f"}, {17, 61, 64, "0xffffff"},
    {17, 0, 96, "0x7f7f7f"},
    {18, 0, 0, "0x000000"}, {18, 16, 0, "0xffffff"}, {19, 0, 0, "0x7f7f7f"}, {19, 16, 0, "0xa0a0ff"},
    {20, 0, 0, "0x000000"}, {20, 1, 0, "0xffffff"}, {21, 0, 0, "0xffffff"}, {21, 1, 0, "0x000000"},
    {22, 0, 0, "0x000000"}, {22, 2, 0, "0xffffff"}, {23, 0, 0, "0xffffff"}, {23, 2, 0, "0x000000"},
    {24, 0, 0, "0xffffff"}, {24, 0, 1, "0x7f7f7f"}, {25, 0, 0, "0x7f7f7f"}, {25, 0, 1, "0xffffff"},
    {26, 0, 0, "0xffffff"}, {26, 0, 1, "0x000000"}, {27, 0, 0, "0x000000"}, {27, 0, 1, "0xffffff"},
    {28, 0, 0, "0xffffff"}, {28, 1, 0, "0x000000"}, {29, 0, 0, "0x000000"}, {29, 1, 0, "0xffffff"},
    {30, 23, 40, "0x000000"}, {30, 24, 40, "0xffffff"}, {30, 71, 119, "0xffffff"}, {30, 72, 120, "0x000000"},
    {31, 23, 40, "0xffffff"}, {31, 24, 40, "0x000000"},
    {32, 1, 0, "0x020202"}, {32, 95, 0, "0xffffff"}, {33, 95, 0, "0xff0000"}, {34, 95, 0, "0x00ff00"},
    {35, 95, 0, "0x0000ff"},
    {36, 0, 1, "0x010101"}, {36, 0, 159, "0xffffff"}, {37, 0, 159, "0xff0000"}, {38, 0, 159, "0x00ff00"},
    {39, 0, 159, "0x0000ff"},
    // Diagonal: with the line's error starting at 0, line i + 1 reaches the
    // first column a row early, over the end of line i.
    {40, 0, 0, "0x000000"}, {40, 1, 0, "0x010101"}, {40, 0, 99, "0x646464"}, {41, 1, 0, "0x010000"},
    {42, 1, 0, "0x000100"}, {43, 1, 0, "0x000001"},
    {44, 0, 0, "0xffffff"}, {44, 10, 10, "0x000000"}, {44, 10, 80, "0xffffff"}, {44, 10, 48, "0xc0c0c0"},
    {44, 16, 10, "0xffffff"}, {44, 95, 100, "0xffffff"},
    {45, 0, 0, "0xaa55aa"}, {45, 1, 0, "0x55aa55"},
    {46, 47, 79, "0xffffff"}, {46, 33, 33, "0xffffff"}, {46, 40, 40, "0x000000"}, {46, 47, 52, "0xffffff"},
    {46, 47, 50, "0x000000"},
    {47, 47, 79, "0xffffff"}, {47, 41, 41, "0xffffff"}, {47, 44, 10, "0x000000"},
    {48, 0, 0, "0x000000"}, {48, 95, 159, "0xffffff"}, {48, 0, 20, "0x002082"}, {48, 95, 0, "0xff0000"},
    {49, 0, 0, "0x00ff00"}, {49, 47, 159, "0x00ff00"}, {49, 48, 0, "0xff00ff"},
    {50, 0, 0, "0x00ff00"}, {50, 1, 0, "0xff00ff"}, {51, 0, 0, "0x00ff00"}, {51, 1, 0, "0xff00ff"},
    {51, 1, 1, "0x00ff00"},
};

TEST_F(DisplaySmall, EveryPatternWhereItsFormulasPutThePixels)
{
    int last = -1;
    for (const probe& p : patterns) {
        if (p.mode != last) {
            std::string line = "DPAT=" + std::to_string(p.mode);
            EXPECT_EQ(tcp->cmd(line), "DPAT: ,OK\r\n") << line;
            last = p.mode;
        }
        EXPECT_EQ(px(p.x, p.y), p.colour) << "mode " << p.mode << " at " << p.x << "," << p.y;
    }
}

TEST_F(DisplaySmall, PatternsThatDrawNothingAndTheGreyLevel)
{
    run({{nullptr, "DPAT=14,128", "DPAT: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x808080");
    EXPECT_EQ(px(95, 159), "0x808080");
    std::string crc = con1("fb 0 crc");
    // Modes without a pattern answer OK and leave the frame as it was.
    run({{nullptr, "DPAT=9", "DPAT: ,OK"},
         {nullptr, "DPAT=13", "DPAT: ,OK"},
         {nullptr, "DPAT=52", "DPAT: ,OK"},
         {nullptr, "DPAT=99", "DPAT: ,OK"},
         // Two values with a mode other than 14: SYNTAX alone.
         {nullptr, "DPAT=3,1", "SYNTAX"}});
    EXPECT_EQ(con1("fb 0 crc"), crc);
    // Without a value (and as a query) the TV card.
    run({{nullptr, "DPAT", "DPAT: ,OK"}});
    EXPECT_EQ(px(5, 25), "0xffffff");
    run({{nullptr, "DCLR", "DCLR: ,OK"}, {nullptr, "DPAT?", "DPAT: ,OK"}});
    EXPECT_EQ(px(5, 25), "0xffffff");
}

// The CRC-32 the console gives for a frame of one colour everywhere.
std::string solid_crc(uint32_t colour, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> rgb;
    for (uint32_t i = 0; i < w * h; ++i) {
        rgb.push_back(static_cast<uint8_t>(colour >> 16));
        rgb.push_back(static_cast<uint8_t>(colour >> 8));
        rgb.push_back(static_cast<uint8_t>(colour));
    }
    char b[16];
    std::snprintf(b, sizeof b, "0x%08lx", ::crc32(0, rgb.data(), static_cast<uInt>(rgb.size())));
    return b;
}

TEST_F(DisplaySmall, SolidPatternsCrc)
{
    const struct {
        const char* line;
        uint32_t colour;
    } solids[] = {
        {"DPAT=3", 0xFFFFFF},       {"DPAT=4", 0x000000},     {"DPAT=6", 0x7F7F7F},
        {"DPAT=10", 0xFF0000},      {"DPAT=11", 0x00FF00},    {"DPAT=12", 0x0000FF},
        {"DPAT=14,128", 0x808080},  {"DPAT=14,0x1ff", 0xFFFFFF},
    };
    for (const auto& s : solids) {
        EXPECT_EQ(tcp->cmd(s.line), "DPAT: ,OK\r\n") << s.line;
        EXPECT_EQ(con1("fb 0 crc"), solid_crc(s.colour, 96, 160)) << s.line;
    }
    run({{nullptr, "DCLR=0,18,52,86", "DCLR: ,OK"}});
    EXPECT_EQ(con1("fb 0 crc"), solid_crc(0x123456, 96, 160));
}

class DisplayCmd : public station::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        run({{nullptr, "LCDL=1,0", "LCDL: ,OK"}});
    }
    static std::string px(int x, int y) { return con1("fb 0 pixel " + std::to_string(x) + " " + std::to_string(y)); }
};

TEST_F(DisplayCmd, BoxesFiguresClearAndText)
{
    run({{nullptr, "DCLR=0,255,255,255", "DCLR: ,OK"},
         // A box of size 0 spans the screen after clamping: a black frame.
         {nullptr, "DBOX", "DBOX: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x000000");
    EXPECT_EQ(px(500, 0), "0x000000");
    EXPECT_EQ(px(1079, 1919), "0x000000");
    EXPECT_EQ(px(0, 900), "0x000000");
    EXPECT_EQ(px(500, 500), "0xffffff");

    run({{nullptr, "DFIG=0,10,10,100,10,3,0,255,0,0", "DFIG: ,OK"}});
    EXPECT_EQ(px(50, 10), "0xff0000");
    EXPECT_EQ(px(100, 12), "0xff0000");
    EXPECT_EQ(px(50, 13), "0xffffff");
    run({{nullptr, "DFIG=0,10,20,100,60,3,0,0,0,255", "DFIG: ,OK"}});
    EXPECT_EQ(px(10, 20), "0x0000ff");
    EXPECT_EQ(px(100, 60), "0x0000ff");
    EXPECT_EQ(px(10, 21), "0xffffff");  // one line, not three
    run({{nullptr, "DFIG=0,5000,0,0,0", "DFIG: ,SYNTAX"},
         {nullptr, "DFIG=3", "DFIG: ,ERROR"},
         {nullptr, "DFIG=1,200,200,100,100,0,255,0,0", "DFIG: ,OK"}});
    EXPECT_EQ(px(200, 200), "0xff0000");
    EXPECT_EQ(px(299, 299), "0xff0000");
    EXPECT_EQ(px(300, 300), "0xffffff");
    // A box past the edge is cut to the screen.
    run({{nullptr, "DFIG=1,1000,1900,500,500,0,0,255,0", "DFIG: ,OK"},
         {nullptr, "DFIG=1,0,0,0,5", "DFIG: ,SYNTAX"},
         {nullptr, "DFIG=2,400,400,21,21,0,0,0,255", "DFIG: ,OK"}});
    EXPECT_EQ(px(1079, 1919), "0x00ff00");
    EXPECT_EQ(px(409, 409), "0x0000ff");
    EXPECT_EQ(px(399, 409), "0x0000ff");
    EXPECT_EQ(px(398, 409), "0xffffff");
    // An ellipse near 2^31 in size answers at once, clipped to the screen.
    run({{nullptr, "DFIG=2,0,0,2147483600,2147483600,0,0,0,0", "DFIG: ,OK"}});
    // A tenth value: the box takes its defaults, a black full-screen box.
    run({{nullptr, "DFIG=1,0,0,100,100,0,255,0,0,0", "DFIG: ,OK"}});
    EXPECT_EQ(px(500, 500), "0x000000");
    run({{nullptr, "DCLR=0,0,0,255", "DCLR: ,OK"}});
    EXPECT_EQ(px(7, 7), "0x0000ff");
    // The default line: black from corner to corner.
    run({{nullptr, "DFIG", "DFIG: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x000000");
    EXPECT_EQ(px(1079, 1919), "0x000000");
    run({{nullptr, "DCLR", "DCLR: ,OK"}});
    EXPECT_EQ(px(7, 7), "0x000000");

    // "A" at scale 3: its column 5 holds rows 5 to 7 of the upper band.
    run({{nullptr, "DTXT=0,0,255,255,255,\"A\"", "DTXT: ,OK"}});
    EXPECT_EQ(px(16, 16), "0xffffff");
    EXPECT_EQ(px(16, 12), "0x000000");
    EXPECT_EQ(px(1, 1), "0x000000");
    run({{nullptr, "DTXT=10,100,255,255,255,\"Hi\"", "DTXT: ,OK"},
         {nullptr, "DTXT=10,200,255,255,255", "DTXT: ,ERROR"},
         {nullptr, "DTXT=1080,10,255,255,255,\"Hi\"", "DTXT: ,ERROR"},
         {nullptr, "DTXT=10,1920,255,255,255,\"Hi\"", "DTXT: ,ERROR"}});
}

TEST_F(DisplayCmd, ScreensStartAndTheStartScreen)
{
    run({{nullptr, "LCDL=1", "LCDL: ,OK"}});
    // The grey wedge on top, white in the middle, the colour bands below.
    EXPECT_EQ(px(500, 0), "0x000000");
    EXPECT_EQ(px(500, 1000), "0xffffff");
    EXPECT_EQ(px(1079, 1919), "0x0000fe");
    EXPECT_EQ(px(0, 1640), "0xff0000");
    run({{nullptr, "LCDL=2", "LCDL: ,ERROR"},
         {nullptr, "LCDL=0", "LCDL: ,ERROR"},
         {nullptr, "LCDL=4", "LCDL: ,ERROR"},
         {nullptr, "LCDL", "LCDL: ,ERROR"},
         // HDMI without the start screen, then drawing goes there.
         {nullptr, "LCDL=3", "LCDL: ,OK"},
         {nullptr, "DCLR=0,255,0,0", "DCLR: ,OK"}});
    EXPECT_EQ(con1("fb 1 pixel 1919 1079"), "0xff0000");
    EXPECT_EQ(px(500, 1000), "0xffffff");
    run({{nullptr, "LCDL=1,0", "LCDL: ,OK"}, {nullptr, "DCLR=0,0,255,0", "DCLR: ,OK"}});
    EXPECT_EQ(px(500, 1000), "0x00ff00");
    EXPECT_EQ(con1("fb 1 pixel 0 0"), "0xff0000");
    // Double buffering: each show pans to the other frame.
    run({{nullptr, "DCLR=0,1,2,3", "DCLR: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x010203");
    run({{nullptr, "DCLR=0,4,5,6", "DCLR: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x040506");
}

TEST_F(DisplayCmd, FramebufferFaults)
{
    run({{"fault /dev/graphics/fb0 fail pan", "DCLR", "DCLR: ,ERROR"},
         {"fault /dev/graphics/fb0 none", "DCLR", "DCLR: ,OK"},
         {"fault /dev/graphics/fb0 fail blank", "LCFR=1,50", "LCFR: ,OK"},
         {"fault /dev/graphics/fb0 none", "LCFR=1,60", "LCFR: ,OK"}});
}

TEST_F(DisplayCmd, VsyncMeasuredAndStored)
{
    run({{"vsync 0x1234", "LVSM", "LVSM:0x1234,OK"},
         {nullptr, "LVSM=0", "LVSM:0x1234,OK"},
         {nullptr, "tact=1", "TACT:,OK"},
         {nullptr, "LVSM=1", "LVSM:0x1234,OK"}});
    EXPECT_EQ(con1("trim get 1 60220"), "12343412");
    run({{nullptr, "LVSM=2", "LVSM:0x1234,OK"},
         {"trim put 1 60220 12343413", "LVSM=2", "LVSM: ,ERROR"},
         // The unit holds 16 bits: a wider value is refused and not stored.
         {"vsync 0x12345", "LVSM=1", "LVSM: ,ERROR"},
         {nullptr, "LVSM=3", "LVSM: ,SYNTAX"},
         {"fault /dev/vsync_measurement absent", "LVSM=0", "LVSM: ,ERROR"},
         {"fault /dev/vsync_measurement none", "LVSM=0", "LVSM:0x12345,OK"}});
    EXPECT_EQ(con1("trim get 1 60220"), "12343413");
}

TEST_F(DisplayCmd, PanelIdByAdcAndByDsi)
{
    run({{"chip pm8941 value lcd_id 1800000", nullptr, ""},
         {"gpio 26 in 0", "LCID=5", "LCID:0,1800,10,OK"},
         {"gpio 26 in 1", "LCID=5", "LCID:1,1800,1,OK"},
         {"chip pm8941 value lcd_id 100000", "LCID=5", "LCID:,ERROR"},
         {"gpio 26 in 0", "LCID=5", "LCID:,ERROR"},
         {"chip pm8941 value lcd_id 850000", "LCID=5", "LCID:0,850,14,OK"},
         {"chip pm8941 value lcd_id 1200000", "LCID=5", "LCID:0,1200,13,OK"},
         {nullptr, "LCID=4", "LCID:0x00800206,OK"},
         {"dsi result data[0]=12 data[1]=34 data[2]=56 data[3]=78", "LCID=4", "LCID:0x12345678,OK"},
         {"dsi result data[0]=12 data[1]=34 data[2]=56 data[3]=78 data[4]=9a", "LCID=4", "LCID:0x12345678,OK"},
         {"dsi result data[1]=34 data[0]=12 data[2]=56 data[3]=78", "LCID=4", "LCID:,ERROR"},
         {"dsi result data[0]=12 data[1]=34 data[2]=56 data[3]=78", "LCID=4,1", "LCID:,ERROR"},
         {nullptr, "LCID=3", "LCID:,ERROR"},
         {nullptr, "LCID", "LCID:,ERROR"},
         {"fault /sys/kernel/debug/mdss_dsi_panel/result absent", "LCID=4", "LCID:,ERROR"},
         {"fault /sys/kernel/debug/mdss_dsi_panel/result none", "LCID=4", "LCID:0x12345678,OK"}});
    EXPECT_EQ(con("dsi writes").back(), "dcs 4 a1 00");
}

TEST_F(DisplayCmd, FrameRate)
{
    run({{"fps 60", "LCFR=2", "LCFR:60,OK"},
         {nullptr, "LCFR=1,45", "LCFR: ,OK"},
         {nullptr, "LCFR=2", "LCFR:45,OK"}});
    std::string writes = con1("fps");
    // The same rate again writes nothing.
    run({{nullptr, "LCFR=1,45", "LCFR: ,OK"}, {nullptr, "LCFR", "LCFR: ,OK"}});
    EXPECT_EQ(con1("fps"), writes);
    run({{nullptr, "LCFR=1,47", "LCFR: ,SYNTAX"},
         {nullptr, "LCFR=2,70", "LCFR: ,SYNTAX"},
         {nullptr, "LCFR=3", "LCFR: ,SYNTAX"},
         {"fault /sys/devices/mdss_dsi_panel/change_fps absent", "LCFR=2", "LCFR: ,ERROR"},
         {"fault /sys/devices/mdss_dsi_panel/change_fps none", "LCFR=1,60", "LCFR: ,OK"}});
    // The blank and unblank leave the panel on.
    EXPECT_NE(con1("fb").find("unblanked"), std::string::npos);
}

TEST_F(DisplayCmd, ImagesFromBmpFiles)
{
    std::string dir = svc->root() + "/data";
    mkdir(dir.c_str(), 0755);
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    };
    // Width 3: 9 bytes a row and 3 of padding.
    put("a.bmp", bmp(3, 2, {0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF, 0x010203}));
    std::string bad = bmp(3, 2, {0, 0, 0, 0, 0, 0});
    bad[1] = 'X';
    put("bx.bmp", bad);
    // 100 bytes claiming 30000 x 30000 pixels.
    std::string huge = bmp(1, 1, {0});
    for (int i = 0; i < 4; ++i) {
        huge[18 + i] = static_cast<char>(30000 >> (8 * i) & 0xFF);
        huge[22 + i] = static_cast<char>(30000 >> (8 * i) & 0xFF);
    }
    huge.resize(100, '\0');
    put("huge.bmp", huge);
    std::string shortrow = bmp(3, 2, {1, 2, 3, 4, 5, 6});
    shortrow.resize(shortrow.size() - 7);
    put("short.bmp", shortrow);
    mkfifo((dir + "/fifo.bmp").c_str(), 0644);

    run({{nullptr, "DCLR", "DCLR: ,OK"}, {nullptr, "DIMG=\"/data/a.bmp\"", "DIMG: ,OK"}});
    EXPECT_EQ(px(0, 0), "0x112233");
    EXPECT_EQ(px(2, 0), "0x778899");
    EXPECT_EQ(px(0, 1), "0xaabbcc");
    EXPECT_EQ(px(2, 1), "0x010203");
    EXPECT_EQ(px(3, 0), "0x000000");
    run({{nullptr, "DIMG=\"/data/bx.bmp\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG=\"/data/huge.bmp\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG=\"/data/short.bmp\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG=\"/data/fifo.bmp\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG=\"/dev/null\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG=\"/data/none.bmp\"", "DIMG: ,ERROR"},
         {nullptr, "DIMG", "DIMG: ,ERROR"}});
    EXPECT_EQ(px(0, 0), "0x112233");
}

TEST_F(DisplayCmd, ShotsOfTheShownFrame)
{
    run({{nullptr, "DCLR=0,255,0,0", "DCLR: ,OK"}});
    std::string shot = con1("fb 0 shot");
    EXPECT_NE(shot.find(".png crc 0x"), std::string::npos) << shot;
    EXPECT_EQ(shot.substr(shot.find("crc ") + 4), con1("fb 0 crc"));
    struct stat st {};
    EXPECT_EQ(stat(shot.substr(0, shot.find(' ')).c_str(), &st), 0);
    std::string mine = svc->root() + "/mine.png";
    EXPECT_EQ(con1("fb 0 shot " + mine), mine + " crc " + con1("fb 0 crc"));
    // Autoshot: a latest PNG rewritten at each frame shown.
    std::string latest = con1("fb 0 autoshot on");
    EXPECT_EQ(latest, svc->root() + "/fb0-latest.png");
    std::remove(latest.c_str());
    run({{nullptr, "DCLR=0,0,255,0", "DCLR: ,OK"}});
    bool written = false;
    for (int i = 0; i < 300 && !written; ++i) {
        written = stat(latest.c_str(), &st) == 0;
        if (!written)
            std::this_thread::sleep_for(station::milliseconds(10));
    }
    EXPECT_TRUE(written);
    con("fb 0 autoshot off");
    // Junk is an error with the usage.
    EXPECT_EQ(svc->console("fb 0 pixel 1080 0").at(0).rfind("error:", 0), 0u);
    EXPECT_EQ(svc->console("fb 2 crc").at(0).rfind("error:", 0), 0u);
}

TEST_F(DisplayCmd, HelpLines)
{
    // The TCP console separates the lines of one answer with commas; the
    // command's row follows the handler's lines.
    std::string dpat = tcp->cmd("DPAT=?");
    EXPECT_EQ(dpat.rfind("DPAT:mode(0x0=tv,0x1=chess,0x2=invers chess,0x3=white,0x4=black),"
                         "DPAT:mode(0x5=black on grey,0x6=medium grey,0x7=rgb stripes),"
                         "DPAT:mode(0x8=black/medium grey lines, 0xA=red,0xB=green,0xC=blue),"
                         "DPAT: ,",
                         0),
              0u)
        << dpat;
    EXPECT_EQ(tcp->cmd("LVSM=?").rfind("LVSM:Measure LCD VSYNC period.,LVSM: ,", 0), 0u);
    EXPECT_EQ(tcp->cmd("LCID=?").rfind("LCID:Print LCD HW ID.,", 0), 0u);
    EXPECT_EQ(tcp->cmd("DIMG=?").rfind("DIMG:Load and display image file,", 0), 0u);
    EXPECT_EQ(tcp->cmd("LCFR=?").rfind("LCFR:LCD change / read frame-rate.,", 0), 0u);
}

// Two consoles drawing at once: every frame shown is one command's whole,
// since each command holds the screen across its drawing and the show.
TEST_F(DisplayCmd, NoTornFrames)
{
    run({{nullptr, "DPAT=7", "DPAT: ,OK"}});
    const std::string stripes = con1("fb 0 crc"), red = solid_crc(0xFF0000, 1080, 1920);
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        for (int i = 0; i < 60 && !stop; ++i)
            other->cmd("DPAT=7");
    });
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(tcp->cmd("DCLR=0,255,0,0"), "DCLR: ,OK\r\n");
        std::string crc = con1("fb 0 crc");
        EXPECT_TRUE(crc == red || crc == stripes) << crc;
    }
    stop = true;
    painter.join();
}

// A fresh phone whose main panel was never started.
class DisplayFresh : public station::fresh_fixture {};

TEST_F(DisplayFresh, BeforeAnyStart)
{
    boot();
    connect();
    run({// No screen active: drawing answers ERROR, the rate needs none.
         {nullptr, "DCLR", "DCLR: ,ERROR"},
         {nullptr, "LVSM", "LVSM: ,ERROR"},
         {"fps 60", "LCFR=1,45", "LCFR: ,OK"},
         // Screen 0 is active now but not started: it draws nothing.
         {nullptr, "DCLR=0,255,0,0", "DCLR: ,ERROR"},
         {nullptr, "DPAT=3", "DPAT: ,ERROR"},
         {nullptr, "DTXT=0,0,1,1,1,\"x\"", "DTXT: ,ERROR"},
         {nullptr, "DFIG", "DFIG: ,ERROR"},
         {nullptr, "LCFR=2", "LCFR:45,OK"}});
    // Nothing was blanked, panned or drawn on a panel not yet open.
    EXPECT_EQ(con1("fb").find("unblanked pans 0"), con1("fb").find("unblanked"));
    EXPECT_EQ(con1("fb 0 pixel 0 0"), "0x000000");
    run({{"fault /dev/graphics/fb0 fail mmap", "LCDL=1,0", "LCDL: ,ERROR"},
         {"fault /dev/graphics/fb0 fail get", "LCDL=1,0", "LCDL: ,ERROR"},
         {"fault /dev/graphics/fb0 absent", "LCDL=1,0", "LCDL: ,ERROR"},
         {"fault /dev/graphics/fb0 none", "LCDL=1,0", "LCDL: ,OK"},
         {nullptr, "DCLR=0,255,0,0", "DCLR: ,OK"}});
    EXPECT_EQ(con1("fb 0 pixel 0 0"), "0xff0000");
}

} // namespace
