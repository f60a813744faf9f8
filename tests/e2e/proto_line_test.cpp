// Line assembly, console slots and bad input over TCP and the serial line.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::conn;
using station::milliseconds;
using station::service;
using station::skip_startup_output;

namespace {

const std::string case_ok = "CASE:false,OK\r\n";
const std::string s3_ok = "S3:0x2c, 0x0d,OK\r\n";
const std::string s4_ok = "S4:0x00, 0x0a,OK\r\n";

// The answers to a byte sequence sent in pieces.
std::string answers(conn& c, const std::vector<std::string>& pieces, int count)
{
    for (const std::string& p : pieces) {
        EXPECT_TRUE(c.send(p));
        std::this_thread::sleep_for(milliseconds(20));  // separate reads
    }
    std::string out;
    for (int i = 0; i < count; ++i) out += c.read_answer();
    return out;
}

// A fresh phone per test, with all four console slots free.
class ProtoLine : public station::fresh_fixture {
protected:
    void SetUp() override { boot(); }
};

struct line_case {
    const char* what;
    std::vector<std::string> pieces;
    int answers;
    std::string want;
};

void check_lines(conn& c, const char* channel)
{
    const line_case cases[] = {
        {"two commands in one read", {"S3?\r\nS4?\r\n"}, 2, s3_ok + s4_ok},
        {"three ends of each kind", {"CASE?\rS3?\nS4?\r\n"}, 3, case_ok + s3_ok + s4_ok},
        {"cr lf split over reads", {"CASE?\r", "\nS3?\r"}, 2, case_ok + s3_ok},
        {"lf cr is one end", {"\n\r"}, 1, "\r\n"},
        {"cr lf alone", {"\r\n"}, 1, "\r\n"},
        {"cr cr is two empty lines", {"\r\r"}, 2, "\r\n\r\n"},
        {"a line in pieces", {"C", "AS", "E?", "\r"}, 1, case_ok},
        {"backspace edits", {"QQX\bZ?\r"}, 1, "QQZ?:,NOT FOUND\r\n"},
        {"over-long line", {std::string(32768, 'x'), std::string(5000, 'y') + "\r\nCASE?\r"}, 2,
         "SYNTAX\r\n" + case_ok},
        {"longest line parses whole", {std::string(32767, 'q') + "\r"}, 1,
         std::string(255, 'Q') + ",NOT FOUND\r\n"},
        {"binary noise", {std::string("\x01\x02\xff\x7f\x1b[A\r")}, 1, "\x01\x02\xff\x7f\x1b[A:,NOT FOUND\r\n"},
    };
    for (const line_case& lc : cases) EXPECT_EQ(answers(c, lc.pieces, lc.answers), lc.want) << channel << ": " << lc.what;
}

TEST_F(ProtoLine, AssemblyOverTcp)
{
    auto c = svc->tcp();
    ASSERT_TRUE(c);
    check_lines(*c, "tcp");
}

TEST_F(ProtoLine, AssemblyOverTheSerialLine)
{
    auto c = svc->serial();
    ASSERT_TRUE(c);
    skip_startup_output(*c);
    check_lines(*c, "serial");
    EXPECT_EQ(c->cmd("jurv"), "JURV:3904-7162, s_jur_olvane_brantle_0_35_6,OK\r\n");
}

// The settings the service gave the line, as the emulated gadget reports
// them for the one serial node it holds open.
std::string line_settings(service& svc)
{
    std::vector<std::string> l = svc.console("serial termios");
    return l.size() == 1 ? l[0] : "open nodes: " + std::to_string(l.size());
}

TEST_F(ProtoLine, SerialLineIsRawAndReopensAfterAHangup)
{
    auto c = svc->serial();
    ASSERT_TRUE(c);
    skip_startup_output(*c);
    // A fresh gadget line is cooked at 9600; the service leaves it raw at
    // 115200 and keeps the flags it does not own.
    const std::string raw = " speed=115200 icrnl=0 ixon=0 ixoff=0 opost=0 onlcr=1 icanon=0 echo=0 isig=0 iexten=1";
    const std::string before = line_settings(*svc);
    ASSERT_NE(before.find(' '), std::string::npos) << before;
    const std::string node = before.substr(0, before.find(' '));
    EXPECT_EQ(before, node + raw);

    for (const char* how : {"eof", "error"}) {
        SCOPED_TRACE(how);
        const std::string opens = svc->console("serial opens").at(0);
        ASSERT_EQ(svc->console("serial hangup " + std::string(how)).size(), 0u);
        // The line is noticed dead on the next wake of the loop; the bytes
        // that woke it wait on the line and are answered after the reopen.
        EXPECT_EQ(c->cmd("S3?"), s3_ok);
        EXPECT_EQ(svc->console("serial opens").at(0), std::to_string(std::stoi(opens) + 1));
        EXPECT_EQ(line_settings(*svc), node + raw);  // the kept settings, applied again
        EXPECT_EQ(c->cmd("CASE?"), case_ok);
    }
    auto t = svc->tcp();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->cmd("S4?"), s4_ok);
}

TEST_F(ProtoLine, SerialStationThatStopsReadingDoesNotStallTheLoop)
{
    auto c = svc->serial();
    ASSERT_TRUE(c);
    skip_startup_output(*c);
    // Far more answer than the line holds, and nobody reads it.
    std::string flood;
    for (int i = 0; i < 100; ++i) flood += "help\r";
    ASSERT_TRUE(c->send(flood));
    std::this_thread::sleep_for(milliseconds(200));
    // The listener is served by the same loop as the serial line.
    auto t = svc->tcp();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->cmd("CASE?", milliseconds(4000)), case_ok);
    // Once the station reads again, the line answers again.
    for (int i = 0; i < 50 && !c->read_for(milliseconds(300)).empty(); ++i) {
    }
    EXPECT_EQ(c->cmd("S3?"), s3_ok);
}

TEST_F(ProtoLine, FourConsolesAndAFifthIsClosedAtOnce)
{
    std::unique_ptr<conn> c[4];
    for (auto& k : c) {
        k = svc->tcp();
        ASSERT_TRUE(k);
        EXPECT_EQ(k->cmd("CASE?"), case_ok);
    }
    auto fifth = svc->tcp();
    ASSERT_TRUE(fifth);
    EXPECT_TRUE(fifth->closed_within(milliseconds(2000)));
    EXPECT_EQ(fifth->read_for(milliseconds(10)), "");
    for (auto& k : c) EXPECT_EQ(k->cmd("S3?"), s3_ok);

    c[2].reset();  // one leaves; the next one is served
    std::unique_ptr<conn> next;
    for (int i = 0; i < 100 && !next; ++i) {
        auto t = svc->tcp();
        ASSERT_TRUE(t);
        if (t->cmd("CASE?", milliseconds(500)) == case_ok)
            next = std::move(t);
        else
            std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->cmd("S4?"), s4_ok);
}

TEST_F(ProtoLine, NewConnectionStartsWithAnEmptyLine)
{
    {
        auto c = svc->tcp();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->send("CAS"));  // half a line, then gone
        std::this_thread::sleep_for(milliseconds(50));
    }
    std::this_thread::sleep_for(milliseconds(100));
    auto c = svc->tcp();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->cmd("E?"), "E?:,NOT FOUND\r\n");
}

TEST_F(ProtoLine, PeersLeavingMidCommandHarmNobody)
{
    auto stay = svc->tcp();
    auto serial = svc->serial();
    ASSERT_TRUE(stay && serial);
    skip_startup_output(*serial);
    for (int i = 0; i < 6; ++i) {
        auto c = svc->tcp();
        ASSERT_TRUE(c);
        // A long answer to a peer that is already gone.
        c->send("help\rhelp\rhelp\r");
        c.reset();
        if (i % 3 == 0) {
            auto h = svc->tcp();
            ASSERT_TRUE(h);
            h->send("CASE");
        }
    }
    EXPECT_EQ(stay->cmd("CASE?"), case_ok);
    EXPECT_EQ(serial->cmd("S3?"), s3_ok);
    EXPECT_TRUE(svc->running());
}

}  // namespace
