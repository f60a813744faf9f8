// batc, fgct, bact and poff's refusals as a station sees them, against the
// emulated battery, the PM8941 and the current-sense calibration file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/fixture.h"

namespace {

class BattCmd : public station::fixture {
protected:
    void TearDown() override
    {
        // Back to the default board for the next test of the suite.
        for (const char* l : {"battery volt 3900", "battery temp 25", "battery current auto", "battery calib 0",
                              "fault battery none", "chip pm8941 set 0x1049 0x01",
                              "chip pm8941 set 0x2845 0x00", "usb plug host"})
            con(l);
        tcp->cmd("batc=6,1,3,135");
    }
    static std::string con(const std::string& line) { return con_joined(line); }
};

TEST_F(BattCmd, BatcReadings)
{
    run({
        {nullptr, "batc=1", "BATC:3900,OK"},
        {nullptr, "batc?1", "BATC:3900,OK"},
        {nullptr, "batc=2", "BATC:-150,OK"},
        // 3900 + 150 x 135 / 1000 = 3920 mV open-circuit: 55 + 5 x 40 / 49.
        {nullptr, "batc=3", "BATC:59,3900,-150,OK"},
        // 3800 + 1000 x 135 / 1000 = 3935 mV between 3929:60 and 3967:65.
        {nullptr, "batc=3,3800,1000", "BATC:60,3800,1000,OK"},
        {nullptr, "batc=3,4400", "BATC:100,4400,-150,OK"},
        {nullptr, "batc=3,3400", "BATC:0,3400,-150,OK"},
        {nullptr, "batc=4", "BATC:1,OK"},
        // The type attribute needs only to read, not to be a number.
        {"battery type Unknown", "batc=4", "BATC:1,OK"},
        {"fault battery absent type", "batc=4", "BATC: ,ERROR"},
        // 25 degrees on the thermistor: half the 1.8 V reference.
        {nullptr, "batc=5", "BATC:25,900,OK"},
        {"battery temp 61", "batc=5", "BATC:61,318,OK"},
        {"fault battery absent voltage_now", "batc=1", "BATC: ,ERROR"},
        {nullptr, "batc=3", "BATC: ,ERROR"},
        {"fault battery absent current_now", "batc=2", "BATC: ,ERROR"},
    });
}

TEST_F(BattCmd, BatcFollowsTheChargerAndTheConfiguration)
{
    run({
        // Charging enabled at 1500 mA; a USB host port gives 500 mA.
        {"chip pm8941 set 0x1044 0x1e", nullptr, ""},
        {"chip pm8941 set 0x1049 0x80", "batc=2", "BATC:500,OK"},
        {"usb plug wall", "batc=2", "BATC:1500,OK"},
        // A charging battery shows no open-circuit voltage.
        {nullptr, "batc=3", "BATC: ,ERROR"},
        {"chip pm8941 set 0x1049 0x01", "batc=2", "BATC:-150,OK"},
        {"usb unplug", "batc=2", "BATC:-150,OK"},
        // 3820 mV between 3807:40 and 3825:45.
        {"battery volt 3800", "batc=3", "BATC:43,3800,-150,OK"},
        // Algorithm 2, type 1: 3820 mV between 3813:53 and 3830:56.
        {nullptr, "batc=6,2", "BATC: ,OK"},
        {nullptr, "batc=3", "BATC:54,3800,-150,OK"},
        // A zero keeps a field; only 6 changes nothing.
        {nullptr, "batc=6,0,0,0", "BATC: ,OK"},
        {nullptr, "batc=6", "BATC: ,OK"},
        {nullptr, "batc=3", "BATC:54,3800,-150,OK"},
        // A model that is no table, however it is written, gives no capacity.
        {nullptr, "batc=6,1,-1", "BATC: ,OK"},
        {nullptr, "batc=3", "BATC: ,ERROR"},
        {nullptr, "batc=6,1,4", "BATC: ,OK"},
        {nullptr, "batc=3", "BATC: ,ERROR"},
        {nullptr, "batc=6,1,1", "BATC: ,OK"},
        {nullptr, "batc=3", "BATC:50,3800,-150,OK"},
    });
}

TEST_F(BattCmd, BatcRefusals)
{
    run({
        {nullptr, "batc", "BATC: ,SYNTAX"},
        {nullptr, "batc=0", "BATC: ,SYNTAX"},
        {nullptr, "batc=7", "BATC: ,SYNTAX"},
        {nullptr, "batc=1,2,3,4,5", "BATC: ,SYNTAX"},
    });
    EXPECT_EQ(tcp->cmd("batc=?"),
              "BATC:Battery control,"
              "BATC:BATC=1              - Read battery voltage (mV),"
              "BATC:BATC=2              - Read battery current (mA),"
              "BATC:BATC=3              - Read battery capacity, voltage & current (%,mV,mA),"
              "BATC:BATC=4              - Read battery type, (0=Unkown, 1 2),"
              "BATC:BATC=5              - Read battery temperature (C),"
              "BATC:BATC=6              - Set/get config (algorithm, model, ires),"
                  "batc      (1-6)                                             batc(function),OK\r\n");
}

TEST_F(BattCmd, FgctOperations)
{
    run({
        {nullptr, "fgct=1", "FGCT: 3900,OK"},
        {nullptr, "fgct=2", "FGCT: -150,OK"},
        {nullptr, "fgct=5", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=6", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=3,0", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=3,1,7", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=4,1,16", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=4,0,0x10,0xFFFF", "FGCT: ,NOT FOUND"},
        {nullptr, "fgct=7", "FGCT: ,OK"},
        {nullptr, "fgct=7,1", "FGCT:1,OK"},
        {"battery calib 5", "fgct=7,1", "FGCT:0,OK"},
        {nullptr, "fgct=7", "FGCT: ,ERROR"},
        {"battery calib 256", "fgct=7,1", "FGCT:1,OK"},  // only the low 8 bits count
        {"battery calib 0", "fgct=7,1", "FGCT:1,OK"},
        {"fault battery absent calib_ccadc", "fgct=7,1", "FGCT:0,OK"},
        {"fault battery absent voltage_now", "fgct=1", "FGCT: ,ERROR"},
        {nullptr, "fgct=7,0", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=1,0", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=3", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=3,2", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=4,0,1", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=0", "FGCT: ,SYNTAX"},
        {nullptr, "fgct=8", "FGCT: ,SYNTAX"},
        {nullptr, "fgct", "SYNTAX"},
        {nullptr, "fgct=1,2,3,4,5", "SYNTAX"},
    });
    std::string help;
    for (const char* l : {"Fuelgauge test", "FGCT=1 - Read battery voltage", "FGCT=2 - Read battery current",
                          "FGCT=3,<options>,<path> - Flash cal data and firmware", "FGCT=4,0,<reg>,<data> - Custom write",
                          "FGCT=4,1,<reg> - Custom read", "FGCT=5 - Initialize fg component for battery capacity",
                          "FGCT=6 - Read battery capacity from component", "FGCT=7 - Calibrate fuelgauge block"})
        help += std::string("FGCT:") + l + ",";
    EXPECT_EQ(tcp->cmd("fgct=?"), help + "fgct      (0-4)[,(0-1)[,(0x0000-0xFFFF)]]                   fgct(),OK\r\n");
    // The query form is help too.
    EXPECT_EQ(tcp->cmd("fgct?"), help.substr(0, help.size() - 1) + ",OK\r\n");
}

TEST_F(BattCmd, BactSwitchesTheChargerBits)
{
    con("chip pm8941 set 0x2845 0xf4");
    run({{nullptr, "bact=1", "BACT:,OK"}});
    EXPECT_EQ(con("chip pm8941 get 0x2845"), "f6");
    run({{nullptr, "bact?0", "BACT:,OK"}});
    EXPECT_EQ(con("chip pm8941 get 0x2845"), "f4");
    run({
        {nullptr, "bact=2", "SYNTAX"},
        {nullptr, "bact", "SYNTAX"},
        // More values than the format takes: the parser refuses them.
        {nullptr, "bact=0,1", "bact      (0-1)                                             bact(action),SYNTAX"},
        {"fault pm8941 absent", "bact=1", "BACT:,ERROR"},
        {"fault pm8941 none", "bact=?",
         "BACT:Backup Capacitor Control Test command,"
         "bact      (0-1)                                             bact(action),OK"},
    });
}

TEST_F(BattCmd, PoffRefusalsAndHelp)
{
    run({
        {nullptr, "poff=1,2", "poff      W                                                 POFF(waittime),SYNTAX"},
        // The delay's microseconds must fit the timer.
        {nullptr, "poff=4294968", "POFF: ,SYNTAX"},
        {nullptr, "poff=536870912", "POFF: ,SYNTAX"},  // 32-bit microseconds would be 0: at once
        {nullptr, "poff=-1", "POFF: ,SYNTAX"},
        {nullptr, "poff=?", "POFF:Power off system,"
                            "poff      W                                                 POFF(waittime),OK"},
    });
}

} // namespace
