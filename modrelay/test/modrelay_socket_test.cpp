// The QMUX listener in-process: a client that stops reading never blocks the
// thread that answers it, and is closed once its queue passes the limit.
// Each case runs in a child of its own, since the listener serves forever.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"

namespace {

using namespace std::chrono_literals;

// A named client of the in-process listener; -1 when it cannot connect.
int connect_client(const std::string& root)
{
    std::string me = root + "/dev/socket/qmux_radio/slow", server = root + MODRELAY_QMUX_SOCKET;
    for (int i = 0; i < 500 && ::access(server.c_str(), F_OK) != 0; ++i) // FYX_SEAM_OK
        std::this_thread::sleep_for(10ms);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_un a{}, s{};
    a.sun_family = s.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, me.c_str(), me.size());
    std::memcpy(s.sun_path, server.c_str(), server.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
        return -1;
    return fd;
}

// 0 when the flood took no thread's time and closed the connection.
int flood_a_client_that_does_not_read()
{
    if (emu_test_attach() != 0)
        return 10;
    modrelay_clients_init();
    pthread_t t;
    if (pthread_create(&t, nullptr, modrelay_create_qmux_socket, nullptr) != 0)
        return 11;
    int fd = connect_client(emu_root());
    if (fd < 0)
        return 12;
    std::this_thread::sleep_for(200ms); // accepted: connection 1
    static uint8_t frame[6 + 1000];
    auto t0 = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < 2000 && modrelay_send_response_to_clients(frame + 6, 1000, 2, 1, 0x80, 1) == 0)
        ++sent;
    auto took = std::chrono::steady_clock::now() - t0;
    if (took > 2s)
        return 13; // a sender waited on the client
    if (sent >= 2000 || sent < 1000)
        return 14; // the queue's limit is 1 MB
    // The listener closes it: the peer reads what was written, then the end.
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
        char b[65536];
        ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r == 0)
            return modrelay_send_response_to_clients(frame + 6, 10, 2, 1, 0x80, 1) == -1 ? 0 : 15;
        if (r < 0)
            return 16;
    }
    return 17;
}

TEST(ModrelaySockets, AClientThatStopsReadingIsClosedAndBlocksNoSender)
{
    EXPECT_EXIT(_exit(flood_a_client_that_does_not_read()), ::testing::ExitedWithCode(0), "");
}

// 0 when the frames of two answering threads reach a slow reader whole and
// each thread's in the order it sent them, while part of them waits in the
// queue and part goes straight out.
int two_senders_one_slow_reader()
{
    if (emu_test_attach() != 0)
        return 10;
    modrelay_clients_init();
    pthread_t t;
    if (pthread_create(&t, nullptr, modrelay_create_qmux_socket, nullptr) != 0)
        return 11;
    int fd = connect_client(emu_root());
    if (fd < 0)
        return 12;
    std::this_thread::sleep_for(200ms); // accepted: connection 1
    constexpr int k_frames = 300;
    constexpr size_t k_len = 700;
    auto sender = [](uint8_t who) {
        for (int i = 0; i < k_frames; ++i) {
            uint8_t frame[6 + k_len] = {};
            frame[6] = who;
            frame[7] = static_cast<uint8_t>(i);
            frame[8] = static_cast<uint8_t>(i >> 8);
            if (modrelay_send_response_to_clients(frame + 6, k_len, 2, 1, 0x80, 1) != 0)
                return;
        }
    };
    std::thread a(sender, 1), b(sender, 2);
    std::vector<uint8_t> in;
    int next[3] = {0, 0, 0}, frames = 0;
    for (auto end = std::chrono::steady_clock::now() + 10s; frames < 2 * k_frames;) {
        if (std::chrono::steady_clock::now() > end)
            return 13;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t buf[2048];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            return 14;
        in.insert(in.end(), buf, buf + r);
        while (in.size() >= 6 + k_len) {
            if (in[0] != 1 || (in[1] | in[2] << 8) != k_len + 5 || in[3] != 0x80 || in[4] != 2 || in[5] != 1)
                return 15; // not a whole frame where one must start
            uint8_t who = in[6];
            int seq = in[7] | in[8] << 8;
            if (who < 1 || who > 2 || seq != next[who]++)
                return 16;
            in.erase(in.begin(), in.begin() + 6 + k_len);
            ++frames;
        }
        std::this_thread::sleep_for(200us); // slower than the senders
    }
    a.join();
    b.join();
    return in.empty() ? 0 : 17;
}

TEST(ModrelaySockets, TwoSendersOneSlowReaderGetWholeFramesInOrder)
{
    EXPECT_EXIT(_exit(two_senders_one_slow_reader()), ::testing::ExitedWithCode(0), "");
}

TEST(ModrelaySockets, PeerRules)
{
    struct row {
        uint32_t uid, gid;
        bool ok;
    } rows[] = {{0, 0, true}, {1000, 1000, true}, {1001, 2000, true}, {2000, 1001, true}, {2000, 2000, false},
                {1002, 1002, false}};
    for (const auto& w : rows)
        EXPECT_EQ(modrelay_peer_allowed(w.uid, w.gid), w.ok) << w.uid << "/" << w.gid;
}

} // namespace
