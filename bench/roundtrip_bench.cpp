// A station's command round trip over a TCP console against a bare loopback
// echo of the same bytes, in one run: the ratio is what counts.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "station/station.h"

namespace {

// The answer of "jurv" is about this long; the echo returns as many bytes.
constexpr const char* kCommand = "jurv";

void BM_ServiceRoundTrip(benchmark::State& st)
{
    auto svc = station::service::start({.wait_tcp = true});
    auto c = svc ? svc->tcp() : nullptr;
    if (!c) {
        st.SkipWithError("service did not start");
        return;
    }
    for (auto _ : st)
        benchmark::DoNotOptimize(c->cmd(kCommand));
    svc->stop();
}
BENCHMARK(BM_ServiceRoundTrip)->UseRealTime();

void BM_LoopbackEcho(benchmark::State& st)
{
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    listen(ls, 1);
    std::thread echo([ls] {
        int fd = accept(ls, nullptr, nullptr);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            // Answer like the console: one line per request.
            const char ans[] = "JURV:Olvane_brantle,OK\r\n";
            if (write(fd, ans, sizeof ans - 1) < 0)
                break;
        }
        close(fd);
    });
    auto c = station::conn::tcp(ntohs(a.sin_port));
    for (auto _ : st)
        benchmark::DoNotOptimize(c->cmd(kCommand));
    c.reset();
    echo.join();
    close(ls);
}
BENCHMARK(BM_LoopbackEcho)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
