// The LED commands as a station sees them: the LED attributes and the
// PM8941's string-test registers checked after each step.
#include "station/fixture.h"

namespace {

// The LED state is read through the console as text, apart from the command's own answer, so the
// expectations compare strings.
struct Lights : station::fixture {
    static std::string led(const std::string& name) { return con1("led " + name); }
};

TEST_F(Lights, ZoneControlSwitchesTheMappedLeds)
{
    // The values are zone, act, lvl, sub and prm. Without a sub id the command drives all three
    // LEDs of zone 13. The results fit 2 * lvl + 1: 127 gives 255, and the 5 further down gives
    // 11.
    expect({{"lctr=13,1,127", "LCTR: ,OK"}});
    EXPECT_EQ(led("led:rgb_red"), "255");
    EXPECT_EQ(led("led:rgb_green"), "255");
    EXPECT_EQ(led("led:rgb_blue"), "255");
    // Sub id 2 reaches the green LED alone, and with act 0 the level 127 plays no part. Red and
    // blue must keep their 255.
    expect({{"lctr=13,0,127,2", "LCTR: ,OK"}});
    EXPECT_EQ(led("led:rgb_red"), "255");
    EXPECT_EQ(led("led:rgb_green"), "0");
    EXPECT_EQ(led("led:rgb_blue"), "255");
    expect({{"lctr=13,1,5,2", "LCTR: ,OK"}});
    EXPECT_EQ(led("led:rgb_green"), "11");
    // The backlight's results fit 16 * lvl + 15, so 255 gives 4095. For 4096 that would be 65551;
    // the result stops at 65535 instead of wrapping round to 15.
    expect({{"lctr=3,1,255", "LCTR: ,OK"}});
    EXPECT_EQ(led("wled:backlight"), "4095");
    expect({{"lctr=3,1,4096", "LCTR: ,OK"}});  // kept to 16 bits
    EXPECT_EQ(led("wled:backlight"), "65535");
    expect({{"lctr=3,0", "LCTR: ,OK"}});
    EXPECT_EQ(led("wled:backlight"), "0");
    // Red and blue still stand at 255 from the first step, so their zeros can only come from this
    // command.
    expect({{"lctr=13,0", "LCTR: ,OK"}});
    EXPECT_EQ(led("led:rgb_red"), "0");
    EXPECT_EQ(led("led:rgb_blue"), "0");
}

TEST_F(Lights, ZoneControlRefusals)
{
    con("led led:rgb_red");
    expect({
        {"lctr=1,1", "LCTR: ,ERROR"},       // a zone without LEDs
        {"lctr=255,1", "LCTR: ,ERROR"},     // "all" names no map row
        {"lctr=13,1,1,1,1,1", "LCTR: ,ERROR"}, // six values: the defaults, id 0
        {"lctr?", "SYNTAX"},
    });
    // A refused line must not light anything. The check relies on both LEDs being dark when the
    // test begins.
    EXPECT_EQ(led("led:rgb_red"), "0");
    EXPECT_EQ(led("wled:backlight"), "0");
}

TEST_F(Lights, ZoneControlHelpListsTheIdsWithLeds)
{
    expect({{"lctr=?", "LCTR:Light zone control,"
                       "LCTR:id(  3=main display         1 subzone(s)),"
                       "LCTR:id( 13=MMI                  3 subzone(s)),"
                       "LCTR:act(1=on,0=off),LCTR:sub id(0-255),LCTR:prm(see qek db),"
                       "lctr      (0-0xFF)[,(0,1)[,(0-0xFF)[,0-0xFF[,0-0xFF]]]]     set(zone,act,lvl,sub,prm),OK"}});
}

TEST_F(Lights, DynamicBacklightAndAdc)
{
    expect({
        {"lctr=3,1,16", "LCTR: ,OK"},
        {"dynbl=1", "DYNBL: ,OK"},
        {"dynbl=0", "DYNBL: ,OK"},
        {"dynbl=2", "DYNBL: ,SYNTAX"},
        // More values than the row takes: the parser's answer, the row.
        {"dynbl=1,1", "dynbl     (0-1)                                             enable/disable,SYNTAX"},
        {"dynbl?", "SYNTAX"},
        {"dynbl=?", "dynbl     (0-1)                                             enable/disable,OK"},
        {"ladc=0", "LADC: ,ERROR"},       // no provider
        {"ladc=1,3", "LADC: ,ERROR"},
        {"ladc=2", "LADC: ,SYNTAX"},
        {"ladc=0,1,2", "LADC:,SYNTAX"},
        {"ladc?", "SYNTAX"},
        {"ladc=?", "ladc      (0-1)[,(0-0xFF)]                                  light ADC reading (raw/mv,adc_ch,OK"},
    });
    // 16 * 16 + 15 is 271, the level set by the first line, so neither dynbl value nor a refused
    // ladc has moved the backlight.
    EXPECT_EQ(led("wled:backlight"), "271");
    EXPECT_EQ(led("led:rgb_red"), "0");
}

TEST_F(Lights, StringTest)
{
    con("fault pm8941 none");
    con("chip pm8941 log clear");
    expect({{"lsot", "LSOT:0x0000,OK"}, {"lsot?", "LSOT:0x0000,OK"}});
    con("fault pm8941 wledstring 2");
    expect({{"lsot", "LSOT:0x0002,OK"}});
    con("fault pm8941 wledstring 3");
    // String n answers as bit n - 1. This fault adds to the one for string 2, as no "none" came
    // between: 2 + 4 is 6.
    expect({{"lsot", "LSOT:0x0006,OK"}});
    EXPECT_EQ(con1("chip pm8941 get 0x1D848"), "00");  // the test ends with no string selected
    EXPECT_EQ(con1("chip pm8941 get 0x1D815"), "00");
    con("fault pm8941 none");
    expect({{"lsot", "LSOT:0x0000,OK"}, 
            {"lsot=1", "lsot                                                        LSOT(),SYNTAX"},
            {"lsot=?", "LSOT:LED short/open test,lsot                                                        LSOT(),OK"}});
}

TEST_F(Lights, StringTestFailures)
{
    con("fault pm8941 wledstring 1");
    con("fault pm8941 wledwfail 2");
    // The log is also searched for writes that must be absent, so it may hold nothing from before
    // this run.
    con("chip pm8941 log clear");
    // String 1 has a fault to report, but a failed write turns the whole answer into an error: no
    // partial mask is given.
    expect({{"lsot", "LSOT: ,ERROR"}});
    std::string log = con_joined("chip pm8941 log");
    // String 1 was checked, string 2 failed, string 3 never selected; the
    // test was finished all the same.
    EXPECT_NE(log.find("w 0x1d848 01"), std::string::npos) << log;
    EXPECT_NE(log.find("w 0x1d848 02"), std::string::npos) << log;
    EXPECT_EQ(log.find("w 0x1d848 03"), std::string::npos) << log;
    EXPECT_NE(log.find("w 0x1d815 00"), std::string::npos) << log;
    con("fault pm8941 none");
    con("fault pm8941 wfail 0x1D84D");  // the start fails: nothing checked
    con("chip pm8941 log clear");
    expect({{"lsot", "LSOT: ,ERROR"}});
    log = con_joined("chip pm8941 log");
    EXPECT_EQ(log.find("w 0x1d848 01"), std::string::npos) << log;
    EXPECT_NE(log.find("w 0x1d815 00"), std::string::npos) << log;
    con("fault pm8941 none");
    expect({{"lsot", "LSOT:0x0000,OK"}});
}

} // namespace
