// The console socket and the USB serial line, as a station and a test see them.
#include "emu_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <cerrno>
#include <cstring>

namespace {

struct EmuConsole : EmuPhone {
    void configure() override { opt.serial = opt.console = true; }

    int connect_console()
    {
        int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, emu_console_path().c_str(), sizeof a.sun_path - 1);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }

    // What arrives until nothing more comes for `ms` or `until` is seen.
    static std::string drain(int fd, int ms, const char* until = nullptr)
    {
        std::string got;
        char b[512];
        struct pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, ms) == 1) {
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0)
                break;
            got.append(b, static_cast<size_t>(n));
            if (until && got.find(until) != std::string::npos)
                break;
        }
        return got;
    }
};

} // namespace

TEST_F(EmuConsole, LineProtocolOverTheSocket)
{
    int s = connect_console();
    ASSERT_GE(s, 0);
    const std::string ask = "prop sys.usb.config rndis\r\nprop sys.usb.config\nprop sys.none\nbogus cmd\n"
                            "time scale -3\n\nhelp\n";
    ASSERT_EQ(write(s, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    std::string got = drain(s, 500); // until the answers stop coming
    EXPECT_EQ(got.substr(0, got.find("help:")),
              "\n"
              "rndis\n\n"
              "\"\"\n\n" // an empty value is still one answer line
              "error: unknown command: bogus\n\n"
              "error: N -3 is outside 1 to 1000000; usage: time scale [N]\n\n"
              "\n");
    EXPECT_NE(got.find("serial gs1 on|off"), std::string::npos);

    // Later modules add their own commands; they answer on the socket.
    emu_console_add("usb unplug", "usb unplug: pull the cable",
                    [](const std::vector<std::string>& a, std::vector<std::string>& out) {
                        out.push_back("unplugged " + std::to_string(a.size()));
                        return std::string();
                    });
    ASSERT_EQ(write(s, "usb unplug now\nquit\n", 20), 20);
    EXPECT_EQ(drain(s, 2000), "unplugged 1\n\n\n") << "quit answers, then the console closes";
    close(s);

    EXPECT_EQ(os_system("echo \"boot\" > /dev/kmsg"), 0);
    os_stub("usb_start");
    s = connect_console();
    ASSERT_GE(s, 0);
    ASSERT_EQ(write(s, "kmsg\nshell\nstubs\n", 17), 17);
    shutdown(s, SHUT_WR); // EOF ends the connection after the answers
    EXPECT_EQ(drain(s, 2000), "boot\n\necho \"boot\" > /dev/kmsg\n\nusb_start\n\n");
    close(s);
}

TEST_F(EmuConsole, SerialLinePassesBytesUnchanged)
{
    ASSERT_FALSE(emu_serial_station().empty());
    int station = open(emu_serial_station().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(station, 0);
    for (int round = 0; round < 3; ++round) {
        // The service opens, sets its line up as it does on the phone, and
        // later resets it: close and open again.
        int fd = os_open("/dev/ttyGS0", O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << round;
        struct termios t;
        ASSERT_EQ(os_tcgetattr(fd, &t), 0);
        t.c_lflag |= ICANON | ECHO; // whatever it asks, the line stays raw
        t.c_oflag |= OPOST | ONLCR;
        cfsetspeed(&t, B115200);
        ASSERT_EQ(os_tcsetattr(fd, TCSADRAIN, &t), 0);
        struct termios back;
        ASSERT_EQ(os_tcgetattr(fd, &back), 0);
        EXPECT_EQ(cfgetospeed(&back), static_cast<speed_t>(B115200));
        EXPECT_TRUE(back.c_lflag & ICANON) << "the settings read back as set";

        ASSERT_EQ(write(station, "rev\r\x03\x11", 6), 6);
        EXPECT_EQ(drain(fd, 1000, "\x11"), "rev\r\x03\x11");
        ASSERT_EQ(os_write(fd, "REV:x,OK\r\n", 10), 10);
        EXPECT_EQ(drain(station, 1000, "\n"), "REV:x,OK\r\n");
        ASSERT_EQ(os_close(fd), 0);
    }
    // The station closing its side does not hang the line up.
    close(station);
    int fd = os_open("/dev/ttyGS0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char b;
    EXPECT_EQ(os_read(fd, &b, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    os_close(fd);
}

TEST_F(EmuConsole, SecondGadgetLineIsAScenarioSetting)
{
    int fd = os_open("/dev/ttyGS1", O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    os_close(fd);
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("serial gs1 off", out));
    EXPECT_EQ(os_open("/dev/ttyGS1", O_RDWR | O_NOCTTY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_GE(fd = os_open("/dev/ttyGS0", O_RDWR | O_NOCTTY), 0);
    os_close(fd);
    EXPECT_FALSE(emu_console_run("serial gs1 maybe", out));
    EXPECT_EQ(out.back(), "error: usage: serial gs1 on|off");

    // A scenario file is console lines with comments.
    std::string sc = emu_root() + "/.emu/scenario";
    FILE* f = fopen(sc.c_str(), "w");
    fputs("# the line comes back\nserial gs1 on  # again\n\ntime scale 5\n", f);
    fclose(f);
    ASSERT_TRUE(emu_scenario_run(sc));
    EXPECT_EQ(emu_time_scale(), 5);
    EXPECT_GE(fd = os_open("/dev/ttyGS1", O_RDWR | O_NOCTTY), 0);
    os_close(fd);
    f = fopen(sc.c_str(), "w");
    fputs("serial gs1 off\nno such thing\n", f);
    fclose(f);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(emu_scenario_run(sc));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(":2: error: unknown command: no"), std::string::npos);
}
