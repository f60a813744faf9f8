// mdmb from a station: the wait for the modem, the pings to its
// factory-test interpreter, and the request channel's time-out afterwards.
#include <chrono>
#include <thread>

#include "ident_station.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char* const k_ping = "4b0b00800000";

class Mdmb : public ::testing::Test {
protected:
    void SetUp() override
    {
        svc = ident::start();
        ASSERT_TRUE(svc && svc->running());
        tcp = svc->tcp();
        ASSERT_TRUE(tcp);
        con("modem rx clear");
    }
    void TearDown() override
    {
        tcp.reset();
        if (svc) {
            EXPECT_TRUE(svc->running()) << svc->stderr_text();
            EXPECT_EQ(svc->stop(), 0);
        }
    }
    void con(const std::string& line)
    {
        for (const std::string& l : svc->console(line)) EXPECT_NE(l.rfind("error", 0), 0u) << line << ": " << l;
    }
    std::vector<std::string> rx() { return svc->console("modem rx"); }

    std::unique_ptr<station::service> svc;
    std::unique_ptr<station::conn> tcp;
};

TEST_F(Mdmb, ModemUpPingsUnlessKickstarted)
{
    EXPECT_EQ(tcp->cmd("mdmb=1"), "MDMB:,OK\r\n");
    EXPECT_TRUE(rx().empty());
    EXPECT_EQ(tcp->cmd("mdmb"), "MDMB:,OK\r\n");
    EXPECT_EQ(rx(), std::vector<std::string>{k_ping});
    EXPECT_EQ(tcp->cmd("mdmb=2"), "MDMB:,OK\r\n");
    EXPECT_EQ(rx(), (std::vector<std::string>{k_ping, k_ping}));
}

TEST_F(Mdmb, NoDiagNodeFailsAtOnce)
{
    con("fault /dev/diag absent");
    auto t0 = steady_clock::now();
    EXPECT_EQ(tcp->cmd("mdmb", milliseconds(2000)), "MDMB:,ERROR\r\n");
    EXPECT_LT(steady_clock::now() - t0, milliseconds(2000));
    EXPECT_TRUE(rx().empty());
}

TEST_F(Mdmb, ModemThatComesUpLate)
{
    con("fault modem down");
    std::thread later([this] {
        std::this_thread::sleep_for(milliseconds(300));
        svc->console("fault modem none");
    });
    std::string a = tcp->cmd("mdmb", milliseconds(5000));
    later.join();
    EXPECT_EQ(a, "MDMB:,OK\r\n");
    EXPECT_EQ(rx(), std::vector<std::string>{k_ping});
}

TEST_F(Mdmb, ModemThatStaysDownFailsAfterTheBudget)
{
    con("fault modem down");
    con("time scale 200");  // 40 s of polls in 0.2 s
    std::string a = tcp->cmd("mdmb", milliseconds(5000));
    con("time scale 1");
    EXPECT_EQ(a, "MDMB:,ERROR\r\n");
    EXPECT_TRUE(rx().empty());
}

TEST_F(Mdmb, SilentInterpreterStillOkAndTheTimeOutIsRestored)
{
    con("fault modem silent");
    con("time scale 100");
    std::string a = tcp->cmd("mdmb", milliseconds(5000));
    EXPECT_EQ(a, "MDMB:,OK\r\n");
    // Each ping waits at most 1 s; they go on for up to 40 s after the start.
    size_t pings = rx().size();
    EXPECT_GE(pings, 2u);
    EXPECT_LE(pings, 41u);

    // Replies after 1.2 s, at the real pace: the default budget waits for
    // them, the pings' 1 s would not.
    con("time scale 1");
    con("fault modem none");
    con("fault modem slow 1200");
    EXPECT_EQ(tcp->cmd("vers=3", milliseconds(8000)), "VERS:M8974A-2.0.50117-00017,AAAAANAZQ,OK\r\n");
}

} // namespace
