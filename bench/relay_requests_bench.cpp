// The relay's request path in-process, in one configuration (MSM by
// default, or the one named: `fyx_bench_relay_requests SVLTE1`):
//   - latency (p50, p99) of DMS 0x20 through the relay, against a bare
//     forwarder that moves the same frames between the same kind of client
//     socket and the local modem's port without decoding (two hops, as the
//     relay), and against the client talking to the port itself; the three
//     take turns request by request, so that a busy machine weighs on each
//     of them alike;
//   - 10,000 transactions from 8 clients: the allocation count back at its
//     idle value, and memory, descriptors and threads flat after the first
//     1,000.
// The exit status says whether the counts were flat.
#include <dirent.h>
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
#include "relay_bench_kit.h"

namespace {

using namespace relay_bench;

using clk = std::chrono::steady_clock;

long rss_kb()
{
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (f)
        fclose(f);
    return kb;
}

// A client id of the service (DMS by default) from whoever answers CTL on
// the socket (the relay or a modem port); -1 on failure.
int dms_client(int fd, uint8_t service = 2)
{
    uint8_t v[] = {1, 1, 0, service};
    bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, 1, 0x22, v, sizeof v);
    if (!send_frame(fd, qmux_frame(0, 0, 0, m.data(), m.size())))
        return -1;
    bytes f = read_frame(fd);
    return f.size() >= 24 && f[15] == 0 ? f[23] : -1;
}

// A request (DMS 0x20 by default) and its answer; false when it did not
// come.
bool round_trip(int fd, uint8_t client, uint16_t txn, uint8_t service = 2, uint16_t msg = 0x20)
{
    bytes m = qmi_srvc_msg(QMI_SRVC_REQUEST, txn, msg, nullptr, 0);
    if (!send_frame(fd, qmux_frame(0, service, client, m.data(), m.size())))
        return false;
    bytes f = read_frame(fd);
    return f.size() >= 9 && f[6] == QMI_SRVC_RESPONSE && (f[7] | f[8] << 8) == txn;
}

// Bytes both ways between one accepted client and the modem port.
void forward(int listen_fd, std::string port)
{
    int c = accept(listen_fd, nullptr, nullptr);
    int m = connect_to(port, "");
    if (c < 0 || m < 0)
        return;
    uint8_t buf[8192];
    for (;;) {
        pollfd p[2] = {{c, POLLIN, 0}, {m, POLLIN, 0}};
        if (poll(p, 2, 10000) <= 0)
            break;
        bool done = false;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                done = true;
        }
        if (done)
            break;
    }
    close(c);
    close(m);
}

struct stats {
    double p50, p99;
};

// Round-trip times of one path, in microseconds.
struct path {
    const char* what;
    int fd;
    uint8_t client;
    uint16_t txn = 0;
    uint8_t service = 2;
    uint16_t msg = 0x20;
    std::vector<double> us;

    void run(int n)
    {
        for (int i = 0; i < n; ++i) {
            auto t0 = clk::now();
            if (!round_trip(fd, client, ++txn, service, msg)) {
                fprintf(stderr, "%s: request %zu got no answer\n", what, us.size());
                _exit(1);
            }
            us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        }
    }
    stats report()
    {
        std::sort(us.begin(), us.end());
        stats s{us[us.size() / 2], us[us.size() * 99 / 100]};
        printf("%-24s n=%zu p50=%.0f us p99=%.0f us\n", what, us.size(), s.p50, s.p99);
        return s;
    }
};

// n requests on each path, one path after the other.
void take_turns(const std::vector<path*>& ps, int n)
{
    for (int i = 0; i < n; ++i)
        for (path* p : ps)
            p->run(1);
}

struct counts {
    int threads, fds, allocs;
    long rss;
};
counts now() { return {entries("/proc/self/task"), entries("/proc/self/fd"), modrelay_alloc_count(), rss_kb()}; }

} // namespace

int main(int argc, char** argv)
{
    const char* cfg = argc > 1 ? argv[1] : "MSM";
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    os_property_set("ro.baseband", cfg);
    emu_qmi_serve();
    modrelay_start();
    std::string relay = emu_root() + MODRELAY_QMUX_SOCKET;
    std::string me = emu_root() + "/dev/socket/qmux_radio/bench_req";
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = connect_to(relay, me);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int id = fd < 0 ? -1 : dms_client(fd);
    if (id < 0) {
        fprintf(stderr, "relay did not answer\n");
        return 1;
    }
    printf("configuration %s\n", cfg);
    constexpr int k_n = 2000;

    // The bare forwarder on a socket of its own, to the local modem's port.
    std::string port = emu_root() + "/dev/socket/qmi/" + modrelay_local_port();
    std::string fwd_path = emu_root() + "/dev/socket/qmux_radio/bench_forwarder";
    unlink(fwd_path.c_str());
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un la{};
    la.sun_family = AF_UNIX;
    memcpy(la.sun_path, fwd_path.c_str(), std::min(fwd_path.size(), sizeof la.sun_path - 1));
    if (bind(lfd, reinterpret_cast<sockaddr*>(&la), sizeof la) != 0 || listen(lfd, 1) != 0) {
        fprintf(stderr, "forwarder did not listen\n");
        return 1;
    }
    std::thread fwd(forward, lfd, port);
    int ffd = connect_to(fwd_path, emu_root() + "/dev/socket/qmux_radio/bench_fwd_client");
    int fid = ffd < 0 ? -1 : dms_client(ffd);
    int dfd = connect_to(port, "");
    int did = dfd < 0 ? -1 : dms_client(dfd);
    if (fid < 0 || did < 0) {
        fprintf(stderr, "forwarder or port did not answer\n");
        return 1;
    }
    path warm_relay{"warm-up (relay)", fd, static_cast<uint8_t>(id)};
    path warm_fwd{"warm-up (forwarder)", ffd, static_cast<uint8_t>(fid)};
    take_turns({&warm_relay, &warm_fwd}, 200);
    warm_relay.report();
    warm_fwd.report();
    path via_relay_path{"relay", fd, static_cast<uint8_t>(id), warm_relay.txn};
    path via_fwd_path{"bare forwarder", ffd, static_cast<uint8_t>(fid), warm_fwd.txn};
    path port_path{"straight to the port", dfd, static_cast<uint8_t>(did)};
    take_turns({&via_relay_path, &via_fwd_path, &port_path}, k_n);
    stats via_relay = via_relay_path.report();
    stats via_fwd = via_fwd_path.report();
    port_path.report();
    double ratio = via_relay.p50 / via_fwd.p50;
    printf("relay / forwarder p50 %.2fx p99 %.2fx (goal at most 1.5x): %s\n", ratio, via_relay.p99 / via_fwd.p99,
           ratio <= 1.5 ? "met" : "not met");
    // SVLTE: NAS 0x4D goes to both modems and their answers merge into one;
    // the same forwarder (one modem) for scale. Reported, no goal.
    if (std::string(cfg).rfind("SVLTE", 0) == 0) {
        int rn = dms_client(fd, 3), fn = dms_client(ffd, 3);
        if (rn < 0 || fn < 0) {
            fprintf(stderr, "no NAS client\n");
            return 1;
        }
        path warm{"warm-up (relay NAS)", fd, static_cast<uint8_t>(rn), via_relay_path.txn, 3, 0x4D};
        warm.run(200);
        path merged_path{"relay NAS 0x4D (L + R)", fd, static_cast<uint8_t>(rn), warm.txn, 3, 0x4D};
        path bare_path{"forwarder NAS 0x4D", ffd, static_cast<uint8_t>(fn), via_fwd_path.txn, 3, 0x4D};
        take_turns({&merged_path, &bare_path}, k_n);
        stats merged = merged_path.report(), bare = bare_path.report();
        printf("merged / forwarder p50 %.2fx p99 %.2fx\n", merged.p50 / bare.p50, merged.p99 / bare.p99);
    }
    close(ffd);
    close(dfd);
    fwd.join();
    close(lfd);

    // 8 clients, 10,000 transactions: 1,000 first, then the counts, then
    // the rest.
    constexpr int k_clients = 8, k_total = 10000, k_first = 1000;
    std::vector<int> fds(k_clients), ids(k_clients);
    for (int i = 0; i < k_clients; ++i) {
        fds[i] = connect_to(relay, emu_root() + "/dev/socket/qmux_radio/bench_soak_" + std::to_string(i));
        ids[i] = fds[i] < 0 ? -1 : dms_client(fds[i]);
        if (ids[i] < 0) {
            fprintf(stderr, "soak client %d failed\n", i);
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int idle_allocs = modrelay_alloc_count();
    std::atomic<bool> failed{false};
    auto run = [&](int per_client) {
        std::vector<std::thread> ts;
        for (int i = 0; i < k_clients; ++i)
            ts.emplace_back([&, i] {
                for (int k = 0; k < per_client && !failed; ++k)
                    if (!round_trip(fds[i], static_cast<uint8_t>(ids[i]), static_cast<uint16_t>(k + 1)))
                        failed = true;
            });
        for (auto& th : ts)
            th.join();
    };
    auto t0 = clk::now();
    run(k_first / k_clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    counts first = now();
    run((k_total - k_first) / k_clients);
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    counts last = now();
    for (int i = 0; i < 200 && (last.allocs != idle_allocs || last.threads != first.threads); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = now();
    }
    printf("%d transactions from %d clients in %.2f s (%.0f/s)%s\n", k_total, k_clients, secs, k_total / secs,
           failed ? ", SOME UNANSWERED" : "");
    printf("after 1,000 -> after 10,000: threads %d -> %d, descriptors %d -> %d, RSS %ld -> %ld kB\n", first.threads,
           last.threads, first.fds, last.fds, first.rss, last.rss);
    printf("allocations idle %d, after %d\n", idle_allocs, last.allocs);
    bool ok = !failed && last.allocs == idle_allocs && last.threads == first.threads && last.fds == first.fds &&
              last.rss - first.rss < 2048;
    printf("%s\n", ok ? "flat" : "NOT FLAT");
    fflush(stdout);
    _exit(ok ? 0 : 1);
}
