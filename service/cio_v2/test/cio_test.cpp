/*
 * Checks the console from line assembly up to whole command answers. assemble drives cio_ln_feed
 * alone, while the Cio fixture sets up a channel on a fake device, queues scripted reads, runs
 * cio_cmd_fn until they are used up and compares what was written. The fake device, seen_mid and
 * p_test_chan are globals shared by the commands, the fixture and the tests. The expected texts
 * depend on the separators in force, which the fixture sets before a test and puts back after it.
 */
#include "cio_v2/cio.h"

#include <gtest/gtest.h>

#include "os/os.h"

#include <cstring>
#include <deque>
#include <thread>
#include <string>
#include <vector>

namespace {

// Line assembly as pure logic: chunks in, lines out ("#" marks an
// over-long line).
std::vector<std::string> assemble(const std::vector<std::string>& chunks, uint32_t size)
{
    // Plays the device's part: new bytes are copied in behind the ln.held bytes already kept, then
    // cio_ln_feed is told how many came. The feed must leave room in the buffer when it returns;
    // with held equal to size, n would be 0 and the inner loop would not end.
    std::vector<char> buf(size);
    cio_ln ln{0, size, buf.data(), 0, 0};
    std::vector<std::string> out;
    for (const std::string& c : chunks) {
        std::string rest = c;
        while (!rest.empty()) {  // as a device hands over at most the room left
            uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(rest.size()), size - ln.held);
            std::memcpy(buf.data() + ln.held, rest.data(), n);
            rest.erase(0, n);
            cio_ln_feed(&ln, n,
                        [](void* arg, char* p) {
                            static_cast<std::vector<std::string>*>(arg)->push_back(p ? p : "#");
                        },
                        &out);
        }
    }
    return out;
}

struct asm_case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
};

TEST(CioLine, EveryLineEndEndsALine)
{
    // CR, LF, CR LF and LF CR each count as one end. The second byte joins the first only when it
    // differs and follows directly, even across reads: \n\r\n is LF CR plus LF, so two empty
    // lines, while in a\rx\n the x between makes two separate ends.
    const asm_case cases[] = {
        {"one line", {"S3?\r\n"}, {"S3?"}},
        {"two in one read", {"S3?\r\nS4?\r\n"}, {"S3?", "S4?"}},
        {"lf cr is one end", {"a\n\rb\n"}, {"a", "b"}},
        {"cr lf split over reads", {"a\r", "\nb\r"}, {"a", "b"}},
        {"cr cr is two ends", {"\r\r"}, {"", ""}},
        {"cr lf cr lf", {"\r\n\r\n"}, {"", ""}},
        {"lf cr lf", {"\n\r\n"}, {"", ""}},
        {"partial lines join", {"AD", "CR", "?\r"}, {"ADCR?"}},
        {"end mid read", {"a\rbc", "d\n"}, {"a", "bcd"}},
        {"no end yet", {"abc"}, {}},
        {"pair only right after", {"a\rx\n"}, {"a", "x"}},
        {"backspaces kept for cleaning", {"ADCX\bR?\r"}, {"ADCX\bR?"}},
    };
    for (const asm_case& c : cases) EXPECT_EQ(assemble(c.chunks, 64), c.lines) << c.what;
}

TEST(CioLine, OverlongLineIsDroppedToItsEnd)
{
    // Buffer of 8: seven characters and the end fit.
    EXPECT_EQ(assemble({"1234567\r"}, 8), std::vector<std::string>{"1234567"});
    // The eighth character fills the buffer with no end seen, so the line is reported once as #
    // and 9ab is skipped up to its CR; ok then parses normally.
    EXPECT_EQ(assemble({"12345678", "9ab\r\nok\r"}, 8), (std::vector<std::string>{"#", "ok"}));
    EXPECT_EQ(assemble({"1234", "5678", "more", "x\nok\n"}, 8), (std::vector<std::string>{"#", "ok"}));
    // The station sizes: 32767 characters and CR parse whole; 32768 do not.
    std::string whole(32767, 'a');
    auto out = assemble({whole + "\r"}, 32768);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), 32767u);
    EXPECT_EQ(assemble({std::string(32768, 'a'), "b\r\nS3?\r"}, 32768), (std::vector<std::string>{"#", "S3?"}));
}

// A device that hands out scripted reads and keeps what is written.
struct fake_obj {
    cio_dev_obj head;
    std::deque<std::string> in;
    std::string out;
    std::vector<std::string> writes;  // one entry per device write
    int opened = 0;
};
// The device functions work on this one object and ignore the pointer passed in, so channels
// created on the fake type share its reads and output.
fake_obj fake;

cio_dev_obj* fake_create(const void* p_cfg)
{
    fake.head = {};
    fake.head.open = [](cio_dev_obj*) { return ++fake.opened, 0; };
    fake.head.wr = [](cio_dev_obj*, const void* p, uint32_t n) {
        fake.out.append(static_cast<const char*>(p), n);
        fake.writes.emplace_back(static_cast<const char*>(p), n);
        return static_cast<int>(n);
    };
    fake.head.rd = [](cio_dev_obj*, void* p, uint32_t n) {
        if (fake.in.empty()) return 0;
        std::string& s = fake.in.front();
        // A scripted read longer than n is handed out in parts and leaves the queue once used up,
        // so one entry can span several reads but two entries are not merged.
        uint32_t k = std::min<uint32_t>(n, static_cast<uint32_t>(s.size()));
        std::memcpy(p, s.data(), k);
        s.erase(0, k);
        if (s.empty()) fake.in.pop_front();
        return static_cast<int>(k);
    };
    fake.head.close = [](cio_dev_obj*) {};
    fake.head.p_cfg = p_cfg;
    fake.head.fd = -1;
    return &fake.head;
}
cio_dev fake_dev = {{nullptr}, "fake", fake_create};

int do_raw(int id, unsigned, int, dcp_val*)
{
    cio_raw_begin();
    dcp_printf(id, "raw", "%s", "one");
    dcp_printf(id, "raw", "%s", "two");
    cio_raw_end();
    return DCP_OK;
}
// What the device had been given when a step in the middle of an answer ran.
std::string seen_mid;
cio_clnt* p_test_chan;

// Prints n lines of 60 characters.
int do_lines(int id, unsigned, int count, dcp_val* p_val)
{
    const int n = count > 0 ? static_cast<int>(p_val[0]) : 3;
    for (int i = 0; i < n; ++i) dcp_printf(id, "lines", "%060d", i);
    return DCP_OK;
}

// Prints, does one thing that must send the answer so far, prints again.
int do_mid(int id, unsigned, int count, dcp_val* p_val)
{
    dcp_printf(id, "mid", "a");
    switch (count > 0 ? p_val[0] : 0) {
    case 0: {  // a sleep through the seam
        timespec ts = {0, 1000};
        os_nanosleep(&ts, nullptr);
        break;
    }
    case 1:  // another thread writes to this channel
        // Joined at once, so the other thread's write is complete before seen_mid is copied and
        // fake is not touched by two threads together.
        std::thread([] { cio_print(p_test_chan, "TP,OK\r\n"); }).join();
        break;
    case 2:
        dcp_bin_tx(id, reinterpret_cast<const uint8_t*>("RAW\r\n"), 5, nullptr, 0);
        break;
    case 3:  // the process is about to end, seen from another thread
        std::thread([] { os_end_hook(); }).join();
        break;
    }
    seen_mid = fake.out;
    dcp_printf(id, "mid", "b");
    return DCP_OK;
}

const dcp_cmd_row raw_tab[] = {
    {"raw", "", "", "raw block", do_raw, DCP_GRP_STANDARD},
    {"lines", "", "%d", "n lines", do_lines, DCP_GRP_STANDARD},
    {"mid", "", "%d", "mid-answer step", do_mid, DCP_GRP_STANDARD},
    {"", "", "", "", nullptr, 0},
};

class Cio : public ::testing::Test {
protected:
    cio_clnt chan{};
    std::vector<char> buf = std::vector<char>(32768);
    std::vector<char> buf2 = std::vector<char>(64);
    dcp_cmd_lnk raw_lnk{};
    const char* const banner[3] = {"hello", "world", nullptr};

    void SetUp() override
    {
        dcp_init();
        // Order matters: the registry is emptied so that fake_dev can be registered again without
        // tripping the duplicate check, and cio_init comes after it because it looks the type up
        // by name.
        cio_dev_init();
        cio_dev_reg(&fake_dev);
        cio_cmd_init();
        dcp_cmd_add(raw_tab, &raw_lnk);
        fake.in.clear();
        fake.out.clear();
        cio_init(&chan, buf.data(), 32768, "console1", "fake", nullptr, nullptr);
        p_test_chan = &chan;
        product_seps();
        dcp_case_set(0);
    }
    void TearDown() override
    {
        // The separators outlive the fixture, so the CR, LF and '>' set is put back for whatever
        // runs next.
        cio_s3_set(13, 13);
        cio_s4_set(10, 10, '>');
        dcp_init();
    }
    static void product_seps()
    {
        // The s3 byte comes first in each string and the s4 byte second. A zero s4 terminator
        // therefore leaves just the comma between lines, and the final is CR LF with no prompt:
        // CASE? answers CASE:false,OK and CR LF.
        cio_s3_set(',', 13);
        cio_s4_set(0, 10, 0);
    }
    // Feeds the reads and gives what the console wrote back.
    std::string talk(std::vector<std::string> reads)
    {
        fake.out.clear();
        fake.writes.clear();
        for (auto& r : reads) {
            fake.in.push_back(r);
            while (!fake.in.empty()) cio_cmd_fn(&chan);
        }
        return fake.out;
    }
};

TEST_F(Cio, AnswersWithTheProductSeparators)
{
    // An empty line gets just the final, and CR and LF in separate reads still make one end and
    // one answer. The backspace removes the X before parsing, so the command seen is ADCR?. After
    // an over-long line one SYNTAX is sent and CASE? is answered as usual.
    struct {
        std::vector<std::string> in;
        const char* out;
    } cases[] = {
        {{"CASE?\r"}, "CASE:false,OK\r\n"},
        {{"S3?\r"}, "S3:0x2c, 0x0d,OK\r\n"},
        {{"S4?\r"}, "S4:0x00, 0x0a,OK\r\n"},
        {{"XYZ\r"}, "XYZ:,NOT FOUND\r\n"},
        {{"\r\n"}, "\r\n"},
        {{"\r", "\n"}, "\r\n"},
        {{"\r\r"}, "\r\n\r\n"},
        {{"A", "D", "C", "X\bR", "?", "\r"}, "ADCR?:,NOT FOUND\r\n"},
        {{"S3?\r\nS4?\r\n"}, "S3:0x2c, 0x0d,OK\r\nS4:0x00, 0x0a,OK\r\n"},
        {{"S3=1;2\r"}, "s3        0xB[,0xB]                                         s3(ct,final),SYNTAX\r\n"},
        {{"\b\r"}, "\r\n"},
        {{std::string(32768, 'x'), "yyy\r\nCASE?\r"}, "SYNTAX\r\nCASE:false,OK\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(talk(c.in), c.out) << c.in[0];
    // A line in pieces before its end answers nothing yet.
    EXPECT_EQ(talk({"CA"}), "");
    EXPECT_EQ(talk({"SE?\n"}), "CASE:false,OK\r\n");
}

TEST_F(Cio, SeparatorCommandsAndDefaults)
{
    cio_s3_set(13, 13);
    cio_s4_set(10, 10, '>');
    EXPECT_EQ(talk({"case?\r"}), "CASE:false\r\nOK\r\n>");
    EXPECT_EQ(talk({"S3\r"}), "S3:0x0d, 0x0d\r\nOK\r\n>");
    product_seps();
    // From here the steps build on one another, and an answer already uses the separators its own
    // command has set. S3=0d makes both s3 bytes CR while the s4 terminator is still zero, so a
    // lone CR precedes OK.
    EXPECT_EQ(talk({"S3=0d\r"}), "S3:0x0d, 0x0d\rOK\r\n");
    EXPECT_EQ(talk({"S4=0a,0a,3e\r"}), "S4:0x0a, 0x0a\r\nOK\r\n>");
    EXPECT_EQ(talk({"S4=00,0a\r"}), "S4:0x00, 0x0a\rOK\r\n>");
    // One parameter sets the final as well: it becomes comma, LF and the '>' kept from two steps
    // before, so OK is followed by those three bytes.
    EXPECT_EQ(talk({"S3=2c\r"}), "S3:0x2c, 0x2c,OK,\n>");
    EXPECT_EQ(talk({"S3=2c,0d\r"}), "S3:0x2c, 0x0d,OK\r\n>");
    EXPECT_EQ(talk({"S4\r"}), "S4:0x0a, 0x0a,\nOK\r\n>");
    EXPECT_EQ(talk({"S4=0,a,0\r"}), "S4:0x00, 0x0a,OK\r\n");
    EXPECT_EQ(talk({"s3=?\r"}), "s3        0xB[,0xB]                                         s3(ct,final),OK\r\n");
    // The terminator is returned in the low byte and the final in the next: 0x2c and 0x0d give
    // 0x0d2c, and 0 and 0x0a give 0x0a00.
    EXPECT_EQ(cio_s3_set(',', 13), uint32_t(',') | 13u << 8);
    EXPECT_EQ(cio_s4_set(0, 10, 0), 10u << 8);
}

TEST_F(Cio, RawBlockChangesOnlyThisThreadsSeparators)
{
    EXPECT_EQ(talk({"raw\r"}), "RAW:one\r\nRAW:two\r\nOK\r\n");
    EXPECT_STREQ(cio_cmd_term(), ",");
    cio_raw_begin();
    EXPECT_STREQ(cio_cmd_term(), "\r\n");
    EXPECT_STREQ(cio_cmd_final(), "");
    std::string other_term;
    std::thread t([&] { other_term = cio_cmd_term(); });
    t.join();
    EXPECT_EQ(other_term, ",");
    cio_raw_end();
    EXPECT_STREQ(cio_cmd_final(), "\r\n");
}

TEST_F(Cio, NoTermAnswerKeepsTheFinalAndOnlyThisThreadChanges)
{
    cio_s3_set(';', 13);
    cio_noterm_begin();
    EXPECT_STREQ(cio_cmd_term(), "");
    EXPECT_STREQ(cio_cmd_final(), "\r\n");
    std::string other_term;
    std::thread t([&] { other_term = cio_cmd_term(); });
    t.join();
    EXPECT_EQ(other_term, ";");
    cio_noterm_end();
    // The separators a station set are still there.
    EXPECT_STREQ(cio_cmd_term(), ";");
    cio_s3_set(',', 13);
}

TEST_F(Cio, EachAnswerLeavesInOneWrite)
{
    EXPECT_EQ(talk({"raw\r"}), "RAW:one\r\nRAW:two\r\nOK\r\n");
    EXPECT_EQ(fake.writes.size(), 1u);
    // Two answers in one read: one write each.
    EXPECT_EQ(talk({"S3?\r\nS4?\r\n"}), "S3:0x2c, 0x0d,OK\r\nS4:0x00, 0x0a,OK\r\n");
    EXPECT_EQ(fake.writes, (std::vector<std::string>{"S3:0x2c, 0x0d,OK\r\n", "S4:0x00, 0x0a,OK\r\n"}));
    EXPECT_EQ(talk({"\r"}), "\r\n");
    EXPECT_EQ(fake.writes.size(), 1u);

    // Up to the bound one write; past it the answer is cut between lines,
    // never inside one, and its bytes stay the same.
    const uint32_t line = 67;  // "LINES:" + 60 digits + ","
    const uint32_t fit = CIO_OUT_SIZE / line;
    // fit - 1 lines plus the 4 bytes of OK, CR and LF still go into one write, since 4 is less
    // than a line; fit + 1 lines do not.
    for (uint32_t n : {3u, fit - 1, fit + 1, 3 * fit}) {
        std::string want;
        char b[80];
        for (uint32_t i = 0; i < n; ++i) want += (std::snprintf(b, sizeof b, "LINES:%060u,", i), b);
        want += "OK\r\n";
        EXPECT_EQ(talk({"lines=" + std::to_string(n) + "\r"}), want) << n;
        EXPECT_EQ(fake.writes.size(), (want.size() + CIO_OUT_SIZE - 1) / CIO_OUT_SIZE) << n;
        for (const std::string& w : fake.writes) {
            EXPECT_LE(w.size(), CIO_OUT_SIZE);
            // A write cut off early holds whole lines, so its size is a multiple of 67; the last
            // one also carries the 4 bytes of the OK.
            EXPECT_EQ(w.size() % line == 0 || w == fake.writes.back(), true) << n;
        }
    }
}

TEST_F(Cio, GatheredLinesLeaveBeforeWaitsRawOutputOtherWritersAndTheEnd)
{
    // In each case MID:a, leaves on its own before the step's output, and MID:b, goes out with the
    // OK. The wait and the end write nothing themselves, so they give two writes; the other two
    // steps give three.
    struct {
        const char* what;
        int step;
        std::vector<std::string> writes;
    } cases[] = {
        {"a wait", 0, {"MID:a,", "MID:b,OK\r\n"}},
        {"another thread's write", 1, {"MID:a,", "TP,OK\r\n", "MID:b,OK\r\n"}},
        {"raw output", 2, {"MID:a,", "RAW\r\n", "MID:b,OK\r\n"}},
        {"the end", 3, {"MID:a,", "MID:b,OK\r\n"}},
    };
    for (auto& c : cases) {
        seen_mid.clear();
        talk({"mid=" + std::to_string(c.step) + "\r"});
        EXPECT_EQ(fake.writes, c.writes) << c.what;
        EXPECT_EQ(seen_mid.substr(0, 6), "MID:a,") << c.what;
    }
    // Nothing gathered: a wait writes nothing.
    fake.writes.clear();
    cio_flush_mine();
    cio_flush_all();
    EXPECT_TRUE(fake.writes.empty());
}

TEST_F(Cio, DisplayKindsAndRawWrites)
{
    fake.out.clear();
    // The expected text splits by call: kind 1 adds ERROR and the final, 5 the final, 6 the
    // terminator, while 7 and 3 add nothing and the null text leaves no trace.
    cio_dspl(&chan.clnt, 1, 0, "t");
    cio_dspl(&chan.clnt, 5, 0, "u");
    cio_dspl(&chan.clnt, 6, 1, "v");
    cio_dspl(&chan.clnt, 7, 0, "w");
    cio_dspl(&chan.clnt, 8, 0, nullptr);
    cio_dspl(&chan.clnt, 3, 0, "x");
    EXPECT_EQ(fake.out, "tERROR\r\nu\r\nv,wx");

    fake.out.clear();
    int done = -1;
    static int* p_done;
    p_done = &done;
    EXPECT_EQ(dcp_bin_tx(chan.clnt.id, reinterpret_cast<const uint8_t*>("SPMIR:\x01\r\n"), 9,
                         [](int code, uintptr_t) { *p_done = code; }, 0),
              9);
    EXPECT_EQ(done, 2);
    cio_print(&chan, nullptr);
    cio_print(&chan, "TP,OK\r\n");
    EXPECT_EQ(fake.out, std::string("SPMIR:\x01\r\nTP,OK\r\n"));
    std::string big(1000, 'b');
    fake.out.clear();
    cio_dspl(&chan.clnt, 6, 0, big.c_str());
    EXPECT_EQ(fake.out, big + ",");
    EXPECT_EXIT(cio_dspl(nullptr, 6, 0, "x"), ::testing::ExitedWithCode(1), "");
}

TEST_F(Cio, StartPrintsStartupLinesAndFallbackParserIsAsked)
{
    cio_clnt second{};
    cio_init(&second, buf2.data(), 64, "console2", "fake", nullptr, banner);
    EXPECT_EQ(second.clnt.id, 1);
    fake.out.clear();
    cio_start(&second);
    EXPECT_EQ(fake.opened > 0, true);
    // The banner strings are written back to back up to the null entry, and the final comes once
    // after them.
    EXPECT_EQ(fake.out, "helloworld\r\n");

    // An attached parser's code 5 leaves the result text empty but still sends the final;
    // DCP_SILENT drops the final too.
    cio_parse_fn old = cio_parse_attach(&chan, [](char*, uint32_t) { return 5; });
    EXPECT_EQ(old, cio_parse);
    EXPECT_EQ(talk({"nosuch\r"}), "NOSUCH:,\r\n");
    cio_parse_attach(&chan, [](char*, uint32_t) -> int { return DCP_SILENT; });
    EXPECT_EQ(talk({"nosuch\r"}), "NOSUCH:,");
}

TEST_F(Cio, BrokenSetUpEndsTheProcess)
{
    cio_clnt c{};
    // These calls run in child processes, so the registry of the test itself stays as it was and
    // fake is still found at the end. The second one ends on the duplicate name, as SetUp has
    // registered fake_dev.
    EXPECT_EXIT(cio_init(&c, nullptr, 64, "x", "nosuchtype", nullptr, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(cio_dev_reg(&fake_dev), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(cio_dev_reg(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(cio_dev_find("fake"), &fake_dev);
    EXPECT_EQ(cio_dev_find("tty"), nullptr);
}

}  // namespace
