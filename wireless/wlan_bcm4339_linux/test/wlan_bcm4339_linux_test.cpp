// The BCM4339 driver in-process against the emulated phone: every shell
// line it runs, the real tool on the emulated chip, the failure paths of
// the power-up and the guards that run no tool.
#include "wlan_bcm4339_linux/wlan_bcm4339_linux.h"

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu/test/emu_fixture.h"

namespace {

using lines = std::vector<std::string>;

// It has static storage because the driver keeps the pointers, not copies. The nvram, module and
// firmware paths come back word for word in k_powerup[2].
const wlan_files product = {"id", "/system/etc/firmware/bcm4339_Olvane_Tosk_nv", "/system/bin/pelvaro_xol",
                            "/system/etc/firmware/bcm4339_wlan_xol.ko", "/system/etc/firmware/bcm4339_mfg_xol.bin"};

// The failure tests pick lines by index: 0 and 1 prepare the tool link, 2 loads the module, 3
// raises the interface, 4 starts the supplicant and 5 to 7 are tool runs. The comparison is exact,
// so the trailing blanks count, and a line inserted here shifts every index used below.
const lines k_powerup = {
    "mount -o rw,remount /system",
    "rm /system/bin/dravo_wlan",
    "/system/bin/insmod /system/etc/firmware/bcm4339_wlan_xol.ko "
    "firmware_path=/system/etc/firmware/bcm4339_mfg_xol.bin nvram_path=/system/etc/firmware/bcm4339_Olvane_Tosk_nv",
    "ifconfig wlan0 up",
    "start wpa_supplicant",
    "dravo_wlan -appreset",
    "dravo_wlan -appinit -i 0 -l 1 ",
    "dravo_wlan -pwron -if wlan0 ",
};

const lines k_powerdown = {"dravo_wlan -pwroff ", "ifconfig wlan0 down", "/system/bin/rmmod wlan"};

struct Bcm4339Wlan : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        emu_time_scale_set(1000);
        // The record outlives a test in the same process, so it is cleared before the table is
        // attached. The reset keeps the paths, which is why the product's files are set again
        // explicitly.
        bcm4339_wlan_linux_reset();
        bcm4339_wlan_linux_set_fw_nvram(&product);
        bcm4339_wlan_linux_init();
    }
    void TearDown() override
    {
        // The reset comes first because it joins a power-up thread that may still run; that thread
        // must be finished with the emulated phone before the detach.
        bcm4339_wlan_linux_reset();
        emu_detach();
    }

    static lines con(const std::string& line)
    {
        lines out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out[0]);
        return out;
    }
    // The shell lines since the last call.
    lines shell()
    {
        // The emulator hands back the whole history, and `seen` marks how much of it was already
        // returned. After a power-up of eight lines `seen` is 8, so a following -getid comes back
        // alone from index 8. Calling this without using the result discards the lines so far.
        lines all = emu_shell_lines();
        lines fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    static std::string chip(const std::string& key)
    {
        for (const auto& l : con("wlan"))
            if (l.rfind(key + " ", 0) == 0)
                return l.substr(key.size() + 1);
        return "<none>";
    }
    static bool exists(const std::string& phone)
    {
        std::ifstream f(emu_root() + phone);
        return f.good();
    }
    // The comparison takes in every line since the last shell() call, so a test must have read or
    // discarded its earlier lines first. An ASSERT that fails here ends only this helper, not the
    // test that called it.
    void power_up()
    {
        ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
        ASSERT_EQ(bcm4339_wlan_linux_fw_dl(), 1);
        ASSERT_EQ(shell(), k_powerup);
    }
    size_t seen = 0;
};

TEST_F(Bcm4339Wlan, PowerUpRunsTheLinesInOrderAndTheNextOperationJoinsIt)
{
    power_up();
    EXPECT_EQ(chip("loaded"), "yes");
    EXPECT_EQ(chip("interface"), "up");
    EXPECT_EQ(chip("radio"), "up");
    EXPECT_TRUE(emu_kmod_loaded("wlan"));
    EXPECT_TRUE(emu_service_running("wpa_supplicant"));
    // The tool's state file has a relative path, and it lands in /data because the working
    // directory is the phone's root here.
    EXPECT_TRUE(exists("/data/WLTestStat.dat"));
    // Ready: nothing runs again.
    EXPECT_EQ(bcm4339_wlan_linux_start(0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 1);
    EXPECT_EQ(shell(), lines{});

    char id[WLAN_TXT_LEN];
    EXPECT_EQ(bcm4339_wlan_linux_chip_id(id), 0);
    EXPECT_STREQ(id, "103091720");
    EXPECT_EQ(shell(), lines{"dravo_wlan -getid"});

    EXPECT_EQ(bcm4339_wlan_linux_stop(), 1);
    EXPECT_EQ(shell(), k_powerdown);
    EXPECT_EQ(chip("loaded"), "no");
    EXPECT_FALSE(emu_kmod_loaded("wlan"));
    // Off: every operation fails without a shell line.
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 0);
    // The 0 here and the 1 from the next two calls both mean failure: stop and fw_dl report
    // success as 1, the other operations as 0.
    EXPECT_EQ(bcm4339_wlan_linux_stop(), 0);
    EXPECT_EQ(bcm4339_wlan_linux_chip_id(id), 1);
    EXPECT_EQ(bcm4339_wlan_linux_scan(id), 1);
    EXPECT_EQ(shell(), lines{});
    // The module loads again after a power-down.
    power_up();
}

TEST_F(Bcm4339Wlan, FailedPowerUpsLeaveTheDriverOffForANewOne)
{
    const std::string rmmod = "/system/bin/rmmod wlan";
    // The wanted lines are the first two of k_powerup plus the tail, so the cases expect 3, 5 and
    // 6 lines. The insmod case ends without an rmmod because no module got in.
    struct {
        const char* fault;
        lines tail;  // after the remount and the link
    } cases[] = {
        {"fault wlan shell insmod", {k_powerup[2]}},
        // The module loaded comes out again, or the next insmod would fail.
        {"fault wlan shell ifconfig", {k_powerup[2], k_powerup[3], rmmod}},
        {"fault wlan shell supplicant", {k_powerup[2], k_powerup[3], k_powerup[4], rmmod}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        con(c.fault);
        ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);  // at once, the thread works on
        // Joining the thread is what brings the failure to light, and it also ensures that the
        // power-up has written its last line before shell() reads the log.
        EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 0);
        lines want = {k_powerup[0], k_powerup[1]};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(shell(), want);
        EXPECT_FALSE(emu_kmod_loaded("wlan"));
        EXPECT_EQ(chip("loaded"), "no");
        // The fault must be gone before the next case sets its own, and before the closing
        // power_up(), which has to succeed.
        con("fault wlan none");
    }
    // Off again: the next start runs a whole new power-up.
    power_up();
}

TEST_F(Bcm4339Wlan, MissingFilesAndToolFailAndASecondLoadIsRefused)
{
    ASSERT_EQ(emu_shell_run("rm /system/etc/firmware/bcm4339_mfg_xol.bin"), 0);
    // The rm above went through the same shell log, so its line is discarded to keep the exact
    // comparison below valid.
    shell();
    ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 0);
    EXPECT_EQ(shell(), lines(k_powerup.begin(), k_powerup.begin() + 3));
    EXPECT_EQ(chip("loaded"), "no");
    // One byte is enough for the later loads to succeed. The temporary stream closes at the end of
    // the statement, so the file is complete before the next power-up looks for it.
    std::ofstream(emu_root() + "/system/etc/firmware/bcm4339_mfg_xol.bin").put('\0');

    // Loaded from outside: the kernel refuses the second load.
    con("wlan load");
    ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 0);
    // Three lines mean that no rmmod followed the refused insmod: the driver leaves alone a module
    // it did not load, and the console has to unload it.
    EXPECT_EQ(shell().size(), 3u);
    con("wlan unload");

    // The radio never comes up: the tool's power-on fails after the module,
    // interface and supplicant are up, so the next power-up skips them.
    con("fault wlan up");
    ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 0);
    EXPECT_EQ(shell(), k_powerup);
    con("fault wlan none");
    ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_fw_dl(), 1);
    EXPECT_EQ(shell(), (lines{k_powerup[0], k_powerup[1], k_powerup[5], k_powerup[6], k_powerup[7]}));
}

TEST_F(Bcm4339Wlan, EveryToolRunOfAPowerUpSharesTheCallersWorkingDirectory)
{
    // The tool's relative path needs a data directory below the new working directory, or the
    // state file would have nowhere to go.
    ASSERT_EQ(os_mkdir("/tmp/data", 0755), 0);
    ASSERT_EQ(os_chdir("/tmp"), 0);
    power_up();
    char id[WLAN_TXT_LEN];
    EXPECT_EQ(bcm4339_wlan_linux_chip_id(id), 0);
    EXPECT_TRUE(exists("/tmp/data/WLTestStat.dat"));
    EXPECT_FALSE(exists("/data/WLTestStat.dat"));
    ASSERT_EQ(os_chdir("/"), 0);
}

TEST_F(Bcm4339Wlan, NoToolPathStopsAfterTheRemount)
{
    const wlan_files none = {};
    bcm4339_wlan_linux_reset();
    // Null entries keep the previous setting, so handing over an empty record would leave the
    // product's paths from SetUp in force. They have to be forgotten first.
    bcm4339_wlan_linux_forget_files();
    bcm4339_wlan_linux_set_fw_nvram(&none);
    EXPECT_EQ(bcm4339_wlan_linux_start(0), 1);
    EXPECT_EQ(shell(), lines{"mount -o rw,remount /system"});
    EXPECT_FALSE(exists("/system/bin/dravo_wlan"));
    // Without a link the shell finds no tool: the defaults stay.
    uint8_t c, r, p, m, b, d;
    uint16_t l, i;
    uint32_t pw;
    bcm4339_wlan_get_tx_default_parameters(&c, &r, &p, &l, &i, &m, &pw, &b, &d);
    EXPECT_EQ(std::vector<int>({c, r, p, l, i, m, static_cast<int>(pw), b, d}),
              std::vector<int>({1, 3, 1, 0, 200, 1, 255000, 0, 0}));
}

TEST_F(Bcm4339Wlan, TransmitGuardsAndArgumentChecksRunNoTool)
{
    power_up();
    EXPECT_EQ(bcm4339_wlan_linux_stop_tx(), 0);  // nothing started
    int32_t six[6] = {1, 2, 3, 4, 5, 6};
    // Count and subband must fit together: six values belong to subband 1 and four to subband 0,
    // so both calls are refused with the pairs crossed.
    EXPECT_EQ(bcm4339_wlan_rssi_offset_wr(0, 6, six), 1);
    EXPECT_EQ(bcm4339_wlan_rssi_offset_wr(1, 4, six), 1);
    EXPECT_EQ(shell(), lines{});

    EXPECT_EQ(bcm4339_wlan_linux_tx_burst(11, 0, 1, 1000, 100, 1, 12000, 0, 0), 0);
    EXPECT_EQ(chip("tx"), "running");
    EXPECT_EQ(bcm4339_wlan_linux_tx_static(6, 3, 1, 12, 0), 1);
    EXPECT_EQ(bcm4339_wlan_linux_tx_burst(11, 0, 1, 1000, 100, 1, 12000, 0, 0), 1);
    // Three start calls leave one line, because a running burst blocks a static start as well as a
    // second burst.
    EXPECT_EQ(shell(), lines{"dravo_wlan -txbstart -c 11 -r 0 -p 1 -l 1000 -i 100 -m 1 -pw 12000 -b 0 -d 0 "});
    EXPECT_EQ(bcm4339_wlan_linux_stop_tx(), 0);
    EXPECT_EQ(shell(), lines{"dravo_wlan -txbstop "});
    EXPECT_EQ(chip("tx"), "stopped");
    EXPECT_EQ(bcm4339_wlan_linux_tx_static(6, 3, 1, 12, 0), 0);
    EXPECT_EQ(bcm4339_wlan_linux_tx_gain(15500), 0);
    EXPECT_EQ(bcm4339_wlan_linux_stop_tx(), 0);
    // The stop command follows the kind of transmission that was started: -txstastop here,
    // -txbstop for the burst above.
    EXPECT_EQ(shell(), (lines{"dravo_wlan -txstastart -c 6 -r 3 -m 1 -pw 12 -b 0 ", "dravo_wlan -txsetpwr -pw 15500 ",
                              "dravo_wlan -txstastop "}));
    // The tool refuses a power change with nothing transmitting.
    EXPECT_EQ(bcm4339_wlan_linux_tx_gain(15500), 1);
}

TEST_F(Bcm4339Wlan, RepliesFillTheRecordsAndFailureRepliesFail)
{
    power_up();
    char t[WLAN_TXT_LEN];
    // The filler proves that an empty scan writes the terminator itself.
    memset(t, 'x', sizeof t);
    EXPECT_EQ(bcm4339_wlan_linux_scan(t), 0);  // "0 None"
    EXPECT_STREQ(t, "");
    con("wlan ap add 00:11:22:33:44:55 66:77:88:99:aa:bb");
    EXPECT_EQ(bcm4339_wlan_linux_scan(t), 0);
    EXPECT_STREQ(t, "00:11:22:33:44:55");
    con("fault wlan fail 50");  // the scan request: a two-token failure reply
    EXPECT_EQ(bcm4339_wlan_linux_scan(t), 1);
    con("fault wlan none");

    EXPECT_EQ(bcm4339_wlan_linux_rx_static_start(6, 0), 0);
    con("wlan rx 980 0 7 13");
    // The 1000 is input and the report replaces it. With 980 packets counted 20 are missing, which
    // gives the 2 percent checked below.
    wlan_rx_stat st = {1000, 0, 0, 0, 0};
    EXPECT_EQ(bcm4339_wlan_linux_rx_static_stat(&st), 0);
    EXPECT_EQ(st.packets, 980u);
    EXPECT_EQ(st.plcp_errors, 13u);
    EXPECT_EQ(st.fcs_errors, 7u);
    EXPECT_EQ(st.per, 2);
    // A second report with no receive running fails.
    EXPECT_EQ(bcm4339_wlan_linux_rx_static_stat(&st), 1);

    // The negative first value checks that the sign survives the way to the chip and back through
    // the tool's text.
    int32_t w[6] = {-2, 3, 4, 5, 6, 7}, r[6] = {};
    uint32_t n = 0;
    EXPECT_EQ(bcm4339_wlan_rssi_offset_wr(1, 6, w), 0);
    EXPECT_EQ(con("wlan rssi 1"), lines{"-2 3 4 5 6 7"});
    EXPECT_EQ(bcm4339_wlan_rssi_offset_rd(1, &n, r), 0);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::vector<int32_t>(r, r + 6), std::vector<int32_t>(w, w + 6));
    EXPECT_EQ(bcm4339_wlan_rssi_offset_rd(0, &n, r), 0);
    EXPECT_EQ(n, 4u);
}

TEST_F(Bcm4339Wlan, OperationsDuringAPowerUpWaitForItAndNeverInterleave)
{
    ASSERT_EQ(bcm4339_wlan_linux_start(0), 0);
    // The defaults and an identification from two threads at once: each
    // joins the power-up first, so its lines come whole before theirs.
    uint8_t c, r, p, m, b, d;
    uint16_t l, i;
    uint32_t pw = 0;
    char id[WLAN_TXT_LEN] = {};
    int id_result = -1;
    std::thread a([&] { bcm4339_wlan_get_tx_default_parameters(&c, &r, &p, &l, &i, &m, &pw, &b, &d); });
    std::thread e([&] { id_result = bcm4339_wlan_linux_chip_id(id); });
    a.join();
    e.join();
    lines got = shell();
    // Eight power-up lines and one from each thread make ten. The order of the last two is left
    // open, since either thread may get the mutex first. The assert also guards the slice below
    // against a short list.
    ASSERT_EQ(got.size(), k_powerup.size() + 2);
    EXPECT_EQ(lines(got.begin(), got.begin() + static_cast<long>(k_powerup.size())), k_powerup);
    EXPECT_EQ(id_result, 0);
    EXPECT_EQ(pw, 255000u);
}

} // namespace
