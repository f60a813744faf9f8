/*
 * Checks the report ring, the number parser and the reader's framing by direct calls, then runs
 * the driver against an emulated controller. The first group needs no device: framing pushes its
 * whole reports through a callback into one shared vector, which is cleared before each case. The
 * fixture group attaches the emulator, sets the controller's address and switches faults through
 * console lines. A reader thread can outlive a test body, so teardown waits for it before
 * detaching.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfg.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"
#include "touch_max11876/touch_max11876.h"

namespace {

std::vector<std::string> pushed;
void take(const char* r) { pushed.push_back(r); }

// Builds a report as the framing expects it: a four-character id, the count as four hexadecimal
// digits, then four characters for each counted word. With count 60 that is 8 + 240 = 248
// characters. An id longer than four characters would cut the count, since head has room for eight
// and the terminator.
std::string report(const char* id, unsigned count, char digit = '1')
{
    char head[9];
    snprintf(head, sizeof head, "%s%04X", id, count);
    return head + std::string(4 * count, digit);
}

} // namespace

TEST(TouchMax11876Ring, HoldsThirtyOneAndDropsTheOldest)
{
    ASSERT_EQ(report_queue_init(), 0);
    // The 40 pushes overrun the 31 usable places by nine, so r0 to r8 are lost and r9 is the
    // oldest left.
    for (int i = 0; i < 40; i++)
        report_queue_push_back(("r" + std::to_string(i)).c_str());
    char buf[TOUCH_REPORT_MAX + 1];
    std::vector<std::string> got;
    while (report_queue_pop_front_timedwait(buf, 0) == 0)
        got.push_back(buf);
    ASSERT_EQ(got.size(), 31u);
    EXPECT_EQ(got.front(), "r9");
    EXPECT_EQ(got.back(), "r39");
    EXPECT_EQ(report_queue_front_timedwait(buf, 20000), 110);  // empty: the wait times out
    report_queue_push_back("x");
    EXPECT_EQ(report_queue_front_timedwait(buf, 0), 0);  // a peek leaves it
    report_queue_empty();
    // The ring is empty again, so the wait ends with 110 before there is a report to copy into the
    // null buffer.
    EXPECT_EQ(report_queue_pop_front_timedwait(nullptr, 0), 110);
}

TEST(TouchMax11876Ring, ReportNumbers)
{
    const struct {
        const char* text;
        uint32_t v;
    } cases[] = {{"02AA", 682}, {"00ff", 255}, {"FFFF", 65535}, {"12", 0x12}, {"zz00", 0}, {"", 0}};
    // 02AA is 2 * 256 + 10 * 16 + 10 = 682. Text shorter than four digits counts only the digits
    // it has, so "12" gives 18, and text without a leading digit gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(hatoui4(c.text), c.v) << c.text;
}

TEST(TouchMax11876Ring, ReaderFraming)
{
    // The raw report is 8 + 4 * 682 = 2736 characters, two short of TOUCH_REPORT_MAX. The "in
    // pieces" case cuts it inside the id and again inside the data.
    const std::string raw = report("0800", 682), info = report("0102", 60);
    const struct {
        const char* name;
        std::vector<std::string> reads;  // the text each read adds
        std::vector<std::string> out;
        bool go_on;
        size_t held;
    } cases[] = {
        {"one whole report", {info}, {info}, true, 0},
        {"two in one read", {info + report("0108", 6)}, {info, report("0108", 6)}, true, 0},
        {"in pieces", {raw.substr(0, 3), raw.substr(3, 1000), raw.substr(1003)}, {raw}, true, 0},
        {"a part held", {info + "01B1"}, {info}, true, 4},
        {"raw count 681 ends the reader", {report("0800", 681)}, {}, false, 0},
        {"a length that cannot fit is dropped", {report("0102", 0xFFFF, '0').substr(0, 100), info}, {info}, true, 0},
    };
    for (const auto& c : cases) {
        pushed.clear();
        char buf[TOUCH_REPORT_MAX + 1];
        size_t held = 0;
        bool go_on = true;
        // Each read is appended after what the previous call left in buf, so held must carry over
        // from one call to the next.
        for (const auto& r : c.reads) {
            memcpy(buf + held, r.data(), r.size());
            held += r.size();
            go_on = touch_max11876_frame(buf, &held, take);
            if (!go_on)
                break;
        }
        EXPECT_EQ(pushed, c.out) << c.name;
        EXPECT_EQ(go_on, c.go_on) << c.name;
        // The held count is compared only while the reader goes on; after a false return the
        // buffer is finished with.
        if (go_on) {
            EXPECT_EQ(held, c.held) << c.name;
        }
    }
}

namespace {

struct TouchMax11876 : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        cfg_init();
        cfg_set("touch_max1187x", "i2c_address", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("8-0048"));
    }
    void TearDown() override
    {
        // Gives the reader up to four seconds to end, because it reads from the device that
        // emu_detach takes away.
        for (int i = 0; i < 400 && touch_max11876_reader_running(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        emu_detach();
    }
    // A failed ASSERT here or in command() leaves only the helper; the calling test carries on.
    static void console(const std::string& line)
    {
        std::vector<std::string> out;
        ASSERT_TRUE(emu_console_run(line, out)) << line;
    }
    static void command(const char* text)
    {
        int fd = os_open("/sys/bus/i2c/devices/8-0048/command", O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(os_write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
        os_close(fd);
    }
};

} // namespace

TEST_F(TouchMax11876, ReaderEndsOnABadRawReportAndRestartsWithTheNextCommand)
{
    char buf[256];
    ASSERT_EQ(touch_max11876_get_extra_info(buf, 0), 1);
    EXPECT_STREQ(buf, "0x0136,0x0137");
    EXPECT_TRUE(touch_max11876_reader_running());
    console("fault max1187x malformed");
    command("001800010000\n");  // a raw report whose count is not 682
    // The reader ends on its own thread some time after the write, so the test polls for up to one
    // second.
    for (int i = 0; i < 200 && touch_max11876_reader_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(touch_max11876_reader_running());
    console("fault max1187x none");
    command("001800010002\n");
    ASSERT_EQ(touch_max11876_get_extra_info(buf, 1), 1);
    EXPECT_STREQ(buf, "0x0108,0x0101,0x0102,0x0103,0x0104,0x0105");
    EXPECT_TRUE(touch_max11876_reader_running());
    // A selector with no information returns 0 and still leaves an empty string in buf.
    EXPECT_EQ(touch_max11876_get_extra_info(buf, 2), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(TouchMax11876, ChunkedAndMalformedReports)
{
    char buf[256];
    console("fault max1187x chunk 7");
    // The same text as from an unfaulted controller is expected, so cutting the reports into
    // pieces must not change the result.
    ASSERT_EQ(touch_max11876_get_extra_info(buf, 1), 1);
    EXPECT_STREQ(buf, "0x0108,0x0101,0x0102,0x0103,0x0104,0x0105");
    // Reports that declare more than they hold are dropped; the wait ends.
    console("fault max1187x none");
    console("fault max1187x malformed");
    EXPECT_EQ(touch_max11876_get_extra_info(buf, 1), 0);
    EXPECT_STREQ(buf, "");
}
