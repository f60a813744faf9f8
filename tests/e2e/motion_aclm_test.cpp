// The accelerometer from a station: acct over TCP against the emulated
// BMI055, its offsets and image in the trim area, faults through the console.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "station/fixture.h"

namespace {

class Aclm : public station::fixture {
protected:
    // Trim id 31 (the offsets) is misc unit 4963, id 32 (the image) 4965.
    void started(const char* offsets = "000000")
    {
        con(std::string("trim put 2 4963 ") + offsets);
        expect({{"acct=0", "ACCT: ,OK"}, {"acct=1", "ACCT: ,OK"}});
    }
};

TEST_F(Aclm, StartReadsTheIdAndOneGAtRest)
{
    started();
    expect({
        {"acct=3", "ACCT:0xfa,OK"},
        // 1 g is 1024 counts, scaled by 1000/1024 twice.
        {"acct=2", "ACCT:0.000000,0.000000,976.562500,OK"},
        {"acct?2", "ACCT:0.000000,0.000000,976.562500,OK"},
        {"acct=65538", "ACCT:0.000000,0.000000,976.562500,OK"},  // the low 16 bits count
    });
    con("chip bmi055-aclm value acc 9.80665 -4.903325 -9.80665");
    expect({{"acct=2", "ACCT:976.562500,-488.281250,-976.562500,OK"}});
    // The start left the chip at 2 g and bandwidth code 3.
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x0f 2"), "03 0a");
    expect({{"acct=0", "ACCT: ,OK"}, {"acct=3", "ACCT:0x0,OK"}, {"acct=2", "ACCT: ,ERROR"}});
}

TEST_F(Aclm, WithoutThreeOffsetBytesNothingStarts)
{
    const std::vector<station::exchange> not_started = {
        {"acct=1", "ACCT: ,OK"},         {"acct=3", "ACCT:0x0,OK"},           {"acct=2", "ACCT: ,ERROR"},
        {"acct=5", "ACCT:0xff,OK"},      {"acct=6", "ACCT: ,ERROR"},          {"acct=10,2,0,8", "ACCT: ,ERROR"},
        {"acct=32", "ACCT:0,OK"},
    };
    expect(not_started);  // the unit is empty
    con("trim put 2 4963 00000000");  // four bytes
    expect(not_started);
    con("trim put 2 4963 0000");
    expect(not_started);
    con("trim put 2 4963 000000");
    expect({{"acct=1", "ACCT: ,OK"}, {"acct=3", "ACCT:0xfa,OK"}});
}

TEST_F(Aclm, OffsetsGoToTrimAndIntoTheChipAtTheNextStart)
{
    started();
    expect({{"acct=4,10,-10,2000", "ACCT: ,OK"}, {"acct=4,1,2", "ACCT: ,SYNTAX"}});
    EXPECT_EQ(con_joined("trim get 2 4963"), "01ff7f");
    expect({{"acct=6", "ACCT:0.000000,0.000000,0.000000,OK"}});  // not loaded yet
    expect({{"acct=0", "ACCT: ,OK"}, {"acct=1", "ACCT: ,OK"}, {"acct=6", "ACCT:7.812500,-7.812500,992.187500,OK"}});
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x38 3"), "01 ff 7f");
    // Calibration works without a start; a failed trim write is an error.
    expect({{"acct=0", "ACCT: ,OK"}, {"acct=4, 0, 0, 0", "ACCT: ,OK"}});
    EXPECT_EQ(con_joined("trim get 2 4963"), "000000");
    con("fault trim write");
    expect({{"acct=4,1,1,1", "ACCT: ,ERROR"}});
    con("fault trim none");
}

TEST_F(Aclm, InterruptLinesAndSelfTest)
{
    started();
    expect({{"acct=5", "ACCT:0x0,OK"}});
    // The check leaves the lines active high, 2 g, bandwidth code 3.
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x0f 2"), "03 0a");
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x20"), "05");
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x32"), "00");
    struct {
        const char* fault;
        const char* answer;
    } cases[] = {
        {"fault bmi055-aclm int", "ACCT:0x3,OK"},
        {"fault bmi055-aclm selftest x", "ACCT:0x4,OK"},
        {"fault bmi055-aclm selftest y", "ACCT:0x8,OK"},
        {"fault bmi055-aclm selftest z", "ACCT:0x10,OK"},
    };
    for (const auto& c : cases) {
        con(c.fault);
        expect({{"acct=5", c.answer}});
        con("fault bmi055-aclm none");
    }
    con("fault bmi055-aclm int");
    con("fault bmi055-aclm selftest z");
    expect({{"acct=5", "ACCT:0x13,OK"}});
    con("fault bmi055-aclm none");
}

TEST_F(Aclm, CaptureIsOneLineOfSamples)
{
    started();
    std::string a = tcp->cmd("acct=10,2,0,8");
    // The second sample's step in 100 us; its spread is in bench/.
    ASSERT_TRUE(std::regex_match(a, std::regex("ACCT:0,0,0,977,[0-9]+,0,0,977,OK\r\n"))) << a;
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x10"), "0f");
    EXPECT_EQ(con_joined("chip bmi055-aclm get 0x3e"), "40");
    a = tcp->cmd("acct=10,50,0,8");
    EXPECT_EQ(station::count(a, ","), 4 * 50) << a;
    EXPECT_EQ(a.substr(a.size() - 4), "OK\r\n");
    expect({
        {"acct=10,0,0,8", "ACCT: ,SYNTAX"},
        {"acct=10,1001,0,8", "ACCT: ,SYNTAX"},
        {"acct=10,-1,0,8", "ACCT: ,SYNTAX"},
        {"acct=10,100,0", "ACCT: ,SYNTAX"},
        {"acct=10,100,1,3", "ACCT: ,ERROR"},
        {"acct=10,100,0,9", "ACCT: ,ERROR"},
        {"acct=10,100,0,0", "ACCT: ,ERROR"},
        // The separators are those from before the capture.
        {"acct=3", "ACCT:0xfa,OK"},
    });
}

TEST_F(Aclm, CaptureOfOnlyZerosGivesUp)
{
    started();
    // Every frame reads 0, 0, 0: no sample is accepted for 2 s.
    con("chip bmi055-aclm value acc 0 0 0");
    EXPECT_EQ(tcp->cmd("acct=10,2,0,8", std::chrono::milliseconds(8000)), "ACCT: ,ERROR\r\n");
    expect({{"acct=3", "ACCT:0xfa,OK"}});
    con("chip bmi055-aclm value acc 0 0 9.80665");
    con("fault bmi055-aclm rfail 0x3f");
    EXPECT_EQ(tcp->cmd("acct=10,2,0,8", std::chrono::milliseconds(8000)), "ACCT: ,ERROR\r\n");
    con("fault bmi055-aclm none");
    std::string a = tcp->cmd("acct=10,1,0,8");
    EXPECT_EQ(a, "ACCT:0,0,0,977,OK\r\n");
}

TEST_F(Aclm, CaptureKeepsAStationsSeparatorsAndOtherConsoles)
{
    started();
    expect({{"s3=3B,D", "S3:0x3b, 0x0d;OK"}});
    std::string a = tcp->cmd("acct=10,2,0,8");
    EXPECT_TRUE(std::regex_match(a, std::regex("ACCT:0,0,0,977,[0-9]+,0,0,977,OK\r\n"))) << a;
    expect({{"acct=3", "ACCT:0xfa;OK"}, {"s3=2C,D", "S3:0x2c, 0x0d,OK"}});

    // 400 frames at 125 Hz take about 3 s; another console answers with its
    // separators meanwhile.
    auto other = station::conn::tcp(svc->port());
    station::skip_startup_output(*other);
    std::atomic<bool> done{false};
    std::string capture;
    std::thread t([&] {
        capture = tcp->cmd("acct=10,400,0,5", std::chrono::milliseconds(10000));
        done = true;
    });
    int seen = 0;
    while (!done) {
        std::string b = other->cmd("i2cr=C,76,D0,1");  // the barometer's id
        EXPECT_EQ(b, "I2CR:0x58,OK\r\n");
        ++seen;
    }
    t.join();
    EXPECT_GT(seen, 1);
    EXPECT_EQ(station::count(capture, ","), 4 * 400);
    EXPECT_EQ(capture.substr(0, 7), "ACCT:0,");
}

TEST_F(Aclm, ImageBackupToTrim)
{
    started();
    con("trim put 2 4965 fill 27");
    std::string before = con_joined("trim get 2 4965");
    expect({{"acct=32", "ACCT:1,OK"}});
    std::string image = con_joined("trim get 2 4965");
    EXPECT_NE(image, before);
    ASSERT_EQ(image.size(), 54u) << image;
    EXPECT_EQ(image.substr(0, 8), "3c434a51");
    // Back in the normal page: the id reads again.
    expect({{"acct=3", "ACCT:0xfa,OK"}, {"acct=32,1", "ACCT: ,SYNTAX"}});

    con("trim put 2 4965 fill 27");
    con("fault bmi055-aclm crc");
    expect({{"acct=32", "ACCT:0,OK"}});
    EXPECT_EQ(con_joined("trim get 2 4965"), before);
    con("fault bmi055-aclm none");
    con("trim put 2 4965 fill 26");
    before = con_joined("trim get 2 4965");
    expect({{"acct=32", "ACCT:0,OK"}});
    EXPECT_EQ(con_joined("trim get 2 4965"), before);
}

TEST_F(Aclm, EmptySlotsAndRows)
{
    started();
    expect({
        {"acct=7", "ACCT: ,ERROR"},
        {"acct=8", "ACCT: ,ERROR"},
        {"acct=9", "ACCT:0x0,OK"},
        {"acct=11", "ACCT: ,SYNTAX"},
        {"acct=31", "ACCT: ,SYNTAX"},
        {"acct=33", "ACCT: ,SYNTAX"},
        {"acct", "ACCT: ,SYNTAX"},
        {"acct?", "ACCT: ,SYNTAX"},
    });
    // Help without values: a blank, the row line, SYNTAX.
    std::string s = tcp->cmd("acct=?");
    EXPECT_EQ(s.substr(0, 11), "ACCT: ,acct") << s;
    EXPECT_EQ(s.substr(s.size() - 8), "SYNTAX\r\n") << s;
    std::string h = tcp->cmd("acct=?0");
    EXPECT_EQ(h.substr(0, 29), "ACCT:Tests the accelerometer,") << h;
    EXPECT_EQ(h.substr(h.size() - 4), "OK\r\n");
}

} // namespace
