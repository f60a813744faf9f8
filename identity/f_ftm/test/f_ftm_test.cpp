// ftmc and loadnv through the parser, against the emulated modem.
#include "f_ftm/f_ftm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "ftm_linux/ftm_linux.h"

namespace {

// Puts the emulated modem under the real request channel. The emulator is attached before
// ftm_start opens the channel, and the channel is stopped before the emulator is detached.
class FFtm : public ::testing::Test {
protected:
    dcp_capture cap;

    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        dcp_init();
        dcp_case_set(0);
        f_ftm_init();
        cap.add();
        // Set before the channel starts; TearDown sets 0 so that the value does not stay for other
        // tests.
        ftm_set_timeout(200);
        ASSERT_GE(ftm_start(), 0);
    }
    void TearDown() override
    {
        ftm_stop();
        ftm_set_timeout(0);
        cap.rem();
        emu_detach();
    }

    // Runs one line; the answer lines are left in cap.lines.
    int run(const std::string& line)
    {
        return cap.run(line);
    }

    // Gives the emulator a console line, to script the modem's replies or read what it received.
    // It returns a value, so it uses EXPECT_TRUE; ASSERT_TRUE works only in void functions.
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
};

using lines = std::vector<std::string>;

TEST_F(FFtm, FtmcAnswersReplyBytesInHex)
{
    struct {
        const char* line;
        int result;
        lines answer;
    } cases[] = {
        {"ftmc=200", DCP_OK, {"FTMC:0xc8"}},
        {"ftmc=201", DCP_OK, {"FTMC:0xc9,0x00,0x00,0x00,0x00"}},
        {"ftmc=0xc8", DCP_OK, {"FTMC:0xc8"}},
        {"ftmc=2 0 9 , 1", DCP_OK, {"FTMC:"}},  // spaces go: 209,1
        {"ftmc=75,11,0,128,7,0,0,0,0,0,0,0,0,0,0,0", DCP_OK,
         {"FTMC:0x4b,0x0b,0x00,0x80,0x07,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00"}},
        {"ftmc=1,2,3", DCP_ERROR, {"FTMC:0x13,0x01,0x02,0x03"}},  // bad-command reply: the last one stays
        {"ftmc", DCP_SYNTAX, {}},
        {"ftmc?", DCP_OK, {"FTMC:Factory Test Mode Channel"}},
    };
    for (const auto& c : cases) {
        // In the DCP_ERROR row the reply is still printed, because do_ftm_ftmc sends its line
        // before it looks at the result.
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(cap.lines, c.answer) << c.line;
    }
    // SetUp asked for 200, so the 1000 comes from the requests above.
    EXPECT_EQ(ftm_get_timeout(), 1000u);

    // With case 1 dcp_printf_ftm leaves the command name in small letters.
    dcp_case_set(1);
    EXPECT_EQ(run("ftmc=200"), DCP_OK);
    EXPECT_EQ(cap.lines, lines{"ftmc:0xc8"});
}

TEST_F(FFtm, FtmcSendsTheValuesAsBytes)
{
    con("modem answer 4b fill 5");  // echoes the request's first three bytes
    run("ftmc=75,11,");  // the trailing comma adds a 0
    // Only the low byte of a value is sent: 300 - 256 = 44, which is 2c.
    run("ftmc=75,300,0x80");
    EXPECT_EQ(con("modem rx"), (lines{"4b0b00", "4b2c80"}));
}

TEST_F(FFtm, FtmcCutsLongRepliesToOneLine)
{
    con("modem answer 4b raw fill 8000");  // 7997 bytes: 39984 characters in hex
    EXPECT_EQ(run("ftmc=75,1,2"), DCP_OK);
    ASSERT_EQ(cap.lines.size(), 1u);
    const std::string& l = cap.lines[0];
    EXPECT_LE(l.size(), static_cast<size_t>(FTM_MAX_RESP_LEN));
    // After "FTMC:" there is room for 32763 characters. A byte takes 5 with its comma and the last
    // one 4, so 6552 bytes fill 32759 and the line has 32764. The cut falls between bytes, never
    // inside one.
    EXPECT_GT(l.size(), static_cast<size_t>(FTM_MAX_RESP_LEN) - 5);
    EXPECT_EQ(l.substr(0, 20), "FTMC:0x4b,0x01,0x02,");
    EXPECT_NE(l.back(), ',');

    // More than the command's buffer: refused, the service goes on.
    con("modem answer 4b raw fill 32768");
    // The command's buffer holds 8193 bytes. A larger reply yields no bytes, so the line is just
    // the name.
    EXPECT_EQ(run("ftmc=75,1,2"), DCP_ERROR);
    EXPECT_EQ(cap.lines, lines{"FTMC:"});
    EXPECT_EQ(run("ftmc=200"), DCP_OK);
}

TEST_F(FFtm, FtmcStopClosesTheChannelForGood)
{
    // The value "t" returns before any request is made, hence OK with no line at all. Later
    // requests fail, but ftmc still prints its empty line.
    EXPECT_EQ(run("ftmc=t"), DCP_OK);
    EXPECT_TRUE(cap.lines.empty());
    EXPECT_EQ(ftm_active(), 0);
    EXPECT_EQ(run("ftmc=200"), DCP_ERROR);
    EXPECT_EQ(cap.lines, lines{"FTMC:"});
    EXPECT_EQ(run("loadnv=0"), DCP_ERROR);
}

TEST_F(FFtm, LoadnvLoadsSetsInOrder)
{
    con("modem nv2ta 1");  // the copy's "in progress" must not leak into set 1
    // Makes the modem fail set 3, which the row "2,3,4" runs into.
    con("modem loadnv 3 0");
    struct {
        const char* line;
        int result;
        lines rx;  // operation bytes sent
    } cases[] = {
        {"loadnv=1", DCP_OK, {"07"}},
        {"loadnv=0,2,4", DCP_OK, {"06", "08", "0a"}},
        {"loadnv=2,3,4", DCP_ERROR, {"08", "09"}},
        {"loadnv=0,5", DCP_SYNTAX, {"06"}},
        {"loadnv=5", DCP_SYNTAX, {}},
        {"loadnv?0", DCP_OK, {"06"}},
    };
    for (const auto& c : cases) {
        con("modem rx clear");
        EXPECT_EQ(run(c.line), c.result) << c.line;
        EXPECT_EQ(cap.lines, lines{"LOADNV:"}) << c.line;
        lines ops;
        for (const std::string& r : con("modem rx")) {
            EXPECT_EQ(r.substr(0, 8), "4b0b0080") << c.line;
            ops.push_back(r.substr(8, 2));
        }
        EXPECT_EQ(ops, c.rx) << c.line;
    }
}

TEST_F(FFtm, LoadnvSyntaxHelpAndReplyLength)
{
    // do_ftm_loadnv checks the number of values before it looks for help, so "=?" is a syntax
    // error and "=?1" gets the help text.
    struct {
        const char* line;
        int result;
        const char* first;  // the handler's line; nullptr: none
    } cases[] = {
        {"loadnv", DCP_SYNTAX, nullptr},
        {"loadnv=1,2,3,4", DCP_SYNTAX, nullptr},
        {"loadnv=?", DCP_SYNTAX, nullptr},
        {"loadnv=?1", DCP_OK, "LOADNV:Load NV parameters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.result) << c.line;
        if (c.first != nullptr) {
            ASSERT_FALSE(cap.lines.empty()) << c.line;
            EXPECT_EQ(cap.lines.front(), c.first) << c.line;
        }
        // Other lines may be printed on a syntax error, but none may come from the handler.
        for (const std::string& l : cap.lines) {
            if (c.first == nullptr) {
                EXPECT_NE(l.rfind("LOADNV:", 0), 0u) << c.line;
            }
        }
    }
    EXPECT_EQ(con("modem rx").size(), 0u);

    // The status is in bytes 10 and 11, low byte first, and counts only in a reply of exactly 16
    // bytes. The last two replies also carry status 1 and fail on their length alone.
    struct {
        const char* reply;  // for set 2, before the trailer
        int result;
    } replies[] = {
        {"4b0b0080080000000000010000000000", DCP_OK},     // 16 bytes, status 1
        {"4b0b0080080000000000000000000000", DCP_ERROR},  // status 0
        {"4b0b008008000000000001000000000000", DCP_ERROR},  // 17 bytes
        {"4b0b00800800000000000100", DCP_ERROR},            // 12 bytes
    };
    for (const auto& r : replies) {
        // The pattern ends in 08, which is 6 + 2, so only requests for set 2 get this reply.
        con(std::string("modem answer 4b0b008008 ") + r.reply);
        EXPECT_EQ(run("loadnv=2"), r.result) << r.reply;
    }
}

}  // namespace
