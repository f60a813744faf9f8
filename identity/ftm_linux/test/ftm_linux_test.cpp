// The request channel against the emulated DIAG driver and modem.
#include "ftm_linux/ftm_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

// The outcome of one exchange: the return value of ftm_cmd and the reply cut to the length it
// reported.
struct xfer_result {
    int ok;
    bytes rsp;
};

// Each test runs on a freshly opened channel. The emulator is attached before ftm_start, which
// needs its "/dev/diag" node.
class Ftm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        ftm_init();
        // Every 1 ms wait takes one unit from the budget, so an unanswered request gives up after
        // 200 waits instead of 25000.
        ftm_set_timeout(200);
        ASSERT_GE(ftm_start(), 0);
    }
    void TearDown() override
    {
        ftm_stop();
        // The filter and the time-out are process-wide and would leak into the next test. A null
        // table also switches the filter off.
        ftm_filter_attach(nullptr);
        ftm_set_timeout(0);
        emu_detach();
    }

    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
        return out;
    }

    // The reply area is guarded on both sides so an overrun shows.
    static xfer_result xfer(const bytes& req, uint32_t cap = FTM_DATA_BUF)
    {
        std::vector<uint8_t> area(cap + 64, 0xa5);
        // A large start value makes a call that never writes the length fail the check against
        // cap.
        uint32_t len = 0xdeadbeef;
        int ok = ftm_cmd(req.data(), static_cast<uint32_t>(req.size()), area.data() + 32, &len, cap);
        for (size_t i = 0; i < 32; ++i) {
            EXPECT_EQ(area[i], 0xa5) << "underrun";
            EXPECT_EQ(area[32 + cap + i], 0xa5) << "overrun";
        }
        EXPECT_LE(len, cap);
        // Keeps the copy below inside the area after that check has failed.
        if (len > cap) len = 0;
        return {ok, bytes(area.begin() + 32, area.begin() + 32 + len)};
    }
};

// Pads head to n bytes, each added byte holding the low 8 bits of its own index: after a 3-byte
// head come 3, 4, 5 and so on.
bytes fill(size_t n, const bytes& head)
{
    bytes v = head;
    for (size_t i = v.size(); i < n; ++i) v.push_back(static_cast<uint8_t>(i));
    return v;
}

TEST_F(Ftm, ModemReplyLosesTrailerAndMustEchoThreeBytes)
{
    con("modem answer 4b0b00 4b0b0080070000000000000001");  // 13 bytes, 16 with the trailer
    auto r = xfer({0x4b, 0x0b, 0x00, 0x80, 0x07, 0x00});
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.rsp, (bytes{0x4b, 0x0b, 0x00, 0x80, 0x07, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(con("modem rx"), std::vector<std::string>{"4b0b00800700"});

    // Requests of one or two bytes are taken at the first reply, whatever it begins with.
    con("fault modem echo always");
    con("modem rx clear");
    for (const bytes& req : {bytes{0xee}, bytes{0xee, 0x01}}) {  // no command the modem knows
        auto s = xfer(req);
        EXPECT_EQ(s.ok, 1);
        EXPECT_EQ(s.rsp.size(), req.size() + 1);  // bad-command reply: 0x13 and the request
    }
    // Two requests, two arrivals: the wrong echo caused no retry, because the three-byte
    // comparison is skipped for these lengths.
    EXPECT_EQ(con("modem rx").size(), 2u);
}

TEST_F(Ftm, ReplyOfThreeBytesOrFewerFails)
{
    // A raw answer gets no trailer added, so the driver record holds 0, 1 or 3 bytes, and each
    // leaves nothing once three are taken off.
    for (const char* raw : {"-", "01", "010203"}) {
        con(std::string("modem answer 4b0b00 raw ") + raw);
        auto r = xfer({0x4b, 0x0b, 0x00});
        EXPECT_EQ(r.ok, 0) << raw;
        EXPECT_TRUE(r.rsp.empty()) << raw;
    }
    // A raw answer of 4 bytes leaves one.
    con("modem answer 4b raw 4b7e7e7e");
    EXPECT_EQ(xfer({0x4b}).rsp, bytes{0x4b});
}

TEST_F(Ftm, EchoMismatchRetriesUpToTenAttempts)
{
    con("modem answer 4b0b00 4b0b00aa");
    struct {
        const char* bad;
        int ok;
        uint8_t first;
    } cases[] = {
        {"9", 1, 0x4b},          // the tenth attempt is answered right
        {"10", 0, 0x4b ^ 0xff},  // all ten wrong: the last reply stays
    };
    // With 9 bad echoes the attempts at index 0 to 8 fail and index 9 succeeds. With 10 the loop
    // runs out and returns 0, but the length of the last copied reply is left in place.
    for (const auto& c : cases) {
        con("modem rx clear");
        con(std::string("fault modem echo ") + c.bad);
        auto r = xfer({0x4b, 0x0b, 0x00});
        EXPECT_EQ(r.ok, c.ok) << c.bad;
        ASSERT_EQ(r.rsp.size(), 4u) << c.bad;
        EXPECT_EQ(r.rsp[0], c.first) << c.bad;
        EXPECT_EQ(con("modem rx").size(), 10u) << c.bad;
    }
    con("fault modem none");
}

TEST_F(Ftm, SilentOrLateModemFailsAfterOneAttempt)
{
    // The receive phase spends this whole budget. No echo check has failed before that, so the
    // call returns without a second attempt.
    ftm_set_timeout(50);
    con("fault modem silent");
    auto r = xfer({0x4b, 0x0b, 0x00});
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(r.rsp.empty());
    EXPECT_EQ(con("modem rx").size(), 1u);

    con("fault modem none");
    con("modem answer 4b0b00 4b0b00aa");
    con("fault modem slow 5000");
    EXPECT_EQ(xfer({0x4b, 0x0b, 0x00}).ok, 0);

    // The budget now far exceeds the 20 ms delay, so the same late answer is accepted.
    ftm_set_timeout(5000);
    con("fault modem slow 20");
    EXPECT_EQ(xfer({0x4b, 0x0b, 0x00}).rsp, (bytes{0x4b, 0x0b, 0x00, 0xaa}));
}

TEST_F(Ftm, ReplyLargerThanTheAreaFailsAndNeverOverruns)
{
    con("modem answer 4b0b00 fill 100");  // and the trailer
    // The record is 103 bytes, and 103 - 3 = 100 just fits. With an area of 99 the length is set
    // to 0 and nothing is copied.
    EXPECT_EQ(xfer({0x4b, 0x0b, 0x00}, 100).rsp, fill(100, {0x4b, 0x0b, 0x00}));
    auto r = xfer({0x4b, 0x0b, 0x00}, 99);
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(r.rsp.empty());

    // The largest the driver's record can carry.
    con("modem answer 4b0b00 raw fill 32768");
    auto big = xfer({0x4b, 0x0b, 0x00}, FTM_DIAG_DATA);
    EXPECT_EQ(big.ok, 1);
    EXPECT_EQ(big.rsp.size(), 32765u);
}

TEST_F(Ftm, LocalEscapes)
{
    con("modem log add 0102");
    con("modem log add 030405");
    // Rows run in order and share state: the first 201 counts the two records added above, and the
    // second finds none. For 202 the stated count must equal the length less 5, so 7 bytes go with
    // a count of 2. In the last row the inner 200 answers one byte, which gives the length 1, 0
    // behind the 210.
    struct {
        bytes req;
        bytes rsp;
        const char* drv;  // the driver request it made, "" none
    } cases[] = {
        {{200}, {200}, "102"},
        {{201}, {201, 2, 0, 0, 0}, ""},
        {{202, 2, 0, 0, 0, 0xaa, 0xbb}, {202, 2, 0, 0, 0, 0xaa, 0xbb}, "105 aabb"},
        {{202, 3, 0, 0, 0, 0xaa, 0xbb}, {}, ""},  // n does not match the length
        {{202, 0, 0, 0, 0}, {}, ""},              // shorter than 7
        {{202}, {}, ""},
        {{203}, {203}, "106"},
        {{201}, {201, 0, 0, 0, 0}, ""},  // 203 cleared the log
        {{204}, {}, "107"},
        {{205}, {205}, "108"},  // no driver data
        {{206}, {206}, "109"},
        {{207}, {255}, ""},  // too short to hold a sub-code
        {{207, 9}, {255}, ""},
        {{207, 1, 0, 0}, {255}, ""},  // a slice without its count
        {{208}, {208}, ""},
        {{208, 7}, {208}, ""},
        {{209}, {255}, ""},
        {{209, 3}, {}, ""},
        {{210, 210, 200}, {255}, ""},  // no 210 inside a 210
        {{210, 200}, {210, 1, 0}, "102"},
    };
    for (const auto& c : cases) {
        // Emptied for each row, so the first entry afterwards belongs to this request.
        con("modem drv clear");
        auto r = xfer(c.req);
        // Even a 255 or an empty reply counts as served, so the result is 1 in every row.
        EXPECT_EQ(r.ok, 1) << int(c.req[0]);
        EXPECT_EQ(r.rsp, c.rsp) << int(c.req[0]) << " len " << c.req.size();
        auto drv = con("modem drv");
        EXPECT_EQ(drv.empty() ? "" : drv[0], c.drv) << int(c.req[0]);
    }
    EXPECT_EQ(con("modem rx").size(), 0u);
    // The row {209, 3} set 3 * 1000 ms, and a 209 with 0 brings back the default.
    EXPECT_EQ(ftm_get_timeout(), 3000u);
    xfer({209, 0});
    EXPECT_EQ(ftm_get_timeout(), FTM_DEF_TIMEOUT_MS);
}

TEST_F(Ftm, FetchAndSlicesAreCutToTheBuffer)
{
    con("modem drv 108 0a0b0c");
    EXPECT_EQ(xfer({205}).rsp, (bytes{205, 3, 0, 0, 0, 0x0a, 0x0b, 0x0c}));
    // This fetch fills the buffer that the slices below read; 205 answers from a separate area.
    // Its size is 3 data bytes plus the 4-byte header, 7.
    EXPECT_EQ(xfer({207, 0}).rsp, (bytes{207, 7, 0}));
    // A slice passes when offset plus count is at most 7: 4 + 3 fits, 5 + 3 does not. A count of 0
    // is allowed but looks the same as a refusal.
    struct {
        bytes req;
        bytes rsp;
    } slices[] = {
        {{207, 1, 4, 0, 3}, {207, 0x0a, 0x0b, 0x0c}},
        {{207, 1, 0, 0, 7}, {207, 3, 0, 0, 0, 0x0a, 0x0b, 0x0c}},
        {{207, 1, 5, 0, 3}, {207}},  // past data_size
        {{207, 1, 0, 0, 0}, {207}},
    };
    for (const auto& s : slices) EXPECT_EQ(xfer(s.req).rsp, s.rsp);

    // A driver that reports more than the 8192-byte area holds.
    con("modem drv 108 fill 9000");
    // The data is cut to 8188 bytes, and the header and the code byte make 8193.
    auto r = xfer({205}, 9000);
    EXPECT_EQ(r.rsp.size(), 8193u);
    EXPECT_EQ(xfer({207, 0}).rsp, (bytes{207, 0x00, 0x20}));
    // 0x1ffe + 2 is exactly 8192 and passes; 0x1fff + 2 is one too many.
    EXPECT_EQ(xfer({207, 1, 0xfe, 0x1f, 2}).rsp.size(), 3u);
    EXPECT_EQ(xfer({207, 1, 0xff, 0x1f, 2}).rsp, bytes{207});
    con("modem drv 109 fill 100 claim 20000");
    // A raw read has no header, so the claimed 20000 is cut to 8192, plus the code byte.
    EXPECT_EQ(xfer({206}, 9000).rsp.size(), 8193u);
    // An escape reply that does not fit the caller's area fails too.
    EXPECT_EQ(xfer({206}, 8192).ok, 0);
}

TEST_F(Ftm, BuiltRequestIsSentInPlaceOfTheEscape)
{
    con("modem answer 4b0b00 4b0b00cc");
    for (const bytes& piece : {bytes{208, 0, 0x4b}, bytes{208, 1, 0x0b}, bytes{208, 1}, bytes{208, 1, 0x00}})
        EXPECT_EQ(xfer(piece).rsp, bytes{208});
    // The pieces were joined at positions 0, 1 and 2, the empty one adding nothing. The modem's
    // reply then replaces the 208.
    EXPECT_EQ(xfer({208, 2}).rsp, (bytes{0x4b, 0x0b, 0x00, 0xcc}));
    EXPECT_EQ(con("modem rx"), std::vector<std::string>{"4b0b00"});

    // A piece that would pass 8191 bytes is dropped.
    bytes big(8191, 0x11);
    // Behind the two leading bytes, the piece fills the buffer to exactly its limit, so the single
    // byte that follows is dropped though still answered with 208.
    big.insert(big.begin(), {208, 0});
    xfer(big);
    xfer({208, 1, 0x22});
    con("modem rx clear");
    xfer({208, 2});
    auto rx = con("modem rx");
    ASSERT_EQ(rx.size(), 1u);
    // The console prints two hex digits a byte.
    EXPECT_EQ(rx[0].size(), 8191u * 2);

    // When the send phase runs out of budget the 208 stays.
    ftm_set_timeout(5);
    con("fault modem sendfail 1000");
    auto r = xfer({208, 2});
    EXPECT_EQ(r.ok, 0);
    EXPECT_EQ(r.rsp, bytes{208});
}

TEST_F(Ftm, NestedRequestGoesToTheModem)
{
    con("modem answer 4b0b00 4b0b00dddd");
    // The outer reply carries only the length of the inner one, here 5, not its bytes.
    EXPECT_EQ(xfer({210, 0x4b, 0x0b, 0x00}).rsp, (bytes{210, 5, 0}));
    EXPECT_EQ(con("modem rx"), std::vector<std::string>{"4b0b00"});
    con("fault modem silent");
    EXPECT_EQ(xfer({210, 0x4b, 0x0b, 0x00}).rsp, bytes{255});
    // A line of nested 210s costs nothing.
    EXPECT_EQ(xfer(bytes(4000, 210)).rsp, bytes{255});
}

TEST_F(Ftm, FilterPassesOnlyMatchingPrefixes)
{
    const uint8_t pfx[] = {0x4b, 0x0b};
    const ftm_flt_row tab[] = {{pfx, 2}, {nullptr, 0}};
    con("modem answer 4b 4b0b00ee");
    // Enabling takes effect only with a table attached, so the order is attach, then enable.
    ftm_filter_enable(1);  // no table yet: nothing is filtered
    EXPECT_EQ(xfer({0x4b, 0x0c, 0x00}).ok, 0);  // bad echo only
    ftm_filter_attach(tab);
    ftm_filter_enable(1);
    con("modem rx clear");
    EXPECT_EQ(xfer({0x4b, 0x0c, 0x00}).rsp, bytes{});
    EXPECT_EQ(xfer({0x4b}).ok, 0);  // shorter than the prefix
    EXPECT_EQ(con("modem rx").size(), 0u);
    EXPECT_EQ(xfer({0x4b, 0x0b, 0x00}).ok, 1);
    EXPECT_EQ(xfer({200}).ok, 1);  // escapes come before the filter
    ftm_filter_enable(0);
    EXPECT_EQ(xfer({0x4b}).ok, 1);
}

TEST_F(Ftm, DriverLogReadAndCount)
{
    con("modem log add 0102");
    con("modem log add 03");
    int sz = ftm_get_log_sz();
    // The leading size field takes 4 bytes, and each record a 4-byte length plus its data: 4 + 2
    // and 4 + 1.
    ASSERT_EQ(sz, 4 + 6 + 5);
    std::vector<uint8_t> buf(static_cast<size_t>(sz));
    EXPECT_EQ(ftm_get_log(buf.data(), static_cast<uint32_t>(sz)), sz);
    EXPECT_EQ(ftm_parse_log(buf.data() + 4, static_cast<uint32_t>(sz - 4)), 2);
    con("modem log clear");
    // The extra 4 is added only to a size of at least 1, so an empty log gives 0.
    EXPECT_EQ(ftm_get_log_sz(), 0);
}

// A record counts once its header is complete, even if its data runs past the end. The offset is
// 64 bits wide: 4 + 0xffffffff would wrap to 3 in 32 bits and the scan would go on.
TEST(FtmParseLog, CountsRecordsUpToEmptyOneOrEnd)
{
    struct {
        bytes log;
        uint32_t size;
        int count;
    } cases[] = {
        {{}, 0, 0},
        {{1, 0, 0, 0, 9, 2, 0, 0, 0, 8, 8}, 11, 2},
        {{1, 0, 0, 0, 9, 0, 0, 0, 0, 1, 0, 0, 0, 7}, 14, 1},  // stops at length 0
        {{1, 0, 0, 0, 9, 2, 0, 0}, 8, 1},                      // a partial header
        {{0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0, 5}, 9, 1},       // a length past the end
    };
    for (const auto& c : cases) EXPECT_EQ(ftm_parse_log(c.log.data(), c.size), c.count);
}

TEST_F(Ftm, StoppedChannelFailsAtOnce)
{
    ftm_stop();
    EXPECT_EQ(ftm_active(), 0);
    auto r = xfer({200});
    EXPECT_EQ(r.ok, 0);
    EXPECT_TRUE(r.rsp.empty());
    EXPECT_EQ(ftm_get_log_sz(), 0);
    uint8_t buf[16];
    EXPECT_EQ(ftm_get_log(buf, sizeof buf), 0);
    // A second stop finds the descriptor already -1 and closes nothing.
    ftm_stop();
    EXPECT_EQ(con("modem drv").size(), 0u);
}

TEST_F(Ftm, StopWaitsForTheRunningRequest)
{
    ftm_set_timeout(5000);
    con("modem answer 4b0b00 4b0b00aa");
    con("fault modem slow 300");
    xfer_result r{-1, {}};
    std::thread t([&] { r = xfer({0x4b, 0x0b, 0x00}); });
    // Once the modem has the request, the thread is inside ftm_cmd and holds the lock, so the stop
    // below has to wait for the reply. The loop is bounded in case the request never arrives.
    for (int i = 0; i < 2000 && con("modem rx").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ftm_stop();
    t.join();
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(ftm_active(), 0);
}

// Runs without the fixture, whose SetUp demands a successful start. A failed start needs no
// ftm_stop before the next try.
TEST(FtmStart, AbsentNodeLeavesChannelStopped)
{
    ASSERT_EQ(emu_test_attach(), 0);
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("fault /dev/diag absent", out));
    EXPECT_LT(ftm_start(), 0);
    EXPECT_EQ(ftm_active(), 0);
    ASSERT_TRUE(emu_console_run("fault /dev/diag none", out));
    EXPECT_GE(ftm_start(), 0);
    EXPECT_EQ(ftm_active(), 1);
    ftm_stop();
    emu_detach();
}

// Each call runs in a child process, so its exit leaves this one intact. The channel must be
// running, since a stopped one returns 0 before these checks.
TEST_F(Ftm, CallerErrorsEndTheProcess)
{
    static bytes big(FTM_MAX_REQ + 1, 0x4b);
    uint8_t rsp[8];
    uint32_t len;
    EXPECT_EXIT(ftm_cmd(big.data(), FTM_MAX_REQ + 1, rsp, &len, sizeof rsp), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(ftm_cmd(big.data(), 3, nullptr, &len, 8), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(ftm_get_log(rsp, 4), ::testing::ExitedWithCode(1), "");
}

}  // namespace
