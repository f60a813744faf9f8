// The Bluetooth commands as a station runs them over TCP, against the
// emulated controller: answers byte for byte, the commands on the wire
// (the controller's trace) and the chip's state after each command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::milliseconds;

namespace {

// Records of a command script: type, length (little-endian), payload.
std::string rec(int type, const std::string& payload)
{
    // The type takes two bytes, the second zero, and the length two more, low byte first. A
    // payload of 4 bytes therefore starts with 04 00 after its type and makes a record of 8 bytes.
    std::string r;
    r += static_cast<char>(type);
    r += '\0';
    r += static_cast<char>(payload.size());
    r += static_cast<char>(payload.size() >> 8);
    return r + payload;
}
std::string script(const std::vector<std::string>& records)
{
    // The header is 32 bytes, the 4 magic characters and 28 zeros; the cut script below counts on
    // that size.
    std::string s = "BTSB" + std::string(28, '\0');
    for (const auto& r : records) s += r;
    return s;
}
// The explicit length keeps the closing zero byte, which a plain C string would lose. The bytes
// are an HCI command packet: 01 for a command, opcode 0x0c03 low byte first, and no parameters.
const std::string RESET_CMD("\x01\x03\x0c\x00", 4);
const std::string WAIT = rec(2, std::string(2, '\0'));

class Bt : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        // Cleared once the base fixture is up, so that wire() starts with the test's own commands.
        con("bt trace clear");
    }
    void TearDown() override
    {
        // Faults and the clock rate are set on the emulator and not on the connection, so they are
        // put back before the next test can meet them.
        con("fault bt none");
        con("time scale 1");
        station::fixture::TearDown();
    }
    // The commands the controller received since the last clear, in hex.
    static std::vector<std::string> wire()
    {
        std::vector<std::string> out;
        // The trace holds events too, as "evt " lines; these are left out and the 4-character "cmd
        // " prefix is cut. A command shows as opcode low byte first, parameter length, parameters:
        // 0ffc00 is opcode 0xfc0f with none.
        for (const auto& l : con("bt trace"))
            if (l.rfind("cmd ", 0) == 0) out.push_back(l.substr(4));
        return out;
    }
    static std::string state(const std::string& prefix)
    {
        // Gives the first line that starts with the prefix, whole, or "" when there is none, so a
        // comparison fails with a readable value.
        for (const auto& l : con("bt"))
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
    static void put(const std::string& phone_path, const std::string& bytes)
    {
        // Binary mode and a sized string keep zero bytes intact. The stream closes on return, so
        // the file is complete before a command opens it.
        std::ofstream f(svc->root() + phone_path, std::ios::binary);
        f << bytes;
    }
};

TEST_F(Bt, IdentityAndHelp)
{
    con("bt rev BCM4339B1 test 0042");
    // The second and fifth values are the ones read back: 0x1234 by btid=2 and 0x4203 by btid=3,
    // each printed high byte first.
    con("bt version 6 0x1234 6 15 0x4203");
    expect({
        {"btid", "BTID:BCM4339B1 test 0042,OK"},
        {"btid=0", "BTID:BCM4339B1 test 0042,OK"},
        {"btid=2", "BTID: 0x12,0x34,OK"},
        {"btid=3", "BTID: 0x42,0x03,OK"},
        {"btid=1", "ERROR"},
        {"btid=4", "ERROR"},
        {"btid=?",
         "BTID:Retrieves bluetooth ID,BTID:ver(0=read revison text),BTID:ver(1=read chip id),"
         "BTID:ver(2=read hci revision),BTID:ver(3=read lmp subversion),"
         "btid      (0-3)                                             id(type),OK"},
        {"bthr=?", "BTHR:Reset bluetooth,bthr      (0-1)                                             reset(),OK"},
        {"bttm=?",
         "BTTM:Set test mode,BTTM:act(0=off 1=on),bttm      (0-1)                                             "
         "test(en),OK"},
        {"bles=?",
         "BLES:Bluetooth Low Energy Stop,bles                                                        LE stop,OK"},
    });
    // Four commands for ten requests: the two refused numbers and the help texts put nothing on
    // the wire.
    EXPECT_EQ(wire(), (std::vector<std::string>{"0ffc00", "0ffc00", "011000", "011000"}));
    // A failed read gives no line.
    con("time scale 50");
    con("fault bt silent 0x1001");
    expect({{"btid=2", "ERROR"}});
    con("fault bt status 0xfc0f 0x0c");
    expect({{"btid", "ERROR"}});
}

TEST_F(Bt, TestModePutsItsThreeCommandsOnTheWire)
{
    expect({{"bttm=1", "BTTM: ,OK"}});
    // In order: 0x0c1a with 03 turns on both scans, 0x0c05 sets the event filter to 02 00 02, and
    // 0x1803 enables device-under-test mode. The two state checks below show that the chip took
    // them.
    EXPECT_EQ(wire(), (std::vector<std::string>{"1a0c0103", "050c03020002", "031800"}));
    EXPECT_EQ(state("scan"), "scan 3 dut 1");
    EXPECT_EQ(state("filter"), "filter 02 00 02");
    expect({{"bttm", "BTTM: ,OK"}});  // en defaults to 1
    // One failing step stops the rest.
    con("bt trace clear");
    // The fault hits the second of the three commands, so the first still goes out and 031800 must
    // be missing.
    con("fault bt status 0x0c05 0x12");
    expect({{"bttm=1", "BTTM: ,ERROR"}});
    EXPECT_EQ(wire(), (std::vector<std::string>{"1a0c0103", "050c03020002"}));
    // The fault on 0x0c05 still stands here, so the OK for bttm=0 also shows that switching off
    // doesn't depend on the filter command.
    expect({{"bttm=0", "BTTM: ,OK"}, {"bttm=2", "BTTM: ,ERROR"}});
}

TEST_F(Bt, ResetAndFirmwareSteps)
{
    expect({
        {"bthr", "BTHR: ,OK"},
        {"bthr=1", "BTHR: ,NOT FOUND"},
        {"bthr=2", "BTHR: ,ERROR"},
        {"btfd=1,0", "BTFD: ,OK"},
        {"btfd=1,3", "BTFD: ,OK"},
        {"btfd=1,4", "BTFD: ,ERROR"},
        {"btfd=5", "BTFD: ,OK"},
        {"btfd=2", "BTFD: ,ERROR"},
    });
    // One command each from the plain bthr and from btfd=5. The btfd=1 forms answer without
    // sending anything, as do the refused values.
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00", "f6fc00"}));
    con("bt dyncfg 0a0b0c");
    expect({{"btfd=5,0", "BTFD: ,OK"}});
    con("time scale 50");
    // Faults on different opcodes add up: with both set, btfd=5 fails on 0xfcf6 and bthr on
    // 0x0c03.
    con("fault bt silent 0xfcf6");
    con("fault bt silent 0x0c03");
    expect({{"btfd=5", "BTFD: ,ERROR"}, {"bthr", "BTHR: ,ERROR"}});
}

TEST_F(Bt, StaticTransmitTestAndItsStop)
{
    // ch 0x64 goes out as 78 + 2; dat 3: pattern 0, rate 0; pwr 9: index 6.
    expect({{"bstx=0x64,3,2,5,9", "BSTX: ,OK"}});
    // The last command has 7 parameters: 00 to start, channel 0x50 (80), pattern, rate, 09 00 and
    // the power index, 15 - 9 = 6. With dat 3 the given rate 2 and pattern 5 are not sent.
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00", "3afc0100", "030c00", "14fc0700500000090006"}));
    EXPECT_EQ(state("vsc fc14"), "vsc fc14 running 00 50 00 00 09 00 06");
    con("bt trace clear");
    expect({{"bthr", "BTHR: ,OK"}});
    // With a transmit test running, bthr puts a stop between two resets. The stop is the same
    // command with 01 first, the channel repeated and the rest zero.
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00", "14fc0701500000000000", "030c00"}));
    EXPECT_EQ(state("vsc fc14"), "vsc fc14 stopped 01 50 00 00 00 00 00");
    // The defaults: ch 0, dat 0 (pattern 3), rate 0, pwr 15 (index 0).
    con("bt trace clear");
    expect({{"bstx", "BSTX: ,OK"}, {"bstx=?", "BSTX:Bluetooth static TX,bstx      (0x00-0x4E),(0-3),(0-3),(0-7),(0-15)              stat tx(ch,dat,rate,pat,pwr),OK"}});
    EXPECT_EQ(wire().back(), "14fc0700020300090000");
    con("fault bt status 0xfc14 0x0c");
    expect({{"bstx=1", "BSTX: ,ERROR"}});
    // The failed start took the channel (1) of the one still running.
    con("fault bt none");
    expect({{"bthr", "BTHR: ,OK"}});
    // The byte is 03, channel 1 + 2, although the test still running was started with 02: the stop
    // uses the channel of the latest request, even a failed one.
    EXPECT_EQ(state("vsc fc14"), "vsc fc14 stopped 01 03 00 00 00 00 00");
}

TEST_F(Bt, SwitchedTransmitTestParameters)
{
    // Defaults: mode 0, ch 0, pkt 0 (DH1: 4, 27, basic rate), pat 4 (9), pwr 15 (0).
    expect({{"bwtx", "BWTX: ,OK"}});
    // An inquiry and its cancel go out before the test command. Its 16 parameters are the address
    // of six 11 bytes, 01 for mode 0, channel, pattern, 01, packet type, length low byte first
    // (1b00 is 27), 09 00 and the power index.
    EXPECT_EQ(wire(), (std::vector<std::string>{"010405338b9e0800", "020400",
                                                "51fc1011111111111101000901041b00090000"}));
    // ch 5, pkt 2 (DH5: 15, 339), pat 1 (2), mode 1, pwr 8 (7), len ignored.
    con("bt trace clear");
    expect({{"bwtx=5,2,1,1,8,99", "BWTX: ,OK"}});
    // Index 2 skips the inquiry and its cancel. The literal is split at the packet type 0f and the
    // length 5301, which is 0x0153 or 339. Mode 1 goes out as 00, the reverse of the default, and
    // power 8 as 15 - 8 = 7.
    EXPECT_EQ(wire().at(2), "51fc1011111111111100050201" "0f" "5301" "090007");
    EXPECT_EQ(state("vsc fc51"), "vsc fc51 running 11 11 11 11 11 11 00 05 02 01 0f 53 01 09 00 07");
    con("fault bt status 0xfc51 0x0c");
    expect({{"bwtx", "BWTX: ,ERROR"}});
}

TEST_F(Bt, StaticReceiveTestAndReport)
{
    // The number of values depends on the mode: a start needs a channel as well, so 1,0 is
    // refused, while 0,0 further down is enough to fetch the report. Help is checked in the same
    // way: a bare =? ends in SYNTAX and ?1,0,5 in OK.
    expect({
        {"bsrx=1,0", "BSRX: ,SYNTAX"},
        {"bsrx=0", "BSRX: ,SYNTAX"},
        {"bsrx=?", "BSRX: ,bsrx      (0-1),(0-8),(0x0-0x5D),(0-4)                      stat rx(mode,pkt_type,ch,pattern,SYNTAX"},
        {"bsrx=?1,0,5",
         "BSRX:Bluetooth static RX,bsrx      (0-1),(0-8),(0x0-0x5D),(0-4)                      "
         "stat rx(mode,pkt_type,ch,pattern,OK"},
        {"bsrx=1,5,0x5d,1", "BSRX: ,OK"},
    });
    // ch 0x5d goes out as 78; pkt 5 (2-DH5: 14, 679); pattern 1 (2).
    EXPECT_EQ(wire(), (std::vector<std::string>{"3afc0100", "030c00", "52fc0e111111111111e8034e02000ea702"}));
    EXPECT_EQ(state("vsc fc52"), "vsc fc52 running 11 11 11 11 11 11 e8 03 4e 02 00 0e a7 02");
    // The third answer field is a percentage worked out from the last two numbers, 50 of 200 being
    // 25. The other values come back in hex.
    con("bt rx report 100 5 200 50");
    expect({{"bsrx=0,0", "BSRX:0x64,0x5,25.000000,0x32,OK"}});
    // A zero total divides 0x30 by 0 in floating point, which prints as inf and is still answered
    // with OK.
    con("bt rx report 0x10 0x20 0 0x30");
    expect({{"bsrx=0,0,0,0", "BSRX:0x10,0x20,inf,0x30,OK"}});
    // No report in time: the zeros.
    con("time scale 50");
    expect({{"bsrx=0,0", "BSRX:0x0,0x0,0.000000,0x0,OK"}});
    // The carrier test: reset, the receive start, reset.
    con("bt trace clear");
    expect({{"blrx=5", "BLRX:-0,OK"}, {"blrx", "BLRX:-0,OK"}});
    // Index 3 is the fourth command since the clear. Its channel byte after e803 is 05, and 04
    // with 1b00 are the DH1 type and its 27 bytes, as in the switched transmit test.
    EXPECT_EQ(wire().at(3), "52fc0e111111111111e803050101041b00");
    con("fault bt status 0xfc52 0x0c");
    expect({{"blrx", "BLRX:-0,ERROR"}, {"bsrx=1,0,0", "BSRX: ,ERROR"}});
}

TEST_F(Bt, AddressBothWays)
{
    expect({
        {"rwbt", "RWBT:0x000000000000,OK"},
        {"rwbt=0", "RWBT:0x000000000000,OK"},
        {"rwbt?", "SYNTAX"},
        {"rwbt=4,\"0x112233445566\"", "RWBT: ,OK"},
    });
    // Four requests, one command: the plain rwbt and rwbt=0 answer zeros without asking the chip,
    // and rwbt? is refused. The address travels least significant byte first, and rwbt=3 prints it
    // in that order too.
    EXPECT_EQ(wire(), (std::vector<std::string>{"01fc06665544332211"}));
    EXPECT_NE(state("local").find(" chip 11:22:33:44:55:66"), std::string::npos);
    expect({
        {"rwbt=3", "RWBT:0x665544332211,OK"},
        // Twelve digits as pairs: no 32-bit number in between.
        {"rwbt=4,\"AABBCCDDEEFF\"", "RWBT: ,OK"},
        {"rwbt=3", "RWBT:0xFFEEDDCCBBAA,OK"},
        {"rwbt=4,\"0x1122334455\"", "RWBT: ,ERROR"},
        {"rwbt=4,\"0x1122334455667\"", "RWBT: ,ERROR"},
        {"rwbt=4", "RWBT: ,ERROR"},
        {"rwbt=3,\"0x112233445566\"", "RWBT: ,ERROR"},
        {"rwbt=1,\"0x112233445566\"", "RWBT: ,OK"},
        {"rwbt=5", "RWBT: ,ERROR"},
    });
    // The chip still holds the address of the last good sub 4 write. Neither the refused lengths
    // of 10 and 13 digits nor the OK from rwbt=1 changed it.
    EXPECT_NE(state("local").find(" chip aa:bb:cc:dd:ee:ff"), std::string::npos);
    // Sub 2 writes what the store gives, zeros on this product.
    expect({{"rwbt=2", "RWBT: ,OK"}});
    EXPECT_NE(state("local").find(" chip 00:00:00:00:00:00"), std::string::npos);
    con("fault bt status 0x1009 0x0c");
    expect({{"rwbt=3", "RWBT: ,ERROR"}});
}

TEST_F(Bt, RawHciInBothModes)
{
    expect({
        {"bhwr=1,0x003,0x03,0", "BHWR:,0x00,OK"},
        {"bhwr=0,0x03,0x0c,0", "BHWR:,0x04,0x0E,0x04,0x01,0x03,0x0C,0x00,OK"},
        {"bhwr=1,0x01a,0x03,1,02", "BHWR:,0x00,OK"},
        {"bhwr=2,0x003,0x03,0", "ERROR"},
    });
    // Both modes build the same reset: mode 1 joins group 0x03 and command 0x003 into 0x03 << 10 |
    // 0x003 = 0x0c03, while mode 0 takes the two opcode bytes as they go out. Mode 1 answers with
    // the return values alone, mode 0 with the whole event packet.
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00", "030c00", "1a0c0102"}));
    EXPECT_EQ(state("scan"), "scan 2 dut 0");
    con("bt rev AB");
    // Group 0x3f with command 0x00f makes opcode 0xfc0f, the revision text read by btid. The
    // answer is status 0, then "AB" with its closing zero.
    expect({{"bhwr=1,0x00f,0x3f,0", "BHWR:,0x00,0x41,0x42,0x00,OK"}});
    // An answer that is not a success shows what came, not what was sent.
    con("fault bt status 0x0c05 0x12");
    expect({{"bhwr=1,0x005,0x03,3,01 02 03", "BHWR:,0x04,0x0E,0x04,0x01,0x05,0x0C,0x12,OK"}});
    // No answer at all is an error.
    con("time scale 50");
    con("fault bt silent 0x0c03");
    expect({{"bhwr=1,0x003,0x03,0", "BHWR:,ERROR"}});
}

TEST_F(Bt, LowEnergyTests)
{
    con("bt le packets 0x1234");
    expect({
        {"blet=0x27,0x25,0x07", "BLET: ,OK"},
    });
    EXPECT_EQ(state("le"), "le tx 27 25 07");
    expect({{"bles", "BLES:0x1234,OK"}, {"bler=0x10", "BLER: ,OK"}});
    EXPECT_EQ(state("le"), "le rx 10");
    // The start of the transmitter test carries its three values in the order given, 27 25 07;
    // 0x201f ends a test and returns the packet count, and 0x201d starts the receiver on channel
    // 0x10.
    EXPECT_EQ(wire(), (std::vector<std::string>{"1e2003272507", "1f2000", "1d200110"}));
    con("fault bt status 0x201f 0x0c");
    con("fault bt status 0x201e 0x0c");
    // The count was set to 0x1234 above, yet a failed end of test answers 0x0000 with the error.
    expect({{"bles", "BLES:0x0000,ERROR"}, {"blet", "BLET: ,ERROR"}});
}

TEST_F(Bt, WhatThisChipDoesNotOffer)
{
    expect({
        {"pint", "PINT:0xFF,0xFF,0xFF,ERROR"},
        {"btscan", "BTSCAN:Not implemented,NOT FOUND"},
        {"btscan=3", "BTSCAN:Not implemented,NOT FOUND"},
        {"btscan=8", "BTSCAN:Parameter out of range (1-7),ERROR"},
        {"btscan=0", "BTSCAN:Parameter out of range (1-7),ERROR"},
        {"btscan=?", "BTSCAN:Scans for BT devices,btscan    (1-7)                                             scan(),OK"},
        {"btscan=?9",
         "BTSCAN:Parameter out of range (1-7),btscan    (1-7)                                             scan(),ERROR"},
        {"bwcx", "BWCX:,NOT FOUND"},
        {"bwcx=01 02 0a", "BWCX:,NOT FOUND"},
        {"pint=?",
         "PINT:Pin Connectivity Test,pint                                                        Pin Connectivity "
         "Test,OK"},
    });
    // The answers above come without a single command to the controller, even for the valid
    // btscan=3 and for bwcx with data.
    EXPECT_TRUE(wire().empty());
}

TEST_F(Bt, Scripts)
{
    // The sized string carries 10 27 00 00, which is 10000 low byte first; the closing record of
    // type 3 has an empty payload.
    put("/data/ok.bts", script({rec(1, RESET_CMD), WAIT, rec(4, std::string("\x10\x27\0\0", 4)), rec(3, "")}));
    put("/data/magic.bts", "BTSX" + std::string(40, '\0'));
    put("/data/header.bts", script({}));
    // 32 header bytes, the 8 of the reset record and 3 more: the cut falls inside the 4-byte head
    // of the second record.
    put("/data/cut.bts", script({rec(1, RESET_CMD), WAIT}).substr(0, 32 + 8 + 3));
    // The payload lacks the command's parameter length byte, so the record is whole but the HCI
    // command in it is not.
    put("/data/short.bts", script({rec(1, std::string("\x01\x03\x0c", 3))}));
    put("/data/text.bts", "this is not a script at all\n");
    // Opening a pipe that has no writer normally blocks the reader. The command has to answer
    // ERROR here instead of hanging.
    ASSERT_EQ(mkfifo((svc->root() + "/data/fifo").c_str(), 0644), 0);
    expect({
        {"btse=\"/data/ok.bts\"", "BTSE: ,OK"},
        {"btse=\"/data/header.bts\"", "BTSE: ,OK"},
        {"btse=\"/data/missing.bts\"", "BTSE:File not found.,BTSE: ,ERROR"},
        {"btse=\"/data/magic.bts\"", "BTSE: ,ERROR"},
        {"btse=\"/data/short.bts\"", "BTSE: ,ERROR"},
        {"btse=\"/data/text.bts\"", "BTSE: ,ERROR"},
        {"btse=\"/data/fifo\"", "BTSE: ,ERROR"},
        {"btse", "ERROR"},
        {"btse=\"\"", "ERROR"},
        {"btse=?", "BTSE:Bluetooth script execute,btse      (\"A-Z\",\"a-z\")                                     exec(path),OK"},
    });
    // One reset from ok.bts alone. The script with just a header succeeds without sending, and the
    // incomplete command of short.bts never reaches the wire.
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00"}));
    // A truncated script runs its whole records and stops at the cut one.
    con("bt trace clear");
    expect({{"btse=\"/data/cut.bts\"", "BTSE: ,ERROR"}});
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00"}));
    // A wait with no answer.
    con("time scale 50");
    con("fault bt silent 0x0c03");
    expect({{"btse=\"/data/ok.bts\"", "BTSE: ,ERROR"}});
}

TEST_F(Bt, NoiseLosesNoAnswer)
{
    con("fault bt noise");
    for (int i = 0; i < 3; ++i)
        expect({{"bthr", "BTHR: ,OK"}, {"btid=3", "BTID: 0x42,0x03,OK"}, {"bttm=1", "BTTM: ,OK"}});
    // Every answer had its noise behind it: 5 answers a round.
    auto trace = con("bt trace");
    // The five answers are one each for bthr and btid=3 and three for bttm=1, so three rounds give
    // 15. This event is a Command Complete for opcode 0, which belongs to no command and must not
    // be taken for an answer.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "evt 0e03010000"), 15);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "evt 13050101000100"), 15);
}

TEST_F(Bt, SlowAnswers)
{
    con("fault bt slow 300");
    auto t0 = std::chrono::steady_clock::now();
    expect({{"btid=3", "BTID: 0x42,0x03,OK"}});
    // A lower bound alone: it shows that the delay was really in force, while a slow machine can't
    // fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(300));
    // Slower than the 10 s the core waits: no answer.
    con("time scale 50");
    // At 50 times the answer needs 240 ms of real time and the wait ends after 200 ms, so it
    // arrives about 40 ms after the ERROR.
    con("fault bt slow 12000");
    expect({{"btid=3", "ERROR"}});
    // The late answer comes (still on the fast clock) and is not taken for
    // the next command's.
    std::this_thread::sleep_for(milliseconds(300));
    con("fault bt none");
    con("time scale 1");
    expect({{"btfd=5", "BTFD: ,OK"}, {"btid=3", "BTID: 0x42,0x03,OK"}});
}

TEST_F(Bt, TransmitReportFailures)
{
    con("time scale 50");
    con("fault bt txresult 2");
    expect({{"bthr", "BTHR: ,ERROR"}});
    con("fault bt txresult 1");
    expect({{"bthr", "BTHR: ,ERROR"}});
    con("fault bt none");
    // The same command succeeds once the fault is gone, so the two failed resets leave nothing
    // behind that blocks the next one.
    expect({{"bthr", "BTHR: ,OK"}});
}

TEST_F(Bt, TwoStationsDoNotInterleave)
{
    auto other = svc->tcp();
    // Checked before the thread starts: leaving the test with an unjoined std::thread would end
    // the whole program.
    ASSERT_TRUE(other);
    std::string a, b;
    std::thread t([&] {
        for (int i = 0; i < 4; ++i) b += other->cmd("btid=3");
    });
    for (int i = 0; i < 4; ++i) a += tcp->cmd("btfd=5");
    // The thread writes b and the main thread a; the join makes b ready to be read below.
    t.join();
    std::string want_a, want_b;
    for (int i = 0; i < 4; ++i) {
        want_a += "BTFD: ,OK\r\n";
        want_b += "BTID: 0x42,0x03,OK\r\n";
    }
    // Whole strings are compared, so a lost, doubled or swapped answer shows on the connection
    // where it happened.
    EXPECT_EQ(a, want_a);
    EXPECT_EQ(b, want_b);
}

// ---- a phone per test: the start, its failures and the local address --------

class BtStart : public station::fresh_fixture {
protected:
    void up(std::vector<std::string> scenario = {})
    {
        // The scenario is in force before the connection is made, so a fault listed in it already
        // meets the first command.
        boot(std::move(scenario));
        connect();
    }
    static std::vector<std::string> wire()
    {
        std::vector<std::string> out;
        for (const auto& l : con("bt trace"))
            if (l.rfind("cmd ", 0) == 0) out.push_back(l.substr(4));
        return out;
    }
    static std::string state(const std::string& prefix)
    {
        for (const auto& l : con("bt"))
            if (l.rfind(prefix, 0) == 0) return l;
        return "";
    }
};

TEST_F(BtStart, NothingStartsBeforeTheFirstCommandAndAStopResetsOnlyWithNoCountLeft)
{
    up();
    // Connecting alone neither powers the chip nor preloads anything; the first command does both.
    EXPECT_EQ(state("powered"), "powered 0 preloaded 0");
    expect({{"bttm=0", "BTTM: ,OK"}});
    EXPECT_EQ(state("powered"), "powered 1 preloaded 1");
    EXPECT_EQ(wire(), (std::vector<std::string>{"030c00"}));
    // The next command starts again: only a count; its stop sends nothing.
    con("bt trace clear");
    expect({{"bthr=1", "BTHR: ,NOT FOUND"}, {"bttm=0", "BTTM: ,OK"}});
    EXPECT_TRUE(wire().empty());
}

TEST_F(BtStart, FailedStartAnswersAndTheNextCommandTriesAgain)
{
    // Each command reports a failed start in its own form: some with a bare ERROR, others with
    // their usual prefix or zero values. The plain rwbt still answers OK, as it asks nothing of
    // the chip.
    up({"fault bt init"});
    expect({
        {"btid", "ERROR"},
        {"bthr", "BTHR: ,ERROR"},
        {"btfd=1,0", "BTFD: ,ERROR"},
        {"bttm=0", "BTTM: ,ERROR"},
        {"bstx", "BSTX: ,ERROR"},
        {"bwtx", "BWTX: ,ERROR"},
        {"bsrx=1,0,0", "BSRX: ,ERROR"},
        {"blrx", "BLRX:-0,ERROR"},
        {"blet", "BLET: ,ERROR"},
        {"bler", "BLER: ,ERROR"},
        {"bles", "BLES:0x0000,ERROR"},
        {"bhwr=1,0x003,0x03,0", "ERROR"},
        {"btse=\"/data/x\"", "BTSE: ,ERROR"},
        {"rwbt=3", "RWBT: ,ERROR"},
        {"rwbt", "RWBT:0x000000000000,OK"},
        {"bwcx", "BWCX:,ERROR"},
        {"btscan", "BTSCAN:BT not started,ERROR"},
        {"pint", "PINT:0xFF,0xFF,0xFF,ERROR"},
    });
    EXPECT_EQ(state("powered"), "powered 0 preloaded 0");
    con("fault bt none");
    con("fault bt preload");
    expect({{"btid=3", "ERROR"}});
    con("time scale 50");
    // With this fault the preload doesn't end, so the start has to run into its timeout; hence the
    // faster clock just before.
    con("fault bt preload never");
    expect({{"btid=3", "ERROR"}});
    con("fault bt none");
    expect({{"btid=3", "BTID: 0x42,0x03,OK"}});
    // The trace was not cleared in this test, so the single command is the btid=3 that worked; the
    // failed starts sent nothing.
    EXPECT_TRUE(wire().size() == 1);
}

TEST_F(BtStart, LocalAddressFromAFile)
{
    // Both sources are set, to different addresses, so the answer tells that the file goes before
    // the property. Writing the file after the boot is early enough, because the chip starts with
    // the first command.
    up({"prop ro.bt.bdaddr_path /data/bdaddr", "prop persist.service.bdroid.bdaddr 12:34:56:78:9a:bc"});
    {
        std::ofstream f(svc->root() + "/data/bdaddr");
        f << "01:23:45:67:89:ab\n";
    }
    expect({{"rwbt=3", "RWBT:0xAB8967452301,OK"}});
    EXPECT_EQ(state("local"), "local 01:23:45:67:89:ab chip 01:23:45:67:89:ab");
}

TEST_F(BtStart, LocalAddressFromThePropertyWhenTheFileHoldsZeros)
{
    up({"prop ro.bt.bdaddr_path /data/bdaddr", "prop persist.service.bdroid.bdaddr 12:34:56:78:9a:bc"});
    {
        std::ofstream f(svc->root() + "/data/bdaddr");
        // An address of all zeros counts as none, and the property is used instead:
        // 12:34:56:78:9a:bc, printed last byte first.
        f << "00:00:00:00:00:00";
    }
    expect({{"rwbt=3", "RWBT:0xBC9A78563412,OK"}});
}

TEST_F(BtStart, LocalAddressMadeUpAndStoredInLowerCase)
{
    up();
    std::string got = tcp->cmd("rwbt=3");
    // The sizes are checked before any substr, which would throw on an answer that is too short.
    // The sample fixes the length alone, since part of the address differs from phone to phone.
    ASSERT_EQ(got.size(), std::string("RWBT:0x112233442222,OK\r\n").size()) << got;
    EXPECT_EQ(got.substr(0, 7), "RWBT:0x");
    // Offset 15 is past the 7-character prefix and 8 digits. The fixed 2222 stands last here
    // because the stored address starts with 22:22.
    EXPECT_EQ(got.substr(15), "2222,OK\r\n");
    std::string stored = con1("prop persist.service.bdroid.bdaddr");
    ASSERT_EQ(stored.size(), 17u);
    EXPECT_EQ(stored.substr(0, 6), "22:22:");
    // The chip sends least significant first: the stored text reversed.
    std::string want;
    // Pair i of the stored text starts at 3 * i, two digits and a colon, so the loop takes offsets
    // 15, 12 and so on down to 0.
    for (int i = 5; i >= 0; --i) want += stored.substr(static_cast<size_t>(3 * i), 2);
    std::string upper = want;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(got.substr(7, 12), upper);
    // The answer is in upper case and the property must hold no capital letter, so the two are
    // compared through an upper-case copy.
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), ::isupper), 0) << stored;
}

}  // namespace
