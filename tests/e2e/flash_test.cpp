// flsh as a station runs it: every row of the table, the calibration value
// in the trim area, and the flash block's registers, log, state and faults
// read back through the emulator console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/fixture.h"

namespace {

using lines = std::vector<std::string>;

class Flash : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("fault pm8941 none");
        con("fault trim none");
        EXPECT_EQ(cmd("flsh=0x11,0"), "FLSH:,OK\r\n");
        con("chip pm8941 log clear");
    }
    std::string cmd(const std::string& line) { return tcp->cmd(line); }
    static std::string state() { return con1("chip pm8941 value flash"); }
    static lines log() { return con("chip pm8941 log"); }
    // The log's writes alone.
    static lines writes()
    {
        lines w;
        for (const auto& l : log())
            if (l.rfind("w ", 0) == 0) w.push_back(l);
        return w;
    }
};

TEST_F(Flash, EveryRowOfTheTable)
{
    struct {
        const char* line;
        const char* answer;
        const char* state;  // after it
    } cases[] = {
        {"flsh=0x11,1,0", "FLSH:,OK", "flash started"},
        {"flsh=0x11,1,0", "FLSH:,OK", "flash started"},
        {"flsh=0x11,1,2", "FLSH:,OK", "flash torch lit"},
        {"flsh=0x11,0", "FLSH:,OK", "flash stopped"},
        {"flsh=0x11,1,4", "FLSH:,OK", "flash torch lit"},
        {"flsh=0x211,0", "FLSH:,OK", "flash stopped"},     // act and sub-act keep their low 8 bits
        {"flsh=0x11,0x101,0x10002", "FLSH:,OK", "flash torch lit"},  // the value its low 16
        {"flsh=0x11,1,3", "FLSH:,OK", "flash flash fired"},
        {"flsh=0x11,0,77", "FLSH:,OK", "flash stopped"},
        {"flsh=0x11,1,1", "FLSH:,ERROR", "flash stopped"}, // no indicator on this product
        {"flsh=0x15", "FLSH:,OK", "flash strobe armed"},
        {"flsh?0x11,0", "FLSH:,OK", "flash stopped"},      // a query runs as an execute
        {"flsh=0x15,6,65535", "FLSH:,OK", "flash strobe armed"},
        {"flsh=0x16", "FLSH:0,OK", "flash stopped"},       // the self-test ends stopped
        {"flsh=0x11,1,2", "FLSH:,OK", "flash torch lit"},
        {"flsh=0x17", "FLSH:,OK", "flash torch lit"},
        {"flsh=0x16,1,1", "FLSH:0,OK", "flash stopped"},
        {"flsh=0x14", "FLSH:,ERROR", "flash stopped"},     // no flash LED voltage channel
        {"flsh=0x14,1", "FLSH:,ERROR", "flash stopped"},
        // Combinations that are not in the table.
        {"flsh", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh?", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x11,1,5", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x11,2", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x11,6,2", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x12", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x12,0", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x12,0,2", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x12,1,3", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x13", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x13,5,300", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x14,2", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x10", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x18", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0", "FLSH:,SYNTAX", "flash stopped"},
        {"flsh=0x11,0,0,0", "FLSH:,SYNTAX", "flash stopped"},  // more than three values
    };
    for (auto& c : cases) {
        EXPECT_EQ(cmd(c.line), std::string(c.answer) + "\r\n") << c.line;
        EXPECT_EQ(state(), c.state) << c.line;
    }
}

TEST_F(Flash, Help)
{
    EXPECT_EQ(cmd("flsh=?"), "FLSH:flash control,FLSH:act(0x11=flash control),"
                             "FLSH:act(0x12=read vfcal data from ta),FLSH:act(0x13=write vfcal data to ta),"
                             "FLSH:act(0x14=read voltage),FLSH:act(0x15=external strobe signal),"
                             "FLSH:act(0x16=selftest),FLSH:act(0x17=dump registers),"
                             "flsh      (0x11-0x15)[,(0-6)[,(0-65535)]]                   set(act,subact,val),OK\r\n");
    EXPECT_EQ(log(), lines{});
}

TEST_F(Flash, RegistersAsTheBlockSawThem)
{
    EXPECT_EQ(cmd("flsh=0x11,1,1"), "FLSH:,ERROR\r\n");
    EXPECT_EQ(log(), lines{});  // the indicator touches no register
    EXPECT_EQ(cmd("flsh=0x11,1,2"), "FLSH:,OK\r\n");
    EXPECT_EQ(writes(), (lines{"w 0x1d351 00", "w 0x1d34c 00", "w 0x1d354 00", "w 0x1a041 14", "w 0x1a046 80",
                               "w 0x1d341 0f", "w 0x1d348 03", "w 0x1d342 01", "w 0x1d343 01", "w 0x1d349 08",
                               "w 0x1d346 80", "w 0x1d347 c0"}));
    EXPECT_EQ(con1("chip pm8941 get 0x1d346 2"), "80 c0");
    con("chip pm8941 log clear");
    EXPECT_EQ(cmd("flsh=0x11,1,2"), "FLSH:,OK\r\n");  // from started: the stop first
    EXPECT_EQ(writes().at(0), "w 0x1d347 00");
    EXPECT_EQ(writes().size(), 11u + 3u + 9u);
    con("chip pm8941 log clear");
    EXPECT_EQ(cmd("flsh=0x17"), "FLSH:,OK\r\n");
    lines dump = log();
    ASSERT_EQ(dump.size(), 42u);
    EXPECT_EQ(dump.front(), "r 0x1d304 1");
    EXPECT_EQ(dump.back(), "r 0x1d35a 1");
    EXPECT_EQ(writes(), lines{});
    // The flash shares the boost's enable with the boost test.
    EXPECT_EQ(cmd("flsh=0x11,1,3"), "FLSH:,OK\r\n");
    EXPECT_EQ(con1("chip pm8941 get 0x1544"), "01");
    EXPECT_EQ(con1("chip pm8941 get 0x1546"), "01");
}

TEST_F(Flash, NoFailureLightsTheLedOrPasses)
{
    struct {
        const char* before;  // a station line first, or none
        const char* fault;
        const char* line;
        const char* answer;
        const char* state;
    } cases[] = {
        // A restart whose stop fails lights nothing more.
        {"flsh=0x11,1,0", "fault pm8941 wfail 0x1d346", "flsh=0x11,1,2", "FLSH:,ERROR", "flash started"},
        {"flsh=0x11,1,0", "fault pm8941 rfail 0x1d343", "flsh=0x11,1,3", "FLSH:,ERROR", "flash started"},
        {nullptr, "fault pm8941 rfail 0x1d34c", "flsh=0x11,1,2", "FLSH:,ERROR", "flash started"},
        {nullptr, "fault pm8941 wfail 0x1d347", "flsh=0x11,1,3", "FLSH:,ERROR", "flash started"},
        {"flsh=0x11,1,0", "fault pm8941 wfail 0x1d347", "flsh=0x11,0", "FLSH:,ERROR", "flash started"},
        {nullptr, "fault pm8941 wfail 0x1d351", "flsh=0x11,1,0", "FLSH:,ERROR", "flash stopped"},
        // The strobe's failure has no line.
        {nullptr, "fault pm8941 wfail 0x1d347", "flsh=0x15", "ERROR", "flash started"},
        {nullptr, "fault pm8941 rfail 0x1d351", "flsh=0x15", "ERROR", "flash stopped"},
        // The self-test fails on the LED, the status read or any write,
        // and ends stopped.
        {nullptr, "fault pm8941 flashopen", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {"flsh=0x11,1,2", "fault pm8941 flashshort", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {nullptr, "fault pm8941 rfail 0x1d308", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {nullptr, "fault pm8941 wfail 0x1d341", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {"flsh=0x11,1,2", "fault pm8941 wfail 0x1d347", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {nullptr, "fault pm8941 rfail 0x1d354", "flsh=0x16", "FLSH:,ERROR", "flash stopped"},
        {nullptr, "fault pm8941 rfail 0x1d35a", "flsh=0x17", "FLSH:,ERROR", "flash stopped"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.line);
        if (c.before) {
            EXPECT_EQ(cmd(c.before), "FLSH:,OK\r\n");
        }
        con(c.fault);
        EXPECT_EQ(cmd(c.line), std::string(c.answer) + "\r\n");
        EXPECT_EQ(state(), c.state);
        con("fault pm8941 none");
        // A failed start leaves its first writes; a start and a stop
        // bring the registers back.
        EXPECT_EQ(cmd("flsh=0x11,1,0"), "FLSH:,OK\r\n");
        EXPECT_EQ(cmd("flsh=0x11,0"), "FLSH:,OK\r\n");
        EXPECT_EQ(state(), "flash stopped");
    }
    // The LED's status register after a torch on a faulty LED.
    con("fault pm8941 flashopen");
    EXPECT_EQ(cmd("flsh=0x11,1,2"), "FLSH:,OK\r\n");
    EXPECT_EQ(con1("chip pm8941 get 0x1d308"), "02");
    con("fault pm8941 none");
    EXPECT_EQ(cmd("flsh=0x16"), "FLSH:0,OK\r\n");  // healthy again
}

TEST_F(Flash, CalibrationValueInTheTrimArea)
{
    // Closed: the unit reads as nothing and takes no write.
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:,ERROR\r\n");
    EXPECT_EQ(cmd("flsh=0x13,6,300"), "FLSH:,ERROR\r\n");
    EXPECT_EQ(cmd("tact=1"), "TACT:,OK\r\n");
    EXPECT_EQ(cmd("flsh=0x13,6,300"), "FLSH:,OK\r\n");
    EXPECT_EQ(con1("trim get 1 60203"), "2c01");
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:300,OK\r\n");
    EXPECT_EQ(cmd("flsh?0x12,0,3"), "FLSH:300,OK\r\n");
    con("trim put 1 60203 2301");
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:291,OK\r\n");
    con("trim put 1 60203 7b");  // one byte reads as its byte
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:123,OK\r\n");
    con("trim put 1 60203 010203");  // more than the value holds
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:,ERROR\r\n");
    EXPECT_EQ(cmd("flsh=0x13,6,0x1ffff"), "FLSH:,OK\r\n");  // the value's low 16 bits
    EXPECT_EQ(con1("trim get 1 60203"), "ffff");
    con("fault trim write");
    EXPECT_EQ(cmd("flsh=0x13,6,1"), "FLSH:,ERROR\r\n");
    con("fault trim read");
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:,ERROR\r\n");
    con("fault trim none");
    EXPECT_EQ(cmd("flsh=0x12,0,3"), "FLSH:65535,OK\r\n");
    EXPECT_EQ(log(), lines{});  // no register touched
}

} // namespace
