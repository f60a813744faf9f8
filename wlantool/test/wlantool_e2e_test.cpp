// The real tool on an emulated phone: command lines, replies, exit status,
// the state file, the chip's request trace, failing requests and faults.
#include "wl_phone.h"

#include "emu/emu_wlan.h"

#include <chrono>

namespace {

// Each command line runs the tool as a new process, so what one run leaves for the next lives in
// the phone: the 80-byte state file and the emulated chip. The tests check the reply, the exit
// status and the state file after a run, and change the chip from the console in between. Rows and
// steps therefore depend on those before them.
constexpr const char* REV = "DRAVO_WLAN_BCM4339_20140312";

using WlTool = WlPhone;

// Walks the tool through its test states in one sitting. The first word of the state file is 0 at
// the start, 1 after -appinit, 2 after -pwron, and 3 to 6 while a CW receive, frame receive,
// CW-style -txstastart or burst transmit is running; the stop commands return it to 2. A command
// that does not fit the state answers eDRTEST_STATEERR and leaves it alone.
TEST_F(WlTool, ASessionAsTheServiceRunsIt)
{
    struct row {
        const char* line; // "@..." is a console line
        const char* out;
        int status;
        int32_t state; // in the file afterwards; -1: no file
    };
    // Statistics are good frames, PLCP errors, FCS errors and an error rate in percent. With "wlan
    // rx 950 0 3 0" and -p 1000, 50 of 1000 frames are missing, which gives "950 0 3 5". Exit
    // statuses follow the reply: 156 for ERROR, 158 for UNKNOWNCMD, 159 for SYNTAXERR and 160 for
    // STATEERR.
    const row rows[] = {
        {"", "dravo_wlan eDRTEST_SYNTAXERR\n", 159, 0},
        {"-foo", "-foo eDRTEST_UNKNOWNCMD\n", 158, 0},
        {"-appstate", "-appstate OK DRAVO_WLAN_BCM4339_20140312 0 0 0\n", 0, 0},
        {"-pwroff", "-pwroff eDRTEST_STATEERR\n", 160, 0},
        {"-appreset", "-appreset OK\n", 0, -1},
        {"-appinit -i 7 -l 1", "-appinit OK\n", 0, 1},
        {"-appinit", "-appinit eDRTEST_STATEERR\n", 160, 1},
        {"-pwroff", "-pwroff eDRTEST_STATEERR\n", 160, 1},
        {"-pwron -if wlan0 -x 1", "-pwron eDRTEST_SYNTAXERR\n", 159, 1},
        {"-PWRON -IF wlan0", "-pwron OK\n", 0, 2},
        {"-getid", "-getid OK 103091720\n", 0, 2},
        {"-getid -x 1", "-getid eDRTEST_SYNTAXERR\n", 159, 2},
        {"-fwdload", "-fwdload OK\n", 0, 2},
        {"-fwdload -x", "-fwdload OK\n", 0, 2}, // a lone option is dropped
        {"-gettxdef", "-gettxdef OK 1 3 1 0 200 1 255000 0 0\n", 0, 2},
        {"-txsetpwr -pw 1000", "-txsetpwr eDRTEST_STATEERR\n", 160, 2},
        {"-rxstastart -c 6 -q 1", "-rxstastart eDRTEST_SYNTAXERR\n", 159, 2},
        {"-rxstastart -c 6", "-rxstastart OK\n", 0, 4},
        {"@wlan rx 950 0 3 0", "", 0, 4},
        {"-rxstastop -p 1000", "-rxstastop OK 950 0 3 5\n", 0, 2},
        {"-rxstastart -c 36", "-rxstastart OK\n", 0, 4},
        {"-rxstastop -p", "-rxstastop OK 0 0 0 0\n", 0, 2},
        {"-rxcwstart -c 17", "-rxcwstart eDRTEST_ERROR\n", 156, 2},
        {"-rxcwstart -c 38", "-rxcwstart OK\n", 0, 3},
        {"@wlan iqest 0x3E0", "", 0, 3},
        {"-rxcwstop", "-rxcwstop OK -64\n", 0, 2},
        {"-txstastart -c 1", "-txstastart OK\n", 0, 5},
        {"-txsetpwr -pw 15500", "-txsetpwr OK\n", 0, 5},
        {"-txbstop", "-txbstop eDRTEST_STATEERR\n", 160, 5},
        {"-txstastop", "-txstastop OK\n", 0, 2},
        {"-txbstart -r 12 -b 1", "-txbstart eDRTEST_ERROR\n", 156, 2},
        {"-txbstart", "-txbstart OK\n", 0, 6},
        {"-txsetpwr", "-txsetpwr OK\n", 0, 6},
        {"-txbstop", "-txbstop OK\n", 0, 2},
        {"-scan", "-scan OK 0 None\n", 0, 2},
        {"@wlan ap add 00:11:22:33:44:55 a0:b1:c2:d3:e4:f5", "", 0, 2},
        {"-scan", "-scan OK 1 00:11:22:33:44:55 A0:B1:C2:D3:E4:F5\n", 0, 2},
        {"-rssioffwrite -s 0 -d 1 -d -2 -d 3 -d 4", "-rssioffwrite OK\n", 0, 2},
        {"-rssioffread -s 0", "-rssioffread OK 1 -2 3 4 \n", 0, 2},
        {"-rssioffwrite -s 2 -d 1 -d 2 -d 3 -d 4", "-rssioffwrite eDRTEST_ERROR\n", 156, 2},
        {"-rssioffwrite -d 1 -d 2 -d 3 -d 4 -d 5 -d 6 -s 2", "-rssioffwrite eDRTEST_ERROR\n", 156, 2},
        {"-rssioffwrite -s 1 -d 1 -d 2 -d 3 -d 4 -d 5 -d 6 -d 7", "-rssioffwrite eDRTEST_SYNTAXERR\n", 159, 2},
        {"-rssioffwrite -s 3 -d 255 -d 2 -d 3 -d 4 -d 5 -d 6", "-rssioffwrite OK\n", 0, 2},
        {"-rssioffread -s 3", "-rssioffread OK -1 2 3 4 5 6 \n", 0, 2},
        {"-rssioffread -s 5", "-rssioffread eDRTEST_ERROR\n", 156, 2},
        {"-pwroff", "-pwroff OK\n", 0, 1},
        {"-appclrlog", "", 0, 1},
        {"-appstate", "-appstate OK DRAVO_WLAN_BCM4339_20140312 7 1 1\n", 0, 1},
    };
    for (const row& r : rows) {
        // Console rows only prepare the chip; their out, status and state columns are not
        // compared.
        if (r.line[0] == '@') {
            con(r.line + 1);
            continue;
        }
        wl_result w = run(r.line);
        EXPECT_EQ(w.out, r.out) << r.line;
        EXPECT_EQ(w.status, r.status) << r.line;
        EXPECT_EQ(w.err, "") << r.line;
        std::string s = state();
        if (r.state < 0)
            EXPECT_EQ(s, "<none>") << r.line;
        else {
            // Stops here on a wrong size, so that the copy below has its four bytes.
            ASSERT_EQ(s.size(), 80u) << r.line;
            int32_t st;
            memcpy(&st, s.data(), 4);
            EXPECT_EQ(st, r.state) << r.line;
        }
    }
    // The value is the power in quarter-dB steps with the top bit set, so no -pw leaves just that
    // bit.
    EXPECT_EQ(chip("qtxpower"), "0x80000000"); // the last -txsetpwr had no power: 0
    EXPECT_EQ(chip("rx"), "stopped");
    // The 255 written as the first offset was stored as a signed byte, hence -1.
    EXPECT_EQ(con("wlan rssi 3"), (std::vector<std::string>{"-1 2 3 4 5 6"}));
}

TEST_F(WlTool, StateFileBytes)
{
    // The id is taken in hex and only its low 8 bits are kept: 0x105 is stored as 5.
    steps({"-appinit -i 0x105 -l 0"});
    EXPECT_EQ(state(), wl_state_bytes(1, 0, 5));
    steps({"-pwron -if wlan0"});
    EXPECT_EQ(state(), wl_state_bytes(2, 0, 5, "wlan0"));
    steps({"-rxstastart -c 1"});
    // Ten unicast and two multicast frames, one FCS and four PLCP errors. The stop snapshot holds
    // them as 1, 4, 2, 10 and the frame sum 12, next to the zeros from the start. Taking the two
    // snapshots also turns the flags byte from 0 into 6.
    con("wlan rx 10 2 1 4");
    con("wlan rx 0 0 0 0");
    steps({"-rxstastop"});
    // crc, pkterr, rcvMulti, rcvUni, pktcnt_perCtr at start [0] and stop [1]
    EXPECT_EQ(state(), wl_state_bytes(2, 6, 5, "wlan0", {0, 1, 0, 4, 0, 2, 0, 10, 0, 12}));
    wl_result r = run("-appreset");
    EXPECT_EQ(r.out, "-appreset OK\n");
    EXPECT_EQ(state(), "<none>");
    // The next run starts from a zeroed block.
    EXPECT_EQ(run("-appstate").out, std::string("-appstate OK ") + REV + " 0 0 0\n");
    // Even a query writes the file back: -appstate has recreated it, all zero, after the reset
    // removed it.
    EXPECT_EQ(state(), wl_state_bytes(0, 0, 0));
}

// Fifteen characters plus the terminator fill the 16-byte name field. Sixteen or more are a syntax
// error, while fifteen get as far as the interface query and fail there with a system error.
TEST_F(WlTool, NamesLongerThanFifteenAreRefused)
{
    steps({"-appinit"});
    const struct {
        const char* name;
        const char* out;
        int status;
    } cases[] = {
        {"abcdefghijklmnop", "-pwron eDRTEST_SYNTAXERR\n", 159},          // 16
        {"abcdefghijklmnopqrstuvwxyz012345", "-pwron eDRTEST_SYNTAXERR\n", 159}, // 32
        {"abcdefghijklmno", "-pwron eDRTEST_SYSERR\n", 157},             // 15: no such interface
    };
    for (const auto& c : cases) {
        wl_result r = run(std::string("-pwron -if ") + c.name);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
    EXPECT_EQ(run("-pwron").out, "-pwron eDRTEST_SYSERR\n");
    EXPECT_EQ(run("-PWRON -IF eth0").out, "-PWRON eDRTEST_SYSERR\n"); // a failure echoes as typed
    // None of the refused names has been stored, and the state is still 1.
    EXPECT_EQ(state(), wl_state_bytes(1, 0, 0));
}

TEST_F(WlTool, GarbageAndShortStateFiles)
{
    // Bytes missing from a short file count as zero and extra ones are ignored. The reply lists
    // id, state and log flag: the six bytes 02 00 00 00 00 09 read as state 2 and id 9, and a file
    // full of 01 gives state 0x01010101 = 16843009.
    const struct {
        const char* what;
        std::string bytes;
        const char* line;
        const char* out;
    } cases[] = {
        {"empty", "", "-appstate", "-appstate OK DRAVO_WLAN_BCM4339_20140312 0 0 0\n"},
        {"short", std::string("\x02\x00\x00\x00\x00\x09", 6), "-appstate",
         "-appstate OK DRAVO_WLAN_BCM4339_20140312 9 2 0\n"},
        {"unknown state", std::string("\x63\x00\x00\x00", 4), "-pwroff", "-pwroff eDRTEST_STATEERR\n"},
        {"negative state", std::string("\xff\xff\xff\xff", 4), "-appinit", "-appinit eDRTEST_STATEERR\n"},
        {"long", std::string(200, '\x01'), "-appstate", "-appstate OK DRAVO_WLAN_BCM4339_20140312 1 16843009 1\n"},
    };
    for (const auto& c : cases) {
        put_file("/data/WLTestStat.dat", c.bytes);
        wl_result r = run(c.line);
        EXPECT_EQ(r.out, c.out) << c.what;
    }
    // An unterminated name from a damaged file is used as its 15 characters.
    std::string b = wl_state_bytes(2, 0, 0, "wlan0");
    // Fills all 16 bytes of the name field, so no terminator is left in it.
    memcpy(&b[8], "wlan0xxxxxxxxxxxyyyy", 16);
    put_file("/data/WLTestStat.dat", b);
    con("wlan trace clear");
    // The damaged name matches no interface. -getid reports this as a plain error, 156, unlike the
    // 157 that -pwron gives for a bad name.
    EXPECT_EQ(run("-getid").out, "-getid eDRTEST_ERROR\n");
    EXPECT_EQ(run("-getid").status, 156);
}

TEST_F(WlTool, ARadioThatNeverComesUpEndsInBoundedTime)
{
    // Replaces the fixture's thousandfold speed. 600 polls of 5 ms take 3 s, hence the lower bound
    // of 2.9 s below; the upper bound leaves room for a slow host.
    emu_time_scale_set(1); // the polls as on the phone: 600 of 5 ms
    steps({"-appinit"});
    con("fault wlan up");
    auto t0 = std::chrono::steady_clock::now();
    wl_result r = run("-pwron -if wlan0", 20000);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.out, "-pwron eDRTEST_ERROR\n");
    EXPECT_EQ(r.status, 156);
    EXPECT_GT(s, 2.9);
    EXPECT_LT(s, 15.0);
    // The interface check passed and stored the name before the radio timed out, but the state did
    // not move on to 2.
    EXPECT_EQ(state(), wl_state_bytes(1, 0, 0, "wlan0"));
}

TEST_F(WlTool, WithoutAPhoneItRefuses)
{
    // Calls wl_run directly because run() would pass the attached phone's root.
    wl_result r = wl_run(DRAVO_WLAN_PATH, "", {"-appstate"});
    EXPECT_EQ(r.status, 157);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravo_wlan: FYX_EMU_ROOT is not set: no emulated phone to run on\n");
}

TEST_F(WlTool, InstalledAsTheProductsToolFile)
{
    std::vector<std::string> out;
    // emplace_back returns the new string, so the program's output lands in out[0].
    ASSERT_EQ(emu_program_run({"/system/bin/pelvaro_xol", "-appstate"}, &out.emplace_back()), 0);
    EXPECT_EQ(out[0], std::string("-appstate OK ") + REV + " 0 0 0\n");
}

} // namespace
