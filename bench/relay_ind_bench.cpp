// The relay's indication path in-process (SVLTE1 by default, or the
// configuration named): both modems report their system info at 1 kHz each
// for 3 s to 8 clients that registered for it. Reported: the delivery delay
// (p50, p99, max) from the modem's report to a client's read, and the
// indication queue's depth sampled every 10 ms. The exit status says whether
// every indication arrived and the queue stayed bounded and drained.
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
#include "modrelay/modrelay_sm.h"
#include "os/os.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi_qmux.h"
#include "relay_bench_kit.h"

namespace {

using namespace relay_bench;

using clk = std::chrono::steady_clock;

// A report carries its number in three decimal digits, so it is counted modulo 1000. The 3000
// reports of a modem use each send-time slot three times, one second apart. A delay is therefore
// measured against the right report only while it stays under that second.
constexpr int k_clients = 8, k_per_modem = 3000, k_window = 1000;

int64_t ns_now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now().time_since_epoch()).count(); }

// A NAS client registered for system info; its client id, -1 on failure.
int nas_client(int fd)
{
    // TLV 0x01 with a little-endian length of 1 and the value 3, the NAS service, which the
    // register request below names again in its frame header.
    uint8_t v[] = {1, 1, 0, 3};
    bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, 1, 0x22, v, sizeof v);
    if (!send_frame(fd, qmux_frame(0, 0, 0, m.data(), m.size())))
        return -1;
    bytes f = read_frame(fd);
    // The id is the last of 24 bytes: QMUX header 6, CTL header 6, result TLV 7, then TLV 0x01
    // with its 3-byte head, the service at 22 and the id at 23. Byte 15 is the low byte of the
    // result, zero on success.
    if (f.size() < 24 || f[15] != 0)
        return -1;
    uint8_t id = f[23], on = 1;
    bytes t = qmi_tlv(0x16, &on, 1);
    m = qmi_srvc_msg(QMI_SRVC_REQUEST, 1, QMI_NAS_INDICATION_REGISTER_REQ_V01, t.data(), t.size());
    if (!send_frame(fd, qmux_frame(0, 3, id, m.data(), m.size())))
        return -1;
    // Indications can arrive ahead of the answer once the registration takes effect, so other
    // messages are skipped until a response comes. An empty frame, after a time-out or a closed
    // socket, ends the wait.
    for (;;) {
        f = read_frame(fd);
        if (f.empty())
            return -1;
        if (f[6] == QMI_SRVC_RESPONSE)
            return id;
    }
}

// Indexed by modem (0 local, 1 remote) and sequence. The drive threads write while all the readers
// load, hence the atomics.
std::atomic<int64_t> g_sent[2][k_window];
std::atomic<bool> g_stop{false};

struct reader {
    int fd = -1;
    std::vector<double> us;
    int got[2] = {0, 0};
    std::thread t;
};

// The sequence a report carries in its MNC: local in the GSM member, remote
// in the LTE one (the members SVLTE forwards from each).
void read_loop(reader* r)
{
    qmi_idl_service_object_type nas = nas_get_service_object_internal_v01(1, 105, 6);
    // Each reader thread decodes into its own copy; a plain static would be shared by all eight.
    static thread_local nas_sys_info_ind_msg_v01 i;
    while (!g_stop) {
        // The short time-out lets the loop look at g_stop again when nothing arrives; the empty
        // frame then fails the size test. The 13 bytes are the QMUX header (6) and the service
        // header (7), with the message id at bytes 9 and 10, low byte first.
        bytes f = read_frame(r->fd, 200);
        if (f.size() < 13 || f[6] != QMI_SRVC_INDICATION || (f[9] | f[10] << 8) != QMI_NAS_SYS_INFO_IND_V01)
            continue;
        // Taken before the decode, so that the delay does not include the bench's own decoding.
        int64_t at = ns_now();
        if (qmi_idl_message_decode(nas, QMI_IDL_INDICATION, QMI_NAS_SYS_INFO_IND_V01, f.data() + 13,
                                   static_cast<uint32_t>(f.size() - 13), &i, sizeof i) != QMI_IDL_LIB_NO_ERR)
            continue;
        int modem = i.gsm_sys_info.threegpp.network_id_valid ? 0 : i.lte_sys_info.threegpp.network_id_valid ? 1 : -1;
        if (modem < 0)
            continue;
        const char* mnc = modem == 0 ? i.gsm_sys_info.threegpp.network_id.mnc : i.lte_sys_info.threegpp.network_id.mnc;
        // Undoes the "%03d" of drive(): "042" gives 42. The range test below keeps any other text
        // from indexing outside g_sent.
        int seq = (mnc[0] - '0') * 100 + (mnc[1] - '0') * 10 + (mnc[2] - '0');
        if (seq < 0 || seq >= k_window)
            continue;
        r->us.push_back(static_cast<double>(at - g_sent[modem][seq].load()) / 1000.0);
        ++r->got[modem];
    }
}

// One modem's reports at 1 kHz.
void drive(int modem)
{
    auto next = clk::now();
    std::vector<std::string> out;
    char line[96];
    for (int k = 0; k < k_per_modem; ++k) {
        // The wake-up times are absolute, so the time a command takes does not add up over the
        // run; after a late report the next ones follow at once until the schedule is met again.
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(1);
        int seq = k % k_window;
        snprintf(line, sizeof line, modem == 0 ? "qmi local sysinfo gsm srv 2 plmn 460 %03d"
                                               : "qmi remote sysinfo lte srv 2 plmn 310 %03d",
                 seq);
        // Stamped before the command runs, as a client may read the indication before
        // emu_console_run() returns. The delay thus includes the console's own work.
        g_sent[modem][seq] = ns_now();
        out.clear();
        emu_console_run(line, out);
    }
}

// Sorts the caller's vector in place, and main() relies on that: after a call, back() is the
// maximum. With 48000 values, p = 0.99 picks index 47520; the min keeps p = 1 inside the vector.
double pct(std::vector<double>& v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * p))];
}

size_t queue_depth()
{
    // The list is walked under the queue's own mutex, since the relay's threads link and unlink
    // nodes meanwhile. The walk holds them up for a moment, longer with a deeper queue.
    pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
    size_t n = 0;
    for (modrelay_queue_node* q = modrelay_ind_queue.q ? modrelay_ind_queue.q->head : nullptr; q; q = q->next)
        ++n;
    pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    const char* cfg = argc > 1 ? argv[1] : "SVLTE1";
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    os_property_set("ro.baseband", cfg);
    emu_qmi_serve();
    modrelay_start();
    std::string relay = emu_root() + MODRELAY_QMUX_SOCKET;
    std::vector<reader> readers(k_clients);
    for (int n = 0; n < k_clients; ++n) {
        std::string me = emu_root() + "/dev/socket/qmux_radio/bench_ind_" + std::to_string(n);
        // Up to 5 s per client, as the relay's socket may not be there or listening yet.
        // connect_to() closes its descriptor and removes the old socket file, so a try can be
        // repeated.
        for (int i = 0; i < 500 && readers[n].fd < 0; ++i) {
            readers[n].fd = connect_to(relay, me);
            if (readers[n].fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (readers[n].fd < 0 || nas_client(readers[n].fd) < 0) {
            fprintf(stderr, "client %d: the relay did not answer\n", n);
            return 1;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The threads keep pointers into the vector, so it must not grow or move from here until they
    // are joined.
    for (auto& r : readers)
        r.t = std::thread(read_loop, &r);

    // The queue's depth every 10 ms while the modems report.
    std::vector<int> backlog;
    std::atomic<bool> driving{true};
    std::thread sampler([&] {
        while (driving) {
            backlog.push_back(static_cast<int>(queue_depth()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto t0 = clk::now();
    std::thread local(drive, 0), remote(drive, 1);
    local.join();
    remote.join();
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    driving = false;
    sampler.join();

    // Every report to every client, or 5 s.
    const int want = k_clients * k_per_modem * 2;
    auto delivered = [&] {
        int n = 0;
        for (auto& r : readers)
            n += r.got[0] + r.got[1];
        return n;
    };
    // The queue can be empty while frames still wait in the sockets, so deliveries are awaited
    // first, and then the queue gets up to 2 s more to drain.
    for (int i = 0; i < 500 && delivered() < want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int settled = static_cast<int>(queue_depth());
    for (int i = 0; i < 200 && settled != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        settled = static_cast<int>(queue_depth());
    }
    // The delays are gathered only after the joins, when no reader appends any more.
    g_stop = true;
    for (auto& r : readers)
        r.t.join();

    std::vector<double> all;
    for (auto& r : readers)
        all.insert(all.end(), r.us.begin(), r.us.end());
    int got = delivered();
    printf("configuration %s: %d reports from each modem in %.2f s to %d clients\n", cfg, k_per_modem, secs, k_clients);
    printf("delivered %d of %d\n", got, want);
    double p50 = pct(all, 0.50), p99 = pct(all, 0.99), max = all.empty() ? 0 : all.back();
    printf("delivery delay p50=%.0f us p99=%.0f us max=%.0f us\n", p50, p99, max);
    // Bounded: no upward trend (the last second's mean depth within twice
    // the first's, with room for a burst), and back to idle at the end.
    size_t third = backlog.size() / 3;
    auto mean = [](std::vector<int>::const_iterator a, std::vector<int>::const_iterator b) {
        double n = static_cast<double>(b - a), sum = 0;
        for (auto i = a; i != b; ++i)
            sum += *i;
        return n > 0 ? sum / n : 0.0;
    };
    // The samples are still in time order, and a third of a 3 s run is about one second. With
    // fewer than three samples both means are 0.
    double first = third ? mean(backlog.begin(), backlog.begin() + static_cast<long>(third)) : 0;
    double last = third ? mean(backlog.end() - static_cast<long>(third), backlog.end()) : 0;
    // A copy, because pct() sorts.
    std::vector<double> b(backlog.begin(), backlog.end());
    double b50 = pct(b, 0.5), b99 = pct(b, 0.99), bmax = b.empty() ? 0.0 : b.back();
    printf("queue depth p50=%.0f p99=%.0f max=%.0f; mean first second %.1f, last second %.1f; "
           "after %d\n",
           b50, b99, bmax, first, last, settled);
    // The 256 keeps a nearly empty start from making the limit too tight: a first mean of 10
    // allows a last mean of 276.
    bool bounded = last <= 2 * first + 256 && settled == 0;
    bool ok = got == want && bounded;
    printf("%s\n", ok ? "all delivered, bounded" : got != want ? "NOT ALL DELIVERED" : "NOT BOUNDED");
    fflush(stdout);
    // Ends the process without destructors or exit handlers while the relay's threads still run.
    // _exit() does not flush stdio, hence the fflush() before it.
    _exit(ok ? 0 : 1);
}
