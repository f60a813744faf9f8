// The camera commands as a station runs them, against the emulated camera
// stack: the load and its shell commands, the size listing, the viewfinder
// on the panel, a snapshot saved and compared with the scene, auto focus,
// the white-balance window, the EEPROM and the module identity.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using namespace std::chrono;

// The whole answer to a bare cams. Its lines are parted by LF CR, while the answer itself ends in
// CR LF, so the two orders must not be evened out. The text between "CAMS:" and ",OK" is 165
// characters: a header of 30 and seven rows of 17 to 22. LoadProbesOnceListsAndSwitches checks
// that number as well as the text.
const char* const LISTING =
    "CAMS:\n\rConfig\tWidth\tHeight\tFormat\n\r0,\t640,\t480\tYUV\n\r1,\t1920,\t1080\tYUV\n\r2,\t1280,\t720\tYUV\n\r"
    "4,\t1600,\t1200\tYUV\n\r99,\t800,\t480\tYUV\n\r105,\t1944,\t1720\tJPEG\n\r199,\t1944,\t1720\tJPEG\n\r,OK\r\n";

// SetUp boots and connects before each test, and the tests lean on it: the first expects no size
// map and no shell command, the second counts shell lines from zero. A boot shared between tests
// would break both.
class Camera : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
    }
    // Sends on the fixture's own connection and returns the raw answer, CR LF included. The
    // default of 15 s leaves room for a picture wait that runs to its 10 s bound.
    std::string cmd(const std::string& line, milliseconds t = milliseconds(15000)) { return tcp->cmd(line, t); }
    // Keeps the order of the shell lines, which the load test compares. Reading does not use the
    // lines up: the counts in that test run 3, 3, 6 over one boot.
    std::vector<std::string> camera_shell()
    {
        std::vector<std::string> out;
        for (const auto& l : shell())
            if (l.find("camera") != std::string::npos || l.find("qcamerasvr") != std::string::npos)
                out.push_back(l);
        return out;
    }
    // Polls a panel pixel until it shows `want` (the viewfinder runs on its own thread).
    bool pixel_becomes(int x, int y, const std::string& want)
    {
        std::string cmdline = "fb 0 pixel " + std::to_string(x) + " " + std::to_string(y);
        // 100 tries 50 ms apart give the viewfinder at least 5 s. The match is on the console's
        // exact text, so `want` needs lower-case hex with all six digits.
        for (int i = 0; i < 100; i++) {
            if (con1(cmdline) == want)
                return true;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return false;
    }
};

TEST_F(Camera, CommandsBeforeAnyLoadFailWithoutACamera)
{
    expect({
        {"cams", "CAMS:,OK"},  // no size map yet
        {"camv=1,0", "CAMV:,ERROR"},
        {"cams=1,1", "CAMS:,ERROR"},
        {"cams=1,0x63", "CAMS:,ERROR"},
        {"caaf=1", "CAAF:,ERROR"},
        {"caaf", "CAAF:5,OK"},
        {"crom=0", "CROM:,ERROR"},
        {"crom=1", "CROM:1,OK"},  // a status call that fails counts as bad
        {"cwbc=4", "CWBC:,ERROR"},
        {"cwbc=8,0,0,16,16", "CWBC:,ERROR"},
        {"caid=1", "ERROR"},
        {"caid=3", "ERROR"},  // no current camera: no OTP row
        {"cams=4,\"/data/none.yuv\"", "CAMS:,ERROR"},
    });
    // A command that fails for want of a camera must not load one on the side, so no module or
    // server command may have reached the shell.
    EXPECT_TRUE(camera_shell().empty());
}

TEST_F(Camera, LoadProbesOnceListsAndSwitches)
{
    auto t0 = steady_clock::now();
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");
    // 100 ms of slack under the nominal 2 s.
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1900));  // the first probe waits 2 s
    EXPECT_EQ(camera_shell(), (std::vector<std::string>{"insmod /system/modules/kavo_camera_v4l2.ko",
                                                        "insmod /system/modules/kavo_camera_v4l2.ko",
                                                        "start qcamerasvr"}));
    std::string list = cmd("cams");
    EXPECT_EQ(list, LISTING);
    EXPECT_EQ(list.size() - std::string("CAMS:,OK\r\n").size(), 165u);
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");  // already the current camera
    // Still three lines: loading the camera that is already current runs no second probe.
    EXPECT_EQ(camera_shell().size(), 3u);
    t0 = steady_clock::now();
    EXPECT_EQ(cmd("caml=2"), "CAML:,OK\r\n");  // the sub camera probes again, without the wait
    // The limit lies below the 2 s wait, so a probe that waited again would fail here.
    EXPECT_LT(steady_clock::now() - t0, milliseconds(1500));
    EXPECT_EQ(camera_shell().size(), 6u);
    EXPECT_NE(con1("camera").find("cameras 2"), std::string::npos);
    // Element 1 is the second line of the console's answer. The open camera is now 2, so the
    // switch also closed camera 1, and the unload below returns it to 0.
    EXPECT_EQ(con("camera")[1], "open 2 preview off 640x480");
    EXPECT_EQ(cmd("caml=0"), "CAML:,OK\r\n");
    EXPECT_EQ(con("camera")[1], "open 0 preview off 0x0");
}

TEST_F(Camera, ViewfinderShowsTheSceneAndTheSnapshotIsIt)
{
    // 200, 100, 50 is 0xc8, 0x64, 0x32, the pixel value awaited on the panel below.
    con("camera 1 scene uniform 200 100 50");
    EXPECT_EQ(cmd("lcdl=1"), "LCDL: ,OK\r\n");
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");
    EXPECT_EQ(cmd("camv=1,0"), "CAMV:,OK\r\n");
    // 640 x 480 turned a quarter by the mounting: 480 x 640 centred on the panel.
    EXPECT_TRUE(pixel_becomes(540, 960, "0xc86432")) << con1("fb 0 pixel 540 960");
    // Centred on (540, 960), the 480 x 640 image spans x 300 to 779 and y 640 to 1279. This pixel
    // is one step inside the top left corner; the two checks that follow lie one pixel outside the
    // left and top edges.
    EXPECT_TRUE(pixel_becomes(301, 641, "0xc86432")) << con1("fb 0 pixel 301 641") << con1("fb 0 pixel 300 640") << con1("fb 0 pixel 779 1279") << con1("fb 0 pixel 600 641");
    EXPECT_EQ(con1("fb 0 pixel 299 960"), "0x000000");
    EXPECT_EQ(con1("fb 0 pixel 540 639"), "0x000000");
    EXPECT_NE(con("camera").back(), "frames shown 0");

    EXPECT_EQ(cmd("cams=1,1"), "CAMS:,OK\r\n");
    EXPECT_EQ(cmd("cams=4,\"/data/s.yuv\""), "CAMS:,OK\r\n");
    auto saved = con("camera save picture " + svc->root() + "/picture.png");
    EXPECT_EQ(saved, std::vector<std::string>{svc->root() + "/picture.png"});
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(file("/picture.png").substr(1, 3), "PNG");
    std::string yuv = file("/data/s.yuv");
    // 1920 x 1080 x 3 / 2: 2073600 bytes of Y and half as many of V and U.
    ASSERT_EQ(yuv.size(), 3110400u);
    // The scene in the camera's layout: the Y plane, then V,U pairs.
    EXPECT_EQ(yuv.find_first_not_of('\x7c'), 2073600u);
    // For RGB 200, 100, 50 the full-range BT.601 sums give Y 124 (0x7c), V 182 (0xb6) and U 86
    // (0x56). The search above proves two things at once: the Y plane is 0x7c throughout, and it
    // ends exactly where the chroma starts.
    std::string chroma = yuv.substr(2073600);
    // Stops at the first bad pair, as a wrong colour would otherwise report up to 518400 failures.
    for (size_t i = 0; i < chroma.size(); i += 2)
        if (chroma[i] != '\xb6' || chroma[i + 1] != '\x56') {
            ADD_FAILURE() << "chroma at " << i;
            break;
        }
    expect({
        {"cams=5", "CAMS:1920,1080,0,CAMS:,OK"},
        {"cams=0", "CAMS:,OK"},
        {"cams=4,\"/data/s.yuv\"", "CAMS:,ERROR"},  // no picture: the old file stays
        {"camv=0", "CAMV:,OK"},
    });
    // The failed save must not have truncated or removed the earlier file.
    EXPECT_EQ(file("/data/s.yuv").size(), 3110400u);
    EXPECT_TRUE(pixel_becomes(540, 960, "0x000000"));

    // The size set by hand does not limit the load: the 1920 x 1080 file is taken under 640 x 480
    // and saved again in full, as the comparison with t.yuv shows. The cams=0 before the last
    // three loads matters, since a held picture would make them fail whatever their path.
    expect({
        {"cams=5,640,480,0", "CAMS:,OK"},
        {"cams=5", "CAMS:640,480,0,CAMS:,OK"},
        {"cams=6,\"/data/s.yuv\"", "CAMS:,OK"},
        {"cams=6,\"/data/s.yuv\"", "CAMS:,ERROR"},  // a picture is held
        {"cams=4,\"/data/t.yuv\"", "CAMS:,OK"},
        {"cams=0", "CAMS:,OK"},
        {"cams=6,\"/data\"", "CAMS:,ERROR"},  // a directory
        {"cams=6,\"/dev/null\"", "CAMS:,ERROR"},
        {"cams=6,\"/data/nothing\"", "CAMS:,ERROR"},
    });
    EXPECT_EQ(file("/data/t.yuv"), yuv);
    EXPECT_EQ(cmd("caml=0"), "CAML:,OK\r\n");
}

TEST_F(Camera, AutoFocusWindowEepromAndIdentity)
{
    std::vector<std::string> eeprom = {"camera 1 eeprom 0x41 0x42 0x07"};
    std::string bytes;
    // Fills offsets 3 to 63 with zeros, so that the eight values appended below start at offset
    // 64, where caid=2 reads them.
    for (int i = 3; i < 64; i++)
        bytes += " 0";
    con("camera 1 eeprom 0x41 0x42 0x07" + bytes + " 14 3 25 10 20 30 1 2");
    // Nine values only; caid=3 answers sixteen, the rest as 0x0.
    con("chip camsensor-main value otp 1 2 3 4 5 6 7 8 9");
    con("camera 1 sums 1 2 3 4");
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");
    EXPECT_EQ(cmd("camv=1,0"), "CAMV:,OK\r\n");
    // The log searches below must see only what the coming commands caused.
    con("camera log clear");
    // The order counts. cwbc=3 reads zeros until cwbc=4 fetches the sums, and cwbc=1 puts them
    // back to zero. For caid a second argument of 1 asks for text: 0x41 0x42 0x07 reads "AB.", the
    // unprintable byte shown as a dot.
    expect({
        {"caaf=1", "CAAF:,OK"},
        {"caaf", "CAAF:4,OK"},
        {"caaf=0", "CAAF:,OK"},
        {"caaf", "CAAF:5,OK"},
        {"cwbc=3", "CWBC:0,0,0,0,OK"},
        {"cwbc=4", "CWBC:,OK"},
        {"cwbc=3", "CWBC:1,2,3,4,OK"},
        {"cwbc=1", "CWBC:,OK"},
        {"cwbc?3", "CWBC:0,0,0,0,OK"},
        {"cwbc=2", "CWBC:,ERROR"},
        {"cwbc=7", "CWBC:0xFFFFFFFF,ERROR"},
        {"cwbc=8", "CWBC:,ERROR"},  // no window given
        {"cwbc=8,14,14,4,4", "CWBC:,OK"},
        {"crom=1", "CROM:0,OK"},
        {"caid=0", "ERROR"},
        {"caid=1", "CAID:0x41,0x42,0x7,OK"},
        {"caid=1,1", "CAID:AB.,OK"},
        {"caid=2,1", "CAID:14/03/25 10:20:30 0x01 0x02,OK"},
        {"caid=2", "CAID:0xe,0x3,0x19,0xa,0x14,0x1e,0x1,0x2,OK"},
        {"caid=3", "CAID:0x1,0x2,0x3,0x4,0x5,0x6,0x7,0x8,0x9,0x0,0x0,0x0,0x0,0x0,0x0,0x0,OK"},
        {"ispd=1", "ISPD:,ERROR"},
        {"ispd=2", "ERROR"},
        {"ispd=3,\"/x\"", "ERROR"},
    });
    auto log = con("camera log");
    // The window 14,14,4,4 overruns a grid 16 cells wide and is cut to 2 x 2. Row 14 gives 14 x 16
    // + 14 = 238 and 239, row 15 gives 254 and 255.
    EXPECT_NE(std::find(log.begin(), log.end(), "grid 238 239 254 255"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "start auto lock"), log.end());
    con("camera 1 status bad");
    EXPECT_EQ(cmd("crom=1"), "CROM:1,OK\r\n");

    // The dump: the header and 128 rows of 16 bytes, lines ending CR LF.
    std::string dump = cmd("crom=0");
    // The header opens the dump, so each row is preceded by CR LF and counted once: 128 x 16 is
    // 2048 bytes.
    auto rows = station::count(dump, "\r\n0x");
    EXPECT_EQ(rows, 128) << dump.substr(0, 200);
    // rfind from position 0 can match only at the start, which makes this a prefix test. The row
    // shows the first EEPROM bytes set above.
    EXPECT_EQ(dump.rfind("[EEPROM   ]  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\r\n0x00000000: 41 42 07 00", 0),
              0u)
        << dump.substr(0, 200);
    EXPECT_EQ(cmd("crom"), dump);
    EXPECT_EQ(cmd("caml=0"), "CAML:,OK\r\n");
}

TEST_F(Camera, AutoLockWaitEndsByACancelFromAnotherStation)
{
    EXPECT_EQ(cmd("caml=1"), "CAML:,OK\r\n");
    EXPECT_EQ(cmd("camv=1,0"), "CAMV:,OK\r\n");
    con("fault camera lock");
    // Sent without reading the answer, as it comes only when the wait ends. Until read_answer
    // below takes it, this connection must carry no other command, or the answers would be paired
    // wrongly.
    ASSERT_TRUE(tcp->send("caaf=1\r"));
    auto other = station::conn::tcp(svc->port());
    station::skip_startup_output(*other);
    // Gives the first station's caaf=1 time to be waiting before the second one asks.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(other->cmd("caaf"), "CAAF:3,OK\r\n");
    EXPECT_EQ(other->cmd("caaf=1"), "CAAF:,OK\r\n");  // one is outstanding: at once
    EXPECT_EQ(other->cmd("cams=5"), "CAMS:0,0,0,CAMS:,OK\r\n");  // the lock wait holds no camera lock
    EXPECT_EQ(other->cmd("caaf=0"), "CAAF:,OK\r\n");
    // The cancel came over the other connection, yet it ends this station's wait, with ERROR and
    // not OK.
    EXPECT_EQ(tcp->read_answer(milliseconds(3000)), "CAAF:,ERROR\r\n");
    EXPECT_EQ(cmd("caaf"), "CAAF:5,OK\r\n");
    con("fault camera none");
    EXPECT_EQ(cmd("caml=0"), "CAML:,OK\r\n");
}

// The cases share one boot and run in order, each building on the last. The alloc case has no caml
// of its own and uses the camera the preview case loaded; the viewfinder started under the picture
// fault stays on until the last case ends it. Moving a case changes what its steps meet.
TEST_F(Camera, FaultsAnswerErrorAndLeaveItWorking)
{
    struct {
        const char* fault;
        std::vector<station::exchange> steps;
    } cases[] = {
        {"fault camera server", {{"caml=1", "CAML:,ERROR"}, {"camv=1,0", "CAMV:,ERROR"}}},
        {"fault camera open", {{"caml=2", "CAML:,ERROR"}, {"cams=1,1", "CAMS:,ERROR"}}},
        {"fault camera preview", {{"caml=1", "CAML:,OK"}, {"camv=1,0", "CAMV:,ERROR"}}},
        {"fault camera alloc", {{"camv=1,0", "CAMV:,ERROR"}}},
        {"fault camera picture", {{"camv=1,0", "CAMV:,OK"}, {"cams=1,0", "CAMS:,ERROR"}, {"cams=0", "CAMS:,OK"}}},
        {"fault camera stall", {{"cams=1,0", "CAMS:,OK"}, {"cams=0", "CAMS:,OK"}}},
        {"fault camera free", {{"cams=1,99", "CAMS:,OK"}, {"cams=0", "CAMS:,OK"}, {"camv=0", "CAMV:,OK"}}},
    };
    // At this scale the 10 s take about half a second.
    con("time scale 20");  // the picture's 10 s bound
    for (const auto& c : cases) {
        con(c.fault);
        expect(c.steps);
        con("fault camera none");
    }
    // All well again: the server is started by the next probe.
    con("time scale 1");
    // Camera 1 is still loaded from the cases above, so it is unloaded first and camera 2 gets a
    // full probe.
    expect({{"caml=0", "CAML:,OK"}, {"caml=2", "CAML:,OK"}, {"camv=1,4", "CAMV:,OK"}, {"cams=1,4", "CAMS:,OK"},
            {"cams=4,\"/data/sub.yuv\"", "CAMS:,OK"}, {"caml=0", "CAML:,OK"}});
    EXPECT_EQ(file("/data/sub.yuv").size(), 1600u * 1200 * 3 / 2);
}

// No camera is loaded and no size is set here: loading and saving a picture file need neither.
TEST_F(Camera, LoadTakesOneByteToEightMebibytes)
{
    auto put = [&](const char* phone, size_t n) {
        std::ofstream(svc->root() + phone, std::ios::binary) << std::string(n, '\x42');
    };
    put("/data/empty", 0);
    put("/data/one", 1);
    // One byte over the limit, against "max" exactly on it.
    put("/data/big", (8u << 20) + 1);
    put("/data/max", 8u << 20);
    // The release after "one" is needed, since "max" would otherwise be refused because a picture
    // is held.
    expect({
        {"cams=6,\"/data/empty\"", "CAMS:,ERROR"},
        {"cams=6,\"/data/big\"", "CAMS:,ERROR"},
        {"cams=6,\"/data/one\"", "CAMS:,OK"},
        {"cams=0", "CAMS:,OK"},  // a loaded picture is freed by the release
        {"cams=6,\"/data/max\"", "CAMS:,OK"},
        {"cams=4,\"/data/copy\"", "CAMS:,OK"},
    });
    EXPECT_EQ(file("/data/copy").size(), 8u << 20);
}

// No camera is loaded, which separates the two failures: a malformed line answers SYNTAX, while a
// well-formed one gets as far as the missing camera or picture and answers ERROR. Compare
// camf=5,1,2 with camf=5, or cama=1,2 with cama=1,2,3. File names must be absolute and free of
// "..", and that too counts as syntax. Some commands put their name before the verdict and others
// do not, so the prefixes are part of what is checked.
TEST_F(Camera, SyntaxAndArgumentHandling)
{
    expect({
        {"caml=1,2", "caml      (0-2)                                             load/unload,SYNTAX"},
        {"crom=0,1", "crom      (0-1)                                             dump and check eeprom,SYNTAX"},
        {"caml?", "SYNTAX"},
        {"caml", "SYNTAX"},
        {"camv=1,0,4", "SYNTAX"},  // rotation code 8
        {"camv=1,0,-1", "SYNTAX"},
        {"camv?1", "OK"},
        {"cams=3", "CAMS:,SYNTAX"},
        {"cams=7", "CAMS:,SYNTAX"},
        {"cams=4", "SYNTAX"},
        {"cams=6", "SYNTAX"},
        {"cams=4,\"data/x\"", "SYNTAX"},
        {"cams=4,\"/a/../b\"", "SYNTAX"},
        {"cams=5,640,480", "SYNTAX"},
        {"cams?1", "OK"},
        {"caaf=2", "CAAF:,SYNTAX"},
        {"caaf?1", "OK"},
        {"camf=4", "SYNTAX"},
        {"camf=5,1,2", "SYNTAX"},
        {"camf=5", "ERROR"},
        {"camb=8,1,2,3", "CAMB: Not implemented!,ERROR"},
        {"camb=7", "CAMB:Old test type, not implemented!,ERROR"},
        {"camb=8,1", "SYNTAX"},
        {"camb=8", "ERROR"},
        {"camc=3", "SYNTAX"},
        {"camc", "ERROR"},
        {"camc=1,5,6", "SYNTAX"},
        {"caii?", "ERROR"},
        {"caii=4", "CAII: No valid channel,ERROR"},
        {"caii", "ERROR"},
        {"cama=1,2", "SYNTAX"},
        {"cama=1,2,3", "ERROR"},
        {"camg=1,2,3", "SYNTAX"},
        {"camg", "CAMG:,ERROR"},
        {"camg=1", "CAMG:,ERROR"},
        {"camg=1,2", "CAMG:,ERROR"},
        {"ispd", "SYNTAX"},
        {"ispd=4", "SYNTAX"},
        {"cwbc", "CWBC:,SYNTAX"},
        {"cwbc=5", "CWBC:,SYNTAX"},
        {"crom=2", "CROM:,SYNTAX"},
        {"caid", "CAID:,SYNTAX"},
        {"caid=4", "CAID:,SYNTAX"},
        {"caid=1,2", "CAID:,SYNTAX"},
    });
}

} // namespace
