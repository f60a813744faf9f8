// The FM command as a station runs it over TCP, against the emulated
// controller's FM core: answers byte for byte, the accesses on the wire and
// the register file after each command.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

// Keeps the command lines of a controller trace, in order, and strips the four characters of "cmd
// ", so that tests compare bare hex. Event lines are dropped.
std::vector<std::string> wire_of(const std::vector<std::string>& trace)
{
    std::vector<std::string> out;
    for (const auto& l : trace)
        if (l.rfind("cmd ", 0) == 0) out.push_back(l.substr(4));
    return out;
}

class Fm : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        // An exchange waits 100 ms of phone time.
        con("time scale 50");
        con("bt trace clear");
    }
    // The fault goes first, or it would also hit the stop. The stop's answer is not checked,
    // because a test may have left FM off, and then it is ERROR. The clock returns to normal speed
    // before the base class takes over.
    void TearDown() override
    {
        con("fault bt none");
        tcp->cmd("fmct=0");
        con("time scale 1");
        station::fixture::TearDown();
    }
    static std::vector<std::string> wire() { return wire_of(con("bt trace")); }
    // "bt fm": line 0 holds registers 0x00 to 0x0f; then the band flag and
    // the tuned frequency.
    static std::string fm_line(const std::string& prefix)
    {
        // The first line with the prefix wins. Without one the result is an empty string, which
        // makes the caller's comparison fail instead of stopping the test.
        for (const auto& l : con("bt fm"))
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
};

TEST_F(Fm, TuningAcrossTheBandAndPastItsEnds)
{
    expect({{"fmct=1", "FMCT: ,OK"}});
    EXPECT_EQ(fm_line("00:"), "00: 03 00 00 00 00 1c 00 00 00 00 00 00 00 00 00 00");
    // The argument counts in steps of 100 kHz, so 760 tunes 76000. Band 1 ends at 874 and band 0
    // starts at 875. 700, 0 and 1081 all fall to 76000, while 120000000 stops at the upper end,
    // 108000.
    struct {
        const char* line;
        const char* tuned;
    } cases[] = {
        {"fmct=1,760", "tuned 76000 band 1"},   {"fmct=1,874", "tuned 87400 band 1"},
        {"fmct=1,875", "tuned 87500 band 0"},   {"fmct=1,1000", "tuned 100000 band 0"},
        {"fmct=1,1080", "tuned 108000 band 0"}, {"fmct=1,700", "tuned 76000 band 1"},
        {"fmct=1,0", "tuned 76000 band 1"},     {"fmct=1,1081", "tuned 76000 band 1"},
        {"fmct=1,87500000", "tuned 87500 band 0"}, {"fmct=1,120000000", "tuned 108000 band 0"},
    };
    for (const auto& c : cases) {
        expect({{c.line, "FMCT: ,OK"}});
        EXPECT_EQ(fm_line("tuned"), c.tuned) << c.line;
    }
    con("bt trace clear");
    expect({{"fmct=1,1000", "FMCT: ,OK"}});
    // After the opcode and the length 03 come the register, 00 for a write, and the value.
    // Registers 0a and 0b hold the frequency low byte first: 0x8ca0 is 36000, which is 100000 less
    // 64000. Register 09 is written last, once the frequency is in place.
    EXPECT_EQ(wire(), (std::vector<std::string>{"15fc03010000", "15fc030a00a0", "15fc030b008c", "15fc03090001"}));
    EXPECT_EQ(fm_line("00:"), "00: 03 00 00 00 00 1c 00 00 00 01 a0 8c 00 00 00 00");
    EXPECT_EQ(fm_line("band"), "band 0");
}

TEST_F(Fm, ReadsChipIdRssiAndRegisters)
{
    con("bt fm set 0x0f 0x40");
    con("bt fm set 0x28 0x01");
    con("bt fm set 0x33 0xab");
    // Acts 5 and 6 answer the register's value negated within a byte: 0x01 gives 0xff and 0x40
    // gives 0xc0. Act 7 answers it as it stands, so register 0x28 reads 0x0001 there.
    expect({
        {"fmct=5", "FMCT:0x00ff,OK"},  // switches FM on first
        {"fmct=6", "FMCT:0x00c0,OK"},
        {"fmct=7,0x33", "FMCT:0x00ab,OK"},
        {"fmct=7,0x128", "FMCT:0x0001,OK"},  // the register is the low byte
        {"fmct=7,0", "FMCT:0x0003,OK"},
    });
    con("bt fm set 0x0f 0x00");
    // Zero negated stays 0x0000; it does not become 0x0100.
    expect({{"fmct=6", "FMCT:0x0000,OK"}});
    EXPECT_EQ(wire().back(), "15fc030f0101");
    std::vector<std::string> acc;
    for (const auto& l : con("bt fm"))
        if (l.rfind("rd ", 0) == 0 || l.rfind("wr ", 0) == 0) acc.push_back(l);
    // Guards the iterator arithmetic below. Comparing just the last eight accesses keeps the check
    // independent of what the log held before.
    ASSERT_GE(acc.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(acc.end() - 8, acc.end()),
              (std::vector<std::string>{"wr 00 03", "wr 05 1c", "rd 28 01", "rd 0f 40", "rd 33 ab", "rd 28 01",
                                        "rd 00 03", "rd 0f 00"}));
}

TEST_F(Fm, FailingAndSilentAccessesAnswerErrorWithoutAValue)
{
    // FM is started before the faults, so the errors below come from the accesses themselves and
    // not from a failed start.
    expect({{"fmct=1", "FMCT: ,OK"}});
    for (const char* fault : {"fault bt status 0xFC15 0x0c", "fault bt silent 0xFC15"}) {
        con(fault);
        con("bt trace clear");
        expect({
            {"fmct=5", "ERROR"},
            {"fmct=6", "ERROR"},
            {"fmct=7,0x0f", "ERROR"},
            {"fmct=1,1000", "FMCT:tune fail,FMCT: ,ERROR"},
        });
        // Three reads and one write. A tuning that went on after the failure would add three more
        // writes.
        EXPECT_EQ(wire().size(), 4u) << "tuning stops at the first failed write";
        con("fault bt none");
    }
    // Still on: the stop goes out even so.
    con("fault bt status 0xFC15 0x0c");
    expect({{"fmct=0", "FMCT: ,OK"}, {"fmct=6", "ERROR"}});
    con("fault bt none");
    // Off, a failing power write is a failed start.
    expect({{"fmct=0", "ERROR"}});
    con("fault bt status 0xFC15 0x0c");
    // With FM off, acts 1, 4 and 5 and the query first try to start it and report the failed
    // start. Act 6 does not try, so it answers a plain ERROR.
    expect({
        {"fmct=1", "FMCT:Start Fail,FMCT: ,ERROR"},
        {"fmct=1,1000", "FMCT:Start Fail,ERROR"},
        {"fmct=4", "FMCT:Start Fail,ERROR"},
        {"fmct=5", "FMCT:Start Fail,ERROR"},
        {"fmct?", "FMCT:Start Fail,ERROR"},
        {"fmct=6", "ERROR"},
    });
    con("fault bt none");
    con("bt fm set 0x28 0x02");
    // The failed starts left FM off, hence the ERROR to a stop. With the fault gone act 5 starts
    // it, and 0x02 negated is 0xfe.
    expect({{"fmct=0", "ERROR"}, {"fmct=5", "FMCT:0x00fe,OK"}});
}

TEST_F(Fm, ActsOffTheTableAndWithoutADriverOperation)
{
    // None of these acts starts FM by itself, so with FM off they end before any access.
    expect({
        {"fmct=0", "ERROR"},
        {"fmct=6", "ERROR"},
        {"fmct=7,1", "ERROR"},
        {"fmct=2,2", "ERROR"},
        {"fmct=3", "ERROR"},
        {"fmct=8", "ERROR"},
    });
    EXPECT_TRUE(wire().empty()) << "nothing reached the chip";
    EXPECT_EQ(fm_line("00:").substr(0, 6), "00: 00");
    // The query switches FM on, and answers ERROR all the same.
    expect({{"fmct?", "ERROR"}});
    EXPECT_EQ(fm_line("00:").substr(0, 9), "00: 03 00");
    // With FM on, bands 0 to 2 pass the range check and end in NOT FOUND, while band 3 is refused
    // with ERROR. The second stop fails because the first one took effect.
    expect({
        {"fmct?", "ERROR"},
        {"fmct=4", "NOT FOUND"},
        {"fmct=2,0", "FMCT: ,NOT FOUND"},
        {"fmct=2,1", "FMCT: ,NOT FOUND"},
        {"fmct=2,2", "FMCT: ,NOT FOUND"},
        {"fmct=2,3", "FMCT: ,ERROR"},
        {"fmct=3", "ERROR"},
        {"fmct=9", "ERROR"},
        {"fmct=0", "FMCT: ,OK"},
        {"fmct=0", "ERROR"},
    });
    // 21 characters cover registers 0x00 to 0x05, so this shows both registers that a start sets,
    // 0x00 and 0x05, back at zero.
    EXPECT_EQ(fm_line("00:").substr(0, 21), "00: 00 00 00 00 00 00");
    // The device id switches FM on too, though this chip has none to give.
    expect({{"fmct=4", "NOT FOUND"}});
    EXPECT_EQ(fm_line("00:").substr(0, 21), "00: 03 00 00 00 00 1c");
}

TEST_F(Fm, Help)
{
    expect({{"fmct=?",
             "FMCT:FM radio control,FMCT:act(0=stop, 1=start freq set, 3=freq band set, 4=dev id),"
             "FMCT:act(5=chip id, 6=rssi value, 7=read reg),FMCT:freq(0-1080),"
             "FMCT:band(0=japan, 1=japan wide, 2=eu/us),"
             "fmct      (0-5),(760-1080)                                  ctrl(act,(freq,band)),OK"}});
}

TEST_F(Fm, TwoStationsNeverInterleaveTheirExchanges)
{
    // Starting FM before the trace is cleared keeps its power writes out of the exchanges checked
    // below.
    expect({{"fmct=1", "FMCT: ,OK"}});
    con("bt trace clear");
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    std::string a, b;
    // The second station has its own connection and thread. The string b belongs to that thread
    // until the join, so it must not be read earlier.
    std::thread t([&] {
        for (int i = 0; i < 6; ++i) b += other->cmd("btid=3");
    });
    for (int i = 0; i < 6; ++i) a += tcp->cmd("fmct=1,1000");
    t.join();
    std::string want_a, want_b;
    for (int i = 0; i < 6; ++i) {
        want_a += "FMCT: ,OK\r\n";
        want_b += "BTID: 0x42,0x03,OK\r\n";
    }
    EXPECT_EQ(a, want_a);
    EXPECT_EQ(b, want_b);
    // Every command is followed by its own answer before the next goes out.
    std::vector<std::string> trace = con("bt trace");
    ASSERT_EQ(trace.size() % 2, 0u);
    for (size_t i = 0; i + 1 < trace.size(); i += 2) {
        ASSERT_EQ(trace[i].substr(0, 4), "cmd ") << i;
        ASSERT_EQ(trace[i + 1].substr(0, 4), "evt ") << i;
        // The opcode is four hex digits in both lines. In the event it follows the event code, the
        // length and the packet count, two digits each, so it starts at 4 + 6 = 10.
        EXPECT_EQ(trace[i + 1].substr(10, 4), trace[i].substr(4, 4)) << trace[i] << " " << trace[i + 1];
    }
}

// ---- a phone per test: when the chip is reset --------------------------------

class FmReset : public station::fresh_fixture {
protected:
    void TearDown() override
    {
        con("time scale 1");
        station::fresh_fixture::TearDown();
    }
    // Each test calls this first. The clock is sped up after the boot and the connection, which
    // run at normal speed.
    void up()
    {
        boot();
        connect();
        con("time scale 50");
    }
    static std::vector<std::string> wire() { return wire_of(con("bt trace")); }
};

TEST_F(FmReset, AStopResetsTheChipOnlyWhenNoBluetoothCommandHoldsIt)
{
    // The test needs a phone on which no Bluetooth command has run yet, because such a command
    // changes what a later stop sends.
    up();
    expect({{"fmct=1", "FMCT: ,OK"}});
    con("bt trace clear");
    expect({{"fmct=0", "FMCT: ,OK"}});
    // The stop clears registers 0x00 and 0x05, then sends 030c00, the HCI reset, opcode 0x0c03
    // with no parameters.
    EXPECT_EQ(wire(), (std::vector<std::string>{"15fc03000000", "15fc03050000", "030c00"}));
    // A Bluetooth command holds the chip from now on.
    expect({{"btid=3", "BTID: 0x42,0x03,OK"}, {"fmct=1,1000", "FMCT: ,OK"}});
    con("bt trace clear");
    expect({{"fmct=0", "FMCT: ,OK"}});
    EXPECT_EQ(wire(), (std::vector<std::string>{"15fc03000000", "15fc03050000"}));
    // The chip still answers Bluetooth after FM has stopped, which is what leaving out the reset
    // protects.
    expect({{"btid=3", "BTID: 0x42,0x03,OK"}});
}

}  // namespace
