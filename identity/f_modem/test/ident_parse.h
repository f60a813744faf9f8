// A parser client for the identity command tests: runs one line and keeps
// the answer lines it sent.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/dcp.h"

class IdentParse : public ::testing::Test {
protected:
    struct capture {
        dcp_clnt_rec rec;
        std::vector<std::string> lines;
    };
    static int cap_dspl(dcp_clnt_rec* p, unsigned kind, unsigned, const char* t)
    {
        if (kind == DCP_DSPL_LINE) reinterpret_cast<capture*>(p)->lines.push_back(t);
        return 0;
    }
    static int cap_rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
    static int cap_tx(dcp_clnt_rec*, const uint8_t*, uint32_t len, dcp_done_fn, uintptr_t)
    {
        return static_cast<int>(len);
    }

    capture cap{{0, cap_dspl, cap_rx, cap_tx, "cap"}, {}};
    int id = -1;

    // Call with the command tables to register.
    void start_parser(std::initializer_list<void (*)()> cmd_inits)
    {
        dcp_init();
        dcp_case_set(0);
        for (auto f : cmd_inits) f();
        id = dcp_clnt_add(&cap.rec);
        cap.rec.id = id;
    }
    void TearDown() override
    {
        if (id >= 0) dcp_clnt_rem(id);
    }
    // The result; the answer lines are left in cap.lines.
    int run(const std::string& line)
    {
        cap.lines.clear();
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return dcp_parse(id, buf.data());
    }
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
