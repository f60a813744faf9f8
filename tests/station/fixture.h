// The end-to-end suites' fixture: fyxsvc on an emulated phone, one phone for
// a suite and a TCP console for each test (or a fresh phone per test for the
// suites that power it off, restart it or use up its consoles).
//
// The emulator console lines of a test set up the phone; a line that answers
// "error:" fails the test at once, so a mistyped set-up line cannot let a
// "nothing changed" step pass. Queries whose error answer is the point go to
// svc->console() directly.
//
// Threads: the gtest thread; the console helpers may also be called from a
// test's own threads (each call opens its own emulator console).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/station.h"

namespace station {

// A console line run first when set, then a station line and its answer.
struct step {
    const char* console;
    const char* line;    // nullptr: the console line alone
    std::string answer;  // as it ends before the final string
};

// A station line and its answer (the final CR LF left out).
struct exchange {
    const char* line;
    std::string answer;
};

// An emulator console line that must not answer an error; its answer lines.
// A failure names the line and the error.
std::vector<std::string> console_ok(service& svc, const std::string& line);
// Runs each step on the station console `tcp`: the console line through
// console_ok, then the line, whose answer must be the step's followed by
// `end` (the final string).
void run_steps(service& svc, conn& tcp, const std::vector<step>& steps, std::string_view end = "\r\n");
// Start-up may still write to a console (the USB greeting on the serial
// line) after the TCP console accepts: skips up to the answer of a first
// command.
void skip_startup_output(conn& c);

// A host file's bytes ("" when it does not open) and its lines.
std::string slurp(const std::string& host_path);
std::vector<std::string> lines_of(const std::string& text);
// How often `needle` occurs in `hay`.
int count(const std::string& hay, const std::string& needle);

// A phone started with its scenario lines, awaited until the TCP console
// accepts, for the tests that start phones of their own.
std::unique_ptr<service> start_phone(const std::vector<std::string>& scenario = {}, const std::string& root = "");

// modrelay on a phone of its own; nullptr, with a failure saying why, when
// it did not start.
std::unique_ptr<relay> start_relay(const relay_options& opt = {});

class fixture : public ::testing::Test {
public:
    // One phone for the suite. A suite with other needs hides these and
    // calls boot_suite itself.
    static void SetUpTestSuite() { boot_suite(); }
    static void TearDownTestSuite() { stop_suite(); }

protected:
    // A TCP console to the suite's phone for each test.
    void SetUp() override;
    // Stops a phone booted for the test alone.
    void TearDown() override;

    // Starts the suite's phone. With `settle` it waits until the charging
    // monitor ended at its first tick on the USB host port: a charger
    // plugged before that would start a charge, and pulling it would power
    // the phone off under the suite.
    static void boot_suite(const options& opt = {.wait_tcp = true}, bool settle = true);
    // Stops the suite's phone; it must end with status 0.
    static void stop_suite();
    // A phone for this test alone, its scenario lines run before start-up;
    // stopped by TearDown (see may_end).
    void boot(std::vector<std::string> scenario = {});
    // Opens the test's TCP console.
    void connect();

    // The emulator console: a line that must not answer an error, its
    // lines; joined by "|"; the first line ("" when none).
    static std::vector<std::string> con(const std::string& line);
    static std::string con_joined(const std::string& line);
    static std::string con1(const std::string& line);

    // Steps on the test's TCP console; answers without the final CR LF.
    void run(const std::vector<step>& steps) { run_steps(*svc, *tcp, steps); }
    void expect(const std::vector<exchange>& exchanges);

    // Another program of the phone beside the service, on its root.
    static int run_program(const std::vector<std::string>& argv, std::string* p_out,
                           milliseconds timeout = milliseconds(10000))
    {
        return station::run_program(svc->root(), argv, p_out, timeout);
    }

    // What the phone recorded, read from its root.
    static std::string file(const std::string& phone_path) { return slurp(svc->root() + phone_path); }
    static std::vector<std::string> shell() { return lines_of(file("/.emu/shell")); }
    static std::vector<std::string> kmsg() { return lines_of(file("/.emu/kmsg")); }
    // The charging monitor's log, its lines without their time stamps, and
    // a wait until it holds `text` `times` times.
    static std::string log() { return file("/system/chargemon.txt"); }
    static std::vector<std::string> log_lines();
    static bool wait_log(const std::string& text, milliseconds timeout = milliseconds(10000), int times = 1);
    // True when the service ended with status 0 within the time, the phone's
    // last shell command being the power-off.
    static bool powered_off_by(milliseconds timeout);

    // The phone: the suite's, or the test's own after boot().
    inline static service* svc = nullptr;
    std::unique_ptr<conn> tcp;
    // The test's own phone may end by itself (it powers off): TearDown then
    // does not ask for it to be running.
    bool may_end = false;

private:
    bool own_ = false;
};

// A fresh phone for each test: the suite starts none, and SetUp opens no
// console; the test or the suite's SetUp boots and connects.
class fresh_fixture : public fixture {
public:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}

protected:
    void SetUp() override {}
};

} // namespace station
