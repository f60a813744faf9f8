// The emulated WLAN chip on its own: its requests as a driver answers them,
// its console and faults, and its state kept under the root.
#include "emu/emu.h"
#include "emu/emu_wlan.h"
#include "os/os.h"
#include "wl/wl_ioctl.h"

#include <gtest/gtest.h>

#include <linux/ethtool.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using lines = std::vector<std::string>;

// Each test drives the emulated chip from two sides: con() changes its settings through console
// lines, and req() sends it driver requests over a socket, with get_word(), setvar() and getvar()
// building the request buffers on top. The chip keeps its settings, counters and armed faults
// between calls, so the steps of a test and the rows of its tables depend on their order. Requests
// to wlan0 are answered only after "wlan load"; before that they end in ENODEV.
class EmuWlan : public ::testing::Test {
protected:
    void SetUp() override { attach(""); }
    void TearDown() override { emu_detach(); }

    // ASSERT_EQ leaves only this helper. Called from SetUp, a failed attach makes gtest skip the
    // test body; called from within a test, the body goes on after the failure.
    void attach(const std::string& root)
    {
        emu_options o;
        o.serial = o.console = false;
        o.root = root;
        ASSERT_EQ(emu_attach(o), 0);
    }
    // Expects the line to be accepted. For a refused line the first output line holds the error
    // and goes into the failure message, with a guard for empty output.
    lines con(const std::string& line)
    {
        lines out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out;
    }
    // One driver request; 0 or the errno.
    int req(uint32_t cmd, void* buf, uint32_t len, uint8_t set, const char* ifname = "wlan0")
    {
        int s = os_socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(s, 0);
        wl_ioctl io{cmd, buf, len, set, 0, 0};
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        // Copying at most IFNAMSIZ - 1 characters into the zeroed struct keeps the name terminated
        // even when it is too long.
        strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
        // The ifreq carries only a pointer to io, so io and the caller's buffer must both live
        // until os_ioctl returns.
        ifr.ifr_data = reinterpret_cast<char*>(&io);
        int r = os_ioctl(s, WL_SIOCDEVPRIVATE, &ifr);
        // errno is saved before os_close, which may overwrite it.
        int e = errno;
        os_close(s);
        return r == 0 ? 0 : e;
    }
    uint32_t get_word(uint32_t cmd)
    {
        // The marker shows up in the comparison if a request reports success without writing its
        // answer.
        uint32_t v = 0xdeadbeef;
        EXPECT_EQ(req(cmd, &v, 4, 0), 0);
        return v;
    }
    // The request buffer is the name, a zero byte and the value, and its length covers all three:
    // a 4-byte chanspec is sent as 8 + 1 + 4 = 13 bytes.
    int setvar(const std::string& name, const void* v, size_t n)
    {
        std::vector<uint8_t> b(name.begin(), name.end());
        b.push_back(0);
        b.insert(b.end(), static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + n);
        return req(WLC_SET_VAR, b.data(), static_cast<uint32_t>(b.size()), 1);
    }
    // The name goes in at the start of the zeroed buffer and the answer replaces it from offset 0.
    // The size of b is the length the chip sees, so the caller chooses it, and it must hold at
    // least the name and its zero byte.
    int getvar(const std::string& name, std::vector<uint8_t>& b)
    {
        memset(b.data(), 0, b.size());
        memcpy(b.data(), name.c_str(), name.size() + 1);
        return req(WLC_GET_VAR, b.data(), static_cast<uint32_t>(b.size()), 0);
    }
    // Copies the word out because off need not be aligned for a uint32_t. There is no range check:
    // off + 4 must lie within b.
    static uint32_t at(const std::vector<uint8_t>& b, size_t off)
    {
        uint32_t v;
        memcpy(&v, &b[off], 4);
        return v;
    }
};

TEST_F(EmuWlan, Wlan0ExistsOnceTheDriverIsLoaded)
{
    uint32_t v;
    EXPECT_EQ(req(WLC_GET_MAGIC, &v, 4, 0), ENODEV);
    EXPECT_FALSE(emu_wlan_loaded());
    con("wlan load");
    EXPECT_TRUE(emu_wlan_loaded());
    EXPECT_EQ(get_word(WLC_GET_MAGIC), WLC_IOCTL_MAGIC);
    EXPECT_EQ(get_word(WLC_GET_VERSION), 2u);
    // A loaded driver still answers for its own interface only.
    EXPECT_EQ(req(WLC_GET_MAGIC, &v, 4, 0, "eth0"), ENODEV);

    int s = os_socket(AF_INET, SOCK_DGRAM, 0);
    struct ethtool_drvinfo info;
    memset(&info, 0, sizeof info);
    info.cmd = WL_ETHTOOL_GDRVINFO;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strcpy(ifr.ifr_name, "wlan0");
    ifr.ifr_data = reinterpret_cast<char*>(&info);
    EXPECT_EQ(os_ioctl(s, WL_SIOCETHTOOL, &ifr), 0);
    EXPECT_STREQ(info.driver, "wl");
    con("wlan driver bcmdhd");
    EXPECT_EQ(os_ioctl(s, WL_SIOCETHTOOL, &ifr), 0);
    EXPECT_STREQ(info.driver, "bcmdhd");
    con("wlan unload");
    // ifr and info are reused for all three queries. This one calls os_ioctl directly, so the
    // failure is -1 and not an errno as from req().
    EXPECT_EQ(os_ioctl(s, WL_SIOCETHTOOL, &ifr), -1);
    os_close(s);
}

TEST_F(EmuWlan, StatusPollsBeforeTheRadioChanges)
{
    con("wlan load");
    // Rows run in order on one chip, and both the radio state and the "after N" settings carry
    // over. N is the number of polls that still show the old state: "up after 2" gives 0, 0, 1.
    // That setting outlasts the fault, so the first "fault wlan none" row again sees two zeros
    // before the 1, and the last row again sees one old value, from "down after 1".
    const struct {
        const char* setup;
        uint32_t cmd;
        std::vector<uint32_t> polls;
    } cases[] = {
        {"wlan up after 0", WLC_UP, {1, 1}},
        {"wlan down after 0", WLC_DOWN, {0, 0}},
        {"wlan up after 2", WLC_UP, {0, 0, 1, 1}},
        {"wlan down after 1", WLC_DOWN, {1, 0}},
        {"fault wlan up", WLC_UP, {0, 0, 0, 0, 0}},
        {"fault wlan none", WLC_UP, {0, 0, 1}},
        {"fault wlan down", WLC_DOWN, {1, 1, 1, 1}},
        {"fault wlan none", WLC_DOWN, {1, 0}},
    };
    for (const auto& c : cases) {
        con(c.setup);
        ASSERT_EQ(req(c.cmd, nullptr, 0, 1), 0);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.polls.size(); ++i)
            got.push_back(get_word(WLC_GET_UP));
        EXPECT_EQ(got, c.polls) << c.setup;
    }
}

TEST_F(EmuWlan, CountersInTheToolsLayout)
{
    con("wlan load");
    // The four numbers are unicast frames, multicast frames, FCS errors and PLCP errors. With no
    // receive running, the 5 and 6 are dropped but the errors 7 and 8 count.
    con("wlan rx 5 6 7 8"); // frames only while the receive runs
    wl_pkteng rx{};
    rx.flags = WL_PKTENG_RX_START;
    ASSERT_EQ(setvar("pkteng", &rx, sizeof rx), 0);
    con("wlan rx 100 20 3 4");
    std::vector<uint8_t> b(WL_COUNTERS_BUF);
    ASSERT_EQ(getvar("counters", b), 0);
    // Errors from both console lines add up: 7 + 3 = 10 here and 8 + 4 = 12 below, while the frame
    // counts are those of the second line alone.
    EXPECT_EQ(at(b, WL_CNT_RXBADFCS), 10u);
    EXPECT_EQ(at(b, WL_CNT_RXBADPLCP), 12u);
    EXPECT_EQ(at(b, WL_CNT_PKTENGRXDUCAST), 100u);
    EXPECT_EQ(at(b, WL_CNT_PKTENGRXDMCAST), 20u);
    // 600 bytes cannot hold the counter block, and the chip refuses rather than returning a part
    // of it.
    std::vector<uint8_t> small(600);
    EXPECT_EQ(getvar("counters", small), EINVAL);
    con("wlan counters reset");
    ASSERT_EQ(getvar("counters", b), 0);
    EXPECT_EQ(at(b, WL_CNT_PKTENGRXDUCAST), 0u);
}

TEST_F(EmuWlan, VariablesAndTheirFormats)
{
    con("wlan load");
    int32_t cs = 0xD926;
    EXPECT_EQ(setvar("chanspec", &cs, 4), 0);
    // A known variable with a value of the wrong size gets the same EINVAL as an unknown name.
    EXPECT_EQ(setvar("chanspec", &cs, 2), EINVAL);
    EXPECT_EQ(setvar("no_such_var", &cs, 4), EINVAL);
    std::vector<uint8_t> b(WL_VAR_BUF);
    ASSERT_EQ(getvar("chanspec", b), 0);
    EXPECT_EQ(at(b, 0), 0xD926u);
    EXPECT_EQ(getvar("no_such_var", b), EINVAL);

    // RSSI offsets: written as 5 or 28 bytes, read back after a zero byte.
    int8_t two_g[5] = {0, 1, -2, 3, 4};
    EXPECT_EQ(setvar("phy_rssi_gain_delta_2g", two_g, 5), 0);
    // Only the leading zero and the six offsets after it matter; the rest of the 28 bytes are
    // zero.
    int8_t five_g[28] = {0, 9, 8, 7, 6, 5, -4};
    EXPECT_EQ(setvar("phy_rssi_gain_delta_5gmu", five_g, 28), 0);
    EXPECT_EQ(setvar("phy_rssi_gain_delta_5gl", five_g, 4), EINVAL);
    ASSERT_EQ(getvar("phy_rssi_gain_delta_2g", b), 0);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 5), (std::vector<uint8_t>{0, 1, 0xfe, 3, 4}));
    // The console lists the offsets without the leading zero byte. Index 0 is the 2g set and index
    // 3 the 5gmu set.
    EXPECT_EQ(con("wlan rssi 0"), (lines{"1 -2 3 4"}));
    EXPECT_EQ(con("wlan rssi 3"), (lines{"9 8 7 6 5 -4"}));

    con("wlan iqest 0x3E0");
    ASSERT_EQ(getvar("phy_rxiqest", b), 0);
    EXPECT_EQ(at(b, 0), 0x3E0u);

    con("wlan revinfo driverrev 77");
    uint32_t rev[WL_REVINFO_WORDS];
    ASSERT_EQ(req(WLC_GET_REVINFO, rev, sizeof rev, 0), 0);
    EXPECT_EQ(rev[WL_REVINFO_DRIVERREV], 77u);
    // 64 bytes is less than the whole revision block, so nothing shorter than the block is
    // accepted here.
    EXPECT_EQ(req(WLC_GET_REVINFO, rev, 64, 0), EINVAL);
}

TEST_F(EmuWlan, ScanResultsLayout)
{
    con("wlan load");
    // Addresses may be written with colons or as twelve bare hex digits; the line adds three
    // access points.
    con("wlan ap add 00:11:22:33:44:55 66:77:88:99:AA:BB 010203040506");
    std::vector<uint8_t> b(WL_SCAN_RESULTS_LEN);
    ASSERT_EQ(req(WLC_SCAN_RESULTS, b.data(), static_cast<uint32_t>(b.size()), 0), 0);
    // The first word is the total size in bytes and the word at offset 8 the number of entries.
    // Entries follow the head at a fixed stride, so the second starts one WL_BSS_INFO_LEN after
    // the first.
    EXPECT_EQ(at(b, 0), WL_SCAN_RESULTS_HEAD + 3 * WL_BSS_INFO_LEN);
    EXPECT_EQ(at(b, 8), 3u);
    size_t second = WL_SCAN_RESULTS_HEAD + WL_BSS_INFO_LEN;
    EXPECT_EQ(at(b, second + WL_BSS_LENGTH), WL_BSS_INFO_LEN);
    EXPECT_EQ(b[second + WL_BSS_BSSID], 0x66);
    con("fault wlan scancount 9");
    con("fault wlan entrylen 0");
    ASSERT_EQ(req(WLC_SCAN_RESULTS, b.data(), static_cast<uint32_t>(b.size()), 0), 0);
    // The fault changes the reported count only: nine are claimed while three were added.
    EXPECT_EQ(at(b, 8), 9u);
    EXPECT_EQ(at(b, second + WL_BSS_LENGTH), 0u);
    con("wlan ap clear");
    // Removes the forced count and length, so that the emptied list reports its own count.
    con("fault wlan none");
    ASSERT_EQ(req(WLC_SCAN_RESULTS, b.data(), static_cast<uint32_t>(b.size()), 0), 0);
    EXPECT_EQ(at(b, 8), 0u);
}

TEST_F(EmuWlan, FailNextRequestsAndTrace)
{
    con("wlan load");
    // The next two chanspec requests fail. A request for another variable passes and does not use
    // up the count, which is why mimo_txbw succeeds in between.
    con("fault wlan fail chanspec 2");
    int32_t v = 0x1006;
    EXPECT_EQ(setvar("chanspec", &v, 4), EIO);
    EXPECT_EQ(setvar("mimo_txbw", &v, 4), 0);
    EXPECT_EQ(setvar("chanspec", &v, 4), EIO);
    EXPECT_EQ(setvar("chanspec", &v, 4), 0);
    // A number selects a request by its command instead of by variable name, and without a count
    // one request fails.
    con("fault wlan fail 162");
    uint32_t up;
    EXPECT_EQ(req(WLC_GET_UP, &up, 4, 0), EIO);
    EXPECT_EQ(req(WLC_GET_UP, &up, 4, 0), 0);
    // A trace line holds the direction, command, variable or "-", buffer length, the value bytes
    // in hex, and "fail" for a refused request. The value 0x1006 appears as 06100000 because the
    // bytes are listed in memory order, low byte first.
    EXPECT_EQ(emu_wlan_trace(), (lines{
                                    "set 263 chanspec 13 06100000 fail",
                                    "set 263 mimo_txbw 14 06100000",
                                    "set 263 chanspec 13 06100000 fail",
                                    "set 263 chanspec 13 06100000",
                                    "get 162 - 4 - fail",
                                    "get 162 - 4 -",
                                }));
    con("wlan trace clear");
    EXPECT_EQ(con("wlan trace"), lines{});
}

TEST_F(EmuWlan, StateLivesUnderTheRoot)
{
    char tpl[] = "/tmp/fyx-wlan-XXXXXX";
    ASSERT_NE(mkdtemp(tpl), nullptr);
    std::string root = tpl;
    // SetUp has already attached a phone; it has to go before another root can be used.
    emu_detach();
    attach(root);
    con("wlan load");
    con("wlan magic 0x42");
    con("wlan ap add 00:00:00:00:00:07");
    emu_detach();
    // Another process of the phone (here: a new attach) sees the same chip.
    attach(root);
    EXPECT_TRUE(emu_wlan_loaded());
    EXPECT_EQ(get_word(WLC_GET_MAGIC), 0x42u);
    bool found = false;
    for (const auto& l : con("wlan"))
        found = found || l == "aps 1";
    EXPECT_TRUE(found);
    // Detaches before the directory tree is deleted.
    emu_detach();
    std::string rm = "rm -rf " + root;
    ASSERT_EQ(std::system(rm.c_str()), 0); // FYX_SEAM_OK: the test's own scratch directory
    // Leaves a phone attached for TearDown to detach.
    attach("");
}

} // namespace
