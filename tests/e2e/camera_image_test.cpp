// The camera module tests as a station runs them: on pictures loaded from
// files the test writes and on pictures captured from the emulated
// camera's scenes (a flat field with dust and a dark pixel, a bar target
// that defocus softens, exposure, gain and flash, an alignment cross), and
// the sensor connection tests with data-line, delivery and stall faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using namespace std::chrono;

class CameraImage : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
    }
    std::string cmd(const std::string& line, milliseconds t = milliseconds(20000)) { return tcp->cmd(line, t); }
    // A 640 x 480 picture in the main camera's layout: Y plane, then V,U.
    void put_picture(const std::string& phone, const std::vector<uint8_t>& y)
    {
        std::vector<uint8_t> b(y);
        b.resize(640 * 480 * 3 / 2, 128);
        FILE* f = std::fopen((svc->root() + phone).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        std::fclose(f);
    }
    // The contrast of a camf=6 answer.
    static int contrast(const std::string& answer)
    {
        size_t at = answer.rfind(',', answer.find(",OK") - 1);
        return std::stoi(answer.substr(at + 1));
    }
};

TEST_F(CameraImage, TestsOnLoadedPictures)
{
    // Grey 128 with one 5 x 5 block at 100 at (320, 240).
    std::vector<uint8_t> grey(640 * 480, 128);
    for (int y = 240; y < 245; y++)
        for (int x = 320; x < 325; x++)
            grey[y * 640 + x] = 100;
    put_picture("/data/p.yuv", grey);
    // A chart: the vertical line 4 pixels further right on row 440 than on
    // row 40, the horizontal one 3 pixels lower on the right.
    std::vector<uint8_t> chart(640 * 480, 10);
    for (int y = 0; y < 480; y++)
        chart[y * 640 + 320 + (y >= 40 ? (y - 40) / 100 : 0)] = 250;
    for (int x = 0; x < 640; x++)
        chart[(200 + x * 3 / 600) * 640 + x] = 250;
    put_picture("/data/chart.yuv", chart);

    expect({
        {"caml=1", "CAML:,OK"},
        {"cams=5,640,480,0", "CAMS:,OK"},
        {"cams=6,\"/data/p.yuv\"", "CAMS:,OK"},
        {"camb=8", "CAMB:0x01,0x19,0x140,0xF0,0x140,0xF0,OK"},
        {"camb=8,30,0,5,30,30,170,2,2,4,4,0,0", "CAMB:0x01,0x00,0x140,0xF0,0x00,0x00,OK"},  // focused search off
        {"camb=8,30,100,5,30,30,170,2,2,0,0,0,0", "ERROR"},  // no radius and gap: nothing to divide by
        {"camb=8,1,2,3", "CAMB: Not implemented!,ERROR"},
        {"camb=8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "CAMB: Not implemented!,ERROR"},
        {"camf=5", "CAMF:128,122,95,OK"},  // the window 288,228 64 x 24 holds the block's 5 rows
        {"camf=6,300,238,40,10", "CAMF:128,114,57,OK"},
        {"camf=6,600,0,41,10", "ERROR"},  // not inside the picture
        {"caii", "CAII: 0x7F,OK"},
        {"caii=2", "CAII: 0x80,OK"},
        {"caii=1,100", "CAII: 0x4B000,OK"},
        {"caii=1,101", "CAII: 0x4AFE7,OK"},
        {"cama=20,40,200", "ERROR"},  // nothing that bright
        {"cams=0", "CAMS:,OK"},
        {"cams=6,\"/data/chart.yuv\"", "CAMS:,OK"},
        {"cama=20,40,200", "CAMA:-0.57,320,40,324,440,20,200,620,203,OK"},
        {"cama=320,40,200", "ERROR"},  // 2x >= width
        {"cama=20,0,200", "ERROR"},
        {"cams=5,646,480,0", "CAMS:,OK"},
        {"cama=20,40,200", "ERROR"},  // the width has bit 1 set
        {"cams=5,640,480,2", "CAMS:,OK"},
        {"cama=20,40,200", "ERROR"},  // a JPEG row
        {"camf=5", "ERROR"},
        {"cams=0", "CAMS:,OK"},
        {"camb=8", "ERROR"},  // no picture
    });
}

TEST_F(CameraImage, TestsOnCapturedScenes)
{
    // Dust 5 % dark around (320, 240) and one black pixel off the sampling
    // grid at (101, 101): one unfocused spot (its first whole block at
    // 315, 235) and one focused spot in the block at (100, 100).
    con("camera 1 scene flat 128 dust 320 240 8 5 dark 101 101 0");
    expect({
        {"caml=1", "CAML:,OK"},
        {"cams=1,0", "CAMS:,OK"},
        {"camb=8", "CAMB:0x01,0x01,0x13B,0xEB,0x64,0x64,OK"},
        {"cams=0", "CAMS:,OK"},
    });

    // A bar target: defocus softens it, auto focus makes it sharp again.
    con("camera 1 scene bars 4");
    con("camera 1 focus 3");
    EXPECT_EQ(cmd("camv=1,0"), "CAMV:,OK\r\n");
    EXPECT_EQ(cmd("cams=1,0"), "CAMS:,OK\r\n");
    std::string soft = cmd("camf=6");
    EXPECT_LT(contrast(soft), 900) << soft;
    expect({{"cams=0", "CAMS:,OK"}, {"caaf=1", "CAAF:,OK"}, {"cams=1,0", "CAMS:,OK"}});
    std::string sharp = cmd("camf=6");
    EXPECT_EQ(sharp, "CAMF:255,0,1000,OK\r\n");
    EXPECT_GT(contrast(sharp), contrast(soft));

    // Exposure, gain and the flash, as the average intensity sees them.
    con("camera 1 scene uniform 100 100 100");
    struct {
        const char* console;  // before the picture
        const char* take;
        const char* answer;
    } light[] = {
        {"camera 1 exposure 1", "cams=1,0", "CAII: 0x64,OK"},
        {"camera 1 exposure 2", "cams=1,0", "CAII: 0xC8,OK"},
        {"camera 1 exposure 1 1.5", "cams=1,0", "CAII: 0x96,OK"},
        {"camera 1 exposure 3", "cams=1,0", "CAII: 0xFF,OK"},  // clipped
        {"camera 1 exposure 1", "cams=2,0", "CAII: 0x96,OK"},  // the flash: half again
        {"camera 1 exposure 1", "cams=1,0", "CAII: 0x64,OK"},  // off again with the release
    };
    for (const auto& l : light) {
        con(l.console);
        EXPECT_EQ(cmd("cams=0"), "CAMS:,OK\r\n");
        EXPECT_EQ(cmd(l.take), "CAMS:,OK\r\n") << l.console;
        EXPECT_EQ(cmd("caii"), std::string(l.answer) + "\r\n") << l.console << " " << l.take;
    }
    EXPECT_EQ(cmd("caii=1,100"), "CAII: 0x4B000,OK\r\n");

    // The alignment cross turned by -0.573 degrees about (320, 240).
    con("camera 1 scene cross 320 240 -0.573");
    expect({
        {"cams=0", "CAMS:,OK"},
        {"cams=1,0", "CAMS:,OK"},
        {"cama=20,40,200", "CAMA:-0.57,318,40,322,440,20,243,620,237,OK"},
        {"cams=0", "CAMS:,OK"},
        {"caml=0", "CAML:,OK"},
    });
}

TEST_F(CameraImage, ConnectionTests)
{
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");
    auto t0 = steady_clock::now();
    EXPECT_EQ(cmd("camc"), "CAMC:0x00,0x00,OK\r\n");
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1900));  // the pattern settles 2 s
    EXPECT_NE(con_joined("camera log").find("set 43 0x1"), std::string::npos);

    struct {
        const char* fault;
        const char* line;
        const char* answer;
    } cases[] = {
        {"fault camera stuck 3", "camc", "CAMC:0x00,0x08,OK"},
        {"fault camera stuck 0 1", "camc=0,640", "CAMC:0x00,0x01,OK"},
        {"fault camera short 7 6", "camc", "CAMC:0xC0,0x00,OK"},
        {"fault camera short 7 4", "camc", "CAMC:0x90,0x00,OK"},  // both lines named
        {"fault camera none", "camc=0,1", "CAMC:0xFF,0xFF,OK"},  // one sample: nothing toggles
        {"fault camera none", "camc=2", "CAMC:0x00,OK"},
        {"fault camera empty", "camc=2", "CAMC:0x4B000,OK"},  // the marks stay: 640 x 480
        {"fault camera empty", "camc=2,16", "CAMC:0x10,OK"},
        {"fault camera none", "camc=1", "ERROR"},  // no raw size on this product
        {"fault camera none", "camc=0", "CAMC:0x00,0x00,OK"},
    };
    con("time scale 4");
    for (const auto& c : cases) {
        con("fault camera none");
        con(c.fault);
        EXPECT_EQ(cmd(c.line), std::string(c.answer) + "\r\n") << c.fault << " / " << c.line;
    }

    // A stalled stream: the grab's bounded wait ends in ERROR.
    con("time scale 20");
    con("fault camera stall");
    t0 = steady_clock::now();
    EXPECT_EQ(cmd("camc"), "ERROR\r\n");
    EXPECT_LT(steady_clock::now() - t0, milliseconds(5000));
    con("fault camera none");
    EXPECT_EQ(cmd("camc"), "CAMC:0x00,0x00,OK\r\n");

    // The test holds the camera: another station's camera command waits.
    con("time scale 1");
    ASSERT_TRUE(tcp->send("camc\r"));
    std::this_thread::sleep_for(milliseconds(300));
    auto other = station::conn::tcp(svc->port());
    station::skip_startup_output(*other);
    t0 = steady_clock::now();
    EXPECT_EQ(other->cmd("cams=5", milliseconds(10000)), "CAMS:640,480,0,CAMS:,OK\r\n");
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1000));
    EXPECT_EQ(tcp->read_answer(milliseconds(5000)), "CAMC:0x00,0x00,OK\r\n");
    EXPECT_EQ(cmd("caml=0"), "CAML:,OK\r\n");
}

} // namespace
