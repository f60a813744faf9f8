#include "emu_fixture.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

namespace {

// A register-like attribute: reads render the current value, writes are
// recorded one per write(), an ioctl keeps state per descriptor.
struct attr {
    int value = 7;
    std::vector<std::string> writes;
    std::set<int> closed;
    bool fail = false;
};

std::shared_ptr<attr> add_attr(const std::string& path)
{
    auto a = std::make_shared<attr>();
    emu_node n;
    n.read = [a] { return std::to_string(a->value) + "\n"; };
    n.write = [a](int, std::string_view b) -> ssize_t {
        if (a->fail) {
            errno = EIO;
            return -1;
        }
        a->writes.emplace_back(b);
        a->value = atoi(std::string(b).c_str());
        return static_cast<ssize_t>(b.size());
    };
    n.ioctl = [a](int fd, unsigned long req, void* arg) {
        if (req != 0x1234) {
            errno = ENOTTY;
            return -1;
        }
        *static_cast<int*>(arg) = fd * 1000 + a->value;
        return 0;
    };
    n.close = [a](int fd) { a->closed.insert(fd); };
    emu_node_add(path, std::move(n));
    return a;
}

} // namespace

using EmuNode = EmuPhone;

TEST_F(EmuNode, ReadRendersAtOpenWritesReachTheModel)
{
    auto a = add_attr("/sys/class/x/level");
    int fd = os_open("/sys/class/x/level", O_RDWR);
    ASSERT_GE(fd, 0);
    a->value = 9; // after open: the open descriptor keeps what it rendered
    char buf[16] = {};
    ASSERT_EQ(os_read(fd, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "7\n");
    ASSERT_EQ(os_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(os_read(fd, buf, 1), 1);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(os_poll(&p, 1, 0), 1);

    EXPECT_EQ(os_write(fd, "12", 2), 2);
    EXPECT_EQ(os_write(fd, "3", 1), 1);
    EXPECT_EQ(a->writes, (std::vector<std::string>{"12", "3"}));
    a->fail = true;
    errno = 0;
    EXPECT_EQ(os_write(fd, "4", 1), -1);
    EXPECT_EQ(errno, EIO);

    int got = 0;
    ASSERT_EQ(os_ioctl(fd, 0x1234, &got), 0);
    EXPECT_EQ(got, fd * 1000 + 3);
    EXPECT_EQ(os_ioctl(fd, 0x99, &got), -1);
    EXPECT_EQ(os_close(fd), 0);
    EXPECT_EQ(a->closed.count(fd), 1u);
    EXPECT_EQ(slurp("/sys/class/x/level"), "3\n");
}

TEST_F(EmuNode, FopenGivesARealStreamOverTheModel)
{
    auto a = add_attr("/sys/kernel/debug/x/reg");
    FILE* f = os_fopen("/sys/kernel/debug/x/reg", "r");
    ASSERT_NE(f, nullptr);
    int v = 0;
    ASSERT_EQ(fscanf(f, "%d", &v), 1);
    EXPECT_EQ(v, 7);
    fclose(f);

    f = os_fopen("/sys/kernel/debug/x/reg", "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "%d", 42);
    EXPECT_TRUE(a->writes.empty()) << "a stream writes when flushed";
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(a->writes, (std::vector<std::string>{"42"}));
    EXPECT_EQ(a->value, 42);

    a->fail = true;
    f = os_fopen("/sys/kernel/debug/x/reg", "w");
    ASSERT_NE(f, nullptr);
    fputs("1", f);
    EXPECT_NE(fclose(f), 0) << "a refused write is an error to the stream";
}

TEST_F(EmuNode, AccessFollowsTheHandlers)
{
    emu_node_text("/proc/version", "Linux 3.4\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_open("/proc/version", O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp("/proc/version"), "Linux 3.4\n");
    int fd = os_open("/proc/version", O_RDONLY);
    EXPECT_EQ(os_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    os_close(fd);
    EXPECT_EQ(slurp("/proc/version"), "Linux 3.4\n");

    // An absent node is quietly not there; a removed one is unknown.
    bool here = false;
    emu_node n;
    n.read = [] { return std::string("1"); };
    n.present = [&here] { return here; };
    emu_node_add("/dev/opt", std::move(n));
    struct stat st;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_open("/dev/opt", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    here = true;
    EXPECT_EQ(slurp("/dev/opt"), "1");
    emu_node_remove("/dev/opt");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_stat("/dev/opt", &st), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(EmuNode, DirectoriesOfNodesList)
{
    emu_node_text("/sys/class/emu_test/first/capacity", "90");
    emu_node_text("/sys/class/emu_test/first/status", "Discharging");
    emu_node_text("/sys/class/emu_test/second/online", "1");
    struct stat st;
    ASSERT_EQ(os_stat("/sys/class/emu_test", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(os_stat("/sys/class/emu_test/second/online", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(os_stat("/dev/kmsg", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    auto list = [](const char* p) {
        std::vector<std::string> names;
        DIR* d = os_opendir(p);
        if (!d)
            return names;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(list("/sys/class/emu_test"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(list("/sys/class/emu_test/first"), (std::vector<std::string>{"capacity", "status"}));
    emu_node_remove("/sys/class/emu_test/first/status");
    EXPECT_EQ(list("/sys/class/emu_test/first"), (std::vector<std::string>{"capacity"}));
    emu_node_remove("/sys/class/emu_test/second/online");
    emu_node_text("/sys/class/emu_test/third", "a file now");
    EXPECT_EQ(list("/sys/class/emu_test"), (std::vector<std::string>{"first", "third"}));
}

TEST_F(EmuNode, SocketRequestsNeedAModel)
{
    int s = os_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    char ifr[40] = "rndis0";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_ioctl(s, 0x8916 /* SIOCSIFADDR */, ifr), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("emu: no model for socket request 0x8916"),
              std::string::npos);
    emu_sock_ioctl_add(0x8916, [](int, void* arg) {
        static_cast<char*>(arg)[0] = 'R';
        return 0;
    });
    EXPECT_EQ(os_ioctl(s, 0x8916, ifr), 0);
    EXPECT_EQ(ifr[0], 'R');
    os_close(s);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_socket(AF_PACKET, SOCK_RAW, 0), -1);
    EXPECT_EQ(os_socket(AF_NETLINK, SOCK_RAW, 0 /* NETLINK_ROUTE */), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}
