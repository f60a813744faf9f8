#include "emu_fixture.h"

#include <sys/wait.h>

#include <cerrno>
#include <vector>

using EmuShell = EmuPhone;

TEST_F(EmuShell, KernelLogRecordsEchoAndWrites)
{
    // The start-up's own line, quoted as the service quotes it.
    EXPECT_EQ(os_system("echo \"Olvane_brantle FYX is starting up...\" > /dev/kmsg"), 0);
    EXPECT_EQ(os_system("echo \"JUR: a \\\"quoted\\\" word\" > /dev/kmsg"), 0);
    int fd = os_open("/dev/kmsg", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_write(fd, "direct\n", 7), 7);
    EXPECT_EQ(os_write(fd, "two\nlines", 9), 9);
    os_close(fd);
    const std::vector<std::string> want = {"Olvane_brantle FYX is starting up...",
                                           "JUR: a \"quoted\" word", "direct", "two\nlines"};
    EXPECT_EQ(emu_kmsg_lines(), want);
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("kmsg", out));
    EXPECT_EQ(out.back(), "two\\nlines") << "one record is one console line";
}

TEST_F(EmuShell, CommandsAreRecordedAndActedOut)
{
    EXPECT_EQ(os_system("busybox ifconfig rndis0 192.168.100.100 up"), 0);
    std::string got;
    emu_shell_add("reboot", [&got](emu_shell_call& c) {
        got = c.argv.size() > 1 ? c.argv[1] : "";
        return 3;
    });
    emu_shell_add_regex("^dd if=/dev/zero ", [](emu_shell_call& c) {
        c.out = "1+0 records\n";
        return 0;
    });
    int st = os_system("reboot -p");
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 3);
    EXPECT_EQ(got, "-p");

    FILE* p = os_popen("dd if=/dev/zero of=/sdcard/x bs=1 count=1", "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_STREQ(line, "1+0 records\n");
    EXPECT_EQ(os_pclose(p), 0);

    // Output redirected to a plain file lands under the root.
    EXPECT_EQ(os_system("echo -n 'a  b' > /data/out"), 0);
    EXPECT_EQ(os_system("echo c >> /data/out"), 0);
    EXPECT_EQ(slurp("/data/out"), "a  bc\n");

    const std::vector<std::string> want = {
        "busybox ifconfig rndis0 192.168.100.100 up", "reboot -p",
        "dd if=/dev/zero of=/sdcard/x bs=1 count=1", "echo -n 'a  b' > /data/out", "echo c >> /data/out"};
    EXPECT_EQ(emu_shell_lines(), want);
}

TEST_F(EmuShell, UnknownCommandsFailLoudly)
{
    for (const char* cmd : {"ifconfig eth0 10.0.0.1 up", "insmod /system/lib/modules/x.ko",
                            "sync; reboot", "cat /proc/x | grep y", "busybox"}) {
        ::testing::internal::CaptureStderr();
        int st = os_system(cmd);
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(WIFEXITED(st)) << cmd;
        EXPECT_EQ(WEXITSTATUS(st), 127) << cmd;
        EXPECT_NE(err.find("emu: "), std::string::npos) << cmd;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    EXPECT_EQ(emu_shell_lines().size(), 5u);
    FILE* p = os_popen("nosuch", "r");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(WEXITSTATUS(os_pclose(p)), 127);
}

TEST_F(EmuShell, PopenForWritingFeedsTheCommand)
{
    std::string in;
    emu_shell_add("aplay", [&in](emu_shell_call& c) {
        in = c.input;
        return 0;
    });
    FILE* p = os_popen("aplay -", "w");
    ASSERT_NE(p, nullptr);
    fputs("pcm", p);
    EXPECT_EQ(os_pclose(p), 0);
    EXPECT_EQ(in, "pcm");
}
