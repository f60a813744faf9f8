// The WLAN commands from a station over TCP: real tool runs on the emulated
// chip, the shell lines of each power-up and power-down, the chip's state
// after each command, and the failure paths of every power-up step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using strings = std::vector<std::string>;

const strings k_powerup = {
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
const strings k_powerdown = {"dravo_wlan -pwroff ", "ifconfig wlan0 down", "/system/bin/rmmod wlan"};
const std::string k_off = "The chip is not powered up yet!";

class Wlan : public station::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        // The scan's and the transmit's waits pass quickly; each test starts
        // with the chip off.
        for (const char* l : {"fault wlan none", "wlan ap clear", "wlan counters reset", "time scale 100"})
            con(l);
        tcp->cmd("wlpd", station::milliseconds(20000));
        seen = shell().size();
    }
    // The shell lines since the last call.
    strings lines()
    {
        strings all = shell();
        strings fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return fresh;
    }
    static std::string chip(const std::string& key)
    {
        for (const auto& l : con("wlan"))
            if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
        return "<none>";
    }
    void power_up()
    {
        expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,OK"}});
        ASSERT_EQ(lines(), k_powerup);
    }
    // A line whose answer has no result word: up to its line end.
    std::string no_result(const std::string& line)
    {
        tcp->send(line + "\r");
        return tcp->read_until("\r\n");
    }
    size_t seen = 0;
};

TEST_F(Wlan, PowerUpLinksLoadsAndStartsTheToolAndPowerDownUnloads)
{
    expect({
        {"wlpd", "WLPD:" + k_off + ",SYNTAX"},
        {"wtfd", "WTFD:" + k_off + ",SYNTAX"},
        {"wlid", "WLID:" + k_off + ",SYNTAX"},
        {"wtxg", "WTXG:" + k_off + ",SYNTAX"},
        {"wsrx=1,6", "WSRX:" + k_off + ",ERROR"},
        {"wlscan", "WLSCAN:" + k_off + ",ERROR"},
        {"wlpu=2", "WLPU:Parameter out of range (0-1),ERROR"},
        // Help: the handler's lines, then the row, joined by the channel.
        {"wlpu=?", "WLPU:WLAN power up,WLPU: ,wlpu      (0,1)" + std::string(45, ' ') + "start(mode),OK"},
        {"wlid=?", "WLID:Retrieves WLAN ID,WLID:ver(0=read chip id),WLID:ver(1=read nvs version id),wlid      (0,1)" +
                       std::string(45, ' ') + "id(type),OK"},
    });
    EXPECT_EQ(lines(), strings{});
    // The answer comes at once; the second wlpu finds the chip started.
    expect({{"wlpu", "WLPU: ,OK"}, {"wlpu", "WLPU: ,ERROR"}, {"wtfd", "WTFD: ,OK"}, {"wtfd", "WTFD: ,OK"}});
    EXPECT_EQ(lines(), k_powerup);
    EXPECT_EQ(chip("loaded"), "yes");
    EXPECT_EQ(chip("interface"), "up");
    EXPECT_EQ(chip("radio"), "up");
    // The tool's state file lies where the service's working directory puts
    // it: state 2 (powered on), interface wlan0.
    std::string st = file("/data/WLTestStat.dat");
    ASSERT_EQ(st.size(), 80u);
    EXPECT_EQ(st.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(st.substr(8, 6), std::string("wlan0\0", 6));
    EXPECT_NE(file("/data/WLTestOut.txt").find("WLAN POWER ON"), std::string::npos);

    expect({{"wlid", "WLID:103091720,OK"}, {"wlid=1", "WLID: ,NOT FOUND"}, {"wlid=3", "WLID: ,SYNTAX"},
            {"wbcx=01 02", "WBCX:,NOT FOUND"}, {"wlst=1,2", "WLST: ,NOT FOUND"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -getid"});

    expect({{"wlpd", "WLPD: ,OK"}});
    EXPECT_EQ(lines(), k_powerdown);
    EXPECT_EQ(chip("loaded"), "no");
    EXPECT_EQ(chip("interface"), "down");
    EXPECT_EQ(file("/data/WLTestStat.dat").substr(0, 4), std::string("\x01\x00\x00\x00", 4));
    // Loaded once more after a power-down.
    power_up();
}

TEST_F(Wlan, StaticAndCwReceive)
{
    power_up();
    expect({{"wsrx=1", "WSRX: ,SYNTAX"}, {"wsrx=1,6", "WSRX: ,OK"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -rxstastart -c 6 -b 0 "});
    EXPECT_EQ(chip("rx"), "running");
    con("wlan rx 980 0 7 13");
    expect({{"wsrx=0,0", "WSRX: ,SYNTAX"}, {"wsrx=0,1000", "WSRX:980,13,2,OK"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -rxstastop -p 1000 "});
    EXPECT_EQ(chip("rx"), "stopped");
    // No receive running: the tool's failure reply has no counters.
    expect({{"wsrx=0", "WSRX:Failed to get counters!,NOT FOUND"}, {"wsrx=7", "WSRX: ,SYNTAX"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -rxstastop -p 0 "});

    // CW: the chip's estimate word in eighths of a dB, two per step.
    const struct {
        const char* iqest;
        const char* answer;
    } cw[] = {{"0x3FE", "WLRX:-0.50,OK"}, {"0x2D2", "WLRX:-75.50,OK"}, {"0x2D1", "WLRX:-75.75,OK"}, {"0x5", "WLRX:1.25,OK"}};
    for (const auto& c : cw) {
        SCOPED_TRACE(c.iqest);
        expect({{"wlrx=1,6", "WLRX: ,OK"}});
        EXPECT_EQ(lines(), strings{"dravo_wlan -rxcwstart -c 6 -g -1 -b -1 "});
        con(std::string("wlan iqest ") + c.iqest);
        expect({{"wlrx=0", c.answer}});
        EXPECT_EQ(lines(), strings{"dravo_wlan -rxcwstop"});
    }
    expect({{"wlrx=1", "WLRX: ,SYNTAX"}, {"wlrx=0", "WLRX: ,ERROR"}});
}

TEST_F(Wlan, StaticAndBurstTransmitWithPower)
{
    power_up();
    expect({{"wtxg", "WTXG:Not in Tx!,SYNTAX"}, {"wstx=6,3,0", "WSTX: ,ERROR"}, {"widl", "WIDL: ,OK"}});
    EXPECT_EQ(lines(), strings{});
    expect({{"wstx=6,3,1,12,0", "WSTX: ,OK"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -txstastart -c 6 -r 3 -m 1 -pw 12 -b 0 "});
    EXPECT_EQ(chip("out"), "yes");
    EXPECT_EQ(chip("freqacc"), "6");
    expect({{"wtxg=15.5", "WTXG: ,OK"}, {"wtxg", "WTXG: ,OK"}});
    EXPECT_EQ(lines(), (strings{"dravo_wlan -txsetpwr -pw 15500 ", "dravo_wlan -txsetpwr -pw 15 "}));
    // A burst first stops the static transmit; its defaults come from the tool.
    expect({{"wbtx=11,0,1,1000,100,1,12.5", "WBTX: ,OK"}});
    EXPECT_EQ(lines(), (strings{"dravo_wlan -gettxdef", "dravo_wlan -txstastop ",
                                "dravo_wlan -txbstart -c 11 -r 0 -p 1 -l 1000 -i 100 -m 1 -pw 12500 -b 0 -d 0 "}));
    EXPECT_EQ(chip("freqacc"), "0");
    EXPECT_EQ(chip("tx"), "running");
    expect({{"wbtx=1,2,3,4,5,6,7,8,9,10", "WBTX: ,SYNTAX"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -gettxdef"});
    // Help asks the tool for the defaults too.
    std::string help = tcp->cmd("wbtx=?");
    EXPECT_EQ(help.rfind("WBTX:WLAN bursted TX,wbtx      (1-252)", 0), 0u) << help;
    EXPECT_EQ(lines(), strings{"dravo_wlan -gettxdef"});
    expect({{"widl", "WIDL: ,OK"}, {"wtxg", "WTXG:Not in Tx!,SYNTAX"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -txbstop "});
    EXPECT_EQ(chip("tx"), "stopped");
    // The defaults alone.
    expect({{"wbtx", "WBTX: ,OK"}, {"wlpd", "WLPD: ,OK"}});
    EXPECT_EQ(lines(), (strings{"dravo_wlan -gettxdef", "dravo_wlan -txbstart -c 1 -r 3 -p 1 -l 0 -i 200 -m 1 -pw 255000 -b 0 -d 0 ",
                                k_powerdown[0], k_powerdown[1], k_powerdown[2]}));
    // While off the defaults are still asked for; with the link left in
    // place the tool answers its state error and the defaults stay.
    expect({{"wbtx", "WBTX:" + k_off + ",ERROR"}});
    EXPECT_EQ(lines(), strings{"dravo_wlan -gettxdef"});
}

TEST_F(Wlan, ScanFindsTheChipsAccessPoints)
{
    power_up();
    expect({{"wlscan", "WLSCAN:No access points,ERROR"}});
    con("wlan ap add 00:11:22:33:44:55 a0:b1:c2:d3:e4:f5");
    expect({{"wstx=6,3,1", "WSTX: ,OK"}, {"wlscan", "WLSCAN:00:11:22:33:44:55,OK"}});
    EXPECT_EQ(lines(), (strings{"dravo_wlan -scan", "dravo_wlan -txstastart -c 6 -r 3 -m 1 -pw 0 -b 0 ",
                                "dravo_wlan -txstastop ", "dravo_wlan -scan"}));
    con("fault wlan fail 50");
    expect({{"wlscan", "WLSCAN:Other error,ERROR"}});
}

TEST_F(Wlan, RssiOffsetsOnEverySubband)
{
    expect({{"wlro=1,0", "WLRO:Error read RSSI,ERROR"}});
    EXPECT_EQ(no_result("wlro=0,0"), "WLRO: ,\r\n");
    power_up();
    expect({{"wlro=0,0,1,2,3,FE", "WLRO: ,OK"}, {"wlro=1,0", "WLRO:0x1,0x2,0x3,0xfffffffe,OK"},
            {"wlro=0,0,1,2,3,4,5,6", "WLRO:Error write RSSI,ERROR"}});
    EXPECT_EQ(con("wlan rssi 0"), strings{"1 2 3 -2"});
    EXPECT_EQ(lines(), (strings{"dravo_wlan -rssioffwrite -s 0 -d 1 -d 2 -d 3 -d 254 ", "dravo_wlan -rssioffread -s 0 "}));
    for (int sb = 1; sb <= 4; ++sb) {
        SCOPED_TRACE(sb);
        std::string s = std::to_string(sb);
        expect({{("wlro=0," + s + ",1,2,3,4,5,6,7").c_str(), "WLRO: ,OK"},
                {("wlro=1," + s).c_str(), "WLRO:0x1,0x2,0x3,0x4,0x5,0x6,OK"}});
        EXPECT_EQ(con("wlan rssi " + s), strings{"1 2 3 4 5 6"});
    }
    expect({{"wlro=0,1,1,2,3,4", "WLRO:Error write RSSI,ERROR"}, {"wlro=1,5", "WLRO:Error read RSSI,ERROR"}});
}

TEST_F(Wlan, CalibrationItemsOnMiscUnits)
{
    // No power-up needed: the items live in the trim area.
    con("trim put 2 2150 a0a1a2a3a4a5");
    con("trim put 2 2152 fill 40");
    // A direction above 1, or a write without data: no result word.
    EXPECT_EQ(no_result("wlcg=2150,0"), "WLCG: ,\r\n");
    EXPECT_EQ(no_result("wlcg=2150,2"), "WLCG: ,\r\n");
    expect({
        {"wlcg=2150", "WLCG:0xa3a2a1a0,0xa5a4,0x0,0x0,0x0,0x0,0x0,OK"},
        {"wlcg=2150,1", "WLCG:0xA0,0xA1,0xA2,0xA3,0xA4,0xA5,OK"},
        {"wlcg=2151,0,01, 02,FF", "WLCG: ,OK"},
        {"wlcg=2151,1", "WLCG:0x1,0x2,0xFF,OK"},
        {"wlcg=2152", "WLCG: ,ERROR"},  // 40 bytes: too large
        {"wlcg=2153", "WLCG: ,OK"},     // no such unit: size 0
    });
    EXPECT_EQ(con("trim get 2 2151"), strings{"0102ff"});
}

TEST_F(Wlan, EveryPowerUpStepCanFailAndTheNextPowerUpStartsAfresh)
{
    const std::string rmmod = "/system/bin/rmmod wlan";
    struct {
        const char* fault;
        strings tail;  // after the remount and the link
    } cases[] = {
        {"fault wlan shell insmod", {k_powerup[2]}},
        {"fault wlan shell ifconfig", {k_powerup[2], k_powerup[3], rmmod}},
        {"fault wlan shell supplicant", {k_powerup[2], k_powerup[3], k_powerup[4], rmmod}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        con(c.fault);
        expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,ERROR"}, {"wlid", "WLID: ,ERROR"}, {"wlpd", "WLPD: ,ERROR"}});
        strings want = {k_powerup[0], k_powerup[1]};
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(lines(), want);
        EXPECT_EQ(chip("loaded"), "no");
        con("fault wlan none");
    }
    // Missing firmware: insmod fails.
    std::string fw = svc->root() + "/system/etc/firmware/bcm4339_mfg_xol.bin";
    ASSERT_EQ(std::rename(fw.c_str(), (fw + ".away").c_str()), 0);
    expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,ERROR"}, {"wlpd", "WLPD: ,ERROR"}});
    EXPECT_EQ(lines(), (strings{k_powerup[0], k_powerup[1], k_powerup[2]}));
    ASSERT_EQ(std::rename((fw + ".away").c_str(), fw.c_str()), 0);
    // A radio that never comes up fails the tool's power-on; the module,
    // interface and supplicant stay, so the next power-up skips them.
    con("fault wlan up");
    expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,ERROR"}, {"wlpd", "WLPD: ,ERROR"}});
    EXPECT_EQ(lines(), k_powerup);
    con("fault wlan none");
    expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,OK"}});
    EXPECT_EQ(lines(), (strings{k_powerup[0], k_powerup[1], k_powerup[5], k_powerup[6], k_powerup[7]}));
    // A failing power-down step is reported; the chip stays usable.
    con("fault wlan fail 3");  // the tool's radio-down request
    expect({{"wlpd", "WLPD: ,ERROR"}, {"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,OK"}, {"wlid", "WLID:103091720,OK"}});
    con("fault wlan none");
    lines();
    // A failing interface-down after the tool's power-off: the next
    // power-up runs the tool's steps again and the chip works.
    con("fault wlan shell ifconfig");
    expect({{"wlpd", "WLPD: ,ERROR"}});
    EXPECT_EQ(lines(), (strings{k_powerdown[0], k_powerdown[1]}));
    con("fault wlan none");
    expect({{"wlpu", "WLPU: ,OK"}, {"wtfd", "WTFD: ,OK"}, {"wlid", "WLID:103091720,OK"}});
    EXPECT_EQ(lines(), (strings{k_powerup[0], k_powerup[1], k_powerup[5], k_powerup[6], k_powerup[7],
                                "dravo_wlan -getid"}));
    expect({{"wlpd", "WLPD: ,OK"}});
    EXPECT_EQ(lines(), k_powerdown);
}

TEST_F(Wlan, CommandsDuringAPowerUpWaitAndTwoStationsNeverOverlap)
{
    // wbtx right after wlpu: the defaults wait for the power-up, so its
    // lines come whole and the tool's runs never share the state file.
    expect({{"wlpu", "WLPU: ,OK"}, {"wbtx", "WBTX: ,OK"}});
    strings got = lines();
    ASSERT_GE(got.size(), k_powerup.size() + 2);
    EXPECT_EQ(strings(got.begin(), got.begin() + static_cast<long>(k_powerup.size())), k_powerup);
    EXPECT_EQ(got[k_powerup.size()], "dravo_wlan -gettxdef");
    expect({{"widl", "WIDL: ,OK"}});
    lines();
    // Two stations at once: each answer whole, each tool run alone.
    auto other = station::conn::tcp(svc->port());
    ASSERT_TRUE(other);
    std::string a, b;
    std::thread t([&] {
        for (int i = 0; i < 5; ++i) b += other->cmd("wlid", station::milliseconds(20000));
    });
    for (int i = 0; i < 5; ++i) a += tcp->cmd("wlscan", station::milliseconds(20000));
    t.join();
    std::string want_a, want_b;
    for (int i = 0; i < 5; ++i) {
        want_a += "WLSCAN:No access points,ERROR\r\n";
        want_b += "WLID:103091720,OK\r\n";
    }
    EXPECT_EQ(a, want_a);
    EXPECT_EQ(b, want_b);
    EXPECT_EQ(lines().size(), 10u);
}

} // namespace
