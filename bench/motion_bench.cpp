// Motion sensors. The accelerometer capture at bandwidth code 8 against the
// chip model's frame rate (2000 Hz: a step of 5 units of 100 us), with the
// service's CPU time per accepted sample; and how late another timer fires
// while a 10 ms gyroscope capture runs on the timer thread (it must stay
// under one interval).
//
// The bench is a host tool: it calls libc directly.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "gyro_bmi055/gyro_bmi055.h"
#include "i2c/i2c.h"
#include "s_jur_olvane_brantle/src/s_board_i2c.h"
#include "station/station.h"
#include "tmr/tmr.h"

namespace {

constexpr double kFrameStep = 5.0;  // 100 us units between frames at 2000 Hz
constexpr int kSamples = 1000;

// utime + stime of a process, in microseconds.
double cpu_us(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    unsigned long ut = 0, st = 0;
    if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &ut, &st);
    return static_cast<double>(ut + st) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_AclmCaptureCode8(benchmark::State& state)
{
    auto svc = station::service::start({.scenario = {"trim put 2 4963 000000"}, .wait_tcp = true});
    auto tcp = svc->tcp();
    tcp->cmd("acct=1");
    std::vector<double> steps;
    double cpu = 0;
    for (auto _ : state) {
        double c0 = cpu_us(svc->pid());
        std::string a = tcp->cmd("acct=10," + std::to_string(kSamples) + ",0,8", std::chrono::milliseconds(20000));
        cpu += cpu_us(svc->pid()) - c0;
        // ACCT:step,x,y,z,... ; every fourth number from the second sample on.
        std::vector<long> v;
        for (size_t i = 5; i < a.size();) {
            char* end = nullptr;
            long n = std::strtol(a.c_str() + i, &end, 10);
            if (end == a.c_str() + i) break;
            v.push_back(n);
            i = static_cast<size_t>(end - a.c_str()) + 1;
        }
        for (size_t i = 4; i < v.size(); i += 4) steps.push_back(static_cast<double>(v[i]));
    }
    if (steps.empty()) {
        state.SkipWithError("no samples");
        return;
    }
    double mean = 0;
    for (double s : steps) mean += s;
    mean /= static_cast<double>(steps.size());
    state.counters["step_mean_per_frame"] = mean / kFrameStep;
    state.counters["step_min"] = *std::min_element(steps.begin(), steps.end());
    state.counters["step_max"] = *std::max_element(steps.begin(), steps.end());
    state.counters["cpu_us_per_sample"] =
        cpu / static_cast<double>(state.iterations() * static_cast<benchmark::IterationCount>(kSamples));
    svc->stop();
}
BENCHMARK(BM_AclmCaptureCode8)->Iterations(5)->Unit(benchmark::kMillisecond);

std::atomic<uint32_t> fired_at{0};
tmr_lnk other;
void other_cb(tmr_lnk*, uint32_t) { fired_at = tmr_get(); }

// How late the timer fires for `iterations` rounds, with or without a
// capture beside it.
void timer_delay(benchmark::State& state, bool capture)
{
    emu_options o;
    o.serial = false;
    o.console = false;
    if (emu_attach(o) != 0) {
        state.SkipWithError("no phone");
        return;
    }
    i2c_cfg(i2c_cfg_tab);
    tmr_init();
    gyro_bmi055_init();
    gyro_bmi055_start();
    if (capture && !gyro_bmi055_acm_start(10)) {
        state.SkipWithError("no capture");
        emu_detach();
        return;
    }
    double worst = 0, sum = 0;
    for (auto _ : state) {
        fired_at = 0;
        uint32_t t0 = tmr_get();
        tmr_cb_add(&other, other_cb, 25000);
        while (fired_at == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        double late = static_cast<double>(fired_at - t0) - 25000;
        worst = std::max(worst, late);
        sum += late;
    }
    double angles[3];
    gyro_bmi055_acm_stop(angles);
    gyro_bmi055_stop();
    emu_detach();
    state.counters["late_us_mean"] = sum / static_cast<double>(state.iterations());
    state.counters["late_worst_per_interval"] = worst / 10000.0;
}
void BM_TimerDelayIdle(benchmark::State& state) { timer_delay(state, false); }
void BM_TimerDelayDuringGyroCapture(benchmark::State& state) { timer_delay(state, true); }
BENCHMARK(BM_TimerDelayIdle)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimerDelayDuringGyroCapture)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
