// The adcr and temp commands as a station sees them, over the emulated
// voltage ADC, thermal zones and camera sensor.
#include "station/fixture.h"

namespace {

using Adc = station::fixture;

TEST_F(Adc, ChannelsInTheirModes)
{
    // Results are given in microvolts followed by the raw code. Channel 10 drops the fraction of a
    // millivolt: 3800123 reads as 3800, which is 0xed8. Format 0 returns the second number
    // unchanged, 27001 being 0x6979. Leaving the format out of adcr gives the same answer as
    // format 1.
    con("adc result vbat_sns 3800123 27001");
    // The thermistor result is in tenths of a degree and is cut, not rounded: 253 reads as 25, or
    // 0x19.
    con("adc result batt_therm 253 15000");
    // The die result is in thousandths of a degree: 38500 reads as 38, which adcr=13 prints as
    // 0x26 and temp=30 as decimal.
    con("adc result die_temp 38500 9000");
    // RefusalsAndFailures expects the same 4950 mV from channel 9, so keep the two in step.
    con("chip pm8941 value vchg_sns 4950000");
    con("adc zone 1 43");
    con("chip camsensor-main value temp 30");
    expect({
        {"adcr=10", "ADCR:0xed8,OK"},     // 3800 mV
        {"adcr=10,1", "ADCR:0xed8,OK"},
        {"adcr=10,0", "ADCR:0x6979,OK"},  // the raw code
        {"adcr=9", "ADCR:0x1356,OK"},     // 4950 mV
        {"adcr=0xb,2", "ADCR:0x19,OK"},   // 25 degrees
        {"adcr=13,2", "ADCR:0x26,OK"},
        {"adcr=18,2", "ADCR:0x1e,OK"},
        {"adcr=24,2", "ADCR:0x2b,OK"},    // thermal zone 1
        {"adcr=40,0", "ADCR:0x1e,OK"},    // camera degrees, any mode
        {"temp=4,2", "TEMP: 25,OK"},
        {"temp=4", "TEMP: 0x4000,OK"},  // the thermistor voltage's code at 25 degrees
        {"temp=30,2", "TEMP: 38,OK"},
        {"temp=16,2", "TEMP: 43,OK"},
        {"temp=36,1", "TEMP: 0x1e,OK"},
    });
}

TEST_F(Adc, NegativeDegreesStayHexForAdcr)
{
    // adcr prints the degrees as an unsigned 32-bit value, so -10 becomes 0xfffffff6 even in
    // format 2. temp prints signed decimal in format 2 and the same hex when the format is left
    // out.
    con("chip camsensor-main value temp -10");  // -10 degrees
    expect({
        {"adcr=40,2", "ADCR:0xfffffff6,OK"},
        {"temp=36,2", "TEMP: -10,OK"},
        {"temp=36", "TEMP: 0xfffffff6,OK"},
    });
    // Puts the sensor back, so that no later test inherits the negative reading.
    con("chip camsensor-main value temp 30");
}

TEST_F(Adc, RefusalsAndFailures)
{
    // The space after the colon matters. It appears when the command has no arguments or too many,
    // while a refused channel or format combination answers without it. Format 3 on the valid
    // channel 10 is an ERROR instead of a SYNTAX.
    expect({
        {"adcr=5,1", "ADCR:,SYNTAX"},   // no node name
        {"adcr=19,1", "ADCR:,SYNTAX"},  // a zone reads only in mode 2
        {"adcr=3,2", "ADCR:,SYNTAX"},
        {"adcr=42,0", "ADCR:,SYNTAX"},
        {"adcr=0xFF", "ADCR:,SYNTAX"},
        {"adcr=10,3", "ADCR:,ERROR"},
        {"adcr", "ADCR: ,SYNTAX"},
        {"adcr?", "ADCR: ,SYNTAX"},
        {"adcr=1,2,3", "ADCR: ,SYNTAX"},
        {"temp=2", "TEMP:,SYNTAX"},  // thermal zone, format 0
        {"temp=9,2", "TEMP:,SYNTAX"},   // outside the map
        {"temp=37,2", "TEMP:,SYNTAX"},
        {"temp=-1,2", "TEMP:,SYNTAX"},
        {"temp", "TEMP: ,SYNTAX"},
    });
    con("adc absent vbat_sns");
    con("adc device absent");
    // With the whole device gone both voltage channels fail, but temp=2 still answers because a
    // thermal zone does not depend on the ADC device.
    expect({{"adcr=10", "ADCR:,ERROR"}, {"adcr=9", "ADCR:,ERROR"}, {"temp=2,2", "TEMP: 37,OK"}});
    con("adc device present");
    // The two faults are independent: the device is back, so channel 9 recovers, while channel 10
    // still fails until vbat_sns itself is present again.
    expect({{"adcr=10", "ADCR:,ERROR"}, {"adcr=9", "ADCR:0x1356,OK"}});
    con("adc present vbat_sns");
    con("fault camsensor-main nack");
    // A failed camera read is answered as SYNTAX, unlike a failed ADC read, which is an ERROR.
    expect({{"temp=36,2", "TEMP:,SYNTAX"}});
    con("fault camsensor-main none");
}

TEST_F(Adc, CoilPeakOfFiftySamples)
{
    con("adc coil 850000 900000 880000");
    // Both commands reach the same coil reading, 12 degrees: temp prints it in decimal, adcr as
    // 0xc. Like a zone, channel 41 refuses format 1.
    expect({{"temp=8,2", "TEMP: 12,OK"}, {"adcr=41,2", "ADCR:0xc,OK"}, {"adcr=41,1", "ADCR:,SYNTAX"}});
    // Without values this ends the scripted samples, and the next reading follows wpc_therm. The
    // lower voltage means a hotter coil: 200000 gives 125 degrees.
    con("adc coil");
    con("chip pm8941 value wpc_therm 200000");
    expect({{"temp=8,2", "TEMP: 125,OK"}});
}

TEST_F(Adc, RfIdSwitchesItsSupplyOn)
{
    con("chip pm8941 value rf_id 600000");
    // Takes the last word of the first answer line. An empty answer yields an empty string, so the
    // comparison fails cleanly instead of indexing an empty vector.
    auto level = [] {
        std::vector<std::string> out = con("pmic gpio 8");  // qlmsimvdd
        return out.empty() ? std::string() : out[0].substr(out[0].rfind(' ') + 1);
    };
    // The start-up's band-variant read left the supply on: switch it off first.
    expect({{"pmout=8,0", "PMOUT:8,0,OK"}});
    // Stops the test here if the supply is still on, because the later check for "1" would then
    // prove nothing.
    ASSERT_EQ(level(), "0");
    // 600000 microvolts are 600 mV, or 0x258. The read itself must raise the supply, and the
    // supply stays on afterwards.
    expect({{"adcr=3", "ADCR:0x258,OK"}});
    EXPECT_EQ(level(), "1");
}

TEST_F(Adc, HelpListsTheChannels)
{
    std::string want = "ADCR:Read adc channels ";
    // The order is part of the expected answer. Numbers missing here, such as 5 and 0x2a, are ones
    // RefusalsAndFailures sees refused.
    const char* rows[] = {
        "0x3 - Band variant / RF-id", "0x7 - Coin cell battery voltage", "0x8 - USB input voltage",
        "0x9 - Charger input voltage", "0xa - Battery voltage", "0xb - Battery thermistor",
        "0xd - PM8941 die thermistor", "0x12 - PA thermistor 1", "0x13 - MSM internal thermistor0",
        "0x14 - XO thermistor", "0x15 - PA thermistor 0", "0x18 - MSM internal thermistor1",
        "0x19 - MSM internal thermistor2", "0x1a - MSM internal thermistor3", "0x1b - MSM internal thermistor4",
        "0x1d - MSM internal thermistor5", "0x1e - MSM internal thermistor6", "0x1f - MSM internal thermistor7",
        "0x20 - MSM internal thermistor8", "0x21 - MSM internal thermistor9",
        "0x22 - MSM internal thermistor10", "0x24 - MSM external thermistor", "0x25 - PCB thermistor",
        "0x26 - Backlight thermistor", "0x27 - LCD ID for LCD variant", "0x28 - Camera thermistor",
        "0x29 - COIL_TEMP",
    };
    // The whole help is one line with commas between its parts, so the first row adds ",:0x3 -
    // Band variant / RF-id".
    for (const char* r : rows)
        want += std::string(",:") + r;
    want += "," "adcr      0x0-0xFF[,(0-3)]                                  ADCR(channel,format),OK";
    expect({
        {"adcr=?", want},
        {"temp=?", "TEMP:Read temperatures,"
                   "temp      (0-36)[,(0-2)]                                    TEMP=<channel>,<format>,OK"},
    });
}

}  // namespace
