// The compass command as a station sees it, against the emulated AK09911.
#include <gtest/gtest.h>

#include <string>

#include "station/fixture.h"

namespace {

// Drives the compass command through the fixture and compares the replies with values injected
// into the emulated chip. SetUp clears the faults, sets neutral corrections and known readings and
// stops the compass, so each test must start it before it can measure.
class Compass : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("fault ak09911 none");
        con("chip ak09911 value asa 0 0 0");
        con("chip ak09911 value field 20 0 -40");
        con("chip ak09911 value selftest 0 0 -200");
        expect({{"ecmt=0", "ECMT:,OK"}});
    }
};

TEST_F(Compass, MeasuresWithTheFuseRomCorrection)
{
    // Counts are scaled by 1 + asa/128: 100 x 2 = 200, and -101 x 1.5 = -151.5 is reported as
    // -152. A field converts at 0.6 per count, so 30 gives 50 counts and a reply of 100.
    run({
        {"chip ak09911 value asa 128 0 64", "ecmt=3", "ERROR"},  // not started
        {"chip ak09911 value raw 100 5 -101", "ecmt=1", "ECMT:,OK"},
        {nullptr, "ecmt=3", "ECMT:0x48,OK"},
        {nullptr, "ecmt=2", "ECMT:200,5,-152,OK"},
        {"chip ak09911 value field 30 -12 -45", "ecmt=2", "ECMT:100,-20,-113,OK"},
    });
    // The chip went back to power down by itself.
    EXPECT_EQ(con_joined("chip ak09911 get 0x31"), "00");
    run({{nullptr, "ecmt", "ECMT:,OK"}, {nullptr, "ecmt=2", "ERROR"}});
}

TEST_F(Compass, SelfTestAndFailures)
{
    // A missing data-ready shows only as 32767 on the three axes, still with OK, while a
    // measurement under the same fault answers ERROR.
    run({
        {nullptr, "ecmt=5", "ECMT:0,0,0,OK"},  // before the start
        {"chip ak09911 value selftest 10 -20 -40", "ecmt=1", "ECMT:,OK"},
        {nullptr, "ecmt=5", "ECMT:10,-20,-40,OK"},
        {"fault ak09911 drdy", "ecmt=5", "ECMT:32767,32767,32767,OK"},
        {nullptr, "ecmt=2", "ERROR"},
        {"fault ak09911 none", "ecmt=2", "ECMT:33,0,-67,OK"},
        {"fault ak09911 overflow", "ecmt=2", "ERROR"},
        {"fault ak09911 none", "ecmt?", "ECMT:,OK"},
    });
}

TEST_F(Compass, OtherActions)
{
    // The name fills 10 columns and the ranges 50.
    const std::string row = "ecmt" + std::string(6, ' ') + "(0-6)" + std::string(45, ' ') + "test(act)";
    run({
        {nullptr, "ecmt=4", "ERROR"},
        {nullptr, "ecmt=7", "ERROR"},
        {nullptr, "ecmt=10", "ERROR"},
        {nullptr, "ecmt=9", "ECMT:,ERROR"},
        {nullptr, "ecmt=6", "ECMT:0.0,OK"},
        // The parser refuses a second value with the row's line.
        {nullptr, "ecmt=1,2", row + ",SYNTAX"},
        {nullptr, "ecmt=?", "ECMT:Tests the compass," + row + ",OK"},
    });
}

} // namespace
