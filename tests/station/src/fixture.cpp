/*
 * Test helpers that drive a running phone service through its console and a TCP command connection
 * and report wrong answers as test failures. The phone behind svc comes either from boot_suite, to
 * be ended by stop_suite, or from boot, which sets own_ so that TearDown stops and deletes it.
 * SetUp needs a running svc and opens tcp; boot leaves tcp unopened, so a test with its own phone
 * calls connect after it.
 */
#include "station/fixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace station {

std::vector<std::string> console_ok(service& svc, const std::string& line)
{
    std::vector<std::string> out = svc.console(line);
    for (const std::string& l : out)
        if (l.rfind("error:", 0) == 0)
            ADD_FAILURE() << "console line \"" << line << "\" answered " << l;
    return out;
}

void run_steps(service& svc, conn& tcp, const std::vector<step>& steps, std::string_view end)
{
    // Either half of a step may be null. The console line runs first, so the command meets the
    // state that line set up.
    for (const step& s : steps) {
        if (s.console)
            console_ok(svc, s.console);
        if (s.line) {
            EXPECT_EQ(tcp.cmd(s.line), s.answer + std::string(end))
                << (s.console ? s.console : "") << (s.console ? " | " : "") << s.line;
        }
    }
}

void skip_startup_output(conn& c)
{
    // The answer to this query marks where earlier output ends. read_until also returns on a
    // time-out, with whatever came, so the tail is compared rather than taken for granted.
    ASSERT_TRUE(c.send("CASE?\r"));
    const std::string want = "CASE:false,OK\r\n";
    std::string got = c.read_until(want);
    ASSERT_TRUE(got.size() >= want.size() && got.compare(got.size() - want.size(), want.size(), want) == 0) << got;
}

std::string slurp(const std::string& host_path)
{
    std::ifstream f(host_path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);)
        out.push_back(l);
    return out;
}

int count(const std::string& hay, const std::string& needle)
{
    int n = 0;
    // Going on from p + 1 counts overlapping matches too: "aa" in "aaa" gives 2.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
        ++n;
    return n;
}

std::unique_ptr<service> start_phone(const std::vector<std::string>& scenario, const std::string& root)
{
    return service::start({.scenario = scenario, .wait_tcp = true, .root = root});
}

std::unique_ptr<relay> start_relay(const relay_options& opt)
{
    std::string why;
    auto r = relay::start(opt, &why);
    if (!r)
        ADD_FAILURE() << "modrelay did not start: " << why;
    return r;
}

// ---- fixture

void fixture::boot_suite(const options& opt, bool settle)
{
    // Ownership moves to the raw pointer here; stop_suite has to delete it.
    svc = service::start(opt).release();
    ASSERT_TRUE(svc && svc->running()) << (svc ? svc->stderr_text() : "");
    if (settle) {
        ASSERT_TRUE(svc->wait_file("/system/chargemon.txt", "Terminating charging monitor."));
    }
}

void fixture::stop_suite()
{
    if (svc) {
        EXPECT_EQ(svc->stop(), 0) << svc->stderr_text();
    }
    delete svc;
    svc = nullptr;
}

void fixture::SetUp()
{
    ASSERT_TRUE(svc && svc->running());
    connect();
}

void fixture::connect()
{
    ASSERT_TRUE(svc);
    tcp = svc->tcp();
    ASSERT_TRUE(tcp);
}

void fixture::boot(std::vector<std::string> scenario)
{
    // A second boot would overwrite svc and lose the only pointer to the first phone.
    ASSERT_FALSE(own_) << "one phone per test";
    svc = service::start({.scenario = std::move(scenario), .wait_tcp = true}).release();
    // Set before the assertion below, so TearDown also frees a service whose program has already
    // ended.
    own_ = svc != nullptr;
    ASSERT_TRUE(svc && svc->running()) << (svc ? svc->stderr_text() : "");
}

void fixture::TearDown()
{
    tcp.reset();
    if (!own_)
        return;
    // With may_end set, the phone may already be gone and its exit status is not judged; otherwise
    // it must still run and then stop with 0.
    if (may_end) {
        if (svc->running())
            svc->stop();
    } else {
        EXPECT_TRUE(svc->running()) << svc->stderr_text();
        EXPECT_EQ(svc->stop(), 0);
    }
    delete svc;
    svc = nullptr;
    own_ = false;
}

std::vector<std::string> fixture::con(const std::string& line)
{
    if (!svc) {
        ADD_FAILURE() << "no phone for console line \"" << line << "\"";
        return {};
    }
    return console_ok(*svc, line);
}

std::string fixture::con_joined(const std::string& line)
{
    std::string r;
    for (const std::string& l : con(line))
        r += (r.empty() ? "" : "|") + l;
    return r;
}

std::string fixture::con1(const std::string& line)
{
    std::vector<std::string> out = con(line);
    return out.empty() ? "" : out[0];
}

void fixture::expect(const std::vector<exchange>& exchanges)
{
    for (const exchange& e : exchanges)
        EXPECT_EQ(tcp->cmd(e.line), e.answer + "\r\n") << e.line;
}

std::vector<std::string> fixture::log_lines()
{
    std::vector<std::string> out;
    // Cuts a 13-character prefix from each line; a line of 13 characters or fewer stays whole.
    for (const std::string& l : lines_of(log()))
        out.push_back(l.size() > 13 ? l.substr(13) : l);
    return out;
}

bool fixture::wait_log(const std::string& text, milliseconds timeout, int times)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (count(log(), text) >= times)
            return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

bool fixture::powered_off_by(milliseconds timeout)
{
    // The exit is awaited first, and a time-out (-1000) already fails here. The empty check guards
    // back().
    return svc->wait_exit(timeout) == 0 && !shell().empty() && shell().back() == "reboot -p";
}

} // namespace station
