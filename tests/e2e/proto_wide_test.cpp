// Numbers past 32 bits from a station: refused as SYNTAX in every kind of
// argument, never taken as their low 32 bits.
#include <thread>

#include "station/fixture.h"

namespace {

class Wide : public station::fixture {};

TEST_F(Wide, NumbersPast32BitsAreSyntaxErrors)
{
    const std::string poff = "poff      W                                                 POFF(waittime),SYNTAX";
    expect({
        {"poff=4294967301", poff},  // would be 5 ms
        {"poff=0x100000005", poff},
        {"sysmode=4294967298", "sysmode   0-3                                               SYSMODE(level),SYNTAX"},
        {"batc=4294967297", "batc      (1-6)                                             batc(function),SYNTAX"},
        {"batc=1,2,4294967296", "batc      (1-6)                                             batc(function),SYNTAX"},
        {"i2cr=B,1C,100000003,1", "i2cr      0xB,0xB,0xB,0xB                                   i2cr(port,devaddr,reg,num),SYNTAX"},
        {"case=4294967296", "case      [(0,1)]                                           case(en),SYNTAX"},
        {"tact=4294967297", "TACT:,SYNTAX"},
        {"tact=0x100000001", "TACT:,SYNTAX"},
        {"tact=11,4294967297", "TACT:,SYNTAX"},
        {"spmir=0,0x2845,4294967297", "SPMIR:,SYNTAX"},
    });
    // Still up and unchanged: the values that fit keep their meaning.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expect({
        {"tact", "TACT:0x0,OK"},
        {"case?", "CASE:false,OK"},
        {"i2cr=B,1C,3,1", "I2CR:0x24,OK"},
        {"poff=-1", "POFF: ,SYNTAX"},
    });
}

}  // namespace
