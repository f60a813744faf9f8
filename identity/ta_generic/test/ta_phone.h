// A fresh emulated phone with the trim-area libraries, for the trim-area
// tests; and the parser client that keeps what a command answered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/dcp.h"
#include "dcp/test/dcp_capture.h"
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
