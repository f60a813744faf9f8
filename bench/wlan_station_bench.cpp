// The WLAN commands as a station runs them, over TCP against the real
// service at time scale 100: the wall time of each command of the sequence
// (median of repeated sequences) against one "-appstate" tool run started
// on the same phone, and the log bytes one sequence leaves in
// /data/WLTestOut.txt.
//
// The bench is a host tool: it calls libc directly.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "station/fixture.h"
#include "wl_run.h"

namespace {

using clk = std::chrono::steady_clock;

const char* const k_sequence[] = {"wlpu",     "wtfd",        "wsrx=1,6", "wsrx=0,1000", "wlrx=1,6",
                                  "wlrx=0",   "wstx=6,3,1",  "wtxg=15",  "widl",        "wlscan",
                                  "wlpd"};

double us_since(clk::time_point a) { return std::chrono::duration<double, std::micro>(clk::now() - a).count(); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long file_size(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

int main()
{
    auto svc = station::start_phone({"time scale 100", "wlan ap add 00:11:22:33:44:55"});
    if (!svc)
        return 1;
    auto tcp = svc->tcp();
    if (!tcp)
        return 1;
    station::skip_startup_output(*tcp);
    const int runs = 9;
    std::map<std::string, std::vector<double>> took;
    std::string log = svc->root() + "/data/WLTestOut.txt";
    long log_bytes = 0;
    for (int r = 0; r < runs; ++r) {
        long before = file_size(log);
        for (const char* c : k_sequence) {
            auto a = clk::now();
            std::string answer = tcp->cmd(c, station::milliseconds(30000));
            took[c].push_back(us_since(a));
            if (answer.find(",OK\r\n") == std::string::npos && std::string(c) != "wlscan")
                fprintf(stderr, "wlan station bench: %s: %s", c, answer.c_str());
        }
        // What one sequence appends; a log started anew is all its own.
        long after = file_size(log);
        log_bytes = after >= before ? after - before : after;
    }
    // One tool run on the same phone, with the chip powered down.
    std::vector<double> tool;
    for (int r = 0; r < runs; ++r) {
        auto a = clk::now();
        wl_run(DRAVO_WLAN_PATH, svc->root(), {"-appstate"});
        tool.push_back(us_since(a));
    }
    double base = median(tool);
    printf("one tool run (-appstate): %.0f us\n", base);
    for (const char* c : k_sequence) {
        double m = median(took[c]);
        printf("%-12s %8.0f us  %6.2f tool runs\n", c, m, m / base);
    }
    printf("log bytes after one sequence: %ld\n", log_bytes);
    return svc->stop() == 0 ? 0 : 1;
}
