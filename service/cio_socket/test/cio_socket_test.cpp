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
