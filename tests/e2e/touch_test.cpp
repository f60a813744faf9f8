// The touch panel as a station sees it: loading the controller's module,
// touch reports in every mode with their marks on the panel, the control
// device's self tests, test modes, identity and firmware download, and the
// controller's production tests against its report stream.
#include "station/fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

using std::chrono::milliseconds;

struct Touch : station::fixture {
    void SetUp() override
    {
        station::fixture::SetUp();
        expect({{"dtld=1", "DTLD:,OK"}});
    }
    void TearDown() override
    {
        if (tcp)
            tcp->cmd("dtch=0");
        for (const char* f : {"fault max1187x none", "fault touch none"})
            con(f);
        station::fixture::TearDown();
    }
    // The touch reports up to and including `last`.
    std::string reports(const char* console, const std::string& last)
    {
        con(console);
        return tcp->read_until(last);
    }
    static std::string link(const std::string& phone)
    {
        char t[256];
        ssize_t n = ::readlink((svc->root() + phone).c_str(), t, sizeof t - 1);
        return n < 0 ? "" : std::string(t, static_cast<size_t>(n));
    }
};

TEST_F(Touch, TapTraceAndPressRelease)
{
    EXPECT_EQ(tcp->cmd("lcdl=1,0").substr(0, 5), "LCDL:");  // the main panel shows
    expect({{"dtch=1", "DTCH:,OK"}});
    EXPECT_EQ(reports("touch down 100 200", "OK\r\n"), "DTCH:100,200,100,200,OK\r\n");
    con("touch move 110 210");
    con("touch up");
    EXPECT_EQ(tcp->read_for(milliseconds(150)), "");  // tap mode: contact down only
    EXPECT_EQ(con1("fb 0 pixel 100 200"), "0xffff7f");
    EXPECT_EQ(con1("fb 0 pixel 98 199"), "0xffff7f");  // the plus: 4 wide, 2 high
    EXPECT_EQ(con1("fb 0 pixel 98 198"), con1("fb 0 pixel 90 190"));

    expect({{"dtch=2", "DTCH:,OK"}});
    EXPECT_EQ(reports("touch down 300 400 70", "OK\r\n"), "DTCH:300,400,300,400,OK\r\n");
    EXPECT_EQ(reports("touch move 310 420", "OK\r\n"), "DTCH:310,420,310,420,OK\r\n");
    con("touch up");
    EXPECT_EQ(tcp->read_for(milliseconds(100)), "");  // no pressure report

    expect({{"dtch=3", "DTCH:,OK"}});
    EXPECT_EQ(reports("touch down 0 6", "OK\r\n"), "DTCH:1,0,6,0,6,OK\r\n");
    EXPECT_EQ(reports("touch up", "OK\r\n"), "DTCH:0,0,6,0,6,OK\r\n");
    // The mark is kept within the panel at its edge.
    EXPECT_EQ(con1("fb 0 pixel 0 5"), "0xffff7f");

    expect({{"dtch=0", "DTCH:,OK"}});
    con("touch down 7 8");
    con("touch up");
    EXPECT_EQ(tcp->read_for(milliseconds(150)), "");
}

TEST_F(Touch, TraceIntervalPacesReports)
{
    expect({{"dtch=2,500", "DTCH:,OK"}});
    con("touch down 10 10");
    for (int i = 1; i <= 20; i++) {
        con("touch move " + std::to_string(10 + i) + " 10");
        std::this_thread::sleep_for(milliseconds(50));
    }
    std::string got = tcp->read_for(milliseconds(300));
    int n = station::count(got, "\r\n");
    EXPECT_GE(n, 2) << got;
    EXPECT_LE(n, 3) << got;  // about 1.3 s of moves, one report per 500 ms
    con("touch up");
    // An interval above 1000 reports every event.
    expect({{"dtch=2,2000", "DTCH:,OK"}});
    EXPECT_EQ(reports("touch down 1 1", "OK\r\n"), "DTCH:1,1,1,1,OK\r\n");
    EXPECT_EQ(reports("touch move 2 2", "OK\r\n"), "DTCH:2,2,2,2,OK\r\n");
    con("touch up");
}

TEST_F(Touch, SelfTestsAndTestModes)
{
    con("chip max1187x value selftest 0 0x11 0 0");
    con("chip max1187x value selftest 2 0x22 0 0");
    con("chip max1187x value selftest 1 0x33 0 0");
    con("chip max1187x value selftest 7 0x44 0 0");
    con("chip max1187x value selftest 3 0x55 0 0");
    con("chip max1187x value selftest 4 0 0x66 0");
    con("chip max1187x value selftest 5 0 0x77 0");
    con("chip max1187x value selftest 6 0x88 0 0");
    con("chip max1187x value testmode 3 -5 40 12,13,14,");
    expect({
        {"dtst=1", "DTST:0x11,OK"},
        {"dtst=2", "DTST:0x22,OK"},
        {"dtst=3", "DTST:0x33,OK"},
        {"dtst=5,0", "DTST:0x44,OK"},
        {"dtst=5,1", "DTST:0x55,OK"},
        {"dtst=5,2", "DTST:0x66,OK"},
        {"dtst=5,3", "DTST:0x77,OK"},
        {"dtst=5,4", "DTST:0x88,OK"},
        {"dtst=5,5", "SYNTAX"},
        {"dtst=4", "DTST:0x03,OK"},
        {"dtst=4,1,2,9", "DTST:0x03,-5,40,OK"},
        {"dtst=4,1", "DTST:-5,40,OK"},
        {"dtst=4,2", "DTST:12,13,14,OK"},
        {"dtst=4,1,5,3", "DTST:,SYNTAX"},
        {"dtst=6,0", "DTST:0x03,OK"},
        {"dtst=6,2", "DTST:12,13,14,OK"},
        {"dtst=6,7", "DTST:,SYNTAX"},
        {"dtst=7,11", "DTST:,SYNTAX"},
        {"dtst=8", "DTST:,SYNTAX"},
        {"dtst", "DTST:,SYNTAX"},
        {"dtst=?", "DTST:Touch Screen Self Test,dtst      (1-7)[,(0-12),(0-0xff),(0-0xff)]                  "
                   "dtst(action,mode,min,max),OK"},
    });
    std::string log = con_joined("chip max1187x log");
    EXPECT_NE(log.find("testmode 6 mode 2"), std::string::npos) << log;
    con("fault max1187x selftest");
    expect({{"dtst=1", "DTST:,ERROR"}, {"dtst=5,2", "DTST:,ERROR"}});
}

TEST_F(Touch, IdentityAndTrimCopy)
{
    con("chip max1187x value id 2 0x75 0x0118 0x00020304");
    expect({
        {"dtid", "DTID:0x00750118,0x00020304,OK"},
        {"dtid=1", "DTID:0x02,0x0075,0x0118,0x00020304,OK"},
        {"dtid=4", "DTID:0x118,OK"},
        {"dtid=2", "DTID:0x02,0x0075,0x0118,OK"},
        {"dtid=7", "DTID: ,SYNTAX"},
    });
    con("chip max1187x value id 1 0x75 0x0108 1");
    expect({{"dtid=3", "DTID:0x02,0x0075,0x0118,OK"}, {"dtid=?", "DTID:Read touch hardware info and write/read trim "
                                                                "area,dtid      [(1-4)]                                           dtid(action),OK"}});
    EXPECT_EQ(con1("trim get 2 4950"), "0200750118");
}

TEST_F(Touch, ControllerInformation)
{
    expect({{"dtid=5", "DTID:0x0136,0x0137,OK"}, {"dtid=6", "DTID:0x0108,0x0101,0x0102,0x0103,0x0104,0x0105,OK"}});
    con("fault max1187x silent");
    expect({{"dtid=5", "DTID: ,ERROR"}});
}

TEST_F(Touch, FirmwareDownload)
{
    const std::string fw = "/system/etc/firmware/";
    con("trim put 2 4950 0000000000");  // an identity copy of vendor 0: no ids
    // By id: the table's file; a kind-1 controller gets the module link.
    con("chip max1187x value id 1 0x75 0 1");
    expect({{"dtfd=0x750109", "DTFD:,OK"}});
    EXPECT_EQ(link(fw + "touch_module_id_0x109.img"), fw + "touch_chip_id_0x75_config_id_0x0109.bin");
    EXPECT_NE(con_joined("chip max1187x log").find("download touch_chip_id_0x75_config_id_0x0109.bin"),
              std::string::npos);
    // The device's own non-zero id wins; a different requested id fails.
    con("chip max1187x value id 2 0x75 0x0118 1");
    con("chip max1187x log clear");
    expect({{"dtfd=0x750109", "DTFD:,ERROR"}, {"dtfd=0x750118", "DTFD:,OK"}});
    EXPECT_NE(con_joined("chip max1187x log").find("download touch_chip_id_0x75_config_id_0x0118.bin"),
              std::string::npos);
    // A file outside the firmware directory: a kind-2 controller gets the fixed link.
    std::ofstream(svc->root() + "/data/fw.bin") << "abc";
    con("chip max1187x log clear");
    expect({{"dtfd=0,/data/fw.bin", "DTFD:,OK"}});
    EXPECT_EQ(link(fw + "touch_fw_fyx.bin"), "/data/fw.bin");
    EXPECT_NE(con_joined("chip max1187x log").find("download touch_fw_fyx.bin -> /data/fw.bin"), std::string::npos);
    // Id 0 takes the trim copy; an empty copy and a device id of 0 fail.
    con("chip max1187x value id 1 0x75 0 1");
    expect({{"dtfd=0", "DTFD:,ERROR"}});
    con("chip max1187x value id 1 0x75 0x0142 1");
    expect({{"dtid=2", "DTID:0x01,0x0075,0x0142,OK"}});
    con("chip max1187x value id 1 0x75 0 1");
    expect({{"dtfd=0", "DTFD:,OK"}});
    EXPECT_EQ(link(fw + "touch_module_id_0x142.img"), fw + "touch_chip_id_0x75_config_id_0x0142.bin");
    // Names that are too long, missing or not regular files are refused.
    expect({{("dtfd=0,/data/" + std::string(122, 'a')).c_str(), "DTFD:,ERROR"},
            {"dtfd=0,/data/none.bin", "DTFD:,ERROR"},
            {"dtfd=0,/data", "DTFD:,ERROR"}});
}

TEST_F(Touch, ControllerTests)
{
    con("chip max1187x value raw 1000 7");
    con("chip max1187x value pixel 0 5");
    con("chip max1187x value pixel 21 -9");
    con("chip max1187x value pixel 679 30");
    // Reset, then the noise of every pixel (every other frame 7 higher).
    expect({{"dtst=7,0", "DTST:OK"}, {"dtst=7,1,10", "DTST:7,0,OK"}});
    std::string noise = tcp->cmd("dtst=7,2,10");
    EXPECT_EQ(noise.substr(0, 13), "DTST:7,7,7,7,");
    EXPECT_EQ(station::count(noise, "7,"), 680);
    // Raw values without noise: the injected ones over the offsets.
    con("chip max1187x value raw 1000");
    std::string raw = tcp->cmd("dtst=7,3,4");
    EXPECT_EQ(raw, "DTST:-9,21,30,679,OK\r\n");
    std::string all = tcp->cmd("dtst=7,4,2");
    EXPECT_EQ(all.substr(0, 16), "DTST:5,0,0,0,0,0");
    EXPECT_EQ(station::count(all, ","), 680);
    // Drive and sense: the injected values against the offsets, sense negated.
    std::string drive = tcp->cmd("dtst=7,7,2");
    EXPECT_EQ(drive, "DTST:0,inf,inf,-9,21,30,679,OK\r\n");
    std::string sense = tcp->cmd("dtst=7,9,2");
    EXPECT_EQ(sense, "DTST:0,inf,inf,-30,679,9,21,OK\r\n");
    std::string drive_all = tcp->cmd("dtst=7,8,2"), sense_all = tcp->cmd("dtst=7,10,2");
    EXPECT_EQ(drive_all.substr(0, 30), "DTST:5,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(sense_all.substr(0, 31), "DTST:-5,0,0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(sense_all.substr(sense_all.size() - 11), ",0,-30,OK\r\n");
    EXPECT_EQ(station::count(drive_all, ","), 680);
    // Pixel differences: each of rows 0 to 32 gives 19, from the 2 x 2 block
    // of pixels at and after it.
    std::string diff = "DTST:4,9,";
    for (int i = 0; i < 17; i++)
        diff += "0,";
    diff += "9,9,";
    for (int i = 0; i < 17 + 30 * 19 + 18; i++)
        diff += "0,";
    diff += "30,OK\r\n";
    EXPECT_EQ(tcp->cmd("dtst=7,6,2"), diff);
    // No frames: the noise of untouched start values, the raw values of before.
    expect({{"dtst=7,1,0", "DTST:1,0,OK"}, {"dtst=7,3", "DTST:-9,21,30,679,OK"}, {"dtst=7,5", "DTST:,ERROR"}});
}

TEST_F(Touch, ControllerFaultsAndTwoConsoles)
{
    con("chip max1187x value raw 1000");
    con("chip max1187x value pixel 0 5");
    con("chip max1187x value pixel 21 -9");
    con("chip max1187x value pixel 679 30");
    // Two consoles' tests at once run one after the other, each with its own result.
    auto second = svc->tcp();
    ASSERT_TRUE(second);
    std::thread both([&] { EXPECT_EQ(second->cmd("dtst=7,3,2", milliseconds(30000)), "DTST:-9,21,30,679,OK\r\n"); });
    EXPECT_EQ(tcp->cmd("dtst=7,1,2", milliseconds(30000)), "DTST:0,0,OK\r\n");
    both.join();
    // Reports in pieces give the same results; malformed ones fail the test.
    con("fault max1187x chunk 100");
    EXPECT_EQ(tcp->cmd("dtst=7,3,2", milliseconds(30000)), "DTST:-9,21,30,679,OK\r\n");
    con("fault max1187x none");
    con("fault max1187x malformed");
    EXPECT_EQ(tcp->cmd("dtst=7,3,2", milliseconds(30000)), "DTST:,ERROR\r\n");
    EXPECT_EQ(tcp->cmd("dtid=6", milliseconds(30000)), "DTID: ,ERROR\r\n");
    con("fault max1187x none");
    // A silent controller fails a test in bounded time; the service answers meanwhile.
    con("fault max1187x silent");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    std::thread t([&] { EXPECT_EQ(tcp->cmd("dtst=7,1,2", milliseconds(30000)), "DTST:,ERROR\r\n"); });
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(other->cmd("dtld=1"), "DTLD:,OK\r\n");
    t.join();
}

struct TouchLoad : station::fresh_fixture {};

TEST_F(TouchLoad, ModuleLoadsOnceAndWaitsForTheControlDevice)
{
    boot({"touch module delay 300"});
    connect();
    expect({{"dtst=1", "DTST:0x00,OK"}, {"dtid=3", "DTID: ,ERROR"}, {"dtld=0", "DTLD:,OK"}, {"dtld=3", "DTLD:,OK"}});
    int loads = 0;
    for (const auto& l : shell())
        loads += l.find("insmod /system/modules/max1187x.ko") != std::string::npos;
    EXPECT_EQ(loads, 1);
    expect({{"dtld", "DTLD:,SYNTAX"}, {"dtld=-1", "DTLD:,SYNTAX"},
            {"dtld=?", "DTLD:Load and select touch device,dtld      1-2                                               dtld(action),OK"}});
}

TEST_F(TouchLoad, FailedLoadAndLateControlDevice)
{
    boot({"fault touch module"});
    connect();
    expect({{"dtld=1", "DTLD:,ERROR"}, {"dtst=1", "ERROR"}, {"dtid", "ERROR"}, {"dtch=1", "DTCH:,ERROR"}});
    con("fault touch none");
    con("touch module delay 2000");  // longer than a start waits
    expect({{"dtld=1", "DTLD:,ERROR"}});
    std::this_thread::sleep_for(milliseconds(1600));
    expect({{"dtld=1", "DTLD:,OK"}, {"dtch=1", "DTCH:,OK"}});
    tcp->cmd("dtch=0");
}

} // namespace
