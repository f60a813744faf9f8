// The gyroscope from a station: gspt over TCP against the emulated BMI055,
// its offsets and image in the trim area, the capture's rate file, faults
// through the console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "station/fixture.h"

namespace {

using namespace std::chrono_literals;

class Gyro : public station::fixture {
protected:
    void started() { expect({{"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}}); }
    static std::string rate_file() { return file("/system/fyxdebug/gyro.txt"); }
};

TEST_F(Gyro, StartRatesAndTemperature)
{
    started();
    expect({
        {"gspt=3", "GSPT:0xf,OK"},
        {"gspt=2", "GSPT:0.000000,0.000000,0.000000,OK"},
        {"gspt=7", "GSPT:25.000,OK"},
    });
    // Range code 4, bandwidth code 5, lines active high.
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x0f 2"), "04 05");
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x16"), "05");
    con("chip bmi055-gyro value rate 10 -5 0.5");
    EXPECT_EQ(con_joined("chip bmi055-gyro get 2 2"), "40 0a");  // 2624 counts
    expect({{"gspt=2", "GSPT:10.000000,-5.000000,0.499238,OK"}});
    con("chip bmi055-gyro value temp 24");
    expect({{"gspt=7", "GSPT:24.000,OK"}});
    con("chip bmi055-gyro value temp 23");
    expect({{"gspt=7", "GSPT:23.000,OK"}});
    // A failed register read fails the reading.
    con("fault bmi055-gyro rfail 0x05");
    expect({{"gspt=2", "GSPT: ,ERROR"}});
    con("fault bmi055-gyro none");

    // The stop puts the chip into deep suspend.
    expect({{"gspt=0", "GSPT: ,OK"}});
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x11"), "20");
    expect({
        {"gspt=3", "GSPT:0x0,OK"},
        {"gspt=2", "GSPT: ,ERROR"},
        {"gspt=6", "GSPT: ,ERROR"},
        {"gspt=7", "GSPT: ,ERROR"},
        {"gspt=5", "GSPT:0xff,OK"},
        {"gspt=9,0", "GSPT: ,ERROR"},
        {"gspt=9,1", "GSPT: ,ERROR"},
        {"gspt=32", "GSPT: ,ERROR"},
    });
    // A bus that does not open leaves the driver not started.
    con("fault /dev/i2c-12 absent");
    expect({{"gspt=1", "GSPT: ,OK"}, {"gspt=3", "GSPT:0x0,OK"}});
    con("fault /dev/i2c-12 none");
    expect({{"gspt=1", "GSPT: ,OK"}, {"gspt=3", "GSPT:0xf,OK"}});
}

TEST_F(Gyro, OffsetsGoToTrimAndIntoTheChipAtTheNextStart)
{
    // Trim id 40 is misc unit 4964.
    con("trim put 2 4964 0000000000");
    started();
    expect({{"gspt=6", "GSPT:0.000000,0.000000,0.000000,OK"}, {"gspt=4,1.0,0,0", "GSPT: ,OK"}});
    EXPECT_EQ(con_joined("trim get 2 4964"), "00ff000000");  // -16 counts on x
    expect({{"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}, {"gspt=6", "GSPT:-0.976562,0.000000,0.000000,OK"}});
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x36 5"), "00 ff 00 00 00");
    expect({{"gspt=4,1,2", "GSPT: ,SYNTAX"}, {"gspt=4,-2.5,0.1,125", "GSPT: ,OK"}});
    // x +41 (0x029), y -2 (0xFFE), z -2047 (clamped; 0x801).
    EXPECT_EQ(con_joined("trim get 2 4964"), "b802ff8005");
    // Another size is not loaded.
    con("trim put 2 4964 00ff0000");
    expect({{"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}, {"gspt=6", "GSPT:0.000000,0.000000,0.000000,OK"}});
    // A self test resets the chip: the offsets are gone until the next start.
    con("trim put 2 4964 00ff000000");
    expect({{"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}, {"gspt=5", "GSPT:0x0,OK"},
            {"gspt=6", "GSPT:0.000000,0.000000,0.000000,OK"}});
}

TEST_F(Gyro, SelfTest)
{
    started();
    struct {
        const char* fault;
        const char* answer;
    } cases[] = {
        {nullptr, "GSPT:0x0,OK"},
        {"fault bmi055-gyro int", "GSPT:0x3,OK"},
        {"fault bmi055-gyro bist", "GSPT:0x4,OK"},
        {"fault bmi055-gyro bistwait", "GSPT:0x4,OK"},
    };
    for (const auto& c : cases) {
        if (c.fault) con(c.fault);
        // The wait for the ready bit ends after about a second, well within
        // the answer's time-out.
        expect({{"gspt=5", c.answer}});
        con("fault bmi055-gyro none");
    }
    expect({{"gspt=5,1", "GSPT: ,ERROR"}});
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x0f 2"), "04 05");
}

TEST_F(Gyro, CaptureWritesTheRateFileAndIntegrates)
{
    started();
    // No capture since start-up: the empty capture.
    expect({{"gspt=9,0", "GSPT:0.000000,0.000000,0.000000,OK"}});
    EXPECT_EQ(rate_file(), "");
    con("chip bmi055-gyro value rate 10 0 -20");
    expect({
        {"gspt=9,1,4,5,0", "GSPT: ,SYNTAX"},
        {"gspt=9,1,4,5,10", "GSPT:,OK"},
        {"gspt=9,1,4,5,10", "GSPT: ,ERROR"},  // one capture at a time
    });
    std::this_thread::sleep_for(1s);
    std::string a = tcp->cmd("gspt=9,0");
    auto lines = station::lines_of(rate_file());
    ASSERT_GT(lines.size(), 20u);
    EXPECT_LT(lines.size(), 200u);
    for (const auto& l : lines) ASSERT_EQ(l, "10.000000,0.000000,-20.000000");
    // 10 deg/s for 10 ms is 0.1 degree a sample.
    char want[96];
    std::snprintf(want, sizeof want, "GSPT:%f,0.000000,%f,OK\r\n", 0.1 * static_cast<double>(lines.size()),
                  -0.2 * static_cast<double>(lines.size()));
    EXPECT_EQ(a, want);
    // The stop reports the same capture again; nothing was armed meanwhile.
    expect({{"gspt=9,1,4,5,0", "GSPT: ,SYNTAX"}});
    EXPECT_EQ(tcp->cmd("gspt=9,0"), want);

    expect({
        {"gspt=9", "GSPT: ,SYNTAX"},
        {"gspt=9,2", "GSPT: ,SYNTAX"},
        {"gspt=9,1,4,5,10,0", "GSPT: ,SYNTAX"},
        {"gspt=9,1,5", "GSPT: ,ERROR"},
        {"gspt=9,1,2,8", "GSPT: ,ERROR"},
    });
    EXPECT_EQ(con_joined("chip bmi055-gyro get 0x0f"), "02");  // set before the refusal
    // Range code 0 with the default bandwidth and interval: 164 counts.
    con("chip bmi055-gyro value rate 10 0 0");
    expect({{"gspt=9,1,0", "GSPT:,OK"}});
    std::this_thread::sleep_for(350ms);
    a = tcp->cmd("gspt=9,0");
    lines = station::lines_of(rate_file());
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "10.000000,0.000000,0.000000");
    // A stopped chip fails the capture's next read: its stop answers ERROR.
    expect({{"gspt=9,1,4,5,10", "GSPT:,OK"}, {"gspt=0", "GSPT: ,OK"}, {"gspt=1", "GSPT: ,OK"}});
    std::this_thread::sleep_for(100ms);
    expect({{"gspt=9,0", "GSPT: ,ERROR"}});
}

TEST_F(Gyro, CaptureThatFillsItsBufferFails)
{
    started();
    con("chip bmi055-gyro value rate 10 0 0");
    // 10000 samples of 1 ms are 10 s of the phone's time; scaled, the
    // samples come back to back, and the stop must still get through.
    con("time scale 20");
    expect({{"gspt=9,1,4,5,1", "GSPT:,OK"}});
    std::this_thread::sleep_for(5s);
    std::string a = tcp->cmd("gspt=9,0", 10s);
    con("time scale 1");
    EXPECT_EQ(a, "GSPT: ,ERROR\r\n");
    // The next capture starts afresh.
    expect({{"gspt=9,1,4,5,10", "GSPT:,OK"}});
    std::this_thread::sleep_for(200ms);
    a = tcp->cmd("gspt=9,0");
    EXPECT_EQ(a.substr(0, 5), "GSPT:");
    EXPECT_EQ(a.substr(a.size() - 4), "OK\r\n");
}

TEST_F(Gyro, ImageBackupToTrim)
{
    started();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp->cmd("gspt=32", 10s), "GSPT:0x1,OK\r\n");
    EXPECT_GT(std::chrono::steady_clock::now() - t0, 1500ms);
    std::string image = con_joined("trim get 2 4966");  // trim id 41
    EXPECT_EQ(image.size(), 116u) << image;
    // Back in the normal page.
    expect({{"gspt=3", "GSPT:0xf,OK"}});
    con("fault trim write");
    EXPECT_EQ(tcp->cmd("gspt=32", 10s), "GSPT: ,ERROR\r\n");
    con("fault trim none");
    con("fault bmi055-gyro id 0x10");
    EXPECT_EQ(tcp->cmd("gspt=32", 10s), "GSPT: ,ERROR\r\n");
    con("fault bmi055-gyro none");
}

TEST_F(Gyro, EmptySlotsAndRows)
{
    started();
    expect({
        {"gspt=2,0", "GSPT: ,SYNTAX"},
        {"gspt=2,1", "GSPT: ,ERROR"},
        {"gspt=7,1", "GSPT: ,ERROR"},
        {"gspt=7,1,2", "GSPT: ,ERROR"},
        {"gspt=8", "GSPT: ,ERROR"},
        {"gspt=10", "GSPT: ,SYNTAX"},
        {"gspt=31", "GSPT: ,SYNTAX"},
        {"gspt=33", "GSPT: ,SYNTAX"},
        {"gspt", "GSPT: ,SYNTAX"},
        {"gspt?", "GSPT: ,SYNTAX"},
    });
    std::string h = tcp->cmd("gspt=?0");
    EXPECT_EQ(h.substr(0, 20), "GSPT:Tests the gyro,") << h;
    EXPECT_EQ(h.substr(h.size() - 4), "OK\r\n");
}

} // namespace
