// Shared by the power end-to-end tests: one service per suite, a TCP
// console per test, console helpers and the parser's row line.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"

class PowerStation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        svc = station::service::start({.wait_tcp = true}).release();
        ASSERT_TRUE(svc && svc->running());
        // On a USB host port the charging monitor ends at its first tick; a
        // charger plugged before that would start a charge, and pulling it
        // would then power the phone off under the suite.
        ASSERT_TRUE(svc->wait_file("/system/chargemon.txt", "Terminating charging monitor."));
    }
    static void TearDownTestSuite()
    {
        if (svc) {
            EXPECT_EQ(svc->stop(), 0);
        }
        delete svc;
        svc = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(svc && svc->running());
        tcp = svc->tcp();
        ASSERT_TRUE(tcp);
    }
    // A console line that must succeed; its answer lines.
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out = svc->console(line);
        return out;
    }
    // A console line's answer lines joined by "|".
    static std::string con_joined(const std::string& line)
    {
        std::string r;
        for (const auto& l : svc->console(line)) r += (r.empty() ? "" : "|") + l;
        return r;
    }
    // A console line run first when set, then the command and its answer.
    struct step {
        const char* console;
        const char* line;
        std::string answer;  // without the final CR LF
    };
    void run(const std::vector<step>& steps)
    {
        for (const step& s : steps) {
            if (s.console)
                con_joined(s.console);
            if (s.line) {
                EXPECT_EQ(tcp->cmd(s.line), s.answer + "\r\n") << s.line;
            }
        }
    }
    struct exchange {
        const char* line;
        std::string answer;  // without the final CR LF
    };
    void expect(const std::vector<exchange>& steps)
    {
        for (const exchange& e : steps)
            EXPECT_EQ(tcp->cmd(e.line), e.answer + "\r\n") << e.line;
    }
    // The row line help and syntax answers end with, cut as the parser cuts it.
    static std::string row(const char* name, const char* range, const char* help)
    {
        char b[128];
        std::snprintf(b, sizeof b, "%-10.10s%-50.57s%.32s", name, range, help);
        return b;
    }
    static station::service* svc;
    std::unique_ptr<station::conn> tcp;
};

inline station::service* PowerStation::svc = nullptr;
