// The clock commands as a station sees them, over the emulated "/dev/rtc0"
// and its offset clock.
#include "station/fixture.h"

namespace {

using Rtc = station::fixture;

TEST_F(Rtc, WriteThenRead)
{
    expect({{"rtcw=2014,5,31,23,59,58", "RTCW: ,OK"}});
    std::string got = tcp->cmd("rtcr");
    // The clock runs on: one or two seconds may pass, not a minute.
    EXPECT_TRUE(got == "RTCR:2014,5,31,23,59,58,OK\r\n" || got == "RTCR:2014,5,31,23,59,59,OK\r\n" ||
                got == "RTCR:2014,6,1,0,0,0,OK\r\n")
        << got;
    EXPECT_EQ(con("rtc")[0].substr(0, 10), got.find("2014,5") != std::string::npos ? "2014-05-31" : "2014-06-01");
    con("rtc set 2015 1 1 0 0 1");
    got = tcp->cmd("rtcr?ignored");
    EXPECT_TRUE(got == "RTCR:2015,1,1,0,0,1,OK\r\n" || got == "RTCR:2015,1,1,0,0,2,OK\r\n") << got;
}

TEST_F(Rtc, LowBitsRefusalsAndFailures)
{
    con("rtc set 2020 6 15 12 0 0");
    expect({
        {"rtcw=67539,1,1,0,0,0", "RTCW: ,OK"},  // 65536 + 2003: the low 16 bits
        {"rtcw=2014,5,31,23,59", "RTCW: ,SYNTAX"},
        {"rtcw", "RTCW: ,SYNTAX"},
        {"rtcw=2014,2,30,0,0,0", "RTCW: ,ERROR"},  // the kernel refuses the date
        {"rtcw=2014,258,1,0,0,0", "RTCW: ,OK"},    // month 258 is 2 in 8 bits
    });
    EXPECT_EQ(con("rtc")[0].substr(0, 10), "2014-02-01");
    con("rtc set 2003 1 1 0 0 0");
    con("fault rtc fail");
    expect({{"rtcr", "RTCR: ,ERROR"}, {"rtcw=2014,5,31,23,59,58", "RTCW: ,ERROR"}});
    con("fault rtc none");
    con("fault /dev/rtc0 absent");
    expect({{"rtcr", "RTCR: ,ERROR"}});
    con("fault /dev/rtc0 none");
    EXPECT_EQ(con("rtc")[0].substr(0, 10), "2003-01-01");
}

TEST_F(Rtc, Help)
{
    // The row line keeps 32 characters of the help text.
    expect({
        {"rtcr=?", "RTCR:Read RTC Date Time," "rtcr                                                        rtcr(),OK"},
        {"rtcw=?", "RTCW: ,"
                   "rtcw                                                        rtcw(year,month,day,hour,minutes"
                   ",SYNTAX"},
        {"rtcw=?1,2,3,4,5,6",
         "RTCW:Write RTC Date Time,"
         "rtcw                                                        rtcw(year,month,day,hour,minutes" ",OK"},
    });
}

}  // namespace
