// Properties, uevents, time, programs and TCP on the emulated phone.
#include "emu_fixture.h"

#include <gtest/gtest-spi.h>

#include "cutils/properties.h"
#include "cutils/uevent.h"

#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

using EmuPhoneTest = EmuPhone;

// Attaches one directory twice, the second time through FYX_EMU_ROOT as the phone's programs do,
// and expects the properties and time scale of the first attach to be there still.
TEST(EmuProps, SharedByEveryAttachOfTheRoot)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/fyx-emu-prop-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    emu_options o;
    o.root = dir;
    o.serial = o.console = false;
    ASSERT_EQ(emu_test_attach(o), 0);
    char v[PROPERTY_VALUE_MAX];
    // property_get returns the length of what it put in v, here the 4 characters of the default.
    EXPECT_EQ(property_get("persist.fyx.mode", v, "dflt"), 4);
    EXPECT_STREQ(v, "dflt");
    EXPECT_EQ(property_set("persist.fyx.mode", "sglte"), 0);
    // A value may hold "=", but a key may not, as the refused "a=b" below shows. After the second
    // attach the value must come back whole, 3 characters long.
    EXPECT_EQ(property_set("sys.b", "x=y"), 0);
    // Values that do not fit the phone's buffers are refused.
    EXPECT_LT(property_set("sys.long", std::string(PROPERTY_VALUE_MAX, 'v').c_str()), 0);
    // A key of PROPERTY_KEY_MAX characters leaves no room for the terminator, so the longest key
    // is one shorter.
    EXPECT_LT(property_set(std::string(PROPERTY_KEY_MAX, 'k').c_str(), "1"), 0);
    EXPECT_LT(property_set("a=b", "1"), 0);
    emu_time_scale_set(50);
    emu_detach();

    setenv("FYX_EMU_ROOT", dir, 1);
    ASSERT_EQ(emu_attach_from_env(), 0);
    unsetenv("FYX_EMU_ROOT");
    EXPECT_EQ(emu_time_scale(), 50) << "the phone's programs share its clock";
    EXPECT_EQ(property_get("persist.fyx.mode", v, "dflt"), 5);
    EXPECT_STREQ(v, "sglte");
    EXPECT_EQ(property_get("sys.b", v, nullptr), 3);
    EXPECT_STREQ(v, "x=y");
    EXPECT_EQ(property_get("sys.long", v, ""), 0);
    EXPECT_EQ(property_set("sys.b", ""), 0);
    EXPECT_EQ(property_get("sys.b", v, "gone"), 4) << "an empty value gives the default";
    EXPECT_EQ(property_set("sys.b", "x=y"), 0);
    std::vector<std::string> out;
    // With a value the prop command sets the property, without one it prints it; out must then
    // hold just that one line.
    EXPECT_TRUE(emu_console_run("prop sys.b z", out));
    EXPECT_TRUE(emu_console_run("prop sys.b", out));
    EXPECT_EQ(out, std::vector<std::string>{"z"});
    emu_detach();
    std::filesystem::remove_all(dir);
}

TEST_F(EmuPhoneTest, UeventsFromTheKernelPassTheCheck)
{
    int s = uevent_open_socket(65536, true);
    ASSERT_GE(s, 0);
    // Without O_NONBLOCK the read from the emptied queue further down would block instead of
    // giving EAGAIN.
    ASSERT_EQ(os_fcntl(s, F_SETFL, O_NONBLOCK), 0);
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run(
        "uevent change@/devices/virtual/android_usb/android0 USB_STATE=CONFIGURED SUBSYSTEM=android_usb", out));
    char buf[1024];
    ssize_t n = uevent_kernel_multicast_recv(s, buf, sizeof buf);
    ASSERT_GT(n, 0);
    std::vector<std::string> fields;
    // The message is a run of NUL-terminated strings, so each step is the string's length plus
    // one.
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(strlen(buf + i)) + 1)
        fields.emplace_back(buf + i);
    // The header and the four fields after it have a fixed order whatever the command's order was:
    // SUBSYSTEM was given last but comes before USB_STATE. SEQNUM is added at the end.
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[0], "change@/devices/virtual/android_usb/android0");
    EXPECT_EQ(fields[1], "ACTION=change");
    EXPECT_EQ(fields[2], "DEVPATH=/devices/virtual/android_usb/android0");
    EXPECT_EQ(fields[3], "SUBSYSTEM=android_usb");
    EXPECT_EQ(fields[4], "USB_STATE=CONFIGURED");
    EXPECT_EQ(fields[5].rfind("SEQNUM=", 0), 0u);
    EXPECT_EQ(buf[n - 1], 0);

    // A datagram from an ordinary process is refused and consumed.
    emu_uevent_send("add@/devices/x", {}, false);
    errno = 0;
    EXPECT_EQ(uevent_kernel_multicast_recv(s, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    // Had the refused datagram stayed in the queue, this would give EIO again.
    EXPECT_EQ(uevent_kernel_multicast_recv(s, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(emu_console_run("uevent nonsense", out));
    os_close(s);

    // Without credentials, even the kernel's datagrams are not trusted.
    s = uevent_open_socket(65536, false);
    ASSERT_GE(s, 0);
    emu_uevent_send("add@/devices/x", {});
    EXPECT_EQ(uevent_kernel_multicast_recv(s, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    os_close(s);
}

TEST(EmuUeventCheck, OrdinarySocketSenderIsRefused)
{
    // Plain local sockets through the libc seam: the sender has no netlink port.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
    int on = 1;
    // With SO_PASSCRED the sender's credentials do arrive, so the refusal cannot be put down to
    // their absence.
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof on), 0);
    // 17 bytes are the 6 of "add@/x", the NUL between the fields and the 10 of "ACTION=add"; the
    // literal's own terminator is not sent.
    ASSERT_EQ(send(sv[1], "add@/x\0ACTION=add", 17, 0), 17);
    char buf[64];
    errno = 0;
    EXPECT_EQ(uevent_kernel_multicast_recv(sv[0], buf, sizeof buf), -1);
    EXPECT_EQ(errno, EIO);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(EmuPhoneTest, TimeScaleSpeedsEmulatedTime)
{
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("time scale 100", out));
    // A refused command must leave the scale at 100, or the sleep below would miss its bound.
    EXPECT_FALSE(emu_console_run("time scale 0", out));
    EXPECT_FALSE(emu_console_run("time scale 2x", out));
    struct timespec a, b;
    os_clock_gettime(CLOCK_MONOTONIC, &a);
    auto t0 = std::chrono::steady_clock::now();
    // Two emulated seconds at scale 100 are about 20 ms on the host. The test checks both sides:
    // little host time passes, yet the emulated clock moves by the full two seconds.
    struct timespec two = {2, 0};
    ASSERT_EQ(os_nanosleep(&two, nullptr), 0);
    double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    os_clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_LT(real, 1.5);
    EXPECT_GE((b.tv_sec - a.tv_sec) * 1000000000L + (b.tv_nsec - a.tv_nsec), 2000000000L);

    // A timed wait ends only once the emulated deadline has passed...
    pthread_cond_t c;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    ASSERT_EQ(os_cond_init(&c), 0);
    struct timespec dl;
    os_clock_gettime(CLOCK_MONOTONIC, &dl);
    // The deadline is an absolute time on the emulated clock, so these 3 seconds take about 30 ms.
    dl.tv_sec += 3;
    pthread_mutex_lock(&m);
    EXPECT_EQ(os_cond_timedwait(&c, &m, &dl), ETIMEDOUT);
    os_clock_gettime(CLOCK_MONOTONIC, &b);
    EXPECT_TRUE(b.tv_sec > dl.tv_sec || (b.tv_sec == dl.tv_sec && b.tv_nsec >= dl.tv_nsec));
    // ...and a signal ends it with 0.
    bool flag = false;
    // m is still held here, so the thread cannot set flag or signal until the wait below releases
    // it. The signal therefore cannot come before the wait.
    std::thread t([&] {
        pthread_mutex_lock(&m);
        flag = true;
        pthread_cond_signal(&c);
        pthread_mutex_unlock(&m);
    });
    dl.tv_sec += 1000;
    int r = 0;
    // A wait may return 0 without the signal, so flag decides. The new deadline is about 10 s of
    // host time away, and r stays 0 unless it is reached first.
    while (!flag && r == 0)
        r = os_cond_timedwait(&c, &m, &dl);
    pthread_mutex_unlock(&m);
    t.join();
    EXPECT_EQ(r, 0);
    pthread_cond_destroy(&c);
}

// Waits take the whole remainder in one host wait, and a scale change
// during one makes it recompute: bounds are generous, only the order of
// magnitude is held.
TEST_F(EmuPhoneTest, TimedWaitsFollowAScaleChangeMidWait)
{
    emu_time_scale_set(1);
    pthread_cond_t c;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    ASSERT_EQ(os_cond_init(&c), 0);
    // Measures with the host's steady clock, which the emulated scale does not touch.
    auto host_s = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    struct timespec dl;
    os_clock_gettime(CLOCK_MONOTONIC, &dl);
    dl.tv_sec += 2;
    auto t0 = std::chrono::steady_clock::now();
    pthread_mutex_lock(&m);
    // A return of 0 before the deadline only means waking early. The deadline is absolute, so
    // waiting again with the same dl does not lengthen the total.
    int r = 0;
    while (r == 0) r = os_cond_timedwait(&c, &m, &dl);
    pthread_mutex_unlock(&m);
    EXPECT_EQ(r, ETIMEDOUT);
    EXPECT_GE(host_s(t0), 1.9);
    EXPECT_LT(host_s(t0), 10.0);

    // 60 s of emulated time at scale 1; after half a second the scale goes
    // to 1000 and the rest takes well under a second.
    std::thread speed([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        emu_time_scale_set(1000);
    });
    os_clock_gettime(CLOCK_MONOTONIC, &dl);
    dl.tv_sec += 60;
    t0 = std::chrono::steady_clock::now();
    pthread_mutex_lock(&m);
    r = 0;
    while (r == 0) r = os_cond_timedwait(&c, &m, &dl);
    pthread_mutex_unlock(&m);
    speed.join();
    EXPECT_EQ(r, ETIMEDOUT);
    // Half a second at scale 1 leaves 59.5 emulated seconds, which take about 60 ms at 1000. A
    // wait that kept its first host timeout would last a minute and break this bound.
    EXPECT_LT(host_s(t0), 10.0);

    // The same for a sleep.
    emu_time_scale_set(1);
    std::thread again([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        emu_time_scale_set(1000);
    });
    t0 = std::chrono::steady_clock::now();
    struct timespec sixty = {60, 0};
    EXPECT_EQ(os_nanosleep(&sixty, nullptr), 0);
    again.join();
    // The lower bound shows that the sleep was still going when the scale changed, and did not
    // return early with 0.
    EXPECT_GE(host_s(t0), 0.4);
    EXPECT_LT(host_s(t0), 10.0);
    emu_time_scale_set(1);
    pthread_cond_destroy(&c);
}

TEST_F(EmuPhoneTest, ProgramsRunFromThePhoneWithItsRoot)
{
    // A host tool installed as a phone program; it checks the environment.
    std::filesystem::copy_file("/usr/bin/printenv", host("/system/bin/printenv"));
    // printenv exits with 1 when the variable is not set. That status can only come from the
    // program itself, so it shows that it ran and that its argument arrived.
    const char* const full[] = {"/system/bin/printenv", "FYX_EMU_ROOT_NOT_SET", nullptr};
    int st = os_spawn(full);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string out;
    // A bare name is looked up among the phone's programs and finds the copy in /system/bin. The
    // child must see the same root as this process; printenv adds the newline.
    st = emu_program_run({"printenv", "FYX_EMU_ROOT"}, &out);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(out, emu_root() + "\n");

    // Scripts would run a host interpreter; unknown programs are unknown.
    FILE* f = os_fopen("/system/bin/script", "w");
    ASSERT_NE(f, nullptr);
    fputs("#!/bin/sh\ntouch /tmp/x\n", f);
    fclose(f);
    // The file is made executable so that the refusal below comes from its being a script and not
    // from its mode.
    ASSERT_EQ(os_chmod("/system/bin/script", 0755), 0);
    ::testing::internal::CaptureStderr();
    const char* const script[] = {"/system/bin/script", nullptr};
    // -1 is no wait status: nothing was started, unlike a program that ran and failed.
    EXPECT_EQ(os_spawn(script), -1);
    const char* const none[] = {"dravo_wlan", nullptr};
    EXPECT_EQ(os_spawn(none), -1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("emu: no model for script /system/bin/script"), std::string::npos) << err;
    EXPECT_NE(err.find("emu: no model for program dravo_wlan"), std::string::npos) << err;
}

// A restart or power-off goes down only in a death test's child; in the
// test's own process it fails the test instead of ending the run early.
TEST_F(EmuPhoneTest, RestartEndsOnlyADeathTestsChild)
{
    for (const char* cmd : {"reboot", "reboot -p"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EXIT(os_system(cmd), ::testing::ExitedWithCode(0), "");
        // EXPECT_NONFATAL_FAILURE wants exactly one failure containing this text. The inner
        // EXPECT_NE must therefore hold: os_system returns, with a nonzero status, and the one
        // failure is the emulator's own.
        EXPECT_NONFATAL_FAILURE(EXPECT_NE(os_system(cmd), 0), "restarted or powered off");
    }
    // Each command appears twice, once from the death test's child and once from this process, so
    // the record has to outlive the child and be shared with it.
    EXPECT_EQ(emu_shell_lines(), (std::vector<std::string>{"reboot", "reboot", "reboot -p", "reboot -p"}));
}

// Sets only the host port and leaves phone_port at its default, which the test below takes to be
// 62555.
struct EmuTcp : EmuPhone {
    void configure() override
    {
        opt.port = emu_free_port(); // for the console port to map to
    }
};

TEST_F(EmuTcp, ConsolePortMapsToTheHostPort)
{
    int s = os_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    int one = 1; // as the service binds: the test still holds its port
    ASSERT_EQ(os_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(62555);
    ASSERT_EQ(os_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(os_listen(s, 1), 0);
    sockaddr_in got = {};
    socklen_t l = sizeof got;
    // getsockname shows the host port that was really bound; it is not turned back into the
    // phone's number.
    ASSERT_EQ(os_getsockname(s, reinterpret_cast<sockaddr*>(&got), &l), 0);
    EXPECT_EQ(ntohs(got.sin_port), opt.port);
    EXPECT_EQ(got.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "the address is bound as asked";

    int c = os_socket(AF_INET, SOCK_STREAM, 0);
    // The client uses the same phone address, so os_connect must map the port just as os_bind did
    // to reach the listener. The backlog lets the connection complete before os_accept is called.
    ASSERT_EQ(os_connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int acc = os_accept(s, nullptr, nullptr);
    ASSERT_GE(acc, 0);
    EXPECT_EQ(os_send(c, "hi", 2, 0), 2);
    char b[2];
    // TCP keeps no message bounds, so MSG_WAITALL holds the read until both bytes are there.
    EXPECT_EQ(os_recv(acc, b, 2, MSG_WAITALL), 2);
    for (int fd : {acc, c, s})
        os_close(fd);
}

// Changes the phone's side of the mapping as well, so a port number fixed in the bind code would
// fail the test.
struct EmuTcpOtherPort : EmuPhone {
    void configure() override
    {
        opt.phone_port = 1234; // the service's port as this phone has it
        opt.port = emu_free_port();
    }
};

TEST_F(EmuTcpOtherPort, ThePhonePortComesFromTheOptions)
{
    int s = os_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    int one = 1; // as the service binds: the test still holds its port
    ASSERT_EQ(os_setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(1234);
    ASSERT_EQ(os_bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The socket needs no os_listen here, since the mapped port is already known once it is bound.
    sockaddr_in got = {};
    socklen_t l = sizeof got;
    ASSERT_EQ(os_getsockname(s, reinterpret_cast<sockaddr*>(&got), &l), 0);
    EXPECT_EQ(ntohs(got.sin_port), opt.port);
    os_close(s);
}
