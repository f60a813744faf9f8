// The SGLTE machine's way from a modem's indication to the modem request it
// causes, in-process (SGLTE, 1-second hysteresis timers), over 8 rounds of
// PS moving to GSM and back: from the remote modem's report of CS only
// (PS inactive there) to the local modem's NAS 0x33 lifting its camp-only
// restriction, the time the request shows in the modems' log (polled). Reported, no goal; a round that goes another way is named and
// skipped; the exit status says whether any round went the whole way.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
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
#include "qmi/qmi_qmux.h"
#include "relay_bench_kit.h"

namespace {

using namespace relay_bench;

using clk = std::chrono::steady_clock;

// Each `qmi log` line with the time it was first seen.
struct log_watch {
    std::mutex mu;
    std::vector<std::pair<std::string, clk::time_point>> lines;
    std::atomic<bool> stop{false};
    std::thread t;
    long polls = 0;
    clk::time_point began = clk::now();

    void run()
    {
        std::vector<std::string> out;
        began = clk::now();
        for (; !stop; ++polls) {
            out.clear();
            emu_console_run("qmi log", out);
            auto now = clk::now();
            std::lock_guard<std::mutex> g(mu);
            if (out.size() < lines.size())
                lines.clear();
            for (size_t i = lines.size(); i < out.size(); ++i)
                lines.push_back({out[i], now});
        }
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<std::string> out;
        emu_console_run("qmi log clear", out);
        lines.clear();
    }
    // When a line containing the text was first seen; false after the time.
    bool wait(const std::string& text, clk::time_point* at, std::chrono::milliseconds timeout)
    {
        auto end = clk::now() + timeout;
        while (clk::now() < end) {
            {
                std::lock_guard<std::mutex> g(mu);
                for (const auto& [l, when] : lines)
                    if (l.find(text) != std::string::npos) {
                        *at = when;
                        return true;
                    }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return false;
    }
};

// The machine's state and how often each was entered, from its log lines.
std::atomic<int> g_state{0};
std::atomic<int> g_entered[32];
void log_hook(int, const char* line)
{
    const char* at = strstr(line, "Entering state ");
    if (!at)
        return;
    int s = atoi(at + 15);
    g_state = s;
    if (s >= 0 && s < 32)
        ++g_entered[s];
}

bool wait_until(const std::function<bool()>& ok)
{
    for (int i = 0; i < 500 && !ok(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ok();
}
bool wait_state(int s)
{
    return wait_until([s] { return g_state == s; });
}
bool wait_entered(int s)
{
    return wait_until([s] { return g_entered[s] > 0; });
}

void con(const char* line)
{
    std::vector<std::string> out;
    emu_console_run(line, out);
}

// One request and its answer (indications skipped); false when none came.
bool ask(int fd, uint8_t svc, uint8_t cid, uint16_t txn, uint16_t msg, const bytes& tlvs)
{
    bytes m = svc ? qmi_srvc_msg(QMI_SRVC_REQUEST, txn, msg, tlvs.data(), tlvs.size())
                  : qmi_ctl_msg(QMI_CTL_REQUEST, static_cast<uint8_t>(txn), msg, tlvs.data(), tlvs.size());
    bytes f = qmux_frame(0, svc, cid, m.data(), m.size());
    if (send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size()))
        return false;
    for (;;) {
        bytes r = read_frame(fd);
        if (r.empty())
            return false;
        if (svc == 0 || (r.size() > 8 && r[6] == QMI_SRVC_RESPONSE && (r[7] | r[8] << 8) == txn))
            return true;
    }
}

void report(const char* what, std::vector<double>& us)
{
    if (us.empty()) {
        printf("%-12s no samples\n", what);
        return;
    }
    std::sort(us.begin(), us.end());
    printf("%-12s n=%zu p50=%.0f us max=%.0f us\n", what, us.size(), us[us.size() / 2], us.back());
}

} // namespace

int main()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    os_property_set("ro.baseband", "SGLTE");
    os_property_set("persist.radio.hyst_ps_to_g", "1");
    os_property_set("persist.radio.hyst_ps_to_lt", "1");
    emu_qmi_serve();
    modrelay_log_hook = log_hook;
    modrelay_start();
    std::string relay = emu_root() + MODRELAY_QMUX_SOCKET;
    int fd = -1;
    for (int i = 0; i < 500 && fd < 0; ++i) {
        fd = connect_to(relay, emu_root() + "/dev/socket/qmux_radio/bench_sglte");
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A DMS client: event reports, then online.
    uint8_t get_dms[] = {1, 1, 0, 2};
    bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, 1, 0x22, get_dms, sizeof get_dms);
    bytes f = qmux_frame(0, 0, 0, m.data(), m.size());
    if (fd < 0 || send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) {
        fprintf(stderr, "relay did not answer\n");
        return 1;
    }
    f = read_frame(fd);
    if (f.size() < 24 || f[15] != 0) {
        fprintf(stderr, "no DMS client\n");
        return 1;
    }
    uint8_t dms = f[23];
    uint8_t on = 1, online[4] = {0, 0, 0, 0};
    if (!ask(fd, 2, dms, 2, 0x01, qmi_tlv(0x14, &on, 1)) || !ask(fd, 2, dms, 3, 0x2E, qmi_tlv(0x01, online, 4))) {
        fprintf(stderr, "online failed\n");
        return 1;
    }
    // The remote modem reports online once more: which of the two reports
    // raises ONLINE_IND depends on which one released the held request.
    con("qmi remote ind 2 0x01 14:00000000");
    // Out of service, then SGLTE coverage and service on both.
    bool up = wait_entered(28);
    con("qmi local sysinfo lte srv 2 plmn 460 00 domain 3");
    up = up && wait_entered(5);
    con("qmi remote sysinfo gsm srv 2 plmn 460 00 domain 1");
    if (!up) {
        fprintf(stderr, "the machine did not come up (state %d)\n", g_state.load());
        return 1;
    }

    log_watch w;
    w.t = std::thread(&log_watch::run, &w);
    constexpr int k_rounds = 8;
    const auto slow = std::chrono::milliseconds(5000);
    std::vector<double> inactive;
    auto us = [](clk::time_point a, clk::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); };
    // One round; "" when it went the whole way, else the request that did
    // not come.
    auto round = [&]() -> std::string {
        clk::time_point a, b;
        w.clear();
        con("qmi local sysinfo lte none");
        for (const char* l : {"local 3 1 0x0033 18:00000000 1e:01000000", "remote 3 1 0x0033 18:00000000 19:02000000"})
            if (!w.wait(l, &a, slow))
                return l;
        if (!w.wait("local 3 1 0x0033 18:00000000 19:05000000", &a, slow))
            return "local domain 5";
        con("qmi remote sysinfo gsm srv 2 domain 3");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        con("qmi local sysinfo lte srv 1 domain 2");
        if (!w.wait("remote 3 1 0x0033 18:00000000 19:04000000", &a, slow))
            return "remote domain 4";
        a = clk::now();
        con("qmi remote sysinfo gsm srv 2 domain 1");
        if (!w.wait("local 3 1 0x0033 18:00000000 1e:00000000", &b, slow))
            return "local unrestricted";
        inactive.push_back(us(a, b));
        return "";
    };
    int done = 0;
    for (int k = 0; k < k_rounds; ++k) {
        // In service on both, the last round's reports handled.
        con("qmi local sysinfo lte srv 2 plmn 460 00 domain 3");
        con("qmi remote sysinfo gsm srv 2 plmn 460 00 domain 1");
        if (!wait_state(4)) {
            printf("round %d: the machine is in state %d, not 4\n", k + 1, g_state.load());
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string missing = round();
        if (missing.empty())
            ++done;
        else
            printf("round %d went another way: no %s (state %d)\n", k + 1, missing.c_str(), g_state.load());
    }
    bool ok = done > 0;
    w.stop = true;
    w.t.join();
    printf("SGLTE, indication to the request it causes, %d rounds (the modems' log read every %.0f us)\n", k_rounds,
           std::chrono::duration<double, std::micro>(clk::now() - w.began).count() / static_cast<double>(w.polls));
    report("PS inactive", inactive);
    printf("%d of %d rounds went the whole way\n", done, k_rounds);
    fflush(stdout);
    _exit(ok ? 0 : 1);
}
