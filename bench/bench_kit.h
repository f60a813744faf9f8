// What the benches share: the reporter that keeps each run's time for the
// ratio table printed after the runs, the phone and framebuffer set-up, and
// the tally of event-to-report-line times against the 20 ms poll period.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screenconf/screenconf.h"

// Collects each run's real time per iteration, by benchmark name.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// An emulated phone without serial line or console; false when none came up.
inline bool bench_phone_attach()
{
    emu_options o;
    o.serial = o.console = false;
    return emu_attach(o) == 0;
}

// The screen layer with screen `slot` configured as `cfg`, not started.
inline void bench_screen_init(uint32_t slot, screenconf* cfg)
{
    screen_init();
    screenconf_init();
    screenconf_set(slot, cfg);
    screen_linux_init();
}

// The same, started; says on stderr when its framebuffer `node` did not.
inline bool bench_screen_start(uint32_t slot, screenconf* cfg, const char* node)
{
    bench_screen_init(slot, cfg);
    if (screen_start(slot, 0) != 1) {
        std::fprintf(stderr, "%s did not start\n", node);
        return false;
    }
    return true;
}

// Times from an event to its report line, reported as counters in poll
// periods: "periods" on average and "worst_periods".
struct period_tally {
    double worst = 0, total = 0;
    long n = 0;

    // Sets the iteration's time to the time since t0 and counts it; false,
    // with the run marked failed, when no line came (got is empty).
    bool line(benchmark::State& state, const std::string& got, std::chrono::steady_clock::time_point t0)
    {
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        if (got.empty()) {
            state.SkipWithError("no report");
            return false;
        }
        worst = std::max(worst, s);
        total += s;
        n++;
        return true;
    }
    void report(benchmark::State& state) const
    {
        if (n) {
            state.counters["periods"] = total / n / 0.020;
            state.counters["worst_periods"] = worst / 0.020;
        }
    }
};
