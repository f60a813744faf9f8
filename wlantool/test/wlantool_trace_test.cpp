// The requests each sequence sends, in order, as the chip recorded them;
// and each step's failure when its request fails.
#include "wl_phone.h"

#include "emu/emu_wlan.h"

namespace {

using lines = std::vector<std::string>;

// The tests run the tool as a child process and then read what the emulated chip recorded, so they
// see the exact requests behind each command. A setup list first brings the tool to the test state
// that the command needs; faults and chip settings are then applied from the console. The chip and
// the state file outlive each run, so tables either start their rows from -appreset or rely on the
// row before. Failures are checked against the reply, the exit status, the log and the state file
// together.
class WlTrace : public WlPhone {
protected:
    // Brings the tool to `setup`, then runs `line` with a clean trace.
    lines trace_of(const std::vector<std::string>& setup, const std::string& line)
    {
        // A failed setup step ends steps() but not this method, so the command below still runs
        // and its trace is compared as well.
        steps(setup);
        // Cleared after the setup, whose own requests would otherwise come first in the result.
        emu_wlan_trace_clear();
        wl_result r = run(line);
        EXPECT_EQ(r.status, 0) << line << ": " << r.out;
        return emu_wlan_trace();
    }
};

// Starting with -appreset makes the list work from any test state, even after a row that failed
// halfway. It ends in state 2 with the log switched on and wlan0 stored, which is what the start
// commands need.
const std::vector<std::string> IDLE = {"-appreset", "-appinit -l 1", "-pwron -if wlan0"};
// Returns a copy of IDLE with one start command added, for commands that are accepted only while
// that test is running.
std::vector<std::string> idle_and(const char* start)
{
    std::vector<std::string> v = IDLE;
    v.push_back(start);
    return v;
}

// Compares whole traces, so an added, dropped or reordered request fails the row. The order
// matters: a receive start sets band and channel with the radio down, brings it up, and calibrates
// before the packet engine starts. Commands with an empty list, such as -fwdload and -gettxdef,
// must not reach the chip at all.
TEST_F(WlTrace, GoldenPerSequence)
{
    // Lengths cover name, zero byte and value: pkteng is 6 + 1 + 32 = 39. Values are listed low
    // byte first, so 26d80000 is chanspec 0xD826 with channel 0x26 = 38. In the burst row,
    // 64000000 is the delay 100 and f4010000 the length 500. Power is in units of 250: 15500 / 250
    // = 62 = 0x3E, and the default 255000 gives 1020 = 0x3FC, seen as fc030080 once the top bit is
    // set.
    const struct {
        std::vector<std::string> setup;
        const char* line;
        lines want;
    } cases[] = {
        {{"-appreset", "-appinit"},
         "-pwron -if wlan0",
         {
             "ethtool 3",
             "get 0 - 4 -",
             "get 1 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
         }},
        {IDLE,
         "-pwroff",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
         }},
        {IDLE,
         "-fwdload",
         {
         }},
        {IDLE,
         "-getid",
         {
             "get 98 - 68 -",
         }},
        {IDLE,
         "-rxstastart -c 6",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 142 - 4 02000000",
             "set 263 chanspec 13 06100000",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 phy_forcecal 17 01000000",
             "set 116 - 4 01000000",
             "get 262 counters 1536 -",
             "set 263 pkteng 39 0400000000000000000000000000000000102030405060000000000000000000",
         }},
        {idle_and("-rxstastart -c 6"),
         "-rxstastop -p 100",
         {
             "set 263 pkteng 39 0800000000000000000000000000000000000000000000000000000000000000",
             "get 262 counters 1536 -",
         }},
        {IDLE,
         "-rxcwstart -c 38 -g 2",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 142 - 4 01000000",
             "set 263 chanspec 13 26d80000",
             "set 263 mimo_txbw 14 04000000",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 phy_forcecal 17 01000000",
             "set 116 - 4 01000000",
             "set 263 phy_rxiqest 16 230f5103",
         }},
        {idle_and("-rxcwstart -c 1"),
         "-rxcwstop",
         {
             "get 262 phy_rxiqest 256 -",
         }},
        {IDLE,
         "-txstastart -c 40",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
             "set 142 - 4 01000000",
             "set 163 - 0 -",
             "set 92 - 4 28000000",
         }},
        {idle_and("-txstastart"),
         "-txsetpwr -pw 15500",
         {
             "set 263 phy_txpwrctrl 18 01000000",
             "set 263 qtxpower 13 3e000080",
         }},
        {idle_and("-txstastart"),
         "-txstastop",
         {
             "set 92 - 4 00000000",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
         }},
        {IDLE,
         "-txbstart -c 36 -r 2 -p 0 -l 500 -i 100",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 pkteng 39 0200000000000000000000000000000000000000000000000000000000000000",
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 84 - 4 414c4c00",
             "set 263 phy_watchdog 17 00000000",
             "set 142 - 4 01000000",
             "set 263 5g_rate 12 0b000100",
             "set 263 chanspec 13 24d00000",
             "set 36 - 4 00000000",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 phy_txpwrctrl 18 01000000",
             "set 263 qtxpower 13 fc030080",
             "set 263 phy_forcecal 17 01000000",
             "set 116 - 4 01000000",
             "set 263 pkteng 39 010000006400000000000000f401000000102030405060000000000000000000",
         }},
        {idle_and("-txbstart"),
         "-txbstop",
         {
             "set 263 pkteng 39 0200000000000000000000000000000000000000000000000000000000000000",
         }},
        {IDLE,
         "-scan",
         {
             "set 3 - 0 -",
             "get 162 - 4 -",
             "set 2 - 0 -",
             "get 162 - 4 -",
             "set 263 mpc 8 00000000",
             "set 263 phy_watchdog 17 00000000",
             "set 84 - 4 414c4c00",
             "set 263 phy_forcecal 17 01000000",
             "set 116 - 4 00000000",
             "set 50 - 64 000000000000000000000000000000000000000000000000000000000000000000000000ffffffffffff0200ffffffffffffffffffffffffffffffff00000000",
             "get 51 - 130048 -",
             "set 116 - 4 01000000",
         }},
        {IDLE,
         "-gettxdef",
         {
         }},
        {IDLE,
         "-rssioffwrite -s 1 -d 1 -d 2 -d 3 -d 4 -d 5 -d -6",
         {
             "set 263 phy_rssi_gain_delta_5gl 52 000102030405fa000000000000000000000000000000000000000000",
         }},
        {IDLE,
         "-rssioffread -s 0",
         {
             "get 262 phy_rssi_gain_delta_2g 256 -",
         }},
    };
    // Each setup begins with -appreset, so the rows do not depend on each other's test state. A
    // single "get 162" per radio change is expected because the chip here reports the new state on
    // the first poll.
    for (const auto& c : cases)
        EXPECT_EQ(trace_of(c.setup, c.line), c.want) << c.line;
}

// Makes one step of a sequence fail and checks that the tool names that step in its log, answers
// with the matching error and does not advance the test state.
TEST_F(WlTrace, RequestKFails)
{
    // -pwron needs a tool that is initialised but not yet powered on, so its rows stop one step
    // before IDLE. Logging is on in both lists, as the ERR line is searched for in the log.
    const std::vector<std::string> logged = {"-appreset", "-appinit -l 1"};
    // An armed fault hits the first matching request of the sequence. For -txbstart, "pkteng"
    // therefore fails the stop inside TXBurst_Init and not the later start, and for -scan, "116"
    // fails the call that switches scan suppression off, before the scan. Rows with an empty fault
    // fail through their arguments, such as channel 0, rate 4 or preamble 5.
    const struct {
        std::vector<std::string> setup;
        const char* line;
        const char* fault; // "" for none: the step fails by itself
        const char* err;   // the sequence's ERR line in the log
        const char* result;
    } cases[] = {
        {logged, "-pwron -if wlan0", "0", "[bcm4339_WLTst_pwron] ERR:bcm4339_WLTstCore_SocketInit", "eDRTEST_SYSERR"},
        {logged, "-pwron -if wlan0", "1", "[bcm4339_WLTst_pwron] ERR:bcm4339_WLTstCore_SocketInit", "eDRTEST_SYSERR"},
        {logged, "-pwron -if wlan0", "2", "[bcm4339_WLTst_pwron] ERR:bcm4339_WLTstCore_WlanUp", "eDRTEST_ERROR"},
        {logged, "-pwron -if wlan0", "phy_watchdog", "[bcm4339_WLTst_pwron] ERR:bcm4339_WLTstCore_WlanUp",
         "eDRTEST_ERROR"},
        {logged, "-pwron -if wlan0", "84", "[bcm4339_WLTst_pwron] ERR:bcm4339_WLTstCore_WlanUp", "eDRTEST_ERROR"},
        {IDLE, "-pwroff", "3", "[bcm4339_WLTst_pwroff] ERR:bcm4339_WLTstCore_WlanDown", "eDRTEST_ERROR"},
        {IDLE, "-getid", "98", "[bcm4339_WLTst_getid] ERR:bcm4339_WLTstCore_GetDriverRev", "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "3", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_WlanDown", "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "mpc", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_WlanUp", "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "142", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_SetBand", "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 0", "", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_SetBand", "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "chanspec", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_SetChannel",
         "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6 -b 11", "", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_SetChannel",
         "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "phy_forcecal", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_ForceCal",
         "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "116", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_ScanSuppress",
         "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "counters", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_GetCount",
         "eDRTEST_ERROR"},
        {IDLE, "-rxstastart -c 6", "pkteng", "[bcm4339_WLTst_rxstastart] ERR:bcm4339_WLTstCore_PktEng_RX(start)",
         "eDRTEST_ERROR"},
        {idle_and("-rxstastart -c 6"), "-rxstastop", "pkteng",
         "[bcm4339_WLTst_rxstastop] ERR:bcm4339_WLTstCore_PktEng_RX(stop)", "eDRTEST_ERROR"},
        {idle_and("-rxstastart -c 6"), "-rxstastop", "counters",
         "[bcm4339_WLTst_rxstastop] ERR:bcm4339_WLTstCore_GetCount", "eDRTEST_ERROR"},
        {IDLE, "-rxcwstart -c 17", "", "[bcm4339_WLTst_rxcwstart] ERR:bcm4339_WLTstCore_AutoBWSelect",
         "eDRTEST_ERROR"},
        {IDLE, "-rxcwstart -c 38", "mimo_txbw", "[bcm4339_WLTst_rxcwstart] ERR:bcm4339_WLTstCore_SetChannel",
         "eDRTEST_ERROR"},
        {IDLE, "-rxcwstart -c 38", "phy_rxiqest", "[bcm4339_WLTst_rxcwstart] ERR:bcm4339_WLTstCore_SetRSSI",
         "eDRTEST_ERROR"},
        {idle_and("-rxcwstart -c 1"), "-rxcwstop", "phy_rxiqest",
         "[bcm4339_WLTst_rxcwstop] ERR:bcm4339_WLTstCore_GetRSSI", "eDRTEST_ERROR"},
        {IDLE, "-txstastart", "163", "[bcm4339_WLTst_txstastart] ERR:bcm4339_WLTstCore_WlanOut", "eDRTEST_ERROR"},
        {IDLE, "-txstastart", "92", "[bcm4339_WLTst_txstastart] ERR:bcm4339_WLTstCore_FreqAcc", "eDRTEST_ERROR"},
        {idle_and("-txstastart"), "-txsetpwr", "phy_txpwrctrl",
         "[bcm4339_WLTst_txsetpwr] ERR:bcm4339_WLTstCore_SetTxPwr", "eDRTEST_ERROR"},
        {idle_and("-txstastart"), "-txsetpwr", "qtxpower", "[bcm4339_WLTst_txsetpwr] ERR:bcm4339_WLTstCore_SetTxPwr",
         "eDRTEST_ERROR"},
        {idle_and("-txstastart"), "-txstastop", "92", "[bcm4339_WLTst_txstastop] ERR:bcm4339_WLTstCore_FreqAcc",
         "eDRTEST_ERROR"},
        {idle_and("-txstastart"), "-txstastop", "2", "[bcm4339_WLTst_txstastop] ERR:bcm4339_WLTstCore_WlanUp",
         "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "3", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_TXBurst_Init", "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "pkteng", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_TXBurst_Init",
         "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "142", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetBand", "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "2g_rate", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetRate", "eDRTEST_ERROR"},
        {IDLE, "-txbstart -r 4", "", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetRate", "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "chanspec", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetChannel",
         "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "36", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetPreamble", "eDRTEST_ERROR"},
        {IDLE, "-txbstart -p 5", "", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetPreamble", "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "qtxpower", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_SetTxPwr", "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "phy_forcecal", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_ForceCal",
         "eDRTEST_ERROR"},
        {IDLE, "-txbstart", "116", "[bcm4339_WLTst_txbstart] ERR:bcm4339_WLTstCore_ScanSuppress", "eDRTEST_ERROR"},
        {idle_and("-txbstart"), "-txbstop", "pkteng", "[bcm4339_WLTst_txbstop] ERR:bcm4339_WLTstCore_PktEng_TX",
         "eDRTEST_ERROR"},
        {IDLE, "-scan", "116", "[bcm4339_WLTst_scan] ERR:bcm4339_WLTstCore_ScanSuppress(OFF)", "eDRTEST_ERROR"},
        {IDLE, "-scan", "50", "[bcm4339_WLTst_scan] ERR:bcm4339_WLTstCore_WlanScan", "eDRTEST_ERROR"},
        {IDLE, "-scan", "51", "[bcm4339_WLTst_scan] ERR:bcm4339_WLTstCore_GetScanResults", "eDRTEST_ERROR"},
        {IDLE, "-rssioffwrite -d 1 -d 2 -d 3 -d 4", "phy_rssi_gain_delta_2g",
         "[bcm4339_WLTst_rssioffwrite] ERR:bcm4339_WLTstCore_RSSIOffset_Write", "eDRTEST_ERROR"},
        {IDLE, "-rssioffread -s 4", "phy_rssi_gain_delta_5gh",
         "[bcm4339_WLTst_rssioffread] ERR:bcm4339_WLTstCore_RSSIOffset_Read", "eDRTEST_ERROR"},
    };
    for (const auto& c : cases) {
        steps(c.setup);
        // Armed only after the setup, whose requests might otherwise use the fault up.
        if (*c.fault)
            con(std::string("fault wlan fail ") + c.fault);
        std::string before = state();
        // Remembers where the log ends, so that an ERR line from an earlier row cannot satisfy
        // this one.
        size_t log_at = log().size();
        wl_result r = run(c.line);
        // Drops a fault that the run did not reach; it would otherwise strike in the next row's
        // setup.
        con("fault wlan none");
        // Takes the first word as the echoed command. For a line without options, find returns
        // npos and substr keeps the whole line.
        std::string cmd = std::string(c.line).substr(0, std::string(c.line).find(' '));
        EXPECT_EQ(r.out, cmd + " " + c.result + "\n") << c.line << " / " << c.fault;
        // Only the interface check answers with eDRTEST_SYSERR, status 157; every other row here
        // expects 156.
        EXPECT_EQ(r.status, std::string(c.result) == "eDRTEST_SYSERR" ? 157 : 156) << c.line << " / " << c.fault;
        // The minimum keeps substr from throwing if the log is shorter now than before the run.
        std::string added = log().substr(std::min(log_at, log().size()));
        EXPECT_NE(added.find(std::string(c.err) + "\n"), std::string::npos) << c.line << " / " << c.fault;
        // The interface check keeps the name it got as far as the magic read.
        // The test state never moves on a failure. The block's other bytes
        // keep theirs too, but where a step before the failing one wrote
        // them: the interface check stores the name, a start snapshot the
        // counters (steps are not undone).
        EXPECT_EQ(state().substr(0, 4), before.substr(0, 4)) << c.line << " / " << c.fault;
        std::string line = c.line;
        // In a receive start the counters are read before the packet engine request, so only a
        // pkteng failure comes late enough to leave a new snapshot in the block. The -pwron rows
        // are left out as a group because the interface check may store the name.
        bool wrote = line.rfind("-pwron", 0) == 0 ||
                     (line.rfind("-rxstastart", 0) == 0 && std::string(c.fault) == "pkteng");
        if (!wrote) {
            EXPECT_EQ(state(), before) << c.line << " / " << c.fault;
        }
    }
}

TEST_F(WlTrace, AMisbehavingChip)
{
    // Puts every chip setting used below back to a working value and restarts the tool in state 1.
    // It has to run before a group of cases, since console settings outlast the run they were made
    // for.
    auto fresh = [&] {
        con("fault wlan none");
        con("wlan unload"); // the radio down again
        con("wlan load");
        con("wlan driver wl");
        con("wlan magic 0x14E46C77");
        con("wlan version 2");
        con("wlan up after 0");
        con("wlan down after 0");
        steps({"-appreset", "-appinit -l 1"});
    };
    // "up after N" means N polls still report the radio down, so success comes on attempt N + 1: 5
    // gives attempt 6, and 599 gives attempt 600, the last one made. With 600 the tool gives up.
    // Driver type, magic and version faults are found before the radio is touched and end in 157,
    // while a radio timeout ends in 156.
    const struct {
        std::vector<std::string> console;
        const char* out;
        int status;
        const char* log;
    } pwron[] = {
        {{"fault wlan up"}, "-pwron eDRTEST_ERROR\n", 156, "[bcm4339_WLTstCore_WlanUp] ERR:Timeout! Device not ready.."},
        {{"wlan driver brcmfmac"}, "-pwron eDRTEST_SYSERR\n", 157, "[bcm4339_WLTstCore_GetDevType] ERR:GetDevType"},
        {{"wlan magic 0x1234"}, "-pwron eDRTEST_SYSERR\n", 157,
         "[bcm4339_WLTstCore_check] ERR:Magic mismatch (val=0x1234, ref=0x14E46C77)"},
        {{"wlan version 3"}, "-pwron eDRTEST_SYSERR\n", 157,
         "[bcm4339_WLTstCore_check] ERR:Version mismatch (val=0x3, ref=0x2)"},
        {{"wlan unload"}, "-pwron eDRTEST_SYSERR\n", 157, "[bcm4339_WLTstCore_GetDevType] ERR:SIOCETHTOOL"},
        {{"wlan up after 5"}, "-pwron OK\n", 0, "[bcm4339_WLTstCore_WlanUp] Device Ready, attempt(s)=6"},
        {{"wlan up after 599"}, "-pwron OK\n", 0, "[bcm4339_WLTstCore_WlanUp] Device Ready, attempt(s)=600"},
        {{"wlan up after 600"}, "-pwron eDRTEST_ERROR\n", 156,
         "[bcm4339_WLTstCore_WlanUp] ERR:Timeout! Device not ready.."},
    };
    for (const auto& c : pwron) {
        fresh();
        for (const auto& l : c.console)
            con(l);
        wl_result r = run("-pwron -if wlan0");
        // Brings the driver back after the row that unloaded it; fresh() begins the next row by
        // unloading it again.
        con("wlan load");
        EXPECT_EQ(r.out, c.out) << c.console[0];
        EXPECT_EQ(r.status, c.status) << c.console[0];
        EXPECT_NE(log().find(std::string(c.log) + "\n"), std::string::npos) << c.console[0];
    }
    // A failed check after the driver type keeps the name.
    fresh();
    // The driver type is still right, so the check gets as far as the magic and fails there.
    con("wlan magic 7");
    run("-pwron -if wlan0");
    // State 1 and log flag 1 are what -appinit -l 1 left; only the interface name is new.
    EXPECT_EQ(state(), wl_state_bytes(1, 1, 0, "wlan0"));

    // The radio never goes down; never comes up again after the burst preparation.
    fresh();
    steps({"-pwron -if wlan0"});
    con("fault wlan down");
    // The failed power-off leaves the tool in state 2, so -txbstart below is still accepted
    // without another -pwron.
    EXPECT_EQ(run("-pwroff").out, "-pwroff eDRTEST_ERROR\n");
    EXPECT_NE(log().find("[bcm4339_WLTstCore_WlanDown] ERR:Timeout! WLAN down failed..\n"), std::string::npos);
    con("fault wlan none");
    // The radio can go down again now but not come back up, which stops -txbstart after its first
    // radio change.
    con("fault wlan up");
    EXPECT_EQ(run("-txbstart").out, "-txbstart eDRTEST_ERROR\n");
    // The length is given because the string holds zero bytes and would otherwise end after the
    // first character.
    EXPECT_EQ(state().substr(0, 4), std::string("\x02\0\0\0", 4));

    // Scan results that report nonsense stay inside the buffer.
    const struct {
        const char* fault;
        const char* out;
    } scans[] = {
        {"fault wlan scancount 4294967295", "-scan OK 1 00:00:00:00:00:01 00:00:00:00:00:02\n"},
        {"fault wlan scancount 1", "-scan OK 1 00:00:00:00:00:01\n"},
        {"fault wlan entrylen 0", "-scan OK 0 None\n"},
        {"fault wlan entrylen 13", "-scan OK 0 None\n"},
        {"fault wlan entrylen 4294967295", "-scan OK 1 00:00:00:00:00:01\n"},
        {"fault wlan none", "-scan OK 1 00:00:00:00:00:01 00:00:00:00:00:02\n"},
    };
    // Two access points are on the chip for all scan rows. The 1 after OK only says that something
    // was found, since two addresses also give 1. A huge count still lists just the two real
    // entries, and a count of 1 hides the second. An entry length of 0 or 13 yields no entry at
    // all, while a huge length yields the first entry but no step to a second.
    fresh();
    steps({"-pwron -if wlan0"});
    con("wlan ap add 000000000001 00:00:00:00:00:02");
    for (const auto& c : scans) {
        // Clears the previous row's fault, so that a forced count and a forced length are never
        // active together.
        con("fault wlan none");
        con(c.fault);
        EXPECT_EQ(run("-scan").out, c.out) << c.fault;
    }
}

// Checks the values that reach the chip rather than the requests, at the edges of the accepted
// ranges: channel 14 is the last one in band 2 and channel 15 the first in band 1, while channels
// 0 and 225 are refused.
TEST_F(WlTrace, ChannelsRatesAndPowerOnTheChip)
{
    // A refused row expects the value of the row before it, which shows that nothing was written:
    // the bad rates all leave 2g_rate at 0x1000B. For -g, the low 8 bits are shifted up by 4 and
    // merged into 0x3510F03: 300 keeps 0x2C, which gives 0x2C0 and so 0x3510FC3. A power of -15500
    // becomes -62, or 0xFFFFFFC2, where the top bit is already set.
    const struct {
        const char* line;
        const char* stop; // brings the test state back to idle
        int status;
        const char* key;
        const char* value;
    } cases[] = {
        {"-rxstastart -c 14", "-rxstastop", 0, "band", "2"},
        {"-rxstastart -c 15", "-rxstastop", 0, "band", "1"},
        {"-rxstastart -c 0", "", 156, "band", "1"},
        {"-rxstastart -c 225", "", 156, "band", "1"},
        {"-rxstastart -c 6", "-rxstastop", 0, "chanspec", "0x1006"},
        {"-rxstastart -c 42 -b 7", "-rxstastop", 0, "chanspec", "0xE02A"},
        {"-rxstastart -c 38 -b 3", "-rxstastop", 0, "chanspec", "0xD926"},
        {"-rxstastart -c 38 -b 3", "-rxstastop", 0, "mimo_txbw", "4"},
        {"-rxcwstart -c 1", "-rxcwstop", 0, "phy_rxiqest", "0x3510F13"},
        {"-rxcwstart -c 155", "-rxcwstop", 0, "chanspec", "0xE19B"},
        {"-rxcwstart -c 165 -g 300", "-rxcwstop", 0, "phy_rxiqest", "0x3510FC3"}, // low 8 bits,
        {"-txbstart -r 2", "-txbstop", 0, "2g_rate", "0x1000B"},
        {"-txbstart -r 12 -b 1", "", 156, "2g_rate", "0x1000B"},
        {"-txbstart -r 4", "", 156, "2g_rate", "0x1000B"},
        {"-txbstart -r 103", "", 156, "2g_rate", "0x1000B"},
        {"-txbstart -r -1", "", 156, "2g_rate", "0x1000B"},
        {"-txbstart -c 36 -r 40 -b 2", "-txbstop", 0, "5g_rate", "0x1820003"},
        {"-txbstart -c 42 -r 102 -b 4", "-txbstop", 0, "5g_rate", "0x2830019"},
        {"-txbstart -c 36 -r 50", "-txbstop", 0, "5g_rate", "0x2010015"},
        {"-txbstart -r 0 -i 50", "-txbstop", 0, "pkteng", "flags=1 delay=50 nframes=0 length=100"},
        {"-txbstart -p 2", "-txbstop", 0, "plcphdr", "-1"},
        {"-txbstart -p 0", "-txbstop", 0, "plcphdr", "0"},
        {"-txstastart -c 11", "-txstastop", 0, "freqacc", "11"},
        {"-txstastart -c 11 -pw 15500", "", 0, "freqacc", "11"},
        {"-txsetpwr -pw 15500", "", 0, "qtxpower", "0x8000003E"},
        {"-txsetpwr -pw -15500", "-txstastop", 0, "qtxpower", "0xFFFFFFC2"},
    };
    // Done once for the whole table; from here the stop commands keep the tool idle between rows.
    steps(IDLE);
    for (const auto& c : cases) {
        wl_result r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << ": " << r.out;
        EXPECT_EQ(chip(c.key), c.value) << c.line;
        // Refused rows need no stop because the tool never left idle. The second -txstastart row
        // also has none, so that the two -txsetpwr rows find a transmit running; the last of them
        // stops it.
        if (*c.stop)
            steps({c.stop});
    }
    // The last packet engine request was the stop of the last burst, with flags 2 and all other
    // fields zero. The later -txstastart rows use freqacc instead, which their stop puts back to
    // 0.
    EXPECT_EQ(chip("pkteng"), "flags=2 delay=0 nframes=0 length=0");
    EXPECT_EQ(chip("freqacc"), "0");
    steps({"-txbstart -r 1 -l 77"});
    // Only the length was given, so the delay is the default of 200.
    EXPECT_EQ(chip("pkteng"), "flags=1 delay=200 nframes=0 length=77");
    steps({"-txbstop"});

    // Eight access points: the list stops after the seventh.
    con("wlan ap add 01:00:00:00:00:00 02:00:00:00:00:00 03:00:00:00:00:00 04:00:00:00:00:00 "
        "05:00:00:00:00:00 06:00:00:00:00:00 07:00:00:00:00:00 08:00:00:00:00:00");
    wl_result r = run("-scan");
    // Seven addresses of 17 characters with six blanks between them, plus the 12 characters of the
    // frame: 12 + 119 + 6 = 137.
    EXPECT_EQ(r.out.size(), std::string("-scan OK 1 \n").size() + 7 * 17 + 6) << r.out;
    EXPECT_EQ(r.out.find("08:00"), std::string::npos);
}

TEST_F(WlTrace, ConsoleRefusesJunk)
{
    // Covers bad numbers, missing and surplus words, unknown names and an index past the last RSSI
    // set. Each line must be refused as a whole and leave no setting behind.
    const char* bad[] = {
        "wlan magic zz", "wlan up after", "wlan up soon 3", "wlan rx -1", "wlan ap add 00:11", "wlan ap add",
        "wlan revinfo nofield 1", "wlan rssi 5", "wlan trace now", "fault wlan fail", "fault wlan fail 3 x",
        "fault wlan scancount -1", "wlan load now", "wlan counters zero",
    };
    for (const char* l : bad) {
        std::vector<std::string> out;
        // Calls the console directly because con() counts a refused line as a test failure.
        EXPECT_FALSE(emu_console_run(l, out)) << l;
        // Stops the test on empty output, since the next check reads out[0].
        ASSERT_FALSE(out.empty()) << l;
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(out[0].rfind("error: ", 0), 0u) << l << ": " << out[0];
    }
    std::vector<std::string> out;
    emu_console_run("wlan magic zz", out);
    EXPECT_NE(out[0].find("usage: wlan magic X"), std::string::npos) << out[0];
    // An empty list shows that none of the refused fault lines above armed anything.
    EXPECT_EQ(con("fault"), (std::vector<std::string>{}));
    con("fault wlan fail chanspec 2");
    EXPECT_EQ(con("fault"), (std::vector<std::string>{"wlan fail chanspec 2"}));
    con("fault wlan none");
    EXPECT_EQ(con("fault"), (std::vector<std::string>{}));
}

// Follows the chip's running totals through several receives. The tool reports the difference
// between its start and stop snapshots, so totals left from an earlier receive must not show up in
// a later result.
TEST_F(WlTrace, CountersAndTheReceive)
{
    steps(idle_and("-rxstastart -c 6"));
    // Frames count only while the receive runs; errors at any time.
    con("wlan rx 500 0 0 25");
    EXPECT_EQ(run("-rxstastop").out, "-rxstastop OK 500 25 0 5\n");
    steps({"-rxstastart -c 6"});
    // Numbers left out of the line count as zero.
    con("wlan rx 1200");
    // More frames than the 1000 expected are reported with a rate of 100, not a negative one.
    EXPECT_EQ(run("-rxstastop -p 1000").out, "-rxstastop OK 1200 0 0 100\n");
    // No receive is running, so the 200 frames are dropped and only the errors count.
    con("wlan rx 100 100 7 7");
    // Totals since the driver was loaded: 500 + 1200 = 1700 unicast frames, 7 FCS errors and 25 +
    // 7 = 32 PLCP errors.
    EXPECT_EQ(chip("counters"), "ucast=1700 mcast=0 fcs=7 plcp=32");
    steps({"-rxstastart -c 6"});
    // The start snapshot holds 1700 frames, and after the reset the chip counts from zero to 10,
    // so the stop snapshot is the smaller one.
    con("wlan counters reset"); // a driver reset between the snapshots
    con("wlan rx 10");
    // With the difference taken as 0, all of the 20 expected frames count as lost, hence the 100.
    wl_result r = run("-rxstastop -p 20");
    EXPECT_EQ(r.out, "-rxstastop OK 0 0 0 100\n"); // the counter that went down counts 0
    // Statistics without a start snapshot (a fresh state file) fail.
    put_file("/data/WLTestStat.dat", wl_state_bytes(4, 1, 0, "wlan0"));
    // The block claims a running receive, state 4, so the state check passes. Its flags byte is 1,
    // the log flag alone, without the marks that the snapshots set, and the statistics are
    // refused.
    EXPECT_EQ(run("-rxstastop").out, "-rxstastop eDRTEST_ERROR\n");
    EXPECT_NE(log().find("[bcm4339_WLTstCore_CalcPktStat] ERR:No pkt counter data..\n"), std::string::npos);
}

} // namespace
