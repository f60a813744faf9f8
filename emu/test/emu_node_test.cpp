/*
 * Exercises nodes, the phone's files whose content and effects come from handlers: reading,
 * writing, ioctl, streams, listings and socket requests, then the faults that can be laid on a
 * path. add_attr() registers a node and returns the state its handlers share with the test, so a
 * test can change the value beneath an open descriptor or look at what was written. Stderr is
 * captured in many places because a path or request without a model must be reported there, while
 * a refusal by a known node must stay quiet.
 */
#include "emu_fixture.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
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
    // Descriptors for which the close handler has run.
    std::set<int> closed;
    // While set, each write is refused with EIO and neither recorded nor applied.
    bool fail = false;
};

// The handlers hold the shared_ptr too, so the state lives as long as either the node or the test
// needs it.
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
        // Each write replaces the value: "12" and then "3" leave 3, not 123.
        a->value = atoi(std::string(b).c_str());
        return static_cast<ssize_t>(b.size());
    };
    // The answer mixes in the descriptor, so the test can tell that the handler was given the
    // caller's own: descriptor 5 with value 3 gives 5003.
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
    // Rewinding makes the rendered text readable again, and leaves something to read for the poll
    // below.
    ASSERT_EQ(os_lseek(fd, 0, SEEK_SET), 0);
    ASSERT_EQ(os_read(fd, buf, 1), 1);
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(os_poll(&p, 1, 0), 1);

    EXPECT_EQ(os_write(fd, "12", 2), 2);
    EXPECT_EQ(os_write(fd, "3", 1), 1);
    // Two writes reach the handler as two, not joined into "123".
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
    // A new open renders afresh, and shows the last value written.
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

    // fputs() only fills the stream's buffer; the write happens in fclose(), so that is where the
    // refusal shows.
    a->fail = true;
    f = os_fopen("/sys/kernel/debug/x/reg", "w");
    ASSERT_NE(f, nullptr);
    fputs("1", f);
    EXPECT_NE(fclose(f), 0) << "a refused write is an error to the stream";
}

TEST_F(EmuNode, AccessFollowsTheHandlers)
{
    // A text node has no write handler, so opening it for writing is refused with EACCES. Nothing
    // goes to stderr, as the node itself is known.
    emu_node_text("/proc/version", "Linux 3.4\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(os_open("/proc/version", O_WRONLY), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp("/proc/version"), "Linux 3.4\n");
    int fd = os_open("/proc/version", O_RDONLY);
    // The descriptor was opened for reading only, hence EBADF here and not EACCES.
    EXPECT_EQ(os_write(fd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    os_close(fd);
    EXPECT_EQ(slurp("/proc/version"), "Linux 3.4\n");

    // An absent node is quietly not there; a removed one is unknown.
    bool here = false;
    emu_node n;
    n.read = [] { return std::string("1"); };
    // The handler refers to a local variable, so the node must be gone before this test returns;
    // it is removed below.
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
    // Once removed, the path is no longer known and the lookup is reported, unlike that of a node
    // that is merely absent.
    EXPECT_EQ(os_stat("/dev/opt", &st), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(EmuNode, DirectoriesOfNodesList)
{
    // No directory is created: the parents exist because nodes lie below them.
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

    // Names without those that begin with a dot, sorted because readdir() promises no order. A
    // directory that does not open gives an empty list.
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
    // This was the only node in "second", so the directory disappears with it.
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
    // The handler changes the caller's buffer, which shows that the argument itself is passed
    // through and not just the request number.
    emu_sock_ioctl_add(0x8916, [](int, void* arg) {
        static_cast<char*>(arg)[0] = 'R';
        return 0;
    });
    EXPECT_EQ(os_ioctl(s, 0x8916, ifr), 0);
    EXPECT_EQ(ifr[0], 'R');
    os_close(s);

    ::testing::internal::CaptureStderr();
    // These kinds of socket have no model, so already the creation fails and is reported.
    EXPECT_EQ(os_socket(AF_PACKET, SOCK_RAW, 0), -1);
    EXPECT_EQ(os_socket(AF_NETLINK, SOCK_RAW, 0 /* NETLINK_ROUTE */), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

namespace {

std::vector<std::string> con(const std::string& line)
{
    std::vector<std::string> out;
    emu_console_run(line, out);
    return out;
}

// Milliseconds on the phone's monotonic clock, not the host's, so scaled time is counted as the
// phone sees it.
int64_t mono_ms()
{
    struct timespec t;
    os_clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

} // namespace

TEST_F(EmuNode, FaultsOnAnyPhonePath)
{
    const std::string ver = "/proc/version";
    const std::string reg = "/sys/kernel/debug/regulator/8941_l6/enable";
    // One row per fault: the line that sets it, the path tried, the direction, and the errno
    // expected from the open and from the transfer. The path may lie below the one the fault
    // names.
    struct {
        std::string fault;
        std::string path;
        bool write;
        int open_errno; // 0: the open works
        int io_errno;   // 0: the read or write works
    } cases[] = {
        {"fault " + ver + " rfail", ver, false, 0, EIO},
        {"fault " + reg + " wfail", reg, true, 0, EIO},
        {"fault " + reg + " rfail", reg, true, 0, 0}, // writes still work
        {"fault " + ver + " absent", ver, false, ENOENT, 0},
        {"fault /sys/kernel/debug/regulator absent", reg, true, ENOENT, 0}, // and all below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(con(c.fault), std::vector<std::string>{});
        ::testing::internal::CaptureStderr();
        errno = 0;
        int fd = os_open(c.path.c_str(), c.write ? O_WRONLY : O_RDONLY);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a fault is no missing model";
        if (c.open_errno) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.open_errno);
            struct stat st;
            // An absent path must be missing for stat as well as for open.
            EXPECT_EQ(os_stat(c.path.c_str(), &st), -1);
        } else {
            ASSERT_GE(fd, 0);
            char buf[256];
            errno = 0;
            ssize_t n = c.write ? os_write(fd, "1", 1) : os_read(fd, buf, sizeof buf);
            EXPECT_EQ(n < 0 ? errno : 0, c.io_errno);
            os_close(fd);
        }
        // Gone with "none": the node is what its model makes it again.
        std::string target = c.fault.substr(6, c.fault.rfind(' ') - 6);
        EXPECT_EQ(con("fault"), std::vector<std::string>{c.fault.substr(6)});
        ASSERT_EQ(con("fault " + target + " none"), std::vector<std::string>{});
        // The same open and transfer must work again, and move at least one byte.
        fd = os_open(c.path.c_str(), c.write ? O_WRONLY : O_RDONLY);
        ASSERT_GE(fd, 0);
        char buf[256];
        EXPECT_GT(c.write ? os_write(fd, "1", 1) : os_read(fd, buf, sizeof buf), 0);
        os_close(fd);
    }
    // An absent directory is left out of its parent's listing.
    con("fault /sys/kernel/debug/msm absent");
    // The parent is listed and not the faulted path itself, as a name left in the listing would
    // contradict the failing open.
    DIR* d = os_opendir("/sys/kernel/debug");
    ASSERT_NE(d, nullptr);
    bool listed = false;
    while (struct dirent* e = readdir(d))
        listed = listed || std::string(e->d_name) == "msm";
    closedir(d);
    EXPECT_FALSE(listed);
}

TEST_F(EmuNode, SlowFaultWaitsOnThePhonesClock)
{
    // The phone's clock runs 100 times as fast, so a wait of 1000 ms takes about 10 ms of real
    // time.
    con("time scale 100");
    ASSERT_EQ(con("fault /proc/version slow 1000"), std::vector<std::string>{});
    auto real0 = std::chrono::steady_clock::now();
    int64_t t0 = mono_ms();
    int fd = os_open("/proc/version", O_RDONLY);
    ASSERT_GE(fd, 0);
    int64_t t1 = mono_ms();
    char buf[512];
    EXPECT_GT(os_read(fd, buf, sizeof buf), 0);
    int64_t t2 = mono_ms();
    os_close(fd);
    EXPECT_GE(t1 - t0, 1000);  // the open
    EXPECT_GE(t2 - t1, 1000);  // and each read
    // Open and read wait 2000 ms of phone time, about 20 ms here. Waits on the host's clock would
    // take the full 2 s and fail this.
    EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::seconds(2));
    con("fault /proc/version none");
    // With the fault gone, opening and reading to the end must stay below what a single wait took
    // before.
    t0 = mono_ms();
    EXPECT_EQ(slurp("/proc/version").rfind("Linux version", 0), 0u);
    EXPECT_LT(mono_ms() - t0, 1000);
}

TEST_F(EmuNode, FaultJunkIsAnErrorAndHelpListsTheKinds)
{
    // A path that takes no faults, a delay that is no number, a zero delay, a surplus word and an
    // unknown kind.
    for (const char* line : {"fault /data/x absent", "fault /proc/version slow zz", "fault /proc/version slow 0",
                             "fault /proc/version rfail now", "fault /proc/version hang"}) {
        auto out = con(line);
        ASSERT_EQ(out.size(), 1u) << line;
        EXPECT_EQ(out[0].rfind("error: ", 0), 0u) << line << ": " << out[0];
    }
    // None of the refused lines may have left a fault behind.
    EXPECT_EQ(con("fault"), std::vector<std::string>{});
    auto help = con("help fault");
    for (const char* kind : {"absent", "rfail", "wfail", "slow MS", "none"})
        EXPECT_NE(std::find_if(help.begin(), help.end(),
                               [&](const std::string& l) { return l.rfind(std::string("fault /PATH ") + kind, 0) == 0; }),
                  help.end())
            << kind;
}
