// The relay's client path in-process: 1,000 get/release pairs on one
// connection and 1,000 connect/get/close cycles, each timed. Threads,
// descriptors and the relay's allocation count must end where they began
// (after one warm-up round, which opens the modem port for good); the exit
// status says whether they did.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
#include "relay_bench_kit.h"

namespace {

using namespace relay_bench;

using clk = std::chrono::steady_clock;

struct counts {
    int threads, fds, allocs;
    bool operator==(const counts& o) const { return threads == o.threads && fds == o.fds && allocs == o.allocs; }
};
counts now() { return {entries("/proc/self/task"), entries("/proc/self/fd"), modrelay_alloc_count()}; }

// The counts once detached request threads are done (at most 5 s).
counts settled(const counts& want)
{
    counts c = now();
    for (int i = 0; i < 500 && !(c == want); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c = now();
    }
    return c;
}

int client(int n)
{
    std::string me = emu_root() + "/dev/socket/qmux_radio/bench_" + std::to_string(n);
    return connect_to(emu_root() + MODRELAY_QMUX_SOCKET, me);
}

// One CTL request and its answer's TLV 0x01 {service, id}; -1 on failure.
int ctl(int fd, uint8_t txn, uint16_t msg, const bytes& tlv_value)
{
    bytes v = {1, static_cast<uint8_t>(tlv_value.size()), 0};
    v.insert(v.end(), tlv_value.begin(), tlv_value.end());
    bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, txn, msg, v.data(), v.size());
    bytes f = qmux_frame(0, 0, 0, m.data(), m.size());
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
        return -1;
    uint8_t b[64];
    size_t got = 0;
    while (got < 24) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0)
            return -1;
        ssize_t r = recv(fd, b + got, sizeof b - got, 0);
        if (r <= 0)
            return -1;
        got += static_cast<size_t>(r);
    }
    return b[15] == 0 ? b[23] : -1;
}

void report(const char* what, std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    printf("%-28s n=%zu p50=%.0f us p99=%.0f us\n", what, us.size(), us[us.size() / 2], us[us.size() * 99 / 100]);
}

} // namespace

int main()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    emu_qmi_serve();
    modrelay_start();
    for (int i = 0; i < 500 && access((emu_root() + MODRELAY_QMUX_SOCKET).c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The socket file appears a moment before the relay listens.
    int fd = client(0);
    for (int i = 0; i < 100 && fd < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fd = client(0);
    }
    if (fd < 0 || ctl(fd, 1, 0x22, {2}) < 0) {
        fprintf(stderr, "relay did not answer\n");
        return 1;
    }
    ctl(fd, 2, 0x23, {2, 1});
    // The warm-up's request threads end after their answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    counts before = now();
    bool ok = true;

    std::vector<double> us;
    for (int i = 0; i < 1000; ++i) {
        auto t0 = clk::now();
        int id = ctl(fd, static_cast<uint8_t>(i), 0x22, {2});
        if (id < 0 || ctl(fd, static_cast<uint8_t>(i), 0x23, {2, static_cast<uint8_t>(id)}) != id) {
            fprintf(stderr, "pair %d failed\n", i);
            return 1;
        }
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    report("get/release pair", us);
    counts after = settled(before);
    printf("threads %d -> %d, descriptors %d -> %d, allocations %d -> %d\n", before.threads, after.threads,
           before.fds, after.fds, before.allocs, after.allocs);
    ok = ok && after == before;

    us.clear();
    for (int i = 0; i < 1000; ++i) {
        auto t0 = clk::now();
        int c = client(i + 1);
        if (c < 0 || ctl(c, 1, 0x22, {2}) < 0) {
            fprintf(stderr, "cycle %d failed\n", i);
            return 1;
        }
        close(c);
        unlink((emu_root() + "/dev/socket/qmux_radio/bench_" + std::to_string(i + 1)).c_str());
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
    }
    report("connect/get/close cycle", us);
    // Each closed connection released its client: none is left in DMS.
    for (int i = 0; i < 500 && modrelay_client_count(2) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = settled(before);
    printf("threads %d -> %d, descriptors %d -> %d, allocations %d -> %d, DMS clients left %d\n", before.threads,
           after.threads, before.fds, after.fds, before.allocs, after.allocs, modrelay_client_count(2));
    ok = ok && after == before && modrelay_client_count(2) == 0;
    printf("%s\n", ok ? "flat" : "NOT FLAT");
    fflush(stdout);
    _exit(ok ? 0 : 1);
}
