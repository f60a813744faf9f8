// A parser client for the identity command tests: runs one line and keeps
// the answer lines it sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/dcp.h"
#include "dcp/test/dcp_capture.h"

class IdentParse : public ::testing::Test {
protected:
    dcp_capture cap;

    // Call with the command tables to register.
    void start_parser(std::initializer_list<void (*)()> cmd_inits)
    {
        dcp_init();
        dcp_case_set(0);
        for (auto f : cmd_inits) f();
        cap.add();
    }
    void TearDown() override
    {
        if (cap.id >= 0) cap.rem();
    }
    // The result; the answer lines are left in cap.lines.
    int run(const std::string& line) { return cap.run(line); }
    using lines = std::vector<std::string>;
    struct step {
        const char* line;
        int result;
        lines answer;
    };
    void expect(const std::vector<step>& steps)
    {
        for (const step& s : steps) {
            EXPECT_EQ(run(s.line), s.result) << s.line;
            EXPECT_EQ(cap.lines, s.answer) << s.line;
        }
    }
};
