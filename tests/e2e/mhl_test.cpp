// The MHL commands as a station sees them: the switch pins' timeline in the
// GPIO record, the key hold, the bridge's registers, its DDC loop-back, HPD
// line, AKSV file and uevent.
#include "station/fixture.h"

#include <cmath>
#include <sstream>
#include <thread>

namespace {

using std::chrono::milliseconds;

// The connector reaching MHL (both switch pins high) or USB (both low), at
// the phone's time.
struct sw {
    double t;
    bool mhl;
};

struct Mhl : station::fixture {
    void SetUp() override
    {
        station::fixture::SetUp();
        con("fault mhl_sii8620_p0 none");
        con("chip mhl_sii8620_p0 value rgnd 16");
        tcp->cmd("mhls=0");
    }
    // The connector's switches in the GPIO record since its last clear.
    static std::vector<sw> switches()
    {
        std::vector<sw> v;
        int lv[2] = {-1, -1};
        for (const std::string& l : con("gpio log")) {
            std::istringstream in(l);
            double t = 0;
            std::string kind;
            int gpio = 0, level = 0;
            in >> t >> kind >> gpio >> level;
            if (kind != "soc" || (gpio != 10 && gpio != 11))
                continue;
            bool was = lv[0] == lv[1] && lv[0] >= 0;
            int before = lv[0];
            lv[gpio - 10] = level;
            if (lv[0] == lv[1] && (!was || before != lv[0]))
                v.push_back({t, lv[0] == 1});
        }
        return v;
    }
    // Waits until `n` switches are recorded.
    static std::vector<sw> wait_switches(size_t n, milliseconds timeout = milliseconds(8000))
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        std::vector<sw> v = switches();
        while (v.size() < n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(milliseconds(20));
            v = switches();
        }
        return v;
    }
    // The phone's time now, near enough: a reference switch by the keys (the
    // record cleared and the keys given back afterwards) and the host time
    // since it was seen.
    double mark()
    {
        expect({{"mhls=1", "MHLS:,OK"}});
        con("gpio log clear");
        con("key tap 115");
        con("key tap 114");
        auto v = wait_switches(2);
        auto seen = std::chrono::steady_clock::now();
        EXPECT_EQ(v.size(), 2u);
        std::this_thread::sleep_for(milliseconds(100));  // the release is taken too
        expect({{"mhls=0", "MHLS:,OK"}});
        con("gpio log clear");
        std::chrono::duration<double> since = std::chrono::steady_clock::now() - seen;
        return (v.empty() ? 0 : v.back().t) + since.count();
    }
};

TEST_F(Mhl, KeyControlHoldsTheVolumeKeys)
{
    expect({{"keyb=1", "KEYB:,OK"}, {"mhls=1", "MHLS:,OK"}, {"mhls=1", "MHLS:,OK"}});
    con("gpio log clear");
    con("key tap 115");
    auto v = wait_switches(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].mhl);
    con("key tap 114");
    v = wait_switches(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FALSE(v[1].mhl);
    con("key tap 116");  // not a switch key
    // The key test got none of them.
    EXPECT_EQ(tcp->read_for(milliseconds(150)), "");
    // Once given back (one attach, one detach), keys reach the key test again
    // and move no pin.
    expect({{"mhls=0", "MHLS:,OK"}});
    con("gpio log clear");
    con("key tap 115");
    EXPECT_EQ(tcp->read_until("Vr\r\n"), "Vp\r\nVr\r\n");
    EXPECT_TRUE(switches().empty());
    expect({{"keyb=0", "KEYB:,OK"}});
}

TEST_F(Mhl, TimedSwitchGivesThePinTimeline)
{
    double t0 = mark();
    expect({{"mhls=2,5000", "MHLS:,OK"},
            {"mhls=2,50", "MHLS:,ERROR"},    // refused: the pending period stays
            {"mhls=2,9000", "MHLS:,OK"},     // pending: ignored
            {"mhls=3,1000", "MHLS:,SYNTAX"},
            {"mhls=4", "MHLS:,SYNTAX"},
            {"mhls=0,1", "MHLS:,SYNTAX"},
            {"mhls=2,5,6", "MHLS:,SYNTAX"}});
    // The timer thread is not held meanwhile: the key poll, a timer, runs.
    expect({{"keyb=1", "KEYB:,OK"}});
    con("key tap 116");
    EXPECT_EQ(tcp->read_until("Pr\r\n", milliseconds(1000)), "Pp\r\nPr\r\n");
    expect({{"keyb=0", "KEYB:,OK"}});
    auto v = wait_switches(2, milliseconds(9000));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].mhl);
    EXPECT_NEAR(v[0].t - t0, 0.1, 0.09);  // the reference is the host's view
    EXPECT_FALSE(v[1].mhl);
    EXPECT_NEAR(v[1].t - v[0].t, 4.9, 0.2);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(switches().size(), 2u);
    // Free again: a new request runs.
    con("gpio log clear");
    expect({{"mhls=2,150", "MHLS:,OK"}});
    v = wait_switches(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_NEAR(v[1].t - v[0].t, 0.05, 0.04);
}

TEST_F(Mhl, RgndPollSwitchesBackAtTheThirdPoll)
{
    con("chip mhl_sii8620_p0 value rgnd 0x10 0x10 0x26");
    double t0 = mark();
    expect({{"mhls=2", "MHLS:,OK"}});
    auto v = wait_switches(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0].mhl);
    EXPECT_NEAR(v[0].t - t0, 0.1, 0.09);  // the reference is the host's view
    EXPECT_FALSE(v[1].mhl);
    EXPECT_NEAR(v[1].t - v[0].t, 0.3, 0.08);
    EXPECT_EQ(con1("chip mhl_sii8620_p5 get 0xec"), "26");
}

TEST_F(Mhl, UeventSwitchesBackOnce)
{
    con("gpio log clear");
    expect({{"mhls=3", "MHLS:,OK"}});
    auto v = wait_switches(1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_TRUE(v[0].mhl);
    std::this_thread::sleep_for(milliseconds(100));
    con("chip mhl_sii8620_p0 value cable unplug");
    v = wait_switches(2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_FALSE(v[1].mhl);
    // The client is gone: the next unplug changes nothing, even in MHL.
    expect({{"mhls=1", "MHLS:,OK"}});
    con("key tap 115");
    v = wait_switches(3);
    ASSERT_EQ(v.size(), 3u);
    con("chip mhl_sii8620_p0 value cable unplug");
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(switches().size(), 3u);
    con("key tap 114");
    expect({{"mhls=0", "MHLS:,OK"}});
}

TEST_F(Mhl, ReadAndHelp)
{
    expect({{"mhlr", "MHLR:0,ERROR"},
            {"mhlr?", "MHLR:0,ERROR"},
            {"mhlr=1", "mhlr                                                        mhlr(void) MHL read,SYNTAX"},
            {"mhlt=7", "MHLT: ,SYNTAX"},
            {"mhlt", "MHLT: ,SYNTAX"},
            {"mhlt=0x107", "MHLT: ,SYNTAX"},
            {"mhlt=5", "MHLT:0,ERROR"}});
}

TEST_F(Mhl, ChipIdDdcHpdAndSpi)
{
    con("chip mhl_sii8620_p0 set 0x04 0x86");
    con("chip mhl_sii8620_p0 set 0x09 0x10");
    con("chip mhl_sii8620_p2 set 0xe3 0x04");
    con("chip mhl_sii8620_p0 value aksv 90 60 150 15 195");
    expect({{"mhlt=2", "MHLT:0x86,0x1,OK"}});
    con("chip mhl_sii8620_p0 set 0x04 0x20");
    con("chip mhl_sii8620_p0 set 0x09 0xef");
    expect({{"mhlt=2", "MHLT:0x20,0x0,OK"}});
    con("fault mhl_sii8620_p0 absent");
    expect({{"mhlt=2", "MHLT:0x0,0x0,ERROR"}});
    con("fault mhl_sii8620_p0 none");

    const struct {
        const char* fault;
        const char* answer;
    } ddc[] = {
        {nullptr, "MHLT:1,OK"},
        {"fault mhl_sii8620_p0 ddcwrong 77", "MHLT:0,OK"},
        {"fault mhl_sii8620_p0 ddcshort", "MHLT:0,ERROR"},
        {"fault /sys/fyx-hdmi/hdcp/ddctest absent", "MHLT:0,ERROR"},
    };
    for (const auto& c : ddc) {
        con("fault mhl_sii8620_p0 none");
        con("fault /sys/fyx-hdmi/hdcp/ddctest none");
        if (c.fault)
            con(c.fault);
        EXPECT_EQ(tcp->cmd("mhlt=3"), std::string(c.answer) + "\r\n") << (c.fault ? c.fault : "good");
        EXPECT_EQ(con1("chip mhl_sii8620_p2 get 0xe3"), "04") << "0xE3 restored";
    }
    con("fault /sys/fyx-hdmi/hdcp/ddctest none");
    con("fault mhl_sii8620_p0 none");

    const struct {
        const char* fault;
        const char* answer;
    } hpd[] = {
        {nullptr, "MHLT:1,OK"},
        {"fault mhl_sii8620_p0 hpdstuck 0", "MHLT:0,OK"},
        {"fault mhl_sii8620_p0 hpdstuck 1", "MHLT:1,OK"},
        {"fault mhl_sii8620_p0 wfail 0x79", "MHLT:0,ERROR"},
    };
    con("chip mhl_sii8620_p0 set 0x79 0x00");
    con("hdmi sink off");  // unforced, the line is low
    for (const auto& c : hpd) {
        con("fault mhl_sii8620_p0 none");
        if (c.fault)
            con(c.fault);
        EXPECT_EQ(tcp->cmd("mhlt=4"), std::string(c.answer) + "\r\n") << (c.fault ? c.fault : "forced");
        EXPECT_EQ(con1("chip mhl_sii8620_p0 get 0x79"), "00") << "0x79 restored";
    }
    con("fault mhl_sii8620_p0 none");
    con("hdmi sink on");

    const struct {
        const char* aksv;
        const char* answer;
    } spi[] = {
        {"90 60 150 15 195", "MHLT:1,OK"},
        {"0 0 0 0 0", "MHLT:0,OK"},
        {"255 255 255 255 255", "MHLT:0,OK"},
    };
    for (const auto& c : spi) {
        con(std::string("chip mhl_sii8620_p0 value aksv ") + c.aksv);
        size_t from = shell().size();
        EXPECT_EQ(tcp->cmd("mhlt=6"), std::string(c.answer) + "\r\n") << c.aksv;
        auto sh = shell();
        EXPECT_EQ(std::vector<std::string>(sh.begin() + static_cast<long>(from), sh.end()),
                  (std::vector<std::string>{"/system/bin/insmod /system/modules/sii8620spidrv.ko",
                                            "/system/bin/rmmod /system/modules/sii8620spidrv.ko"}));
    }
    con("fault /sys/class/mhl/sii-8620/aksv absent");
    expect({{"mhlt=6", "MHLT:0,ERROR"}});
    con("fault /sys/class/mhl/sii-8620/aksv none");
    EXPECT_EQ(con("hdmi state").back(), "modules none");
}

} // namespace
