/*
 * Runs command lines through the emulated os_system and os_popen and checks their exit status,
 * their output and the record kept in emu_shell_lines. Handlers that a test registers first act
 * the commands out: by command name, by a pattern over the line, or as kernel modules and services
 * with their own callbacks. Handlers that report back do so through the test's local variables,
 * captured by reference, so those must outlive the last command. A command that nothing answers
 * ends with status 127 and one line on stderr.
 */
#include "emu_fixture.h"

#include <sys/wait.h>

#include <cerrno>
#include <vector>

using EmuShell = EmuPhone;

TEST_F(EmuShell, KernelLogRecordsEchoAndWrites)
{
    // The start-up's own line, quoted as the service quotes it.
    EXPECT_EQ(os_system("echo \"Olvane_brantle FYX is starting up...\" > /dev/kmsg"), 0);
    // After C++ unescaping the shell still gets a backslash before each inner quote; the record
    // must hold the bare quotes.
    EXPECT_EQ(os_system("echo \"JUR: a \\\"quoted\\\" word\" > /dev/kmsg"), 0);
    int fd = os_open("/dev/kmsg", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(os_write(fd, "direct\n", 7), 7);
    // A line end inside a write stays in its record, while the one that closes "direct" above is
    // dropped.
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
    // The handler's 3 comes back inside a wait status, so st is taken apart with WIFEXITED and
    // WEXITSTATUS instead of being compared with 3.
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
    // The quoted double space survives, -n leaves "a  b" without a line end, and >> then appends
    // "c" and its line end.
    EXPECT_EQ(slurp("/data/out"), "a  bc\n");

    // Lines are kept in call order as they were passed in, redirections included, whether they
    // came through os_system or os_popen.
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
        // The first line end must be the last character. An empty err would pass this too, since
        // npos equals 0 - 1 in size_t; the check for "emu: " rules that out.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    }
    // Failed commands are recorded as well, and "sync; reboot" counts as one line.
    EXPECT_EQ(emu_shell_lines().size(), 5u);
    FILE* p = os_popen("nosuch", "r");
    ASSERT_NE(p, nullptr);
    // Opening an unknown command succeeds; its 127 shows only when the stream is closed.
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
    // The handler's input is complete only after the close, so "in" is checked after this call.
    EXPECT_EQ(os_pclose(p), 0);
    EXPECT_EQ(in, "pcm");
}

TEST_F(EmuShell, ModulesAndServicesActOnWhatModelsRegistered)
{
    std::vector<std::string> calls;
    emu_kmod_add(
        "wlan",
        [&calls](const std::vector<std::string>& params) {
            std::string p;
            for (const auto& w : params)
                p += " " + w;
            calls.push_back("load" + p);
            return 0;
        },
        [&calls] {
            calls.push_back("unload");
            return 0;
        });
    // The load refuses with 1, so the module never counts as loaded and needs no unload callback.
    emu_kmod_add("broken", [](const std::vector<std::string>&) { return 1; }, nullptr);
    emu_service_add(
        "sensord",
        [&calls] {
            calls.push_back("start");
            return 0;
        },
        [&calls] {
            calls.push_back("stop");
            return 0;
        });
    // The steps share one state and depend on their order: the second insmod of wlan fails because
    // the first one loaded it.
    struct {
        const char* line;
        int status;
        bool loud; // a line on stderr
    } steps[] = {
        {"insmod /system/lib/modules/wlan.ko con_mode=5", 0, false},
        {"insmod /system/lib/modules/wlan.ko", 1, true}, // loaded already
        {"rmmod wlan", 0, false},
        {"rmmod wlan", 1, true}, // not loaded
        {"insmod /system/lib/modules/broken.ko", 1, false},
        {"start sensord", 0, false},
        {"start sensord", 0, false}, // running: nothing happens
        {"stop sensord", 0, false},
        {"stop sensord", 0, false},
        {"insmod /system/lib/modules/nosuch.ko", 127, true},
        {"rmmod nosuch", 127, true},
        {"start nosuch", 127, true},
        {"stop nosuch", 127, true},
        {"insmod", 1, true},
    };
    for (const auto& s : steps) {
        ::testing::internal::CaptureStderr();
        int st = os_system(s.line);
        std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(WIFEXITED(st)) << s.line;
        EXPECT_EQ(WEXITSTATUS(st), s.status) << s.line;
        EXPECT_EQ(!err.empty(), s.loud) << s.line << ": " << err;
        if (s.status == 127) {
            EXPECT_NE(err.find("emu: no model for "), std::string::npos) << err;
        }
    }
    // Four calls for the whole table: the repeated insmod, rmmod, start and stop were settled
    // without reaching the callbacks.
    EXPECT_EQ(calls, (std::vector<std::string>{"load con_mode=5", "unload", "start", "stop"}));
    EXPECT_FALSE(emu_kmod_loaded("wlan"));
    EXPECT_FALSE(emu_kmod_loaded("broken")) << "a refused load leaves it out";
    EXPECT_EQ(os_system("insmod /system/lib/modules/wlan.ko"), 0);
    EXPECT_TRUE(emu_kmod_loaded("wlan"));
    EXPECT_EQ(os_system("busybox start sensord"), 0);
    EXPECT_TRUE(emu_service_running("sensord"));
}
