// A fresh emulated phone with the trim-area libraries, for the trim-area
// tests; and a parser client that keeps what a command answered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/dcp.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "ta/ta.h"
#include "ta_generic/ta_generic.h"

struct TaPhone : ::testing::Test {
    emu_options opt;

    void SetUp() override
    {
        opt.serial = false;
        opt.console = false;
        ASSERT_EQ(emu_test_attach(opt), 0);
        ta_if_init();
    }
    void TearDown() override
    {
        ta_generic_test_reset();
        emu_detach();
    }

    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
        return out;
    }
    // The unit's bytes in hex as the store holds them; "none" when absent.
    static std::string stored(int part, uint32_t unit)
    {
        std::vector<std::string> out;
        bool ok = emu_console_run("trim get " + std::to_string(part) + " " + std::to_string(unit), out);
        return ok && !out.empty() ? out[0] : "none";
    }
};

// Answer lines (kind 6) one by one; raw pieces (kind 7) joined into `raw`.
struct dcp_capture {
    dcp_clnt_rec rec;
    std::vector<std::string> lines;
    std::string raw;
    int id = -1;

    static int dspl(dcp_clnt_rec* p, unsigned kind, unsigned, const char* t)
    {
        auto* c = reinterpret_cast<dcp_capture*>(p);
        if (kind == DCP_DSPL_LINE) c->lines.push_back(t);
        if (kind == DCP_DSPL_RAW) c->raw += t;
        return 0;
    }
    static int rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
    static int tx(dcp_clnt_rec*, const uint8_t*, uint32_t len, dcp_done_fn, uintptr_t) { return static_cast<int>(len); }

    dcp_capture() : rec{0, dspl, rx, tx, "cap"} {}
    void add()
    {
        id = dcp_clnt_add(&rec);
        rec.id = id;
    }
    void rem() { dcp_clnt_rem(id); }
    int run(const std::string& line)
    {
        lines.clear();
        raw.clear();
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        return dcp_parse(id, buf.data());
    }
};
