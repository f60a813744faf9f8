// The key test and the input pin commands as a station sees them, with the
// power key's PMIC registers read back before, during and after a test,
// and input nodes unplugged and plugged back while the service runs.
#include "station/fixture.h"

namespace {

using std::chrono::milliseconds;

struct Keys : station::fixture {
    static std::string reg(const char* r) { return con1(std::string("chip pm8941 get ") + r); }
    // The report lines that arrive up to and including `last`.
    std::string reports(const char* console, const std::string& last)
    {
        // The reports come unasked on the station's connection. read_until returns all that
        // arrived before `last` too, so a stray report makes the comparison fail.
        con(console);
        return tcp->read_until(last);
    }
    // The phone may still be running a key test from before, so each test begins with a stop.
    void SetUp() override
    {
        station::fixture::SetUp();
        expect({{"keyb=0", "KEYB:,OK"}});
    }
    // The stop is sent while the connection still exists. tcp is empty when the set-up failed
    // before connecting.
    void TearDown() override
    {
        if (tcp)
            tcp->cmd("keyb=0");
        station::fixture::TearDown();
    }
};

// The three registers hold 0f, 02 and 80 at rest and 04, 07 and 00 during a test. Stopping must
// bring back the resting values.
TEST_F(Keys, StringFormAndThePowerKeyRegisters)
{
    EXPECT_EQ(reg("0x844"), "0f");
    EXPECT_EQ(reg("0x845"), "02");
    EXPECT_EQ(reg("0x847"), "80");
    expect({{"keyb=1", "KEYB:,OK"}, {"keyb?", "KEYB:0x1,OK"}});
    EXPECT_EQ(reg("0x844"), "04");
    EXPECT_EQ(reg("0x845"), "07");
    EXPECT_EQ(reg("0x847"), "00");
    EXPECT_EQ(reports("key tap 116", "Pr\r\n"), "Pp\r\nPr\r\n");
    // A key with a character but no name; the hardware key is not reported.
    con("key tap 408");
    EXPECT_EQ(reports("key tap 30 1", "ar\r\n"), "ap\r\nar\r\n");
    expect({{"keyb=1", "KEYB:,OK"}});  // a running test is not started again
    EXPECT_EQ(reports("key tap 114", "Wr\r\n"), "Wp\r\nWr\r\n");
    expect({{"keyb=0", "KEYB:,OK"}, {"keyb?", "KEYB:0x0,OK"}});
    EXPECT_EQ(reg("0x844"), "0f");
    EXPECT_EQ(reg("0x845"), "02");
    EXPECT_EQ(reg("0x847"), "80");
    con("key tap 116");
    // Silence can only be shown by waiting: after the stop the power key must send nothing.
    EXPECT_EQ(tcp->read_for(milliseconds(200)), "");
}

// Numeric reports give the key code in hex: 115 is 73 and 114 is 72.
TEST_F(Keys, NumericHardwareAndRepeat)
{
    expect({{"keyb=2", "KEYB:,OK"}});
    EXPECT_EQ(reports("key tap 115", "KEYB:73,r\r\n"), "KEYB:73,p\r\nKEYB:73,r\r\n");
    con("key press 114");
    con("key repeat 114 2");
    // One press and two repeats make three p lines, and the release adds the r line.
    EXPECT_EQ(reports("key release 114", "KEYB:72,r\r\n"), "KEYB:72,p\r\nKEYB:72,p\r\nKEYB:72,p\r\nKEYB:72,r\r\n");
    // The flags change while the test runs.
    expect({{"keyb=4", "KEYB:,OK"}});
    // With keyb=4 only the hardware key is reported. These two taps come first, so a report of
    // either would stand before HWp and fail the comparison.
    con("key tap 115");
    con("key tap 116");
    EXPECT_EQ(reports("key tap 408", "HWr\r\n"), "HWp\r\nHWr\r\n");
    expect({{"keyb=3", "KEYB:,OK"}});
    // Press and release give the same line here, so waiting for a single one would return after
    // the press.
    EXPECT_EQ(reports("key tap 115", "KEYB:unknown\r\nKEYB:unknown\r\n"), "KEYB:unknown\r\nKEYB:unknown\r\n");
}

TEST_F(Keys, RefusedControlChangesNothing)
{
    expect({{"keyb=5", "KEYB: Control value out of range: 5 ,KEYB:,ERROR"}, {"keyb?", "KEYB:0x0,OK"}});
    EXPECT_EQ(reg("0x844"), "0f");
    // A refused value must leave a running test as it was, in both its state and its report form.
    expect({{"keyb=1", "KEYB:,OK"}, {"keyb=7", "KEYB: Control value out of range: 7 ,KEYB:,ERROR"},
            {"keyb?", "KEYB:0x1,OK"}});
    EXPECT_EQ(reports("key tap 116", "Pr\r\n"), "Pp\r\nPr\r\n");  // still the string form
    expect({{"keyb=?", "KEYB:Key test,keyb      (0-3)                                             off,string,numeric,columms,OK"}});
}

TEST_F(Keys, AnotherConsoleKeepsItsSeparators)
{
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    expect({{"keyb=2", "KEYB:,OK"}});
    con("key press 116");
    // The key is held and its report is already under way to the tester while the other console
    // asks. Each answer must come whole, with its own line ending.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(other->cmd("keyb?"), "KEYB:0x1,OK\r\n");
    EXPECT_EQ(reports("key release 116", "KEYB:74,r\r\n"), "KEYB:74,p\r\nKEYB:74,r\r\n");
    EXPECT_EQ(other->read_for(milliseconds(100)), "");  // the reports went to the tester only
}

TEST_F(Keys, NodesUnpluggedAndPluggedBack)
{
    EXPECT_EQ(con_joined("input"),
              "event0 qpnp_pon opens 1 queued 0 dropped 0|event1 gpio-keys opens 1 queued 0 dropped 0");
    expect({{"keyb=2", "KEYB:,OK"}});
    con("key node 1 remove");
    // Waits until the service has closed the removed node, so that the node added next is seen as
    // a new one.
    svc->console_until("input", "event1 gpio-keys (removed) opens 0 queued 0 dropped 0");
    con("key node 1 add");
    svc->console_until("input", "event1 gpio-keys opens 1 queued 0 dropped 0");
    EXPECT_EQ(reports("key tap 115", "KEYB:73,r\r\n"), "KEYB:73,p\r\nKEYB:73,r\r\n");
    // A node that shows up later is opened in number order.
    con("key node 2 add");
    svc->console_until("input", "event2 keys opens 1 queued 0 dropped 0");
    EXPECT_EQ(reports("key tap 30 2", "KEYB:1e,r\r\n"), "KEYB:1e,p\r\nKEYB:1e,r\r\n");
}

// The inner block closes the connection that started the test while the test goes on.
TEST_F(Keys, ReportsToAClientThatHasGone)
{
    {
        auto gone = svc->tcp();
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->cmd("keyb=2"), "KEYB:,OK\r\n");
    }
    con("key tap 116");
    con("key tap 115");
    // queued 0 shows that the service still reads the events, though nobody is there to receive
    // the reports.
    svc->console_until("input", "event1 gpio-keys opens 1 queued 0 dropped 0");
    // The test outlives its client, and another console can see and stop it. The start after that
    // sends the reports to this connection.
    expect({{"keyb?", "KEYB:0x1,OK"}, {"keyb=0", "KEYB:,OK"}});
    expect({{"keyb=1", "KEYB:,OK"}});
    EXPECT_EQ(reports("key tap 116", "Pr\r\n"), "Pp\r\nPr\r\n");
}

// Three outcomes: 5 reads the input, 2 and 0 are accepted numbers without one and give N/A, and 6
// or no number is SYNTAX. camds needs no argument.
TEST_F(Keys, InputPin)
{
    expect({
        {"camd=5", "CAMD:0x1,OK"},
        {"camd=5,3", "CAMD:0x1,OK"},
        {"camd?5", "CAMD:0x1,OK"},
        {"camd=2", "CAMD:N/A,ERROR"},
        {"camd=0,1", "CAMD:N/A,ERROR"},
        {"camd=6", "SYNTAX"},
        {"camd", "SYNTAX"},
        {"camds", "CAMDS:0x1,OK"},
        {"camds?", "CAMDS:0x1,OK"},
    });
}

using KeysFresh = station::fresh_fixture;

// Needs a fresh phone, since on the shared one an earlier test may have started the key test
// already.
TEST_F(KeysFresh, StopBeforeAnyStartWritesNoTimer)
{
    boot();
    connect();
    // Cleared so that the log holds just what keyb=0 writes: 80 to 0x847, and nothing to 0x844 or
    // 0x845.
    con("chip pm8941 log clear");
    expect({{"keyb=0", "KEYB:,OK"}});
    std::string log = con_joined("chip pm8941 log");
    EXPECT_NE(log.find("w 0x00847 80"), std::string::npos) << log;
    EXPECT_EQ(log.find("w 0x00844"), std::string::npos) << log;
    EXPECT_EQ(log.find("w 0x00845"), std::string::npos) << log;
    EXPECT_EQ(con1("chip pm8941 get 0x844"), "0f");
}

} // namespace
