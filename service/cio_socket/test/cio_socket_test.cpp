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

#include <chrono>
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

}  // namespace
