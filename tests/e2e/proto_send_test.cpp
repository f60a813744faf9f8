// How answers leave and how stations are taken in: one TCP segment per
// answer, new stations accepted while the serial line is busy, the console
// on loopback only.
#include <gtest/gtest.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "station/fixture.h"

using station::conn;
using station::milliseconds;
using station::service;

namespace {

const std::string case_ok = "CASE:false,OK\r\n";

class ProtoSend : public ::testing::Test {
protected:
    void SetUp() override
    {
        svc = service::start({.wait_tcp = true});
        ASSERT_TRUE(svc && svc->running());
    }
    void TearDown() override
    {
        if (svc) {
            EXPECT_TRUE(svc->running()) << svc->stderr_text();
            EXPECT_EQ(svc->stop(), 0);
        }
    }
    std::unique_ptr<service> svc;
};

// Data segments this end has received so far.
unsigned data_segs_in(const conn& c)
{
    struct tcp_info ti = {};
    socklen_t len = sizeof ti;
    if (getsockopt(c.fd(), IPPROTO_TCP, TCP_INFO, &ti, &len) != 0) return 0;
    return ti.tcpi_data_segs_in;
}

TEST_F(ProtoSend, EachAnswerArrivesInOneSegment)
{
    auto t = svc->tcp();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->cmd("CASE?"), case_ok);
    // help is dozens of lines; rev four; the others one.
    for (const char* line : {"help", "rev", "CASE?", "S3=?", "XYZ", ""}) {
        const unsigned before = data_segs_in(*t);
        std::string a = t->cmd(line);
        ASSERT_FALSE(a.empty()) << line;
        EXPECT_EQ(data_segs_in(*t) - before, 1u) << line << " (" << a.size() << " bytes)";
    }
}

TEST_F(ProtoSend, NewStationIsServedWhileTheSerialLineWaitsForTheModem)
{
    auto serial = svc->serial();
    ASSERT_TRUE(serial);
    station::skip_startup_output(*serial);
    ASSERT_EQ(station::console_ok(*svc, "fault modem silent"), std::vector<std::string>{});
    ASSERT_EQ(serial->cmd("ftmc=209,5"), "FTMC:,OK\r\n");  // five seconds of budget
    ASSERT_TRUE(serial->send("ftmc=75,11,0\r"));
    std::this_thread::sleep_for(milliseconds(300));  // the request waits for its reply now

    const auto t0 = std::chrono::steady_clock::now();
    auto t = svc->tcp();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->cmd("CASE?", milliseconds(3000)), case_ok);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(serial->read_answer(milliseconds(15000)), "FTMC:,ERROR\r\n");
}

TEST_F(ProtoSend, ConsoleListensOnLoopbackOnly)
{
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", svc->port());
    bool loopback = false, other = false;
    FILE* f = std::fopen("/proc/net/tcp", "r");
    ASSERT_TRUE(f);
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char local[64], st[8];
        if (std::sscanf(line, "%*s %63s %*s %7s", local, st) != 2 || std::string(st) != "0A") continue;
        std::string l = local;
        if (l.size() < 5 || l.substr(l.size() - 5) != std::string(want).substr(8)) continue;
        (l == want ? loopback : other) = true;
    }
    std::fclose(f);
    EXPECT_TRUE(loopback);
    EXPECT_FALSE(other);
}

}  // namespace
