// The phone's other programs run beside the service, on its root: su starts
// a phone program, which sees the same phone; a program that hangs is ended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "station/fixture.h"

using station::milliseconds;

namespace {

class Programs : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        if (getuid() != 0)
            GTEST_SKIP() << "su starts programs only for root (id -u is not 0)";
    }
    // A phone program: a shell script under the root's /system/bin.
    static void install(const std::string& name, const std::string& body)
    {
        std::string dir = svc->root() + "/system/bin";
        std::filesystem::create_directories(dir);
        std::string path = dir + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;
    }
    static const std::string su;
};
const std::string Programs::su = station::program_path("su");

TEST_F(Programs, SuRunsAPhoneProgramOnTheServicesRoot)
{
    install("where", "echo \"root $FYX_EMU_ROOT\"\necho \"args $*\"\nexit 3");
    std::string out;
    EXPECT_EQ(run_program({su, "0", "/system/bin/where", "a", "b"}, &out), 3);
    EXPECT_EQ(out, "root " + svc->root() + "\nargs a b\n");
    // The phone's path, not the host's: nothing of that name on the phone.
    EXPECT_EQ(run_program({su, "0", "/system/bin/nosuch"}, &out), 254);
    EXPECT_EQ(out, "su: exec failed for /system/bin/nosuch Error:No such file or directory\n");
    EXPECT_TRUE(svc->running());
    EXPECT_EQ(tcp->cmd("CASE?"), "CASE:false,OK\r\n");
}

TEST_F(Programs, HangingProgramIsEndedAtItsTime)
{
    install("stall", "echo started\nexec sleep 30");
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_program({su, "0", "/system/bin/stall"}, &out, milliseconds(500)), -1000);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(out, "started\n");
    EXPECT_EQ(run_program({svc->root() + "/nothing-here"}, &out), 127);  // not started
}

}  // namespace
