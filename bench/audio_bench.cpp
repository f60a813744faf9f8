// Audio streams on host time with every core busy: a 10 s tone and a 5 s
// capture with no xrun; the capture stop (goal: within 80 + 20 ms); the
// tone-and-analyser stop with its analysis (goal: under 150 ms).
#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

namespace {

using clk = std::chrono::steady_clock;

// Runs f once on the calling thread and returns the elapsed milliseconds, so a command timed with
// it includes the wait until its answer is back.
double ms_of(const std::function<void()>& f)
{
    const auto t0 = clk::now();
    f();
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
}

std::string pcm_line(station::service& svc, size_t i)
{
    const std::vector<std::string> l = svc.console("audio");
    return i < l.size() ? l[i] : "";
}

} // namespace

int main()
{
    auto svc = station::service::start({.wait_tcp = true});
    if (!svc || !svc->running()) {
        std::fprintf(stderr, "bench: the service did not start\n");
        return 1;
    }
    auto tcp = svc->tcp();
    // The busy threads hold a reference to this flag, so they must be joined before it goes out of
    // scope.
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    // hardware_concurrency may return 0 when the count is unknown; max still gives one busy
    // thread.
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
        busy.emplace_back([&stop] {
            // volatile keeps the compiler from dropping the counting.
            volatile unsigned long x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });

    tcp->cmd("aloop=1,1,1");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    tcp->cmd("aloop=1,1,0");
    std::printf("10 s tone:    %s\n", pcm_line(*svc, 0).c_str());

    tcp->cmd("aloop=2,1,1");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::string answer;
    const double stop_ms = ms_of([&] { answer = tcp->cmd("aloop=2,1,0"); });
    std::printf("5 s capture:  %s\n", pcm_line(*svc, 1).c_str());
    // No newline in the format: the line end is left to the answer.
    std::printf("capture stop: %.1f ms (goal: within 100 ms) %s", stop_ms, answer.c_str());

    tcp->cmd("aloop=3,1,1");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double loop_ms = ms_of([&] { answer = tcp->cmd("aloop=3,1,0"); });
    std::printf("aloop=3,1,0:  %.1f ms (goal: under 150 ms) %s", loop_ms, answer.c_str());

    // The load runs until the last measurement is done. Destroying a thread that was not joined
    // would end the process.
    stop = true;
    for (std::thread& t : busy)
        t.join();
    svc->stop();
    return 0;
}
