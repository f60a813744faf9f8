// The barometer command as a station sees it, against the emulated BMP280.
#include <gtest/gtest.h>

#include <string>

#include "station/fixture.h"

namespace {

class Pressure : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("fault bmp280ap none");
        expect({{"apst=0", "APST: ,OK"}});
    }
};

TEST_F(Pressure, InternalTestAndItsDump)
{
    // The header line, then the dump raw after a line end of its own.
    const std::string dump = "\r\nUT: 27898\nUP: 23843\nT1: 38913\nT2: -18177\nT3: -11833\nP1: 58751\n"
                             "P2: -2689\nP3: 29018\nP4: 11800\nP5: 1024\nP6: 128\nP7: -1571\nP8: 13323\n"
                             "P9: 0\ntemperature: 81\npressure: 84819\n";
    run({
        {nullptr, "apst=11", "APST:848.19,81.28,OK"},  // the sensor off
        {nullptr, "apst=10", "APST: Dumping " + std::to_string(dump.size() - 2) + " bytes," + dump +
                                 "APST: ,OK"},
    });
}

TEST_F(Pressure, ReadsTheWorkedExample)
{
    con("chip bmp280ap value raw 519888 415148");
    run({
        {nullptr, "apst=2", "APST: ,ERROR"},  // off
        {nullptr, "apst=1", "APST: ,OK"},
        {nullptr, "apst=1", "APST: ,OK"},
        {nullptr, "apst=2,1", "APST:1006.53,25.08,OK"},
        {nullptr, "apst=6,1", "APST:1006.53,25.08,OK"},
        {nullptr, "apst=2", "APST:1006.53,OK"},
        {nullptr, "apst=6", "APST:25.08,OK"},
        {nullptr, "apst=2,2", "APST: ,SYNTAX"},
        {nullptr, "apst=7", "APST:0x65,0x5a,0xc0,0x7e,0xed,0x0,OK"},
        {nullptr, "apst=3", "APST:0x58,OK"},
    });
    // Normal mode as the driver set it; one open for the two power-ons.
    EXPECT_EQ(con_joined("chip bmp280ap get 0xf4 2"), "57 28");
    // Every read a single byte.
    for (const auto& l : con("chip bmp280ap log"))
        if (l.rfind("r ", 0) == 0) {
            EXPECT_EQ(l.substr(l.size() - 2), " 1") << l;
        }
    // Asleep, the chip holds its last measurement.
    run({{nullptr, "apst=0", "APST: ,OK"}});
    EXPECT_EQ(con_joined("chip bmp280ap get 0xf4 2"), "00 00");
    con("chip bmp280ap value raw 500000 400000");
    EXPECT_EQ(con_joined("chip bmp280ap get 0xf7 6"), "65 5a c0 7e ed 00");
}

TEST_F(Pressure, PhysicalValuesAndFailures)
{
    con("chip bmp280ap value temp 21.5");
    con("chip bmp280ap value pressure 95000");
    run({
        {nullptr, "apst=1", "APST: ,OK"},
        {nullptr, "apst=2,1", "APST:950.00,21.50,OK"},
        {"fault bmp280ap rfail 0xd0", "apst=3", "APST: ,ERROR"},
        {"fault bmp280ap rfail 0x9f", "apst=2", "APST: ,ERROR"},
        {"fault bmp280ap rfail 0xfc", "apst=7", "APST: ,ERROR"},
        // A failed power-off stays on.
        {"fault bmp280ap wfail 0xf4", "apst=0", "APST: ,ERROR"},
        {"fault bmp280ap none", "apst=3", "APST:0x58,OK"},
        {nullptr, "apst=4", "APST: ,SYNTAX"},
        {nullptr, "apst=12", "APST: ,SYNTAX"},
        {nullptr, "apst", "APST: ,SYNTAX"},
        {nullptr, "apst=?", "APST:Get pressure,apst      (0-12)[,(1-2)]" + std::string(36, ' ') + "apst(act[,opt]),OK"},
        {nullptr, "apst=0", "APST: ,OK"},
        {nullptr, "apst=3", "APST: ,ERROR"},
        {"fault bmp280ap wfail 0xf5", "apst=1", "APST: ,ERROR"},
        {"fault bmp280ap none", "apst=2", "APST: ,ERROR"},
    });
}

} // namespace
