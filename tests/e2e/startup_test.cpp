// The service starts on a fresh phone, runs its start-up in order and stops
// cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "station/station.h"

using station::service;

namespace {
bool has(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}
} // namespace

TEST(Startup, WritesKernelLogLineAndStopsCleanly)
{
    auto s = service::start();
    ASSERT_TRUE(s && s->running()) << (s ? s->stderr_text() : "");
    EXPECT_TRUE(has(s->console_until("kmsg", "Olvane_brantle FYX is starting up..."),
                    "Olvane_brantle FYX is starting up..."))
        << s->stderr_text();
    EXPECT_EQ(s->stop(), 0);
}

TEST(Startup, PrintsRootSerialPortAndConsole)
{
    auto s = service::start();
    ASSERT_TRUE(s);
    std::string err = s->stderr_text();
    EXPECT_NE(err.find("root: " + s->root() + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("tcp: " + std::to_string(s->port()) + "\n"), std::string::npos) << err;
    EXPECT_EQ(s->console_path(), s->root() + "/emu.sock");
    EXPECT_EQ(s->serial_path().rfind("/dev/pts/", 0), 0u) << err;
    EXPECT_EQ(s->stop(), 0);
}

TEST(Startup, SerialConsolePrefersTtyGS1)
{
    struct {
        std::vector<std::string> scenario;
        const char* node;
    } cases[] = {
        {{}, "/dev/ttyGS1"},
        {{"serial gs1 off"}, "/dev/ttyGS0"},
    };
    for (auto& c : cases) {
        auto s = service::start({.scenario = c.scenario});
        ASSERT_TRUE(s && s->running());
        EXPECT_EQ(s->console_until("serial open", c.node), std::vector<std::string>{c.node});
        EXPECT_EQ(s->stop(), 0);
    }
}

TEST(Startup, StepsRunInOrder)
{
    auto s = service::start({.wait_tcp = true});
    ASSERT_TRUE(s && s->running());
    // Every step of the start-up is built now: none is recorded as a stub,
    // the codec driver's init (step 12) among them.
    for (const std::string& l : s->console("stubs"))
        EXPECT_EQ(l.rfind("stub:", 0), std::string::npos) << l;
    EXPECT_EQ(s->stop(), 0);
}

TEST(Startup, GreenNotificationLedIsOn)
{
    auto s = service::start();
    ASSERT_TRUE(s && s->running());
    // Level 127 with the LED's shift of 1.
    EXPECT_EQ(s->console_until("led led:rgb_green", "255"), std::vector<std::string>{"255"});
    EXPECT_EQ(s->stop(), 0);
}

TEST(Startup, LeavesNothingBehind)
{
    std::string root, scenario;
    {
        auto s = service::start({.scenario = {"serial gs1 off"}});
        ASSERT_TRUE(s && s->running());
        root = s->root();
        // The scenario is handed over beside the phone's root.
        scenario = root + ".scenario";
        EXPECT_TRUE(std::filesystem::exists(scenario)) << scenario;
        EXPECT_EQ(s->stop(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(root)) << root;
    EXPECT_FALSE(std::filesystem::exists(scenario)) << scenario;
}
