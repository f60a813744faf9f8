// ftmc and loadnv from a station over TCP, with the emulated modem scripted
// through the console: replies, escapes, silence, wrong echoes, huge replies.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::conn;
using station::milliseconds;
using station::service;

namespace {

// A fresh phone per test: a stop closes the modem's channel for good.
class Ftm : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
    }
    size_t rx_count() { return svc->console("modem rx").size(); }
};

std::string hex_list(const std::vector<int>& v)
{
    std::string s;
    char b[8];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(b, sizeof b, "%s0x%02x", i ? "," : "", v[i]);
        s += b;
    }
    return s;
}

TEST_F(Ftm, RequestsAndEscapesAnswerTheirBytes)
{
    con("modem log add 0102");
    con("modem drv 108 0a0b0c");
    con("modem answer 4b0b0080 len 4 4b0b0080aabb");
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        // The NV-to-trim copy, status 0 (finished) in reply byte 10.
        {"ftmc=75,11,0,128,7,0,0,0,0,0,0,0,0,0,0,0",
         "FTMC:0x4b,0x0b,0x00,0x80,0x07,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,OK\r\n"},
        {"ftmc=0x4b,0x0b,0,0x80", "FTMC:0x4b,0x0b,0x00,0x80,0xaa,0xbb,OK\r\n"},
        {"ftmc=200", "FTMC:0xc8,OK\r\n"},
        {"ftmc=201", "FTMC:0xc9,0x01,0x00,0x00,0x00,OK\r\n"},
        {"ftmc=202,2,0,0,0,170,187", "FTMC:0xca,0x02,0x00,0x00,0x00,0xaa,0xbb,OK\r\n"},
        {"ftmc=203", "FTMC:0xcb,OK\r\n"},
        {"ftmc=201", "FTMC:0xc9,0x00,0x00,0x00,0x00,OK\r\n"},
        {"ftmc=204", "FTMC:,OK\r\n"},
        {"ftmc=205", "FTMC:0xcd,0x03,0x00,0x00,0x00,0x0a,0x0b,0x0c,OK\r\n"},
        {"ftmc=206", "FTMC:0xce,OK\r\n"},
        {"ftmc=207,0", "FTMC:0xcf,0x07,0x00,OK\r\n"},
        {"ftmc=207,1,5,0,2", "FTMC:0xcf,0x0b,0x0c,OK\r\n"},
        {"ftmc=207,1,6,0,2", "FTMC:0xcf,OK\r\n"},
        {"ftmc=207", "FTMC:0xff,OK\r\n"},
        {"ftmc=208,0,75,11", "FTMC:0xd0,OK\r\n"},
        {"ftmc=208,1,0,128", "FTMC:0xd0,OK\r\n"},
        {"ftmc=208,2", "FTMC:0x4b,0x0b,0x00,0x80,0xaa,0xbb,OK\r\n"},
        {"ftmc=210,75,11,0,128", "FTMC:0xd2,0x06,0x00,OK\r\n"},
        {"ftmc=210,210,200", "FTMC:0xff,OK\r\n"},
        {"ftmc=209,2", "FTMC:,OK\r\n"},
        {"ftmc=209", "FTMC:0xff,OK\r\n"},
        {"ftmc", "SYNTAX\r\n"},
        {"ftmc?", "FTMC:Factory Test Mode Channel,OK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(tcp->cmd(c.line), c.answer) << c.line;
    EXPECT_EQ(svc->console("modem rx"),
              (std::vector<std::string>{"4b0b0080070000000000000000000000", "4b0b0080", "4b0b0080", "4b0b0080"}));
    auto drv = svc->console("modem drv");
    EXPECT_EQ(drv, (std::vector<std::string>{"102", "105 aabb", "106", "107", "108", "109", "108"}));
}

TEST_F(Ftm, SilentModemFailsWithinItsBudget)
{
    con("fault modem silent");
    // Two seconds of budget.
    EXPECT_EQ(tcp->cmd("ftmc=209,2"), "FTMC:,OK\r\n");
    EXPECT_EQ(tcp->cmd("ftmc=75,11,0", milliseconds(15000)), "FTMC:,ERROR\r\n");
    EXPECT_EQ(rx_count(), 1u);
    EXPECT_EQ(tcp->cmd("loadnv=0", milliseconds(15000)), "LOADNV:,ERROR\r\n");

    // The default 25 s, run 100 times faster.
    EXPECT_EQ(tcp->cmd("ftmc=209,0"), "FTMC:,OK\r\n");
    con("time scale 100");
    EXPECT_EQ(tcp->cmd("ftmc=75,11,0", milliseconds(60000)), "FTMC:,ERROR\r\n");
    con("time scale 1");

    // A slow modem inside the budget is waited for.
    con("fault modem none");
    con("fault modem slow 300");
    EXPECT_EQ(tcp->cmd("loadnv=2", milliseconds(15000)), "LOADNV:,OK\r\n");
}

TEST_F(Ftm, WrongEchoIsRetriedUpToTenAttempts)
{
    con("modem answer 4b0b00 4b0b00aa");
    struct {
        const char* bad;
        std::string answer;
    } cases[] = {
        {"9", "FTMC:0x4b,0x0b,0x00,0xaa,OK\r\n"},
        {"10", "FTMC:0xb4,0x0b,0x00,0xaa,ERROR\r\n"},  // the last reply shows
    };
    for (const auto& c : cases) {
        con("modem rx clear");
        con(std::string("fault modem echo ") + c.bad);
        EXPECT_EQ(tcp->cmd("ftmc=75,11,0"), c.answer) << c.bad;
        EXPECT_EQ(rx_count(), 10u) << c.bad;
    }
    // An unknown request gets DIAG's bad-command reply, which never echoes.
    EXPECT_EQ(tcp->cmd("ftmc=1,2,3"), "FTMC:0x13,0x01,0x02,0x03,ERROR\r\n");
}

TEST_F(Ftm, StopClosesTheChannelForGood)
{
    EXPECT_EQ(tcp->cmd("ftmc=t"), "OK\r\n");
    EXPECT_EQ(tcp->cmd("ftmc=200"), "FTMC:,ERROR\r\n");
    EXPECT_EQ(tcp->cmd("loadnv=1"), "LOADNV:,ERROR\r\n");
    EXPECT_EQ(tcp->cmd("ftmc=t"), "OK\r\n");
    EXPECT_EQ(tcp->cmd("vers=3"), "ERROR\r\n");  // no channel, no modem text
    EXPECT_EQ(rx_count(), 0u);
}

// A station that sends ftmc and stops reading is stuck in its own send; the
// other consoles' ftmc go on.
TEST_F(Ftm, StationThatStopsReadingHoldsUpNoOtherFtmc)
{
    con("modem answer 4b fill 6000");  // about 30 KB an answer
    std::string many;
    for (int i = 0; i < 600; ++i) many += "ftmc=75,1\r";
    ASSERT_TRUE(tcp->send(many));
    // Let it fill both socket buffers.
    std::this_thread::sleep_for(milliseconds(1500));
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(other->cmd("ftmc=200", milliseconds(5000)), "FTMC:0xc8,OK\r\n");
    tcp.reset();
}

TEST_F(Ftm, LoadnvOkErrorSyntax)
{
    con("modem nv2ta 1");  // operation 7 of the copy: status 1 is "in progress" there
    con("modem loadnv 3 0");
    struct {
        const char* line;
        std::string answer;
        size_t sent;
    } cases[] = {
        {"loadnv=1", "LOADNV:,OK\r\n", 1},
        {"loadnv=0,2,4", "LOADNV:,OK\r\n", 3},
        {"loadnv=2,3,4", "LOADNV:,ERROR\r\n", 2},
        {"loadnv=0,5", "LOADNV:,SYNTAX\r\n", 1},
        {"loadnv=5", "LOADNV:,SYNTAX\r\n", 0},
        {"loadnv", "SYNTAX\r\n", 0},
    };
    for (const auto& c : cases) {
        con("modem rx clear");
        EXPECT_EQ(tcp->cmd(c.line), c.answer) << c.line;
        EXPECT_EQ(rx_count(), c.sent) << c.line;
    }
    // The NV-load request of each set: operation 6 + set.
    con("modem rx clear");
    EXPECT_EQ(tcp->cmd("loadnv=0,2,4"), "LOADNV:,OK\r\n");
    EXPECT_EQ(svc->console("modem rx"), (std::vector<std::string>{"4b0b00800600", "4b0b00800800", "4b0b00800a00"}));
    // A reply of another length than 16 is not read.
    con("modem answer 4b0b008008 4b0b00800800000000000100");
    EXPECT_EQ(tcp->cmd("loadnv=2"), "LOADNV:,ERROR\r\n");
}

TEST_F(Ftm, SurvivesHugeRepliesAndNestedEscapes)
{
    // The longest reply the driver's record carries: more than ftmc holds.
    con("modem answer 4b raw fill 32768");
    EXPECT_EQ(tcp->cmd("ftmc=75,1,2"), "FTMC:,ERROR\r\n");

    // Longer than one answer line in hex: cut at a whole byte.
    con("modem answer 4b raw fill 8000");
    std::string a = tcp->cmd("ftmc=75,1,2");
    ASSERT_GT(a.size(), 32700u);
    EXPECT_LE(a.size(), 32768u + 5);  // the line, then ",OK" CR LF
    EXPECT_EQ(a.substr(0, 20), "FTMC:0x4b,0x01,0x02,");
    EXPECT_EQ(a.substr(a.size() - 9, 2), "0x");
    EXPECT_EQ(a.substr(a.size() - 5), ",OK\r\n");

    // Driver data larger than the escapes' buffer.
    con("modem drv 108 fill 9000");
    con("modem drv 109 fill 9000");
    for (const char* line : {"ftmc=205", "ftmc=206"}) {
        std::string r = tcp->cmd(line);
        EXPECT_EQ(r.substr(r.size() - 4), "OK\r\n") << line;
    }
    EXPECT_EQ(tcp->cmd("ftmc=207,0"), "FTMC:0xcf,0x00,0x20,OK\r\n");
    EXPECT_EQ(tcp->cmd("ftmc=207,1,255,31,2"), "FTMC:0xcf,OK\r\n");

    // A line of nested escapes, and an inner request that fails.
    std::string nested = "ftmc=";
    for (int i = 0; i < 4000; ++i) nested += "210,";
    nested += "200";
    EXPECT_EQ(tcp->cmd(nested), "FTMC:0xff,OK\r\n");
    EXPECT_EQ(tcp->cmd("ftmc=210"), "FTMC:0xd2,0x01,0x00,OK\r\n");  // an empty inner request
    EXPECT_EQ(tcp->cmd("ftmc=200"), "FTMC:0xc8,OK\r\n");
}

TEST_F(Ftm, TwoStationsGetTheirOwnReplies)
{
    con("modem answer 4b fill 5");
    con("fault modem slow 200");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    std::string a, b;
    std::thread t([&] { a = tcp->cmd("ftmc=75,1,2", milliseconds(10000)); });
    std::thread u([&] { b = other->cmd("ftmc=75,3,4", milliseconds(10000)); });
    t.join();
    u.join();
    EXPECT_EQ(a, "FTMC:" + hex_list({0x4b, 1, 2, 3, 4}) + ",OK\r\n");
    EXPECT_EQ(b, "FTMC:" + hex_list({0x4b, 3, 4, 3, 4}) + ",OK\r\n");
}

}  // namespace
