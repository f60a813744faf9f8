// mstt's rows through the parser, against a card layer whose driver is a
// table of canned results.
#include "f_card/f_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "sdcard/sdcard.h"

namespace {

// What the fake driver answers, and what it was asked.
struct fake {
    // The defaults let the operations succeed: 1 for most of them, 0 for unmount. A test changes
    // only what should fail.
    int detect = 1, erase = 1, del = 1, mount = 1, unmount = 0, format = 1, list = 1, read = 1, write = 1;
    uint32_t size = 7580;
    std::string text = ".,..,a.txt";
    std::vector<std::string> calls;
} fk;

// The slots are filled by position, so their order must follow sdcard_co. Each function notes its
// call before it answers, which lets the tests check both the arguments and that nothing else was
// called.
const sdcard_co fake_co = {
    [] { fk.calls.push_back("detect"); return fk.detect; },
    [] { fk.calls.push_back("size"); return fk.size; },
    nullptr,
    [](const char* f, char* t, uint32_t n) {
        // "clear" is noted only when the area arrives with a zero first byte, which shows that the
        // command hands over a zeroed buffer.
        fk.calls.push_back(std::string("list ") + f + " " + std::to_string(n) + (t[0] == 0 ? " clear" : ""));
        std::snprintf(t, n, "%s", fk.text.c_str());
        return fk.list;
    },
    [](const char* f, char* t, uint32_t n) {
        fk.calls.push_back(std::string("read ") + f + " " + std::to_string(n));
        std::snprintf(t, n, "%s", fk.text.c_str());
        return fk.read;
    },
    [](const char* f, const char* d, uint32_t n) {
        fk.calls.push_back(std::string("write ") + f + " [" + std::string(d, n) + "]");
        return fk.write;
    },
    [] { fk.calls.push_back("erase"); return fk.erase; },
    [](const char* f) { fk.calls.push_back(std::string("delete ") + f); return fk.del; },
    [] { fk.calls.push_back("mount"); return fk.mount; },
    [] { fk.calls.push_back("unmount"); return fk.unmount; },
    [] { fk.calls.push_back("format"); return fk.format; },
};

// The help row pads its columns: "mstt" and 6 spaces make 10, the 27 characters of the value
// syntax and 23 spaces make 50.
const std::string row = "mstt      (0-0xFF)[,(0-0xFF)[,(...)]]" + std::string(23, ' ') + "mstt(act,sub_act,path,txt)";

class FCard : public ::testing::Test {
protected:
    dcp_capture cap;

    void SetUp() override
    {
        // fk is shared by the tests of the process, so it starts afresh here. The parser is set up
        // before f_card_init registers the command, and case 0 is what makes the answers begin
        // with "MSTT:" in capitals.
        fk = fake();
        dcp_init();
        dcp_case_set(0);
        sdcard_init();
        sdcard_cmd_co_attach(&fake_co);
        f_card_init();
        cap.add();
    }
    void TearDown() override { cap.rem(); }

    std::string run(const std::string& line)
    {
        return cap.answer(line);
    }
};

TEST_F(FCard, EveryRowOfTheTable)
{
    // The expected calls matter as much as the answers: a SYNTAX row with an empty list shows that
    // the card was left alone. In the row with five values the help row precedes SYNTAX, although
    // do_card_mstt prints none.
    struct {
        const char* line;
        std::string answer;
        const char* calls;  // the driver calls, joined with ";"
    } cases[] = {
        {"mstt", "MSTT:MSTT - uSD test command,OK", ""},
        {"mstt?", "MSTT:MSTT - uSD test command,OK", ""},
        {"mstt=0", "MSTT:0x1,OK", "detect"},
        {"mstt=1", "MSTT:7580,OK", "size"},
        {"mstt?1", "MSTT:7580,OK", "size"},
        {"mstt=2", "SYNTAX", ""},
        {"mstt=1,0", "MSTT:0x1,OK", "detect"},
        {"mstt=1,1", "MSTT:7580,OK", "size"},
        {"mstt=1,2", "SYNTAX", ""},
        {"mstt=4,2", "MSTT: ,OK", "erase"},
        {"mstt=4,3", "MSTT: ,OK", "format"},
        {"mstt=5,0", "MSTT:,OK", "unmount"},
        {"mstt=5,1", "MSTT:,OK", "mount"},
        {"mstt=0,0", "SYNTAX", ""},
        {"mstt=2,2,\"/\"", "MSTT:.,..,a.txt,OK", "list / 1024 clear"},
        {"mstt=2,3,\"a.txt\"", "MSTT:.,..,a.txt,OK", "read a.txt 1024"},
        {"mstt=4,1,\"a.txt\"", "MSTT: ,OK", "delete a.txt"},
        {"mstt=2,4,\"a.txt\"", "SYNTAX", ""},
        {"mstt=3,1,\"new.txt\",\"hello, card\"", "MSTT: ,OK", "write new.txt [hello, card]"},
        {"mstt=3,1,\"empty.txt\",", "MSTT: ,OK", "write empty.txt []"},
        {"mstt=3,1,\"new.txt\"", "SYNTAX", ""},
        {"mstt=3,2,\"new.txt\",\"x\"", "SYNTAX", ""},
        {"mstt=3,1,\"a\",\"b\",5", row + ",SYNTAX", ""},
        {"mstt=?", "MSTT:uSD test," + row + ",OK", ""},
    };
    for (auto& c : cases) {
        fk.calls.clear();
        EXPECT_EQ(run(c.line), c.answer) << c.line;
        std::string calls;
        for (auto& s : fk.calls) calls += (calls.empty() ? "" : ";") + s;
        EXPECT_EQ(calls, c.calls) << c.line;
    }
}

TEST_F(FCard, FailuresAnswerErrorWithoutALine)
{
    fk = fake();
    // The driver's -1 must show as 0x0. Detection and size have no failure answer in one_value; it
    // prints what it gets and returns DCP_OK.
    fk.detect = -1;
    fk.size = 0;
    EXPECT_EQ(run("mstt=0"), "MSTT:0x0,OK");
    EXPECT_EQ(run("mstt=1"), "MSTT:0,OK");
    fk.erase = fk.del = fk.mount = fk.format = fk.list = fk.read = fk.write = 0;
    // Unmount is the exception: two_values does not look at its result, so mstt=5,0 below answers
    // OK even with -1.
    fk.unmount = -1;
    for (const char* line : {"mstt=4,2", "mstt=4,3", "mstt=5,1", "mstt=2,2,\"/\"", "mstt=2,3,\"a\"",
                             "mstt=4,1,\"a\"", "mstt=3,1,\"a\",\"b\""})
        EXPECT_EQ(run(line), "ERROR") << line;
    EXPECT_EQ(run("mstt=5,0"), "MSTT:,OK");
}

// Names are checked before the card is touched.
TEST_F(FCard, NamesThatWouldLeaveTheCardAreSyntaxErrors)
{
    // The prefix takes 8 characters, so this name just fits; the last refused line adds one more
    // "n" to it.
    std::string longest(SDCARD_PATH_MAX - 8, 'n');  // "/sdcard/" and the name: 255
    const std::string refused[] = {
        "mstt=2,3,\"../etc/passwd\"", "mstt=2,3,\"/..\"", "mstt=2,2,\"a/../..\"", "mstt=4,1,\"x/../../data/f\"",
        "mstt=3,1,\"..\",\"x\"", "mstt=2,3,\"a\tb\"", "mstt=2,3,\"\"", "mstt=4,1,\"\"", "mstt=3,1,\"\",\"x\"",
        "mstt=4,1,", "mstt=2,2,,", "mstt=2,3,\"" + longest + "n\"",
    };
    for (const auto& line : refused) {
        fk.calls.clear();
        EXPECT_EQ(run(line), "SYNTAX") << line;
        // SYNTAX alone is not enough; the name must be refused before the driver hears of it.
        EXPECT_TRUE(fk.calls.empty()) << line;
    }
    EXPECT_EQ(run("mstt=2,3,\"" + longest + "\""), "MSTT:.,..,a.txt,OK");
    // Three dots are an ordinary name and not a step to the parent folder.
    EXPECT_EQ(run("mstt=2,3,\"...\""), "MSTT:.,..,a.txt,OK");
}

TEST_F(FCard, PiecesShowTheTextUpToItsFirstZero)
{
    // The fake cuts to the 1024 bytes it is offered, one of them the closing zero, so 1023
    // characters arrive.
    fk.text = std::string(1500, 'x');
    EXPECT_EQ(run("mstt=2,3,\"big\""), "MSTT:" + std::string(1023, 'x') + ",OK");
    fk.text = "ab";
    EXPECT_EQ(run("mstt=2,3,\"small\""), "MSTT:ab,OK");
    // The default printer is back afterwards.
    EXPECT_EQ(run("mstt=0"), "MSTT:0x1,OK");
}

TEST(FCardPrinter, TextOfTheWholeBufferIsABrokenContract)
{
    std::string txt(MAX_DCP_OUTPUT_BUF_SIZE, 'y');
    // A va_list can only come from a variadic function, hence this wrapper around the printer.
    auto print = [](int id, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        dcp_printf_sdcard(id, "mstt", fmt, ap);
        va_end(ap);
    };
    // The text has 1152 characters and the buffer 1152 bytes, so vsnprintf returns a length that
    // is not below the size and the assertion ends the process with code 1. EXPECT_EXIT runs this
    // in a child process.
    EXPECT_EXIT(print(DCP_CLNT_DEF, "%s", txt.c_str()), ::testing::ExitedWithCode(1), "");
}

}  // namespace
