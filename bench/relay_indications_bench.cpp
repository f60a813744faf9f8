// The relay's indication path, whole and in-process, in SVLTE1: both modem
// models send a SAR indication every millisecond to 8 socket clients for 2 s;
// each client reads its frames. Reported: the delay from the model's send to
// the client's read (p50, p99, max) and the indication queue's depth (max,
// and at the end of the sending). The queue must come back to empty once the
// sending stops; the exit status says whether it did and whether every
// indication arrived.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_qmi.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "os/os.h"
#include "qmi/qmi_qmux.h"

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;

constexpr int k_clients = 8;
constexpr int k_per_modem = 2000; // 2 s at 1 kHz

// Binds a socket file of its own for client n, then connects to the relay; -1 on failure, with the
// descriptor closed so that main() can simply try again.
int client(int n)
{
    std::string me = emu_root() + "/dev/socket/qmux_radio/ind_bench_" + std::to_string(n);
    std::string server = emu_root() + MODRELAY_QMUX_SOCKET;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{}, s{};
    a.sun_family = s.sun_family = AF_UNIX;
    // Both paths must fit sun_path with a terminating zero, which the zeroed structs supply.
    memcpy(a.sun_path, me.c_str(), me.size());
    memcpy(s.sun_path, server.c_str(), server.size());
    // A file left by an earlier run or a failed try would make bind() fail.
    unlink(me.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A SAR client id for the connection (CTL 0x22), or -1.
int sar_client(int fd, uint8_t txn)
{
    // TLV 0x01, length 1, value 17: the SAR service, the number that the console command and the
    // reader's filter use too.
    uint8_t v[] = {1, 1, 0, 17};
    bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, txn, 0x22, v, sizeof v);
    bytes f = qmux_frame(0, 0, 0, m.data(), m.size());
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
        return -1;
    uint8_t b[64];
    size_t got = 0;
    // A stream socket may hand over the answer in pieces, so bytes are gathered until the id at
    // offset 23 is in.
    while (got < 24) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            return -1;
        ssize_t r = recv(fd, b + got, sizeof b - got, 0);
        if (r <= 0)
            return -1;
        got += static_cast<size_t>(r);
    }
    // Header 6, CTL header 6, result TLV 7, then TLV 0x01 {service, id}.
    return b[15] == 0 ? b[23] : -1;
}

// Counts the nodes under the queue's mutex, as the relay's threads change the list meanwhile; a
// queue not yet created counts as empty.
size_t queue_depth()
{
    pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
    size_t n = 0;
    for (modrelay_queue_node* q = modrelay_ind_queue.q ? modrelay_ind_queue.q->head : nullptr; q; q = q->next)
        ++n;
    pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);
    return n;
}

} // namespace

int main()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    emu_qmi_serve();
    os_property_set("ro.baseband", "SVLTE1");
    modrelay_init();
    // As start-up: the queue, its thread, the listener.
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    // The wait block and the queue must exist before the threads that work on them start. Both
    // threads are detached and never joined, so one handle serves for the two.
    modrelay_wait_block_init(&modrelay_ind_queue.w);
    modrelay_ind_queue.q = modrelay_queue_new();
    pthread_t t;
    pthread_create(&t, &detached, modrelay_rx_hdlr, nullptr);
    pthread_create(&t, &detached, modrelay_create_qmux_socket, nullptr);

    std::vector<int> fds;
    for (int i = 0; i < k_clients; ++i) {
        int fd = -1;
        // Up to 3 s for the listener thread to create its socket and accept connections.
        for (int k = 0; k < 300 && fd < 0; ++k) {
            fd = client(i);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0 || sar_client(fd, static_cast<uint8_t>(i + 1)) < 0) {
            fprintf(stderr, "client %d got no SAR client id\n", i);
            return 1;
        }
        fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the set-up's requests are through

    // Sequence numbers: modem * k_per_modem + i.
    std::vector<std::atomic<int64_t>> sent_at(2 * k_per_modem);
    std::vector<double> delay_us;
    // Room for all 32000 delays, so that the reader does not stop to reallocate while it measures.
    delay_us.reserve(2 * k_per_modem * k_clients);
    std::atomic<bool> reading{true}, sending{true};
    std::thread reader([&] {
        // One buffer per connection, at the same index as its pollfd, because a read may end in
        // the middle of a frame and the rest comes with a later one.
        std::vector<bytes> buf(fds.size());
        std::vector<pollfd> p;
        for (int fd : fds)
            p.push_back({fd, POLLIN, 0});
        while (reading) {
            // The 50 ms limit lets the thread notice that reading was cleared.
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            for (size_t i = 0; i < p.size(); ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                uint8_t b[65536];
                ssize_t n = read(p[i].fd, b, sizeof b);
                if (n <= 0)
                    continue;
                // One time for all frames of this read. It is a count of clock ticks, like the
                // send times, and the division by 1000 below takes them as nanoseconds.
                int64_t now = clk::now().time_since_epoch().count();
                bytes& q = buf[i];
                q.insert(q.end(), b, b + n);
                while (q.size() >= 3) {
                    // The length field leaves out the marker byte in front, hence the 1: an
                    // indication of the bench has 19 there and is 20 bytes long.
                    size_t total = 1u + (q[1] | q[2] << 8);
                    if (q.size() < total)
                        break;
                    // QMUX 6, service header 7, then TLV 0x10 with 4 bytes.
                    if (total >= 20 && q[4] == 17 && q[6] == 4 && q[13] == 0x10) {
                        // The most significant byte comes first, as the command prints it: 00 00
                        // 07 d5 is 2005, report 5 of the remote modem.
                        uint32_t seq = static_cast<uint32_t>(q[16] << 24 | q[17] << 16 | q[18] << 8 | q[19]);
                        if (seq < sent_at.size())
                            delay_us.push_back(static_cast<double>(now - sent_at[seq].load()) / 1000.0);
                    }
                    // Frames of other kinds are dropped here too; what follows in the buffer moves
                    // to the front for the next round.
                    q.erase(q.begin(), q.begin() + static_cast<long>(total));
                }
            }
        }
    });
    size_t max_depth = 0;
    std::thread sampler([&] {
        while (sending) {
            // Written by this thread alone and printed after its join. A peak between two samples
            // goes unseen.
            max_depth = std::max(max_depth, queue_depth());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // Both modems, each every millisecond, on one schedule.
    auto start = clk::now();
    for (int i = 0; i < k_per_modem; ++i) {
        // Counted from the start and not from the last report, so delays in the loop do not add
        // up. The remote modem's command follows once the local one's has returned.
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
        for (int m = 0; m < 2; ++m) {
            uint32_t seq = static_cast<uint32_t>(m * k_per_modem + i);
            char cmd[80];
            snprintf(cmd, sizeof cmd, "qmi %s ind 17 1 10:%08x", m ? "remote" : "local", seq);
            // Stored before the command runs, so the reader finds the time even if the indication
            // overtakes the command's return.
            sent_at[seq] = clk::now().time_since_epoch().count();
            std::vector<std::string> out;
            emu_console_run(cmd, out);
        }
    }
    size_t depth_at_end = queue_depth();
    sending = false;
    sampler.join();
    size_t want = static_cast<size_t>(2 * k_per_modem * k_clients);
    size_t depth_after = depth_at_end;
    // At most about 5 s. Both conditions are needed: the queue is empty as soon as the last
    // indication is taken off, which can be before the clients have read it.
    for (int i = 0; i < 500; ++i) {
        depth_after = queue_depth();
        if (depth_after == 0 && delay_us.size() >= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Cleared only after the wait, or the last frames would stay unread; after the join the delays
    // can be sorted.
    reading = false;
    reader.join();
    double took = std::chrono::duration<double>(clk::now() - start).count();

    std::sort(delay_us.begin(), delay_us.end());
    size_t n = delay_us.size();
    printf("indications: 2 modems x 1 kHz x %d clients, %.1f s\n", k_clients, took);
    if (n)
        printf("delivery     n=%zu of %zu p50=%.0f us p99=%.0f us max=%.0f us\n", n, want, delay_us[n / 2],
               delay_us[n * 99 / 100], delay_us[n - 1]);
    printf("queue depth  max=%zu at end of sending=%zu after=%zu\n", max_depth, depth_at_end, depth_after);
    // An exact match: a lost indication fails the run, and so does one delivered twice.
    bool ok = n == want && depth_after == 0;
    printf("%s\n", ok ? "all delivered, queue drained" : "NOT ALL DELIVERED OR QUEUE NOT DRAINED");
    for (int fd : fds)
        close(fd);
    return ok ? 0 : 1;
}
