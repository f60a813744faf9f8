// Audio from a station: the aloop tests, gains, reset, jack, dump, record,
// play, ANC calibration and the amplifiers over TCP, against the emulated
// sound card (alsa-lib through the card's plugins), its codec registers
// and the two amplifier chips. The card runs on host time (scale 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using namespace std::chrono_literals;

// A phone per test: the setting lists remember their last values, and the
// ANC gains live in the process and the trim area.
class Audio : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
    }
    std::string amp(const char* side) { return con1(std::string("chip tfa9890uk-") + side + " value amp"); }
    // "F,L,P" of an analysis answer "ALOOP:F,L,P,OK".
    static bool numbers(const std::string& answer, long* f, long* l, long* p)
    {
        return sscanf(answer.c_str(), "ALOOP:%ld,%ld,%ld,", f, l, p) == 3;
    }
    // One station line's answer without its final CR LF.
    std::string ask(const char* line, std::chrono::milliseconds timeout = 5s)
    {
        std::string a = tcp->cmd(line, timeout);
        if (a.size() >= 2)
            a.resize(a.size() - 2);
        return a;
    }
};

TEST_F(Audio, SpeakerToneWritesItsListsAndSwitchesTheAmplifier)
{
    expect({{"aloop=1,1,1", "ALOOP:,OK"}});
    EXPECT_EQ(amp("L"), "amp on");
    EXPECT_EQ(con1("audio ctl get 375"), "1");
    EXPECT_EQ(con("audio ctl log"), (std::vector<std::string>{"375=1", "510=5", "38=70", "38=1", "38=70"}));
    con("audio ctl log clear");
    expect({{"gain=1,1,3", "GAIN:,OK"}});
    EXPECT_EQ(con("audio ctl log"), (std::vector<std::string>{"38=75"}));
    con("audio ctl log clear");
    expect({{"aloop=1,1,0", "ALOOP:,OK"}});
    EXPECT_EQ(con("audio ctl log"), (std::vector<std::string>{"375=0", "510=0", "38=0"}));
    EXPECT_EQ(amp("L"), "amp off");
    EXPECT_EQ(con1("audio"), "default playback: open 0 running 0 rate 48000 channels 1 frames " +
                                 con1("audio").substr(con1("audio").find("frames ") + 7));
}

TEST_F(Audio, ToneAndAnalyserLoopHearsTheTone)
{
    expect({{"aloop=3,1,1", "ALOOP:,OK"}});
    std::this_thread::sleep_for(1s);
    const std::string a = ask("aloop=3,1,0");
    long f = 0, l = 0, p = 0;
    ASSERT_TRUE(numbers(a, &f, &l, &p)) << a;
    EXPECT_EQ(a.substr(a.size() - 3), ",OK") << a;
    EXPECT_GE(f, 999);
    EXPECT_LE(f, 1001);
    EXPECT_NEAR(l, 1945, 19.45);
    EXPECT_NEAR(p, 14584378, 145843.78);
    for (const char* path : {"/system/fyxdebug/samples_in.txt", "/data/hanning.txt", "/data/fft.txt"})
        EXPECT_EQ(station::lines_of(file(path)).size(), 3840u) << path;
    EXPECT_EQ(con1("audio"), std::string("default playback: open 0 running 0 rate 48000 channels 1 frames ") +
                                 con1("audio").substr(con1("audio").find("frames ") + 7));
}

TEST_F(Audio, AnalyserOnAnInjectedToneAndOnSilence)
{
    con("audio capture tone 1000 6000 left");
    // A second start while the capture runs keeps it.
    expect({{"aloop=2,1,1", "ALOOP:,OK"}, {"aloop=2,1,1", "ALOOP:,OK"}});
    std::this_thread::sleep_for(200ms);
    const std::string a = ask("aloop=2,1,0");
    long f = 0, l = 0, p = 0;
    ASSERT_TRUE(numbers(a, &f, &l, &p)) << a;
    EXPECT_EQ(f, 1000);
    EXPECT_NEAR(l, 1000, 10);
    EXPECT_NEAR(p, 8428385, 84283.85);
    con("audio capture silence");
    expect({{"aloop=2,1,1", "ALOOP:,OK"}});
    std::this_thread::sleep_for(200ms);
    expect({{"aloop=2,1,0", "ALOOP:0,0,0,ERROR"}, {"aloop=2,3,1", "ALOOP:,ERROR"}});
}

TEST_F(Audio, TonePathsLoopbacksAndResets)
{
    struct row {
        const char* start;
        const char* answer;
    };
    // Path 6's gain list is never filled; 3 runs as 1 (the earpiece is the left speaker).
    for (const row& r : {row{"1", "OK"}, {"2", "OK"}, {"3", "OK"}, {"4", "OK"}, {"5", "OK"}, {"6", "ERROR"},
                         {"7", "OK"}, {"8", "OK"}}) {
        expect({{(std::string("aloop=1,") + r.start + ",1").c_str(), std::string("ALOOP:,") + r.answer},
                {(std::string("aloop=1,") + r.start + ",0").c_str(), "ALOOP:,OK"}});
    }
    expect({
        {"aloop=5,1", "ALOOP:,OK"},
        {"aloop=5,3", "ALOOP:,OK"},
        {"aloop=6,0", "ALOOP:,OK"},
        {"aloop=6,1", "ALOOP:,OK"},
        {"aloop=6,2", "ALOOP:,OK"},
        {"aloop=6,9", "ALOOP:,OK"},
        {"aloop=6,10", "ALOOP:,ERROR"},
        {"aloop=7,1", "ALOOP:,ERROR"},
        {"gain=5,1,3", "GAIN:,OK"},
        {"gain=6,1,3", "GAIN:,OK"},
        {"gain=1,2,3", "GAIN:,OK"},
        {"again=1,2,3,4,5", "AGAIN:,OK"},
        {"again=0,1,2,3,0", "AGAIN:,OK"},
    });
    // The hostless PCMs of the speaker loopback run until the reset.
    EXPECT_EQ(con("audio")[2].rfind("hw:0,25 playback: open 1", 0), 0u) << con("audio")[2];
    con("audio reg 0x1b4 0");
    expect({{"aurst=3", "AURST:,OK"}, {"aurst=0", "AURST:,OK"}});
    EXPECT_EQ(con("audio")[2].rfind("hw:0,25 playback: open 0", 0), 0u) << con("audio")[2];
    EXPECT_EQ(con1("audio reg 0x1b4"), "0x27");
    // A register that refuses its value: the reset's write is tried twice and ignored.
    con("audio reg 0x1b4 0");
    con("fault audio stuck 0x1b4");
    expect({{"aurst=3", "AURST:,OK"}});
    EXPECT_EQ(con1("audio reg 0x1b4"), "0x00");
    EXPECT_EQ(amp("L"), "amp off");
    EXPECT_EQ(amp("R"), "amp off");
}

// The amplifier's enable sequence as the chip saw it: mode 1 (path 1) ends
// with system control 0x0618, mode 3 (path 7) with 0x826C, off writes 0x0619;
// 0x59 gets its two low bits behind the key. A failed read of 0x59 stops the
// start with the key left open.
TEST_F(Audio, AmplifierEnableSequence)
{
    con("fault tfa9890uk-L none");
    expect({{"aloop=1,1,1", "ALOOP:,OK"}});
    EXPECT_EQ(con1("chip tfa9890uk-L get 9"), "0618");
    EXPECT_EQ(con1("chip tfa9890uk-L get 0x59"), "0000");  // locked again
    EXPECT_EQ(con1("chip tfa9890uk-L get 4"), "880b");
    expect({{"aloop=1,1,0", "ALOOP:,OK"}, {"aloop=1,7,1", "ALOOP:,OK"}});
    EXPECT_EQ(con1("chip tfa9890uk-L get 9"), "826c");
    con("chip tfa9890uk-L set 0x40 0x5a6b");
    EXPECT_EQ(con1("chip tfa9890uk-L get 0x59"), "0003");
    con("chip tfa9890uk-L set 0x40 0");
    expect({{"aloop=1,7,0", "ALOOP:,OK"}});
    EXPECT_EQ(con1("chip tfa9890uk-L get 9"), "0619");
    con("fault tfa9890uk-L rfail 0x59");
    con("audio ctl log clear");
    expect({{"aloop=1,1,1", "ALOOP:,ERROR"}});
    EXPECT_EQ(con1("chip tfa9890uk-L get 0x40"), "5a6b");
    EXPECT_EQ(con("audio ctl log"), std::vector<std::string>{});  // refused before any list
}

TEST_F(Audio, JackAmplifiersAndDump)
{
    struct jack {
        const char* digit;
        const char* mode1;
    };
    for (const jack& j : {jack{"2", "AJDT:0x3,OK"}, {"1", "AJDT:0x4,OK"}, {"5", "AJDT:0x5,OK"}, {"0", "AJDT:0x0,OK"}}) {
        con(std::string("audio jack ") + j.digit);
        expect({{"ajdt=1", j.mode1}});
    }
    con("audio jack 2");
    expect({{"ajdt=0", "AJDT:0x1,OK"}, {"ajdt", "AJDT:,SYNTAX"}});
    con("fault /sys/kernel/debug/wcd9xxx_plug_detect absent");
    expect({{"ajdt=1", "AJDT:0x0,OK"}});

    con("chip tfa9890uk-R value status 0x1234");
    expect({
        {"ampc=1", "AMPC:,OK"},
        {"ampc=2,1", "AMPC:0x80,OK"},
        {"ampc=3,2", "AMPC:0x12,0x34,OK"},
        {"ampc=2,3", "AMPC:,SYNTAX"},
        {"ampc=3", "AMPC:,SYNTAX"},
        {"ampc=0", "AMPC:,OK"},
        {"ampc=2,1", "AMPC:,ERROR"},  // unpowered: no answer on the bus
        {"ampc=1", "AMPC:,OK"},
        {"ampc=3,2", "AMPC:0x00,0x00,OK"},  // back from reset
    });

    con("audio reg 0x12 0xab");
    expect({{"adump=1", "ADUMP:,OK"}, {"adump=2", "SYNTAX"}});
    const std::vector<std::string> k = kmsg();
    EXPECT_EQ(station::count(file("/.emu/kmsg"), "0012: ab"), 1);
    EXPECT_GE(k.size(), 768u);
}

TEST_F(Audio, RecordAndPlayWithTheirExitStatus)
{
    expect({{"arec", "AREC:,OK"}, {"aplay=0", "APLAY:,OK"}, {"aplay=1", "APLAY:,OK"}});
    EXPECT_EQ(file("/system/testfile.wav").size(), 44u + 480000u);
    con("fault audio arec 1");
    con("fault audio aplay 2");
    expect({{"arec=2", "AREC:record() failed,AREC:,ERROR"}, {"aplay", "APLAY:play() failed,APLAY:,ERROR"}});
    // The speaker's lists went off again after the failed tool.
    const std::vector<std::string> log = con("audio ctl log");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"375=0", "510=0", "38=0"}));
}

TEST_F(Audio, AncRouteAndCalibration)
{
    expect({
        {"aloop=8,1", "ALOOP:,OK"},
        {"aucal=1,1", "AUCAL:0.000000,OK"},
        {"aucal=1,1,6", "AUCAL:5.999899,OK"},
        {"aucal=1,1,13", "AUCAL:anc calibration failed,ERROR"},
        {"aucal=2,1", "AUCAL:,OK"},
        {"aucal=3,1", "AUCAL:0xD9,0x3F,0x00,0x00,OK"},
        {"gain=8,1,3", "GAIN:,OK"},
        {"aucal=0,1", "AUCAL:,OK"},
        {"aucal=3,1", "AUCAL:0x00,0x20,0x00,0x00,OK"},
        {"aucal=4,1", "AUCAL:,SYNTAX"},
        {"aloop=8,0", "ALOOP:,OK"},
    });
    // Back at unity gain, channel 1's coefficients 14 to 29.
    const std::vector<std::string> anc = con("audio anc");
    ASSERT_GE(anc.size(), 32u);
    const std::vector<std::string> unity(anc.end() - 32, anc.end());
    const char* bytes[] = {"32", "01", "93", "0f", "fe", "0f", "5c", "0f", "00", "00", "00", "00", "00", "00", "00", "00"};
    for (int i = 0; i < 16; ++i) {
        char a[16], d[16];
        snprintf(a, sizeof a, "203=%02x", 14 + i);
        snprintf(d, sizeof d, "204=%s", bytes[i]);
        EXPECT_EQ(unity[static_cast<size_t>(2 * i)], a) << i;
        EXPECT_EQ(unity[static_cast<size_t>(2 * i + 1)], d) << i;
    }
}

// A tone init builds the wave buffer once; a tone too low for the buffer
// fails and leaves none, so starts fail until another init builds one. A
// low tone that fits plays from inside the buffer (the writes are clamped).
TEST_F(Audio, ToneInitsAndLowTones)
{
    auto peak = [this] {
        int m = 0;
        for (const std::string& l : station::lines_of(file("/system/fyxdebug/samples_out.txt")))
            m = std::max(m, std::stoi(l));
        return m;
    };
    expect({{"aloop=1,0,1000,2", "ALOOP:,OK"}});
    EXPECT_EQ(station::lines_of(file("/system/fyxdebug/samples_out.txt")).size(), 512u);
    EXPECT_EQ(peak(), 3000);
    expect({{"aloop=1,0,1000", "ALOOP:,OK"}});
    EXPECT_EQ(peak(), 3000);  // same frequency, no divisor: the halved buffer stays
    expect({
        {"aloop=1,0,1", "ALOOP:,ERROR"},
        {"aloop=1,0,1", "ALOOP:,OK"},  // the frequency is recorded, nothing to build
        {"aloop=1,1,1", "ALOOP:,ERROR"},
        {"aloop=1,0,30", "ALOOP:,OK"},
        {"aloop=1,1,1", "ALOOP:,OK"},
        {"aloop=1,0,500", "ALOOP:,ERROR"},  // not while the tone plays from the buffer
    });
    std::this_thread::sleep_for(300ms);
    expect({{"aloop=1,1,0", "ALOOP:,OK"}, {"aloop=1,0", "ALOOP:,OK"}});
    EXPECT_EQ(peak(), 6000);
}

TEST_F(Audio, BadInput)
{
    expect({
        {"aloop", "ALOOP:,ERROR"},
        {"aloop=1,2,3,4,5", "ALOOP:,ERROR"},
        {"aloop?", "ERROR"},
        {"aloop=1,1", "ALOOP:,SYNTAX"},
        {"aloop=4,1,1", "ALOOP:,SYNTAX"},
        {"aloop=9,1,1", "ALOOP:,SYNTAX"},
        {"aloop=1,0,0", "ALOOP:,ERROR"},
        {"gain=1,1", "GAIN:,ERROR"},
        {"gain=4,1,3", "GAIN:,SYNTAX"},
        {"again=1,2,3,4", "AGAIN:,SYNTAX"},
        {"again=2,1,1,1,0", "ERROR"},
        {"aurst=1", "AURST:,SYNTAX"},
        {"aucal=1,3", "AUCAL: ,SYNTAX"},
        {"aucal=1", "AUCAL: ,SYNTAX"},
        {"arec=3", "SYNTAX"},
        {"aplay=2", "SYNTAX"},
        {"tgen=1", "TGEN:,ERROR"},
        {"aupth=1,1", "ERROR"},
    });
}

TEST_F(Audio, XrunIsRecoveredAndCounted)
{
    expect({{"aloop=1,1,1", "ALOOP:,OK"}});
    std::this_thread::sleep_for(100ms);
    con("fault audio xrun");
    std::this_thread::sleep_for(200ms);
    expect({{"aloop=1,1,0", "ALOOP:,OK"}});
    const std::string line = con1("audio");
    EXPECT_NE(line.find("xruns 1"), std::string::npos) << line;
}

// Two consoles at once: the commands take turns on the engine; every
// answer comes and the streams end closed.
TEST_F(Audio, TwoConsolesTakeTurns)
{
    auto other = svc->tcp();
    std::vector<std::string> answers[2];
    auto rounds = [&answers](station::conn& c, int who, const char* path) {
        for (int i = 0; i < 5; ++i)
            for (const char* act : {",1", ",0"})
                answers[who].push_back(c.cmd(std::string("aloop=1,") + path + act));
    };
    std::thread t([&] { rounds(*other, 1, "4"); });
    rounds(*tcp, 0, "1");
    t.join();
    for (const auto& a : answers)
        for (const std::string& line : a)
            EXPECT_EQ(line, "ALOOP:,OK\r\n");
    EXPECT_EQ(con1("audio").rfind("default playback: open 0", 0), 0u) << con1("audio");
}

// No card: each command that needs it answers ERROR once the control wait
// ran out, and the service goes on.
TEST_F(Audio, AbsentCardAnswersErrorAndTheServiceGoesOn)
{
    con("fault audio absent");
    EXPECT_EQ(ask("aloop=1,1,1", 10s), "ALOOP:,ERROR");
    EXPECT_EQ(ask("aloop=2,1,1", 10s), "ALOOP:,ERROR");
    expect({{"ampc=2,1", "AMPC:0x80,OK"}});
    con("fault audio none");
    expect({{"aloop=1,1,1", "ALOOP:,OK"}, {"aloop=1,1,0", "ALOOP:,OK"}});
}

} // namespace
