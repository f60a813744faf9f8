// The power-profile commands as a station sees them, over the emulated CPU
// and power-management attributes; start-up applies mode 0.
#include <fstream>
#include <sstream>

#include "station/fixture.h"

namespace {

const std::string CPU = "/sys/devices/system/cpu/";
// Start-up's mode 0 ends with this write.
const std::string MODE0_LAST = "/sys/module/lpm_resources/enable_low_power/vdd_mem=1";

// The TCP consoles answer while start-up still runs (the USB greeting alone
// sleeps 300 ms before mode 0 is applied), so a test that switches modes
// would race start-up's own mode 0. The suite waits for it once.
class Syscfg : public station::fixture {
protected:
    static void SetUpTestSuite()
    {
        station::fixture::SetUpTestSuite();
        if (svc)
            svc->console_until("cpu writes", MODE0_LAST, std::chrono::milliseconds(30000));
    }
};

// What this host's own CPU switches say; they must not move.
std::string host_cpus()
{
    std::string s;
    for (int c = 0; c < 4; c++) {
        std::ifstream f(CPU + "cpu" + std::to_string(c) + "/online");
        std::stringstream t;
        t << f.rdbuf();
        s += t.str() + "|";
    }
    return s;
}

TEST_F(Syscfg, StartUpAppliesModeZero)
{
    const std::string last = MODE0_LAST;
    std::vector<std::string> w = svc->console_until("cpu writes", last);
    ASSERT_EQ(w.size(), 37u);
    EXPECT_EQ(w[0], CPU + "cpu0/online=1");
    EXPECT_EQ(w[4], CPU + "cpu0/cpufreq/scaling_governor=ondemand");
    EXPECT_EQ(w[12], CPU + "cpu0/cpufreq/scaling_max_freq=960000");
    EXPECT_EQ(w[36], last);
}

TEST_F(Syscfg, ModesSwitchCores)
{
    const std::string host = host_cpus();
    con("cpu writes clear");
    expect({{"sysmode=2", "SYSMODE: ,OK"}});
    EXPECT_EQ(host_cpus(), host);
    std::vector<std::string> w = con("cpu writes");
    EXPECT_EQ(w.size(), 19u);
    for (const std::string& line : w) {
        for (const char* c : {"cpu1/", "cpu2/", "cpu3/"}) {
            if (line.find(c) != std::string::npos) {
                EXPECT_NE(line.find("/online=0"), std::string::npos) << line;
            }
        }
    }
    EXPECT_EQ(con("cpu get " + CPU + "cpu0/cpufreq/scaling_governor")[0], "ondemand");
    EXPECT_EQ(con("cpu get " + CPU + "cpu0/cpufreq/scaling_max_freq")[0], "960000");
    EXPECT_EQ(con("cpu get " + CPU + "cpufreq/ondemand/up_threshold")[0], "90");
    EXPECT_EQ(con("cpu get " + CPU + "cpu3/cpufreq/scaling_max_freq")[0], "-");
    con("cpu writes clear");
    expect({
        {"sysmode=4", "SYSMODE: ,SYNTAX"},
        {"sysmode", "SYSMODE: ,SYNTAX"},
        // The tokenizer's syntax error: the row line.
        {"sysmode=1,2", "sysmode   0-3                                               SYSMODE(level),SYNTAX"},
    });
    EXPECT_TRUE(con("cpu writes").empty());
    expect({{"sysmode?1", "SYSMODE: ,OK"}});
    EXPECT_EQ(con("cpu get " + CPU + "cpu3/online")[0], "1");
    EXPECT_EQ(con("cpu get " + CPU + "cpu3/cpufreq/scaling_governor")[0], "powersave");
    expect({{"sysmode=0", "SYSMODE: ,OK"}});
}

TEST_F(Syscfg, SingleSettings)
{
    expect({
        {"syscfg=4,\"performance\"", "SYSCFG: ,OK"},
        {"syscfg=4,\"warp\"", "SYSCFG: ,ERROR"},
        {"syscfg=37,\"1\"", "SYSCFG: ,SYNTAX"},
        {"syscfg=4", "SYSCFG: ,SYNTAX"},
        {"syscfg=4,", "SYSCFG: ,SYNTAX"},  // no text
        {"syscfg", "SYSCFG: ,SYNTAX"},
        {"ipcfg=100", "IPCFG: ,ERROR"},
        {"ipcfg", "IPCFG: ,SYNTAX"},
    });
    EXPECT_EQ(con("cpu get " + CPU + "cpu0/cpufreq/scaling_governor")[0], "performance");
    expect({{"syscfg=4,\"ondemand\"", "SYSCFG: ,OK"}});
}

TEST_F(Syscfg, Listings)
{
    expect({
        {"sysmode=?", "SYSMODE:Set system mode,SYSMODE:0 default setting,SYSMODE:1 stable current setting,"
                      "SYSMODE:2 low current setting,SYSMODE:3 high current setting,"
                          "sysmode   0-3                                               SYSMODE(level),OK"},
        {"ipcfg=?", "IPCFG:Set last digits of IP address,"
                    "ipcfg     (0-255)                                           ipcfg(ipaddr),OK"},
    });
    expect({{"sysmode=2", "SYSMODE: ,OK"}});
    std::string got = tcp->cmd("syscfg=?");
    EXPECT_EQ(got.find("SYSCFG:0 " + CPU + "cpu0/online = 1,SYSCFG:1 " + CPU + "cpu1/online = 0,"), 0u) << got;
    // An offline core's settings cannot be read: no value.
    EXPECT_NE(got.find(",SYSCFG:5 " + CPU + "cpu1/cpufreq/scaling_governor = ,"), std::string::npos) << got;
    EXPECT_NE(got.find(",SYSCFG:36 /sys/module/lpm_resources/enable_low_power/vdd_mem = 1,"
                       "syscfg    0-...,\"setting\"                                   SYSCFG(num),OK\r\n"),
              std::string::npos)
        << got;
    expect({{"sysmode=0", "SYSMODE: ,OK"}});
}

}  // namespace
