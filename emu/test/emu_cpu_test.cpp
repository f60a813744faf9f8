// The CPU attributes live in the emulated phone only: writing them as root
// on this host must never switch the host's own cores.
#include <fstream>
#include <sstream>

#include "emu/test/emu_fixture.h"

namespace {

std::string host_file(const char* path)
{
    std::ifstream f(path);
    if (!f)
        return "<none>";
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

using EmuCpu = EmuPhone;

TEST_F(EmuCpu, OnlineWriteReachesOnlyTheModel)
{
    const char* path = "/sys/devices/system/cpu/cpu1/online";
    std::string before = host_file(path);
    int fd = os_open(path, O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_write(fd, "0", 1), 1);
    os_close(fd);
    EXPECT_EQ(slurp(path), "0\n");
    EXPECT_EQ(slurp("/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor"), "<open failed>");
    EXPECT_EQ(host_file(path), before);
    // A core the phone does not have is no way through either.
    EXPECT_LT(os_open("/sys/devices/system/cpu/cpu7/online", O_WRONLY), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(EmuCpu, RefusedValues)
{
    struct {
        const char* path;
        const char* text;
        int err;
    } cases[] = {
        {"/sys/devices/system/cpu/cpu0/online", "0", EBUSY},
        {"/sys/devices/system/cpu/cpu2/online", "2", EINVAL},
        {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", "fast", EINVAL},
        {"/sys/module/lpm_resources/enable_low_power/pxo", "9", EINVAL},
    };
    for (auto& c : cases) {
        int fd = os_open(c.path, O_WRONLY);
        ASSERT_GE(fd, 0) << c.path;
        errno = 0;
        EXPECT_EQ(os_write(fd, c.text, strlen(c.text)), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        os_close(fd);
    }
}

}  // namespace
