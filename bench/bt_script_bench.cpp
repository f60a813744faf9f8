// A 200-record Bluetooth script (100 commands, each with its wait) through
// btse at time scale 1, against a command with the HCI layer's fixed 100 ms
// pause (btfd=5): what each exchange costs beyond that pause, and, with the
// controller's noise on, how many answers went missing.
//
// The bench is a host tool: it writes the script with the host's stdio.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "station/station.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr int kExchanges = 100;
constexpr int kRuns = 5;

std::string script()
{
    std::string s = "BTSB" + std::string(28, '\0');
    const std::string reset("\x01\x00\x04\x00\x01\x03\x0c\x00", 8);  // record 1: an HCI reset
    const std::string wait("\x02\x00\x02\x00\x00\x00", 6);           // record 2: its answer
    for (int i = 0; i < kExchanges; ++i) s += reset + wait;
    return s;
}

double ms_since(clk::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

}  // namespace

int main()
{
    auto svc = station::service::start({.wait_tcp = true});
    if (!svc || !svc->running()) {
        std::fprintf(stderr, "bench: the service did not start\n");
        return 1;
    }
    {
        std::ofstream f(svc->root() + "/data/bench.bts", std::ios::binary);
        f << script();
    }
    auto tcp = svc->tcp();
    const station::milliseconds long_wait(60000);
    if (tcp->cmd("btid", long_wait).find("OK") == std::string::npos) {  // starts Bluetooth
        std::fprintf(stderr, "bench: Bluetooth did not start\n");
        return 1;
    }

    // The pause itself: a command through the HCI layer.
    auto t0 = clk::now();
    for (int i = 0; i < 10; ++i) tcp->cmd("btfd=5", long_wait);
    double per_cmd = ms_since(t0) / 10;

    double best = 1e9;
    int failed = 0;
    for (int r = 0; r < kRuns; ++r) {
        t0 = clk::now();
        if (tcp->cmd("btse=\"/data/bench.bts\"", long_wait) != "BTSE: ,OK\r\n") ++failed;
        best = std::min(best, ms_since(t0));
    }
    std::printf("script of %d records: %.1f ms, %.3f ms per exchange (no fixed pause in a script)%s\n",
                2 * kExchanges, best, best / kExchanges, failed ? ", FAILED" : "");
    std::printf("btfd=5: %.3f ms per exchange, %.3f ms beyond the 100 ms pause (goal: under 5)\n", per_cmd,
                per_cmd - 100.0);

    svc->console("fault bt noise");
    int lost = 0;
    for (int r = 0; r < kRuns; ++r)
        if (tcp->cmd("btse=\"/data/bench.bts\"", long_wait) != "BTSE: ,OK\r\n") ++lost;
    for (int i = 0; i < 10; ++i)
        if (tcp->cmd("btfd=5", long_wait) != "BTFD: ,OK\r\n") ++lost;
    std::printf("noise on: %d of %d scripts and commands lost an answer (goal: none)\n", lost, kRuns + 10);
    svc->console("fault bt none");
    svc->stop();
    return failed + lost == 0 ? 0 : 1;
}
