// Shared by the battery end-to-end tests: a fresh phone per test (they power
// it off), and what the phone recorded, read from its root.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

namespace batt {

using std::chrono::milliseconds;

// A file that can't be opened gives "", the same as an empty one, so a caller can't tell the two
// apart.
inline std::string slurp(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A newline at the end adds no empty last line, and an empty text gives an empty list, which is
// why tests check empty() before back().
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string l; std::getline(s, l);) out.push_back(l);
    return out;
}

class Phone : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test may have powered the phone off already, so the stop is sent only while the
        // service still runs.
        if (svc && svc->running())
            svc->stop();
        svc.reset();
    }
    void boot(std::vector<std::string> scenario)
    {
        svc = station::service::start({.scenario = std::move(scenario), .wait_tcp = true});
        ASSERT_TRUE(svc && svc->running());
    }
    std::string file(const char* phone_path) const { return slurp(svc->root() + phone_path); }
    std::string log() const { return file("/system/chargemon.txt"); }
    std::vector<std::string> shell() const { return lines_of(file("/.emu/shell")); }
    std::vector<std::string> kmsg() const { return lines_of(file("/.emu/kmsg")); }
    // The log's lines without their time stamps.
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> out;
        // A stamp takes the first 13 characters; a line no longer than that is kept whole instead
        // of turning into an empty string.
        for (const std::string& l : lines_of(log())) out.push_back(l.size() > 13 ? l.substr(13) : l);
        return out;
    }
    // Waits until the log holds the text `times` times.
    bool wait_log(const std::string& text, milliseconds timeout = milliseconds(10000), int times = 1)
    {
        // Reads the whole log afresh each 20 ms. More hits than asked for also count as success.
        auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (count(log(), text) >= times) return true;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return false;
    }
    static int count(const std::string& hay, const std::string& needle)
    {
        int n = 0;
        // The search goes on one character after each hit, so overlapping hits count too: "aa" is
        // found twice in "aaa".
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }
    bool powered_off_by(milliseconds timeout)
    {
        // The wait comes first, so the shell record is read after the service has ended. Exit
        // status 0 alone is not enough: the last recorded command must be the power-off.
        return svc->wait_exit(timeout) == 0 && !shell().empty() && shell().back() == "reboot -p";
    }
    std::vector<std::string> screen() const
    {
        std::vector<std::string> out;
        // The prefix "screen: " is 8 characters long, and what follows it is kept in the order
        // recorded.
        for (const std::string& l : lines_of(file("/.emu/stubs")))
            if (l.rfind("screen: ", 0) == 0) out.push_back(l.substr(8));
        return out;
    }
    std::string con1(const std::string& line) const
    {
        auto out = svc->console(line);
        return out.empty() ? "" : out[0];
    }
    std::unique_ptr<station::service> svc;
};

} // namespace batt
