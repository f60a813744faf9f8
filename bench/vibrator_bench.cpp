// The vibrator's interval test at 100/400 ms for 20 s, with a gyroscope
// capture arming the timer every 10 ms beside it: the spread of the
// enable writes' period, from the motor's write log (phone time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

int main()
{
    auto svc = station::service::start({.wait_tcp = true});
    if (!svc || !svc->running()) {
        std::fprintf(stderr, "bench: the service did not start\n");
        return 1;
    }
    auto tcp = svc->tcp();
    tcp->cmd("gspt=0");
    tcp->cmd("gspt=1");
    tcp->cmd("gspt=9,1,4,5,10");
    svc->console("vib log clear");
    if (tcp->cmd("vibc=1,1,100,100,400") != "VIBC: ,OK\r\n") {
        std::fprintf(stderr, "bench: the interval test did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    tcp->cmd("vibc=0");
    tcp->cmd("gspt=9,0");
    std::vector<double> t;
    for (const std::string& l : svc->console("vib log"))
        if (l.find(" enable 100") != std::string::npos)
            t.push_back(std::stod(l));
    if (t.size() < 2) {
        std::fprintf(stderr, "bench: %zu writes\n", t.size());
        return 1;
    }
    double lo = 1e9, hi = 0, sum = 0;
    for (size_t i = 1; i < t.size(); i++) {
        const double d = (t[i] - t[i - 1]) * 1000.0;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        sum += d;
    }
    std::printf("%zu writes: period %.1f ms mean, %.1f to %.1f ms (goal: within a few ms of 500)\n", t.size(),
                sum / static_cast<double>(t.size() - 1), lo, hi);
    svc->stop();
    return 0;
}
