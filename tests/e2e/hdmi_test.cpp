// The HDMI test command as a station sees it, with the sink, the
// transmitter's attributes, fb1, the modem's requests and the trim units
// checked after each step.
#include "station/fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

// The CRC-32 the console gives for a shot of a grey ramp: column x in level
// x mod 256.
std::string grey_ramp_crc(uint32_t w, uint32_t h)
{
    // Three equal bytes a pixel, row after row with no padding. The checksum depends on this
    // layout, so it has to match the console's shot byte for byte.
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            rgb.insert(rgb.end(), 3, static_cast<uint8_t>(x % 256));
    char b[16];
    // Eight digits with leading zeros, since the result is compared as text.
    std::snprintf(b, sizeof b, "0x%08lx", ::crc32(0, rgb.data(), static_cast<uInt>(rgb.size())));
    return b;
}

// Tests may end with HDMI on, as there is no TearDown; SetUp brings the known state back instead.
// Faults on single files or on the modem are lifted by the tests that set them.
struct Hdmi : station::fixture {
    void SetUp() override
    {
        station::fixture::SetUp();
        con("hdmi sink on");
        con("hdmi edid valid");
        // The numbers are decimal: after the leading 1, the bytes 20 247 97 3 184 are the 14 F7 61
        // 03 B8 that the AKSV test expects.
        con("hdmi hdcp 1 20 247 97 3 184");
        con("fault hdmi none");
        // Answers ERROR when HDMI is already off, so the answer is ignored.
        tcp->cmd("hdmi=0");
    }
    // The space after the key keeps a longer key with the same start from matching. A missing key
    // gives "?", which no test expects.
    static std::string state(const std::string& key)
    {
        for (const std::string& l : con("hdmi state"))
            if (l.rfind(key + " ", 0) == 0)
                return l.substr(key.size() + 1);
        return "?";
    }
    // The shell log keeps growing, so a test notes its size first and asks for what came after.
    // The min keeps the start inside the log should it have become shorter.
    static std::vector<std::string> shell_since(size_t from)
    {
        auto s = shell();
        return std::vector<std::string>(s.begin() + static_cast<long>(std::min(from, s.size())), s.end());
    }
};

TEST_F(Hdmi, OnAndOffFindTheHdmiFramebufferAndLoadTheBridge)
{
    expect({{"hdmi=2,1,0", "HDMI:HDMI is not turn on,ERROR"}, {"hdmi=5", "HDMI:HDMI is not turn on,ERROR"}});
    size_t from = shell().size();
    // The second hdmi=1 answers OK but runs nothing, as the list below holds the lines of a single
    // start. A second hdmi=0, in contrast, is an error.
    expect({{"hdmi=1", "HDMI: ,OK"}, {"hdmi=1", "HDMI:HDMI is already turn on,OK"}});
    // fb0 is the main panel, so the module is loaded once per framebuffer probed.
    EXPECT_EQ(shell_since(from), (std::vector<std::string>{"/system/bin/insmod /system/modules/sii8620drv.ko",
                                                           "/system/bin/insmod /system/modules/sii8620drv.ko",
                                                           "echo 1 > /sys/class/graphics/fb1/hpd"}));
    EXPECT_EQ(state("hpd"), "1");
    EXPECT_EQ(state("modules"), "sii8620drv");
    from = shell().size();
    expect({{"hdmi=0", "HDMI: ,OK"}, {"hdmi=0", "HDMI:HDMI is not turn on,ERROR"}});
    EXPECT_EQ(shell_since(from), (std::vector<std::string>{"echo 0 > /sys/class/graphics/fb1/hpd",
                                                           "/system/bin/rmmod /system/modules/sii8620drv.ko"}));
    EXPECT_EQ(state("hpd"), "0");
    EXPECT_EQ(state("modules"), "none");
}

TEST_F(Hdmi, RefusalsAndHelp)
{
    // HDMI is switched on third, because otherwise the later commands would answer that it is not
    // turned on, and not their own refusal. Numbers 10 and 12 get a bare SYNTAX, wrong arguments
    // to a known number get it after "HDMI: ,".
    expect({{"hdmi", "ERROR"},
            {"hdmi?", "HDMI:hdmi Test,OK"},
            {"hdmi=1", "HDMI: ,OK"},
            {"hdmi=10", "SYNTAX"},
            {"hdmi=12", "SYNTAX"},
            {"hdmi=5,0,0", "HDMI: ,SYNTAX"},
            {"hdmi=4,1", "HDMI: ,SYNTAX"},
            {"hdmi=4,4,1", "HDMI: ,SYNTAX"},
            {"hdmi=8,2", "HDMI: ,ERROR"},
            {"hdmi=9", "HDMI:Download hdmi firmware error,ERROR"},
            {"hdmi=2,1,3", "HDMI:HDMI set output video error,ERROR"},
            {"hdmi=3,2", "HDMI:HDMI set output 1kHz sine tone error,ERROR"}});
}

TEST_F(Hdmi, VideoModesAndPatternsOnFb1)
{
    // The second number picks the pattern, the third the size: 0 is 720x480, 1 is 1280x720, 2 is
    // 1920x1080. Column 300 of the grey ramp is 300 - 256 = 44, 0x2c. The bars are 480 / 3 = 160
    // rows each, so row 300 is green and row 400 blue. In the colour ramp 1280 / 256 gives 5
    // columns a step, so column 1279 is step 255, level 0.
    const struct {
        const char* line;
        const char* size;
        int x, y;
        const char* colour;
    } cases[] = {
        {"hdmi=2,2,1", "1280x720", 300, 700, "0x2c2c2c"},   // grey ramp: column mod 256
        {"hdmi=2,2,1", "1280x720", 255, 0, "0xffffff"},
        {"hdmi=2,4,0", "720x480", 5, 10, "0xff0000"},       // bars: red, green, blue thirds
        {"hdmi=2,4,0", "720x480", 5, 300, "0x00ff00"},
        {"hdmi=2,4,0", "720x480", 5, 400, "0x0000ff"},
        {"hdmi=2,3,2", "1920x1080", 1919, 1079, "0xffffff"},
        {"hdmi=2,1,1", "1280x720", 0, 0, "0xff0000"},       // colour ramp: level 255 - step
        {"hdmi=2,1,1", "1280x720", 1279, 300, "0x000000"},
        {"hdmi=2,1,1", "1280x720", 0, 400, "0x00ff00"},
        {"hdmi=2,1,1", "1280x720", 5, 400, "0x00fe00"},  // 5 columns a step
    };
    expect({{"lcdl=1,0", "LCDL: ,OK"}, {"hdmi=1", "HDMI: ,OK"}});
    // HDMI stays on throughout, so each case also checks the change of size or pattern from the
    // one before.
    for (const auto& c : cases) {
        EXPECT_EQ(tcp->cmd(c.line), "HDMI: ,OK\r\n") << c.line;
        std::string fb1 = con("fb")[1];
        // The spaces around the size make it match as a whole word of the fb1 line.
        EXPECT_NE(fb1.find(std::string(" ") + c.size + " "), std::string::npos) << c.line << ": " << fb1;
        EXPECT_EQ(con1("fb 1 pixel " + std::to_string(c.x) + " " + std::to_string(c.y)), c.colour) << c.line;
    }
    // A shot of the grey ramp in 1280 x 720.
    expect({{"hdmi=2,2,1", "HDMI: ,OK"}});
    std::string shot = con1("fb 1 shot");
    // The checksum covers the whole picture, which the single pixels above do not. The 5 skips "
    // crc " itself.
    EXPECT_EQ(shot.substr(shot.find(" crc ") + 5), grey_ramp_crc(1280, 720));
    // The main panel is the active screen again: a display pattern lands on fb0.
    expect({{"dpat=3", "DPAT: ,OK"}});
    EXPECT_EQ(con1("fb 0 pixel 10 10"), "0xffffff");
    // Still the ramp's level for column 300, so the display pattern left fb1 alone.
    EXPECT_EQ(con1("fb 1 pixel 300 700"), "0x2c2c2c");
}

TEST_F(Hdmi, PatternZeroStopsTheVideo)
{
    expect({{"hdmi=1", "HDMI: ,OK"}, {"hdmi=2,2,1", "HDMI: ,OK"}});
    // Gives the stop below something to switch off.
    expect({{"hdmi=8,1", "HDMI: ,OK"}});
    std::string before = state("private");
    size_t from = shell().size();
    expect({{"hdmi=2,0,0", "HDMI: ,OK"}});
    // The counter is not reset between tests, so it is compared with its value just before the
    // stop, which must add exactly one.
    EXPECT_EQ(std::stoi(state("private")), std::stoi(before) + 1);
    EXPECT_EQ(shell_since(from), std::vector<std::string>{"echo 0 > /sys/fyx/fyx-hdmi/tmds"});
    EXPECT_NE(con("fb")[1].find(" blanked "), std::string::npos);
    // Nothing out: a second pattern 0 has no step to run, and fails.
    from = shell().size();
    expect({{"hdmi=2,0,0", "HDMI:HDMI set output video error,ERROR"}});
    EXPECT_TRUE(shell_since(from).empty());
}

TEST_F(Hdmi, ToneRequestsReachTheModem)
{
    expect({{"hdmi=1", "HDMI: ,OK"}});
    // Cleared after hdmi=1, so that just the tone requests are listed.
    con("modem rx clear");
    expect({{"hdmi=3,1", "HDMI: ,OK"}, {"hdmi=3,0", "HDMI: ,OK"}});
    // Values go low byte first: e803 is 0x03e8, 1000, the 1 kHz of the tone. The order of the
    // requests is checked too.
    EXPECT_EQ(con("modem rx"), (std::vector<std::string>{"4b0b0e00000002000c001e00",
                                                         "4b0b0e00040004000c00e803e8030000",
                                                         "4b0b0e00050000000c00"}));
    // A reply whose echo never matches makes the tone fail.
    con("fault modem echo always");
    expect({{"hdmi=3,1", "HDMI:HDMI set output 1kHz sine tone error,ERROR"}});
    con("fault modem none");
}

TEST_F(Hdmi, AksvInAllSixForms)
{
    con("chip mhl_sii8620_p0 value aksv 0x5a 0x3c 0x96 0x0f 0xc3");
    // The second number is 1 to read an AKSV from the driver, 2 to copy it into a trim unit and 3
    // to read that unit back; the third picks which of the two AKSVs. The copies must run before
    // the reads of form 3. Bare hdmi=4 equals hdmi=4,1,1, and the leading 0x1 appears in form 1
    // but not in form 3.
    expect({
        {"hdmi=1", "HDMI: ,OK"},
        {"hdmi=4", "HDMI:0x1,0x14,0xF7,0x61,0x03,0xB8,OK"},
        {"hdmi=4,1,1", "HDMI:0x1,0x14,0xF7,0x61,0x03,0xB8,OK"},
        {"hdmi=4,1,2", "HDMI:0x1,0x5A,0x3C,0x96,0x0F,0xC3,OK"},
        {"hdmi=4,2,1", "HDMI: ,OK"},
        {"hdmi=4,2,2", "HDMI: ,OK"},
        {"hdmi=4,3,1", "HDMI:0x14,0xF7,0x61,0x03,0xB8,OK"},
        {"hdmi=4,3,2", "HDMI:0x5A,0x3C,0x96,0x0F,0xC3,OK"},
    });
    // Checks the trim units directly, past the command: the first AKSV is kept in 4955, the second
    // in 4956.
    EXPECT_EQ(con1("trim get 2 4955"), "14f76103b8");
    EXPECT_EQ(con1("trim get 2 4956"), "5a3c960fc3");
    // A short AKSV file, and a missing one, fail the read without a copy.
    con("fault /sys/class/mhl/sii-8620/aksv absent");
    expect({{"hdmi=4,1,2", "HDMI: ,ERROR"}, {"hdmi=4,2,2", "HDMI: ,ERROR"}});
    con("fault /sys/class/mhl/sii-8620/aksv none");
    con("fault /sys/fyx-hdmi/hdcp/hdcp absent");
    expect({{"hdmi=4", "HDMI: ,ERROR"}});
    con("fault /sys/fyx-hdmi/hdcp/hdcp none");
    // The unit keeps the earlier copy, so a failed read does not overwrite it.
    EXPECT_EQ(con1("trim get 2 4956"), "5a3c960fc3");
}

TEST_F(Hdmi, SinkDetection)
{
    expect({{"hdmi=1", "HDMI: ,OK"}, {"hdmi=5", "HDMI:0x1,OK"}, {"hdmi=5,0", "HDMI:0x1,OK"}});
    // TMDS is on although the test sent no hdmi=8,1.
    EXPECT_EQ(state("tmds"), "1");
    con("hdmi sink off");
    // No sink is a valid result, 0x0 with OK. An error is kept for a connected file that cannot be
    // read, as below.
    expect({{"hdmi=5", "HDMI:0x0,OK"}, {"hdmi=5,1", "HDMI:0x0,OK"}});
    con("fault /sys/class/graphics/fb1/connected absent");
    expect({{"hdmi=5", "HDMI:HDMI sink service detection error,ERROR"}});
    con("fault /sys/class/graphics/fb1/connected none");
}

TEST_F(Hdmi, EdidDumpAndValidity)
{
    expect({{"hdmi=1", "HDMI: ,OK"}, {"hdmi=6", "HDMI:0x1,OK"}});
    std::string dump = tcp->cmd("hdmi=6,1");
    ASSERT_EQ(dump.substr(0, 7), "HDMI: ,");
    std::string body = dump.substr(7);
    // A block is 128 bytes of five characters each, "0xNN,", so 640 in all, and the result follows
    // directly. The assertion keeps substr below from running past the end.
    ASSERT_GE(body.size(), 640u);
    EXPECT_EQ(body.substr(0, 20), "0x02,0x03,0x04,0x00,");
    EXPECT_EQ(body.substr(640), "OK\r\n");
    EXPECT_EQ(station::count(body.substr(0, 640), ","), 128);
    // Argument 0 dumps the first block, which opens with the EDID header; argument 1 dumped the
    // second. 647 is the 7 characters of "HDMI: ," plus 640.
    dump = tcp->cmd("hdmi=6,0");
    EXPECT_EQ(dump.substr(7, 40), "0x00,0xff,0xff,0xff,0xff,0xff,0xff,0x00,");
    EXPECT_EQ(dump.substr(647), "OK\r\n");
    // A wrong checksum is a result for the plain check, 0x0 with OK. The dump still prints all 128
    // bytes but ends in ERROR.
    con("fault hdmi badsum");
    expect({{"hdmi=6", "HDMI:0x0,OK"}});
    EXPECT_EQ(tcp->cmd("hdmi=6,0").substr(647), "ERROR\r\n");
    con("fault hdmi none");
    // A negative number in place of the 101st value stops the read.
    std::string nums = "hdmi edid";
    for (int i = 0; i < 256; ++i) nums += i == 100 ? " -1" : " 7";
    con(nums);
    // The header shown is the first eight bytes, all 7, since they were read before the negative
    // number.
    expect({{"hdmi=6", "HDMI:EDID Header: 0x0707070707070707,ERROR"}});
    con("fault /sys/fyx/fyx-hdmi/edid absent");
    // Without the file no byte is read, and the header shows eight bytes of 0xee.
    expect({{"hdmi=6", "HDMI:EDID Header: 0xeeeeeeeeeeeeeeee,ERROR"}});
    con("fault /sys/fyx/fyx-hdmi/edid none");
}

TEST_F(Hdmi, CecTmdsAndFirmware)
{
    expect({{"hdmi=7", "HDMI:HDMI is not turn on,ERROR"}, {"hdmi=1", "HDMI: ,OK"}});
    size_t from = shell().size();
    expect({{"hdmi=7,0x44", "HDMI:21,OK"}});
    // The identifier from the command line, 0x44, is the third byte of the frame.
    EXPECT_EQ(state("frame"), "04 00 44 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02 01");
    // Power comes on before CEC and goes off after it, and both are off again once the command has
    // answered.
    EXPECT_EQ(shell_since(from), (std::vector<std::string>{"echo 1 > /sys/fyx/fyx-hdmi/pwr",
                                                           "echo 1 > /sys/class/graphics/fb1/cec",
                                                           "echo 0 > /sys/class/graphics/fb1/cec",
                                                           "echo 0 > /sys/fyx/fyx-hdmi/pwr"}));
    EXPECT_EQ(state("pwr"), "0");
    EXPECT_EQ(state("cec"), "0");
    expect({{"hdmi=7,0x36", "HDMI:1,OK"}});
    con("fault /sys/class/graphics/fb1/cec_wr_frame wfail");
    // Identifier 0x44 needs the frame file and fails with it; 0x36 answers 1 with or without the
    // fault.
    expect({{"hdmi=7,0x44", "HDMI:HDMI set CEC identifier error,ERROR"}, {"hdmi=7,0x36", "HDMI:1,OK"}});
    con("fault /sys/class/graphics/fb1/cec_wr_frame none");
    expect({{"hdmi=8,1", "HDMI: ,OK"}});
    EXPECT_EQ(state("tmds"), "1");
    expect({{"hdmi=8,0", "HDMI: ,OK"}});
    EXPECT_EQ(state("tmds"), "0");
    expect({{"hdmi=9", "HDMI:Download hdmi firmware error,ERROR"}});
}

} // namespace
