#include "cio_socket/cio_socket.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

TEST(CioSocketPeer, LoopbackAndTheStationNetworkOnly)
{
    const cio_socket_cfg_rec usb = {62555, ip(192, 168, 100, 0), 0xffffff00};
    const cio_socket_cfg_rec none = {62555, 0, 0};
    struct {
        const cio_socket_cfg_rec* cfg;
        uint32_t peer;
        bool ok;
    } cases[] = {
        {&usb, ip(127, 0, 0, 1), true},       {&usb, ip(127, 1, 2, 3), true},
        {&usb, ip(192, 168, 100, 1), true},   {&usb, ip(192, 168, 100, 255), true},
        {&usb, ip(192, 168, 101, 1), false},  {&usb, ip(10, 0, 0, 5), false},
        {&usb, ip(0, 0, 0, 0), false},        {&none, ip(127, 0, 0, 1), true},
        {&none, ip(192, 168, 100, 1), false},
    };
    for (auto& c : cases) EXPECT_EQ(cio_socket_peer_ok(c.cfg, c.peer), c.ok) << std::hex << c.peer;
}

}  // namespace

// A real connection through the listener: it lands in a slot with Nagle's
// algorithm off and is served on its own thread.
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/core.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"

namespace {

// A loopback port held with SO_REUSEADDR: other binds to port 0 (tests
// running in parallel) are not handed it, yet the listener may take it.
int reserve_port(int* p_fd)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);  // FYX_SEAM_OK: the host side
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);     // FYX_SEAM_OK
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);            // FYX_SEAM_OK
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);         // FYX_SEAM_OK
    *p_fd = fd;
    return ntohs(a.sin_port);
}

TEST(CioSocketConn, AcceptedWithoutNagleAndAnswered)
{
    emu_options o;
    o.serial = o.console = false;
    int held = -1;
    o.port = reserve_port(&held);
    ASSERT_EQ(emu_test_attach(o), 0);
    dcp_init();
    dcp_case_set(0);
    cio_dev_init();
    cio_socket_init();
    cio_cmd_init();
    static const cio_socket_cfg_rec cfg = {62555, 0, 0};
    static cio_clnt chan{};  // the connection thread may outlive the test body
    cio_init(&chan, nullptr, 1024, "console2", "socket", &cfg, nullptr);
    cio_start(&chan);

    int c = ::socket(AF_INET, SOCK_STREAM, 0);  // FYX_SEAM_OK
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(o.port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // FYX_SEAM_OK
    for (int i = 0; i < 100 && chan.p_dev_obj->fd < 0; ++i) core_run_once(50);
    ASSERT_GE(chan.p_dev_obj->fd, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(chan.p_dev_obj->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);  // FYX_SEAM_OK
    EXPECT_EQ(nodelay, 1);

    ASSERT_EQ(::write(c, "S3?\r", 4), 4);  // FYX_SEAM_OK
    timeval tv = {5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // FYX_SEAM_OK
    // Without Nagle the answer may come in several segments: read up to the
    // prompt, or until the time-out ends the reads.
    const std::string want = "S3:0x0d, 0x0d\r\nOK\r\n>";
    std::string got;
    char b[64];
    for (ssize_t n; got.size() < want.size() && (n = ::read(c, b, sizeof b)) > 0;)  // FYX_SEAM_OK
        got.append(b, static_cast<size_t>(n));
    EXPECT_EQ(got, want);
    ::close(c);  // FYX_SEAM_OK
    for (int i = 0; i < 200 && chan.p_dev_obj->fd >= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_LT(chan.p_dev_obj->fd, 0);
    core_test_reset();
    dcp_init();
    emu_detach();
    ::close(held);  // FYX_SEAM_OK
}

// A long answer: n lines of 200 characters.
int do_flood(int id, unsigned, int count, dcp_val* p_val)
{
    const int n = count > 0 ? static_cast<int>(p_val[0]) : 1;
    for (int i = 0; i < n; ++i) dcp_printf(id, "flood", "%0200d", i);
    return DCP_OK;
}
const dcp_cmd_row flood_tab[] = {{"flood", "", "%d", "n long lines", do_flood, DCP_GRP_STANDARD},
                                 {"", "", "", "", nullptr, 0}};
dcp_cmd_lnk flood_lnk;

int connect_to(int port, int rcvbuf)
{
    int c = ::socket(AF_INET, SOCK_STREAM, 0);  // FYX_SEAM_OK: the host side
    if (rcvbuf > 0) ::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);  // FYX_SEAM_OK
    timeval tv = {5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // FYX_SEAM_OK
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {  // FYX_SEAM_OK
        ::close(c);  // FYX_SEAM_OK
        return -1;
    }
    return c;
}

// One command and its answer up to the final CR LF; "" when none comes.
std::string ask(int c, const std::string& line)
{
    std::string l = line + "\r";
    if (::write(c, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "";  // FYX_SEAM_OK
    std::string got;
    char b[256];
    while (got.size() < 2 || got.compare(got.size() - 2, 2, "\r\n") != 0) {
        ssize_t n = ::read(c, b, sizeof b);  // FYX_SEAM_OK
        if (n <= 0) return "";
        got.append(b, static_cast<size_t>(n));
    }
    return got;
}

TEST(CioSocketConn, StationThatStopsReadingIsDroppedAndOthersGoOn)
{
    emu_options o;
    o.serial = o.console = false;
    int held = -1;
    o.port = reserve_port(&held);
    ASSERT_EQ(emu_attach(o), 0);
    dcp_init();
    dcp_case_set(0);
    cio_dev_init();
    cio_socket_init();
    cio_cmd_init();
    dcp_cmd_add(flood_tab, &flood_lnk);
    cio_s3_set(',', 13);
    cio_s4_set(0, 10, 0);
    cio_socket_wr_wait_set(300);
    static const cio_socket_cfg_rec cfg = {62555, 0, 0};
    static cio_clnt chan[2]{};  // the connection threads may outlive the test body
    cio_init(&chan[0], nullptr, 1024, "console2", "socket", &cfg, nullptr);
    cio_init(&chan[1], nullptr, 1024, "console3", "socket", &cfg, nullptr);
    cio_start(&chan[0]);
    cio_start(&chan[1]);

    // The stalled station: a small window, megabytes of answer, no reads.
    int stalled = connect_to(o.port, 4096);
    ASSERT_GE(stalled, 0);
    for (int i = 0; i < 100 && chan[0].p_dev_obj->fd < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(chan[0].p_dev_obj->fd, 0);
    ASSERT_EQ(::write(stalled, "flood=20000\r", 12), 12);  // FYX_SEAM_OK

    int other = connect_to(o.port, 0);
    ASSERT_GE(other, 0);
    const auto t0 = std::chrono::steady_clock::now();
    int answered = 0;
    while (chan[0].p_dev_obj->fd >= 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
        EXPECT_EQ(ask(other, "CASE?"), "CASE:false,OK\r\n");
        ++answered;
    }
    EXPECT_LT(chan[0].p_dev_obj->fd, 0) << "the stalled station was not dropped";
    EXPECT_GT(answered, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

    // Its slot is free again: the next station is served.
    std::string next;
    for (int i = 0; i < 100 && next.empty(); ++i) {
        int c = connect_to(o.port, 0);
        ASSERT_GE(c, 0);
        timeval tv = {0, 200000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // FYX_SEAM_OK
        next = ask(c, "S3?");
        ::close(c);  // FYX_SEAM_OK
    }
    EXPECT_EQ(next, "S3:0x2c, 0x0d,OK\r\n");
    EXPECT_EQ(ask(other, "CASE?"), "CASE:false,OK\r\n");

    ::close(stalled);  // FYX_SEAM_OK
    ::close(other);    // FYX_SEAM_OK
    cio_socket_wr_wait_set(CIO_SOCKET_WR_WAIT_MS);
    cio_s3_set(13, 13);
    cio_s4_set(10, 10, '>');
    emu_detach();
    ::close(held);  // FYX_SEAM_OK
}

}  // namespace
