// Touch: parsing and accumulating one raw report (2736 hexadecimal
// characters into 680 values) against a memcpy of the report; and the time
// from a touch on the phone's console to its report line on a station's
// TCP console, against the 20 ms poll period (the counters "periods" and
// "worst_periods" should stay under two).
//
// The bench is a host tool: it calls libc directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bench_kit.h"
#include "station/station.h"
#include "touch_max11876/touch_max11876.h"

namespace {

std::string raw_report()
{
    std::string r = "080002AA00000001";
    for (int i = 0; i < TOUCH_PIXELS; i++) {
        char w[8];
        snprintf(w, sizeof w, "%04X", static_cast<unsigned>(static_cast<uint16_t>(1000 + i % 97 - 48)));
        r += w;
    }
    return r;
}

void BM_RawReportParseAndAdd(benchmark::State& state)
{
    const std::string r = raw_report();
    int32_t sum[TOUCH_PIXELS] = {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(touch_max11876_raw_add(r.c_str(), sum));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size()));
}
BENCHMARK(BM_RawReportParseAndAdd);

void BM_RawReportMemcpy(benchmark::State& state)
{
    const std::string r = raw_report();
    char out[TOUCH_REPORT_MAX + 1];
    for (auto _ : state) {
        memcpy(out, r.data(), r.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * r.size()));
}
BENCHMARK(BM_RawReportMemcpy);

void BM_TouchToReportLine(benchmark::State& state)
{
    auto svc = station::service::start({.wait_tcp = true});
    if (!svc) {
        state.SkipWithError("no service");
        return;
    }
    auto tcp = svc->tcp();
    if (!tcp || tcp->cmd("dtch=3").find("OK") == std::string::npos) {
        state.SkipWithError("no touch reports");
        return;
    }
    period_tally tally;
    bool down = true;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        svc->console(down ? "touch down 10 20" : "touch up");
        // Timed from the console's answer: the touch is queued then.
        auto t0 = std::chrono::steady_clock::now();
        std::string got = tcp->read_until(down ? "DTCH:1,10,20,10,20,OK\r\n" : "DTCH:0,10,20,10,20,OK\r\n");
        if (!tally.line(state, got, t0))
            break;
        down = !down;
    }
    tally.report(state);
    tcp->cmd("dtch=0");
}
BENCHMARK(BM_TouchToReportLine)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
