// The WLAN tool, as ratios against baselines measured in the same run:
//   - one "-appstate" run against a bare phone program started the same way
//     (the child's attach must stay light);
//   - one "-rxstastart" (about 20 chip requests) against "-appstate";
//   - the log bytes one power-up and one receive test append (report);
//   - the scan walk over a full result buffer against a memcpy of it.
// A small driver: medians of repeated runs, printed as ratios.
//
// The bench is a host tool: it calls libc directly.
#include "bcm4339/bcm4339.h"
#include "emu/emu.h"
#include "wl_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using clk = std::chrono::steady_clock;

double median_us(int runs, const std::function<void()>& fn, const std::function<void()>& between = {})
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        if (between)
            between();
        auto a = clk::now();
        fn();
        t.push_back(std::chrono::duration<double, std::micro>(clk::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void tool(const std::string& line)
{
    std::vector<std::string> args;
    for (size_t at = 0; at < line.size();) {
        size_t sp = line.find(' ', at);
        if (sp == std::string::npos)
            sp = line.size();
        args.push_back(line.substr(at, sp - at));
        at = sp + 1;
    }
    wl_result r = wl_run(DRAVO_WLAN_PATH, emu_root(), args);
    if (r.status != 0)
        fprintf(stderr, "wlan bench: %s: %s", line.c_str(), r.out.c_str());
}

long log_size()
{
    struct stat st;
    return stat((emu_root() + "/data/WLTestOut.txt").c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

int main()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    std::vector<std::string> out;
    emu_console_run("wlan load", out);
    const int runs = 21;

    double bare = median_us(runs, [] { wl_run(BARE_PATH, emu_root(), {}); });
    double appstate = median_us(runs, [] { tool("-appstate"); });
    printf("appstate run / bare phone program: %.2f (%.0f us / %.0f us)\n", appstate / bare, appstate, bare);

    tool("-appreset");
    tool("-appinit");
    tool("-pwron -if wlan0");
    bool started = false;
    double rx = median_us(
        runs, [&] { tool("-rxstastart -c 6"), started = true; },
        [&] {
            if (started)
                tool("-rxstastop");
        });
    tool("-rxstastop");
    printf("rxstastart run / appstate run: %.2f (%.0f us)\n", rx / appstate, rx);

    tool("-appreset");
    tool("-appinit -l 1");
    long a = log_size();
    tool("-pwron -if wlan0");
    long b = log_size();
    tool("-rxstastart -c 6");
    tool("-rxstastop -p 1000");
    long c = log_size();
    printf("log bytes: power-up %ld, receive test (start and stop) %ld\n", b - a, c - b);
    tool("-appclrlog");

    // A full result buffer: as many 128-byte entries as fit.
    std::vector<uint8_t> buf(WL_SCAN_RESULTS_LEN, 0), copy(WL_SCAN_RESULTS_LEN);
    uint32_t n = (WL_SCAN_RESULTS_LEN - WL_SCAN_RESULTS_HEAD) / WL_BSS_INFO_LEN;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t len = WL_BSS_INFO_LEN;
        memcpy(&buf[WL_SCAN_RESULTS_HEAD + i * len + WL_BSS_LENGTH], &len, 4);
        buf[WL_SCAN_RESULTS_HEAD + i * len + WL_BSS_BSSID] = static_cast<uint8_t>(i);
    }
    uint32_t total = WL_SCAN_RESULTS_LEN;
    memcpy(&buf[0], &total, 4);
    memcpy(&buf[8], &n, 4);
    // A list as long as the buffer, so the walk visits every entry.
    std::vector<char> list(n * 18 + 1);
    volatile int32_t sink = 0;
    const int reps = 200;
    double walk = median_us(runs, [&] {
        for (int i = 0; i < reps; ++i)
            sink = sink + bcm4339_scan_walk(buf.data(), buf.size(), list.data(), list.size());
    });
    double mem = median_us(runs, [&] {
        for (int i = 0; i < reps; ++i) {
            memcpy(copy.data(), buf.data(), buf.size());
            sink = sink + copy[static_cast<size_t>(i) % copy.size()];
        }
    });
    printf("scan walk of %u entries / memcpy of the buffer: %.2f (%.1f us / %.1f us)\n", n, walk / mem,
           walk / reps, mem / reps);
    emu_detach();
    return 0;
}
