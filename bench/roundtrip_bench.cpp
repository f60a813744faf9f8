// A station's command round trip over a TCP console against a bare loopback
// echo that answers the same bytes in one write, in one run: the ratio is
// what counts. Measured with client and service on one CPU and spread over
// the CPUs; each answer's reads and TCP segments are counted too. Last, the
// throughput of four consoles at once against one.
//
// The bench is a host tool: it calls libc directly.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

namespace {

const char* const kCommands[] = {"case?", "rev?", "help"};
constexpr int kConsoles = 4;

std::unique_ptr<station::service> g_svc;
std::map<std::string, std::string> g_answer;  // each command's answer, for the echo
cpu_set_t g_all;                             // the CPUs this run may use
int g_one = 0;                               // the CPU of the one-CPU runs

bool ends_answer(const std::string& s)
{
    for (const char* w : {"OK\r\n", "ERROR\r\n", "SYNTAX\r\n", "NOT FOUND\r\n"}) {
        size_t n = std::char_traits<char>::length(w);
        if (s.size() >= n && s.compare(s.size() - n, n, w) == 0) return true;
    }
    return false;
}

int connect_port(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

unsigned data_segs_in(int fd)
{
    struct tcp_info ti = {};
    socklen_t len = sizeof ti;
    return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == 0 ? ti.tcpi_data_segs_in : 0;
}

// One command and its whole answer; the count of reads it took.
int round_trip(int fd, const std::string& line, std::string* p_out)
{
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return -1;
    p_out->clear();
    char buf[65536];
    int reads = 0;
    while (!ends_answer(*p_out)) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return -1;
        ++reads;
        p_out->append(buf, static_cast<size_t>(n));
    }
    return reads;
}

void pin_thread(pid_t tid, const cpu_set_t& set) { sched_setaffinity(tid, sizeof set, &set); }

cpu_set_t one_cpu()
{
    cpu_set_t s;
    CPU_ZERO(&s);
    CPU_SET(g_one, &s);
    return s;
}

// Every thread of the service; connection threads made later inherit it
// from the listener's thread.
void pin_service(const cpu_set_t& set)
{
    std::string dir = "/proc/" + std::to_string(g_svc->pid()) + "/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') pin_thread(static_cast<pid_t>(std::atoi(e->d_name)), set);
        closedir(d);
    }
}

// A bare echo: each request line gets the canned answer in one write.
struct echo_server {
    int listen_fd = -1, port = 0;
    std::thread th;
    echo_server(const std::string& answer, const cpu_set_t& cpus)
    {
        listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listen_fd, 1);
        th = std::thread([this, answer, cpus] {
            pin_thread(0, cpus);
            int fd = accept(listen_fd, nullptr, nullptr);
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char buf[256];
            ssize_t n;
            while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
                if (memchr(buf, '\r', static_cast<size_t>(n)) &&
                    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                    break;
            close(fd);
        });
    }
    ~echo_server()
    {
        th.join();
        close(listen_fd);
    }
};

void run_trips(benchmark::State& st, int fd, const std::string& line)
{
    std::string out;
    long reads = 0;
    const unsigned segs0 = data_segs_in(fd);
    for (auto _ : st) {
        int r = round_trip(fd, line, &out);
        if (r < 0) {
            st.SkipWithError("connection lost");
            return;
        }
        reads += r;
    }
    st.counters["reads"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kAvgIterations);
    st.counters["segs"] =
        benchmark::Counter(static_cast<double>(data_segs_in(fd) - segs0), benchmark::Counter::kAvgIterations);
    st.counters["bytes"] = static_cast<double>(out.size());
}

void BM_Service(benchmark::State& st, std::string cmd, bool one)
{
    const cpu_set_t cpus = one ? one_cpu() : g_all;
    pin_service(cpus);
    pin_thread(0, cpus);
    int fd = connect_port(g_svc->port());
    std::string line = cmd + "\r", out;
    // Untimed first: takes the connection in and warms the path.
    if (fd < 0 || round_trip(fd, line, &out) < 0) {
        st.SkipWithError("no console");
    } else {
        run_trips(st, fd, line);
    }
    if (fd >= 0) close(fd);
    pin_thread(0, g_all);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the slot frees
}

void BM_Echo(benchmark::State& st, std::string cmd, bool one)
{
    const cpu_set_t cpus = one ? one_cpu() : g_all;
    pin_thread(0, cpus);
    std::string line = cmd + "\r", out;
    {
        echo_server echo(g_answer[cmd], cpus);
        int fd = connect_port(echo.port);
        if (fd < 0 || round_trip(fd, line, &out) < 0)
            st.SkipWithError("no echo");
        else
            run_trips(st, fd, line);
        if (fd >= 0) close(fd);
    }
    pin_thread(0, g_all);
}

// Throughput of case? on 1 or 4 consoles at once, spread over the CPUs.
int g_conn[kConsoles] = {-1, -1, -1, -1};

void BM_Consoles(benchmark::State& st)
{
    const int i = st.thread_index();
    std::string out;
    if (g_conn[i] < 0) {  // kept for the later runs; the first trip untimed
        g_conn[i] = connect_port(g_svc->port());
        if (g_conn[i] < 0 || round_trip(g_conn[i], "case?\r", &out) < 0) {
            st.SkipWithError("no console");
            return;
        }
    }
    for (auto _ : st)
        if (round_trip(g_conn[i], "case?\r", &out) < 0) {
            st.SkipWithError("connection lost");
            break;
        }
    st.SetItemsProcessed(st.iterations());
}

// The console output, then each round trip as a ratio to its echo and the
// throughput of four consoles to one.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            std::string name = r.benchmark_name();
            for (const char* tail : {"/real_time"}) {
                size_t at = name.find(tail);
                if (at != std::string::npos) name.erase(at, std::char_traits<char>::length(tail));
            }
            time_[name] = r.GetAdjustedRealTime();
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) items_[name] += it->second.value;
            for (const char* k : {"reads", "segs"}) {
                auto c = r.counters.find(k);
                if (c != r.counters.end()) per_[name][k] = c->second.value;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nround trip / bare echo (reads and segments per answer):\n");
        for (const char* mode : {"one_cpu", "spread"})
            for (const char* cmd : kCommands) {
                std::string s = std::string("service/") + mode + "/" + cmd, e = std::string("echo/") + mode + "/" + cmd;
                if (!time_.count(s) || !time_.count(e)) continue;
                std::printf("  %-8s %-6s %5.2fx   reads %.2f  segs %.2f\n", mode, cmd, time_[s] / time_[e],
                            per_[s]["reads"], per_[s]["segs"]);
            }
        double one = 0, four = 0;
        for (auto& [n, v] : items_) {
            if (n.find("consoles") == std::string::npos) continue;
            (n.find("threads:4") != std::string::npos ? four : one) = v;
        }
        if (one > 0 && four > 0) std::printf("four consoles / one: %.2fx\n", four / one);
    }

private:
    std::map<std::string, double> time_, items_;
    std::map<std::string, std::map<std::string, double>> per_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    sched_getaffinity(0, sizeof g_all, &g_all);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &g_all)) {
            g_one = c;
            break;
        }
    g_svc = station::service::start({.wait_tcp = true});
    if (!g_svc || !g_svc->running()) {
        std::fprintf(stderr, "service did not start\n");
        return 1;
    }
    {
        auto c = g_svc->tcp();
        if (!c) return 1;
        c->cmd("case?", std::chrono::milliseconds(5000));  // after the start-up greeting
        for (const char* cmd : kCommands) g_answer[cmd] = c->cmd(cmd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    for (bool one : {true, false})
        for (const char* cmd : kCommands) {
            const std::string mode = one ? "one_cpu/" : "spread/";
            benchmark::RegisterBenchmark(("service/" + mode + cmd).c_str(), BM_Service, std::string(cmd), one)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("echo/" + mode + cmd).c_str(), BM_Echo, std::string(cmd), one)
                ->UseRealTime();
        }
    benchmark::RegisterBenchmark("consoles", BM_Consoles)->Threads(1)->Threads(kConsoles)->UseRealTime();

    pin_service(g_all);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    benchmark::Shutdown();
    for (int fd : g_conn)
        if (fd >= 0) close(fd);
    g_svc->stop();
    return 0;
}
