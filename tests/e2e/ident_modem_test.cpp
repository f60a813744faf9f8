// mdmb from a station: the wait for the modem, the pings to its
// factory-test interpreter, and the request channel's time-out afterwards.
#include <chrono>
#include <thread>

#include "ident.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const char* const k_ping = "4b0b00800000";

// A fresh phone per test: the tests leave the modem down or slow.
class Mdmb : public station::fresh_fixture {
protected:
    void SetUp() override
    {
        boot();
        connect();
        con("modem rx clear");
    }
    std::vector<std::string> rx() { return svc->console("modem rx"); }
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
