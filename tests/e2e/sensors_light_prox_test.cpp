// The light and proximity commands as a station sees them, against the one
// emulated APDS-9930 both drivers share.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "station/fixture.h"

namespace {

// Sends light, proximity and capacitive commands and checks both the replies and the registers or
// write log of the chip behind them. Because the drivers share one register set, a start by one
// replaces the other's configuration, and several tests depend on that. SetUp clears faults,
// injects 100 for both readings and stops the light driver, which writes its full set only when
// started from stopped.
class LightProx : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("fault apds_9930-als none");
        con("chip apds_9930-als value lux 100");
        con("chip apds_9930-prox value prox 100");
        expect({{"lsen=0", "LSEN: ,OK"}});
    }
    // Sixteen bytes from register 0, so a byte's position in the dump is its register number. The
    // light driver's name serves for proximity settings too.
    static std::string regs() { return con_joined("chip apds_9930-als get 0 16"); }
};

// 100 lux over 37 steps of 2.73 ms: 396 counts at 1x.
TEST_F(LightProx, LightGainsAndSaturation)
{
    // The first command also starts the stopped sensor, at 1x. 396 is 0x18C, and eight times that
    // is 3168, or 0xC60.
    run({
        {nullptr, "lsen=3", "LSEN:0x18C,OK"},
        {nullptr, "lsen=3,3", "LSEN:0xC60,OK"},  // 8x
    });
    EXPECT_EQ(regs(), "1b db ff ff 00 02 00 04 00 00 00 00 22 00 00 01");
    // Fractional gains round to the nearest count: 396 x 0.16 = 63.36 gives 0x3F and 396 x 1.28 =
    // 506.88 gives 0x1FB. At 120x the product 47520 exceeds the ceiling of 37 x 1024 = 37888, so
    // 0x9400 comes back.
    run({
        {nullptr, "lsen=3,1", "LSEN:0x18C,OK"},  // 1x
        {nullptr, "lsen=3,0", "LSEN:0x3F,OK"},   // 0.16x
        {nullptr, "lsen=3,2", "LSEN:0x1FB,OK"},  // 1.28x
        {nullptr, "lsen=3,4", "LSEN:0x18C0,OK"}, // 16x
        {nullptr, "lsen=3,5", "LSEN:0x9400,OK"}, // 120x: (256 - 0xdb) x 1024
        {nullptr, "lsen=3,6", "SYNTAX"},
        {nullptr, "lsen=1,5001", "SYNTAX"},
        {nullptr, "lsen=1", "SYNTAX"},
        {nullptr, "lsen=1,100,6", "SYNTAX"},
        {nullptr, "lsen=2", "SYNTAX"},
        {nullptr, "lsen=0,1", "SYNTAX"},
    });
    EXPECT_EQ(con_joined("chip apds_9930-als get 0x0d 3"), "00 00 03");  // untouched by the refusals
    // The first reply is still saturated because the 120x gain set above stays in force. 5000 is
    // the highest time accepted; 5001 was refused.
    run({
        {nullptr, "lsen=1,5000", "LSEN:0x9400,OK"},
        {nullptr, "lsen=1,100,3", "LSEN:0xC60,OK"},  // the gain after the start
        {nullptr, "lsen=1,100,0", "LSEN:0xC60,OK"},  // 0 keeps it
        {nullptr, "lsen=3,1,2", "LSEN:0xC60,OK"},    // three values: no gain
        {nullptr, "lsen?1,100", "LSEN:1 100,OK"},
        {nullptr, "lsen?3", "LSEN:3 ,OK"},
        {nullptr, "lsen?", "LSEN: ,OK"},
        {nullptr, "lsen=0", "LSEN: ,OK"},
        {nullptr, "lsen=0", "LSEN: ,OK"},
    });
    EXPECT_EQ(con_joined("chip apds_9930-als get 0"), "00");
    // The gain's write order follows the CONTROL byte it found.
    run({{nullptr, "lsen=3", "LSEN:0x18C,OK"}, {"chip apds_9930-als log clear", "lsen=3,0", "LSEN:0x3F,OK"}});
    // Log entries show the register with 0x80 added, then the value: 8d is CONFIG at 0x0d and 8f
    // is CONTROL at 0x0f. With CONTROL found at 0, CONFIG is written first.
    auto log = con_joined("chip apds_9930-als log");
    EXPECT_LT(log.find("8d 04"), log.find("8f 00")) << log;
    run({{"chip apds_9930-als log clear", "lsen=3,3", "LSEN:0xC60,OK"}});
    log = con_joined("chip apds_9930-als log");
    EXPECT_LT(log.find("8d 00"), log.find("8f 01")) << log;
    // The last command left CONTROL at 0, which would give CONFIG first again. Planting 2 brings
    // out the opposite order.
    con("chip apds_9930-als set 0x0f 2");
    run({{"chip apds_9930-als log clear", "lsen=3,1", "LSEN:0x18C,OK"}});
    log = con_joined("chip apds_9930-als log");
    EXPECT_LT(log.find("8f 00"), log.find("8d 00")) << log;
    // An unreadable CONTROL byte: CONFIG first.
    con("chip apds_9930-als set 0x0f 2");
    // The log is cleared in an entry of its own because an entry carries one console command, and
    // the next one needs it for the fault.
    run({{"chip apds_9930-als log clear", nullptr, ""}, {"fault apds_9930-als rfail 0x0f", "lsen=3,3", "LSEN:0xC60,OK"}});
    log = con_joined("chip apds_9930-als log");
    EXPECT_LT(log.find("8d 00"), log.find("8f 01")) << log;
}

TEST_F(LightProx, ProximityDetectsThroughTheInterruptLine)
{
    run({
        {nullptr, "proxs=0", "PROXS: ,OK"},
        {nullptr, "proxs=1", "PROXS:0x0064,OK"},
    });
    EXPECT_EQ(regs(), "2d ff ff ff 00 00 00 00 00 00 f4 01 22 00 08 20");
    // The first field tells whether the reading lies outside the window, which starts as 0 to 500:
    // 100 gives 0 and 600 gives 1. Action 2 answers with a value only while something is detected.
    run({
        {nullptr, "proxs=3", "PROXS:0,0x0064,OK"},
        {nullptr, "proxs=2", "PROXS: ,ERROR"},
        {"chip apds_9930-prox value prox 600", "proxs=3", "PROXS:1,0x0258,OK"},
        {nullptr, "proxs=2", "PROXS:0x258,OK"},
    });
    // The object stays: the line is down again after a cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_NE(con_joined("gpio 74").find(" in 0 "), std::string::npos) << con_joined("gpio 74");
    run({
        {"chip apds_9930-prox value prox 100", "proxs=3", "PROXS:0,0x0064,OK"},
        // A window that holds 600: far.
        {"chip apds_9930-prox value prox 600", "proxs=3,0,700", "PROXS:0,0x0258,OK"},
        {nullptr, "proxs=3,0,500", "PROXS:1,0x0258,OK"},
    });
    EXPECT_EQ(con_joined("chip apds_9930-prox get 0x08 4"), "00 00 f4 01");
    // Earlier window changes wrote the same registers, and find returns the first match, so old
    // entries would spoil the order check below.
    con("chip apds_9930-prox log clear");
    run({{nullptr, "proxs=3,0,700,16,2,5", "PROXS:0,0x0258,OK"}});
    // Limits are stored low byte first: 700 is 0x02BC, hence bc 02. Gain 2 adds 0x08 to the
    // starting 0x20. Drive 5 is split: its low bits add 0x40, giving 0x68, and its upper bit
    // becomes the 01 in register 0x0d.
    EXPECT_EQ(con_joined("chip apds_9930-prox get 0x08 8"), "00 00 bc 02 22 01 10 68");
    // Settings 9, 8, 7, 6, 5 in that order.
    auto log = con_joined("chip apds_9930-prox log");
    size_t drive = log.find("8d 01"), gain = log.find("8f 68"), pulse = log.find("8e 10"), high = log.find("8b 02"),
           low = log.find("89 00");
    EXPECT_LT(drive, gain) << log;
    EXPECT_LT(gain, pulse) << log;
    EXPECT_LT(pulse, high) << log;
    EXPECT_LT(high, low) << log;
    // A gain over 3 and a drive over 7 change nothing.
    run({{nullptr, "proxs=3,0,700,16,4,8", "PROXS:0,0x0258,OK"}});
    // The command answered OK despite the excessive values, so only the registers show that they
    // were ignored.
    EXPECT_EQ(con_joined("chip apds_9930-prox get 0x0d 3"), "01 10 68");
}

TEST_F(LightProx, TheStartsOverwriteEachOther)
{
    run({{nullptr, "lsen=3", "LSEN:0x18C,OK"}, {nullptr, "proxs=0", "PROXS: ,OK"}});
    EXPECT_EQ(regs(), "2d ff ff ff 00 00 00 00 00 00 f4 01 22 00 08 20");
    // Still started, the light driver changes nothing; from stopped it
    // writes its set back.
    run({{nullptr, "lsen=3", "LSEN:0x0,OK"}, {nullptr, "lsen=0", "LSEN: ,OK"}, {nullptr, "lsen=3", "LSEN:0x18C,OK"}});
    // Same set as after the 8x reading in the first test, except for the last byte: 00 for 1x
    // instead of 01.
    EXPECT_EQ(regs(), "1b db ff ff 00 02 00 04 00 00 00 00 22 00 00 00");
}

TEST_F(LightProx, RefusalsTouchNoChip)
{
    // Drops what SetUp's stop may have logged, so the empty log at the end speaks for the refusals
    // alone.
    con("chip apds_9930-als log clear");
    run({
        {nullptr, "proxs=3,1,2,3,4,5,6", "PROXS: ,SYNTAX"},
        {nullptr, "proxs=2,1,2,3,4,5", "PROXS: ,SYNTAX"},
        {nullptr, "proxs", "PROXS: ,SYNTAX"},
        // Even the help has a value to miss; the parser adds the row.
        {nullptr, "proxs=?", "PROXS: ,proxs     (0-3)[,(0-0xFFFF),(0-0xFFFF),(0-0xFF),(0-0x3),(0-0xF)]"
                             "test(act,p1,p2,p3,p4,p5,p6),SYNTAX"},
        {nullptr, "proxs=4", "PROXS: ,SYNTAX"},
        {nullptr, "lsen=1,5001", "SYNTAX"},
        {nullptr, "lsen=3,6", "SYNTAX"},
        {nullptr, "cpst=7", "CPST:,SYNTAX"},
        {nullptr, "cpst", "CPST:,SYNTAX"},
        {nullptr, "cpst=2", "CPST:,SYNTAX"},
        {nullptr, "cpst=5", "CPST:,SYNTAX"},
    });
    EXPECT_EQ(con_joined("chip apds_9930-als log"), "");
}

TEST_F(LightProx, CapacitiveTestOffersOnlyTheStart)
{
    // The injected 100 is inside the window and 900 is above its limit of 500, so action 2 fails
    // at a different stage each time. Actions 2 and 5 get as far as ERROR only with their
    // parameters; without them they are SYNTAX.
    run({
        {nullptr, "cpst=1", "CPST:,OK"},
        {nullptr, "cpst?", "CPST:,ERROR"},
        {nullptr, "cpst=0", "CPST:,ERROR"},
        {nullptr, "cpst=3", "CPST:,ERROR"},
        {nullptr, "cpst=4", "CPST:,ERROR"},
        {nullptr, "cpst=6", "CPST:,ERROR"},
        {nullptr, "cpst=5,1,2", "CPST:,ERROR"},
        {nullptr, "cpst=2,1,2", "CPST:,ERROR"},  // far: the detection fails
        {"chip apds_9930-prox value prox 900", "cpst=2,1,2", "CPST:,ERROR"},  // no average
        {nullptr, "cpst=?", "CPST:Test capacitive proximity sensor,cpst      (0-6),(1-2),(0-0xFFFF)" +
                                std::string(28, ' ') + "test(act,p1,p2),OK"},
        {nullptr, "lsen=?", "LSEN:Tests the lightsensor,lsen      (0-3)[,(0x0-0x1388),(0x00-0xff)]" +
                                std::string(18, ' ') + "test(act,[<time(msec)>/<gain>]),OK"},
    });
    EXPECT_EQ(regs(), "2d ff ff ff 00 00 00 00 00 00 f4 01 22 00 08 20");
}

TEST_F(LightProx, BusFailures)
{
    // The fault is set under the proximity name yet hits the light driver as well. That driver
    // counts as started although its writes were lost, so clearing the fault is not enough: only a
    // stop and a new start write the configuration again and bring back 0x18C.
    run({
        {"fault apds_9930-prox nack", "proxs=0", "PROXS: ,ERROR"},
        {nullptr, "proxs=1", "PROXS: ,ERROR"},
        {nullptr, "lsen=3", "LSEN:0x0,OK"},  // writes unreported, the read failed
        {"fault apds_9930-prox none", "lsen=3", "LSEN:0x0,OK"},  // started on a failed configuration
        {nullptr, "lsen=0", "LSEN: ,OK"},
        {nullptr, "lsen=3", "LSEN:0x18C,OK"},
    });
}

} // namespace
