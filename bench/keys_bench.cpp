// The key poll: one idle cycle over three open input nodes, in process;
// and the time from a key injected on the phone's console to its report
// line on a station's TCP console, against the 20 ms poll period (the
// counters "periods" and "worst_periods" should stay under two). Keys
// that follow each other within a period wait behind the sync report of
// the one before, as the poll reads one event per node per cycle.
//
// The bench is a host tool: it calls libc directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench_kit.h"
#include "core/core.h"
#include "emu/emu_input.h"
#include "emu/test/emu_fixture.h"
#include "kbd/kbd.h"
#include "station/station.h"

namespace {

void BM_KbdIdlePollThreeNodes(benchmark::State& state)
{
    if (emu_test_attach() != 0) {
        state.SkipWithError("no phone");
        return;
    }
    core_test_reset();
    emu_input_add(2, {"keys", {0, 1}, {}});
    kbd_init();
    if (kbd_nodes_open() != 3)
        state.SkipWithError("three nodes must be open");
    for (auto _ : state)
        linux_kbd_poll();
    core_test_reset();
    emu_detach();
}
BENCHMARK(BM_KbdIdlePollThreeNodes);

void BM_KeyToReportLine(benchmark::State& state)
{
    auto svc = station::service::start({.wait_tcp = true});
    if (!svc) {
        state.SkipWithError("no service");
        return;
    }
    auto tcp = svc->tcp();
    if (!tcp || tcp->cmd("keyb=1").find("OK") == std::string::npos) {
        state.SkipWithError("no key test");
        return;
    }
    period_tally tally;
    double console = 0;
    bool press = true;
    for (auto _ : state) {
        // One event per node and cycle: the last key's sync report leaves
        // first, so keys come apart by more than two periods here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto c0 = std::chrono::steady_clock::now();
        svc->console(press ? "key press 116" : "key release 116");
        // The key is queued once the console answered; its round trip is
        // the console's, not the poll's.
        auto t0 = std::chrono::steady_clock::now();
        console += std::chrono::duration<double>(t0 - c0).count();
        std::string got = tcp->read_until(press ? "Pp\r\n" : "Pr\r\n");
        if (!tally.line(state, got, t0))
            break;
        press = !press;
    }
    tally.report(state);
    if (tally.n)
        state.counters["console_ms"] = console / tally.n * 1000;
    tcp->cmd("keyb=0");
}
BENCHMARK(BM_KeyToReportLine)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
