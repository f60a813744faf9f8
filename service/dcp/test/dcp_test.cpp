/*
 * Drives the command parser, the client slots and the output functions through a client that
 * records what it is shown. The fixture registers two tables and that client; run() passes a line
 * to dcp_parse, the row's handler notes its arguments in the shared list calls, and the answers
 * come back through cap_dspl. A test can therefore check the result code, the handler's arguments
 * and the shown text separately. Parser state is global, so the fixture resets it before and after
 * a test, and tests that install a hook or block the parser undo that themselves.
 */
#include "dcp/dcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Kind and flag are kept beside the text because the tests also check how a line was sent, for
// example the flag 1 on hex lines.
struct seen {
    unsigned kind;
    unsigned flag;
    std::string txt;
};

// A client that keeps what it is shown.
struct capture {
    dcp_clnt_rec rec;
    std::vector<seen> out;
};

int cap_dspl(dcp_clnt_rec* p, unsigned kind, unsigned flag, const char* t)
{
    dcp_owner_of<&capture::rec>(p)->out.push_back({kind, flag, t ? t : "(null)"});
    return 0;
}
int cap_rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
int cap_tx(dcp_clnt_rec*, const uint8_t*, uint32_t len, dcp_done_fn, uintptr_t) { return static_cast<int>(len); }

// Handler calls, for the rows of the test table.
struct call {
    int id;
    unsigned action;
    int cnt;
    std::vector<uint32_t> vals;
};
// Shared by the handlers and the tests; SetUp empties it, and a test that needs a fresh count
// clears it again.
std::vector<call> calls;

int do_rec(int id, unsigned action, int cnt, dcp_val* v)
{
    // The values are copied, narrowed to 32 bits, so they can be checked after the parser has
    // returned. A count of zero or less gives an empty list instead of a bad range.
    calls.push_back({id, action, cnt, std::vector<uint32_t>(v, v + (cnt > 0 ? cnt : 0))});
    return DCP_OK;
}
int do_adcr(int id, unsigned action, int cnt, dcp_val* v)
{
    do_rec(id, action, cnt, v);
    // Help does not return early, so a help request shows this line and then the value line; 418
    // prints as 0x1a2.
    if (action == DCP_HELP) dcp_printf(id, "adcr", "%s", "channel help");
    dcp_printf(id, "adcr", "0x%x", 418);
    return DCP_OK;
}
// Returns a different code from do_rec, which tells the tests which of the two "dup" rows was run.
int do_other(int, unsigned, int, dcp_val*) { return DCP_ERROR; }

// The row with the null handler ends the table. Both tables hold a "dup" row, so the order of
// registration decides which one is found.
const dcp_cmd_row tab_a[] = {
    {"adcr", "(0-255)", "%v,%v", "adc read", do_adcr, DCP_GRP_PRODUCTION},
    {"dup", "", "", "first", do_rec, DCP_GRP_STANDARD},
    {"free", "", "", "runs blocked", do_rec, DCP_GRP_UNBLOCKED},
    {"", "", "", "", nullptr, 0},
};
const dcp_cmd_row tab_b[] = {
    {"dup", "", "", "second", do_other, DCP_GRP_STANDARD},
    {"rwbt", "", "%t", "grp zero", do_rec, 0},
    {"s9", "0xB[,0xB]", "%x,%x", "s9(ct,final)", do_rec, DCP_GRP_INVISIBLE},
    {"", "", "", "", nullptr, 0},
};

class Dcp : public ::testing::Test {
protected:
    capture cap{{0, cap_dspl, cap_rx, cap_tx, "cap"}, {}};
    dcp_cmd_lnk node_a{}, node_b{};
    int id = -1;

    void SetUp() override
    {
        dcp_init();
        // tab_a must go in before tab_b: the lookup and list tests expect its rows first.
        dcp_cmd_add(tab_a, &node_a);
        dcp_cmd_add(tab_b, &node_b);
        id = dcp_clnt_add(&cap.rec);
        cap.rec.id = id;
        dcp_case_set(0);
        calls.clear();
    }
    void TearDown() override { dcp_init(); }

    // Parses one line and gives the texts shown to the client.
    std::vector<std::string> run(const char* line, int* p_r = nullptr)
    {
        cap.out.clear();
        // The parser gets a writable copy. cap.out keeps the full records after the return, so a
        // test can still look at kind and flag.
        std::string buf = line;
        int r = dcp_parse(id, buf.data());
        if (p_r) *p_r = r;
        std::vector<std::string> t;
        for (auto& s : cap.out) t.push_back(s.txt);
        return t;
    }
};

using lines = std::vector<std::string>;

TEST_F(Dcp, FindsRowsInRegistrationOrderWithCaseFolding)
{
    int r = -1;
    EXPECT_EQ(run("ADCR?5", &r), lines{"ADCR:0x1a2"});
    EXPECT_EQ(r, DCP_OK);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, id);
    EXPECT_EQ(calls[0].action, DCP_QUERY);
    EXPECT_EQ(calls[0].vals, std::vector<uint32_t>{5});

    for (const char* name : {"dup", "DUP", "Dup"}) {
        EXPECT_EQ(run(name, &r), lines{}) << name;
        EXPECT_EQ(r, DCP_OK) << name;  // the first table's row, not do_other
    }

    // In mode 1 the spelling must match the table: "adcr" is found, while "ADCR" falls through to
    // the echo of an unknown name.
    dcp_case_set(1);
    EXPECT_EQ(run("adcr=1,2,3", &r), lines{"adcr:0x1a2"});
    EXPECT_EQ(calls.back().vals, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(run("ADCR", &r), lines{"ADCR:"});
    EXPECT_EQ(r, DCP_NOT_FOUND);
}

TEST_F(Dcp, UnknownNameEchoesTheLine)
{
    // In mode 0 the echo raises the name and leaves what follows the "=" alone, so "xyz=abc"
    // becomes "XYZ=abc:". The line "ad?" also shows that the beginning of "adcr" is not taken for
    // the command.
    struct {
        int mode;
        const char* line;
        const char* echo;
    } cases[] = {
        {0, "XYZ=1", "XYZ=1:"}, {0, "xyz=abc", "XYZ=abc:"}, {0, "=5", "=5:"},
        {1, "xyz=abc", "xyz=abc:"}, {0, "ad?", "AD?:"},
    };
    for (auto& c : cases) {
        dcp_case_set(c.mode);
        int r = -1;
        EXPECT_EQ(run(c.line, &r), lines{c.echo}) << c.line;
        EXPECT_EQ(r, DCP_NOT_FOUND);
    }

    int r = -1;
    EXPECT_EQ(run("", &r), lines{});
    EXPECT_EQ(r, DCP_OK);

    // The echo is cut to 255 characters, and the closing colon is lost with the rest.
    std::string lng(400, 'q');
    auto out = run(lng.c_str(), &r);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::string(255, 'Q'));
}

TEST_F(Dcp, HelpAndSyntaxAddTheRowLine)
{
    // The name fills 10 columns and the range 50: "(0-255)" has 7 characters, so 43 spaces follow
    // before the help text.
    const std::string adcr_row = std::string("adcr      ") + "(0-255)" + std::string(43, ' ') + "adc read";
    int r = -1;
    EXPECT_EQ(run("adcr=?", &r), (lines{"ADCR:channel help", "ADCR:0x1a2", adcr_row}));
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(calls.back().action, DCP_HELP);

    EXPECT_EQ(run("adcr=?7"), (lines{"ADCR:channel help", "ADCR:0x1a2", adcr_row}));
    EXPECT_EQ(calls.back().vals, std::vector<uint32_t>{7});

    calls.clear();
    // A semicolon does not separate values, so the line fails before the handler is called and the
    // row line is the whole answer.
    EXPECT_EQ(run("adcr=5;6", &r), lines{adcr_row});
    EXPECT_EQ(r, DCP_SYNTAX);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(cap.out[0].kind, DCP_DSPL_LINE);
    EXPECT_EQ(cap.out[0].flag, 0u);
}

TEST_F(Dcp, BlockedParserRunsOnlyUnblockedRows)
{
    dcp_block_parser(1);
    int r = -1;
    // A blocked row gives its result code without any text, and its handler is not entered.
    EXPECT_EQ(run("adcr", &r), lines{});
    EXPECT_EQ(r, DCP_BLOCKED);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(run("free", &r), lines{});
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(calls.size(), 1u);
    dcp_block_parser(0);
}

TEST_F(Dcp, HooksReplaceFallbackAndLine)
{
    // The hook takes the place of the fallback for unknown names: its code becomes the result and
    // the usual echo is not shown.
    dcp_parser_add([](int, char*) -> int { return DCP_ERROR; });
    int r = -1;
    EXPECT_EQ(run("nosuch", &r), lines{});
    EXPECT_EQ(r, DCP_ERROR);
    dcp_parser_add(nullptr);

    // The line hook returns where parsing is to start, so stepping over the "x" turns "xadcr" into
    // "adcr".
    dcp_attach_cmd_line_cb([](char* p) { return p + 1; });
    EXPECT_EQ(run("xadcr"), lines{"ADCR:0x1a2"});
    dcp_attach_cmd_line_cb(nullptr);
}

TEST_F(Dcp, ClientSlotsTenThenDefault)
{
    capture more[10];
    int ids[10];
    // With the fixture's client there are eleven records: slots 0 to 9 take ten of them and the
    // last one gets the default id.
    for (int i = 0; i < 10; ++i) {
        more[i].rec = {0, cap_dspl, cap_rx, cap_tx, "more"};
        ids[i] = dcp_clnt_add(&more[i].rec);
    }
    // The fixture's client holds slot 0.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ids[i], i + 1);
    EXPECT_EQ(ids[9], DCP_CLNT_DEF);
    EXPECT_EQ(dcp_get_clnt_id("cap"), 0);
    EXPECT_EQ(dcp_get_clnt_id("none"), -1);

    // A freed slot is given to the next client added, so the record that had become the default
    // now gets id 4.
    dcp_clnt_rem(4);
    EXPECT_EQ(dcp_clnt_add(&more[9].rec), 4);
    EXPECT_EQ(dcp_get_clnt(4), &more[9].rec);

    EXPECT_EQ(dcp_set_def_clnt(3), 0);
    // Slot 3 belongs to more[2], since the loop's clients start at slot 1.
    EXPECT_EQ(dcp_get_def_clnt(), &more[2].rec);

    dcp_resp_dspl(4, DCP_DSPL_RAW, 1, "piece");
    ASSERT_EQ(more[9].out.size(), 1u);
    EXPECT_EQ(more[9].out[0].txt, "piece");
    // The 2 is the length returned by cap_tx, passed back to the caller.
    EXPECT_EQ(dcp_bin_tx(4, reinterpret_cast<const uint8_t*>("ab"), 2, nullptr, 0), 2);
}

TEST_F(Dcp, PrintfPrefixesUpperCaseNameOnly)
{
    cap.out.clear();
    // Folding touches the name and leaves the text as written; in mode 1 the name keeps its case
    // too.
    dcp_printf(id, "adcr", "%s", "mixed Case");
    dcp_case_set(1);
    dcp_printf(id, "adcr", "%s", "x");
    dcp_empty(id, "adcr");
    ASSERT_EQ(cap.out.size(), 3u);
    EXPECT_EQ(cap.out[0].txt, "ADCR:mixed Case");
    EXPECT_EQ(cap.out[0].kind, DCP_DSPL_LINE);
    EXPECT_EQ(cap.out[1].txt, "adcr:x");
    EXPECT_EQ(cap.out[2].txt, "adcr:");
}

TEST_F(Dcp, LongAnswerIsSplitWithNothingLost)
{
    std::string txt;
    // A line holds 255 characters with the 6 of "VBCCT:", which leaves 249 for text. The 700
    // characters therefore go out as 249, 249 and 202, each piece with its own prefix.
    for (int i = 0; i < 700; ++i) txt += static_cast<char>('a' + i % 26);
    cap.out.clear();
    dcp_printf(id, "vbcct", "%s", txt.c_str());
    std::string joined;
    for (auto& s : cap.out) {
        EXPECT_LT(s.txt.size(), 256u);
        ASSERT_EQ(s.txt.rfind("VBCCT:", 0), 0u);
        joined += s.txt.substr(6);
    }
    EXPECT_EQ(cap.out.size(), 3u);
    EXPECT_EQ(joined, txt);

    // Exactly at the limit: 6 + 249 characters is one line.
    cap.out.clear();
    dcp_printf(id, "vbcct", "%s", std::string(249, 'z').c_str());
    EXPECT_EQ(cap.out.size(), 1u);
    cap.out.clear();
    dcp_printf(id, "vbcct", "%s", std::string(250, 'z').c_str());
    EXPECT_EQ(cap.out.size(), 2u);
}

int sub_print(int id, const char* name, const char* fmt, va_list ap)
{
    char txt[64];
    std::vsnprintf(txt, sizeof txt, fmt, ap);
    std::string s = std::string("<") + name + ">" + txt;
    return dcp_resp_dspl(id, DCP_DSPL_RAW, 0, s.c_str());
}

TEST_F(Dcp, SubstituteAppliesToTheInstallingThreadOnly)
{
    cap.out.clear();
    dcp_printf_add(sub_print);
    dcp_printf(id, "ta", "%d", 7);
    // The second thread has no substitute, so its line has the normal "REV:" form. Joining before
    // the substitute is removed fixes the order of the three lines and shows that it was still
    // installed meanwhile.
    std::thread other([this] { dcp_printf(id, "rev", "%s", "x"); });
    other.join();
    dcp_printf_add(nullptr);
    dcp_printf(id, "ta", "%d", 8);
    ASSERT_EQ(cap.out.size(), 3u);
    EXPECT_EQ(cap.out[0].txt, "<ta>7");
    EXPECT_EQ(cap.out[0].kind, DCP_DSPL_RAW);
    EXPECT_EQ(cap.out[1].txt, "REV:x");
    EXPECT_EQ(cap.out[2].txt, "TA:8");
}

TEST(DcpRowLine, FieldsAreCutAndPadded)
{
    char buf[DCP_ROW_LEN];
    dcp_cmd_row s3 = {"s3", "0xB[,0xB]", "%x,%x", "s3(ct,final)", do_rec, 1};
    int n = dcp_cmd_dspl(buf, &s3, 1);
    std::string want = "s3" + std::string(8, ' ') + "0xB[,0xB]" + std::string(41, ' ') + "s3(ct,final)";
    EXPECT_EQ(buf, want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
    // A last argument of 0 writes just the name column, padded to 10 characters.
    EXPECT_EQ(dcp_cmd_dspl(buf, &s3, 0), 10);
    EXPECT_STREQ(buf, "s3        ");

    const std::string lng(120, 'n');
    dcp_cmd_row big = {"averylongname", lng.c_str(), "", lng.c_str(), do_rec, 1};
    n = dcp_cmd_dspl(buf, &big, 1);
    // The name is cut to 10 characters and the range to 50, which leaves 39 for the help text, 99
    // in total.
    EXPECT_EQ(n, 99);
    EXPECT_EQ(std::string(buf), "averylongn" + std::string(57 + 32, 'n'));
}

TEST_F(Dcp, HexLinesByItemSize)
{
    uint8_t data[20];
    for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0x3e + i);
    data[1] = 0x00;
    data[2] = 0x82;
    data[3] = 0xfe;
    cap.out.clear();
    // 18 bytes make one line of 16 and a second of 2, whose address is 0x10 higher.
    dcp_hex_dspl(id, 0x1000, data, 1, 18);
    ASSERT_EQ(cap.out.size(), 2u);
    // The literal is split after \xa6 because a hex escape takes in every hex digit that follows,
    // and the "BCDEF" would become part of it.
    EXPECT_EQ(cap.out[0].txt,
              "0x00001000: 3e 00 82 fe 42 43 44 45 46 47 48 49 4a 4b 4c 4d >.\xe9\xa6" "BCDEFGHIJKLM");
    EXPECT_EQ(cap.out[0].flag, 1u);
    EXPECT_EQ(cap.out[1].txt, "0x00001010: 4e 4f NO");

    cap.out.clear();
    dcp_hex_dspl(id, 0, data, 2, 19);  // the odd byte is not shown
    ASSERT_EQ(cap.out.size(), 2u);
    // Items are read low byte first: the bytes 3e 00 show as 0x003e.
    EXPECT_EQ(cap.out[0].txt.substr(0, 25), "0x00000000: 0x003e 0xfe82");
    EXPECT_EQ(cap.out[1].txt, "0x00000010: 0x4f4e");

    cap.out.clear();
    // The address is 32 bits wide and wraps, so the line after 0xfffffff0 starts at 0. The 20
    // bytes give four items and then one.
    dcp_hex_dspl(id, 0xfffffff0u, data, 4, 20);
    ASSERT_EQ(cap.out.size(), 2u);
    EXPECT_EQ(cap.out[0].txt, "0xfffffff0: 0xfe82003e 0x45444342 0x49484746 0x4d4c4b4a");
    EXPECT_EQ(cap.out[1].txt, "0x00000000: 0x51504f4e");

    cap.out.clear();
    // The length counts bytes, so 4 bytes make two items of 2. They are sent one by one with the
    // separator attached and without an address.
    dcp_hex_dump(id, ',', data, 2, 4);
    ASSERT_EQ(cap.out.size(), 2u);
    EXPECT_EQ(cap.out[0].txt, "0x003e,");
    EXPECT_EQ(cap.out[0].kind, DCP_DSPL_RAW8);
}

TEST(DcpPrintable, MapsCodePage437)
{
    struct {
        int in;
        int out;
    } cases[] = {{0x00, '.'}, {0x1f, '.'}, {0x20, ' '}, {0x41, 'A'}, {0x7e, '~'}, {0x7f, '.'},
                 {0x80, 0xc7}, {0x9e, 0x50}, {0x9f, 0x83}, {0xa0, 0xe1}, {0xaf, 0xbb}, {0xb0, '.'},
                 {0xdf, '.'}, {0xe0, 0x61}, {0xe1, 0xdf}, {0xf0, 0x3d}, {0xfe, 0xa6}, {0xff, '.'}};
    // The input is printed in hex when a case fails, to match the way the cases are written.
    for (auto& c : cases) EXPECT_EQ(printable[c.in], c.out) << std::hex << c.in;
}

TEST_F(Dcp, BuiltinHelpListAndCase)
{
    int r = -1;
    const std::string s9_row = "s9        0xB[,0xB]" + std::string(41, ' ') + "s9(ct,final)";
    // The prefix brings up "s9" although its group is DCP_GRP_INVISIBLE.
    EXPECT_EQ(run("help=\"s\"", &r), lines{s9_row});
    EXPECT_EQ(r, DCP_OK);
    EXPECT_EQ(cap.out[0].flag, 1u);
    // Mask 4: the production row and the group-0 row.
    auto out = run("help=,4", &r);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].substr(0, 4), "adcr");
    EXPECT_EQ(out[1].substr(0, 4), "rwbt");
    EXPECT_EQ(run("help=\"zz\"", &r), lines{});
    EXPECT_EQ(r, DCP_NOT_FOUND);
    // Empty prefix lists in registration order; none lists by letter.
    out = run("list=\"\"", &r);
    // Nine rows are the six of the two test tables plus help, list and case, which were registered
    // earlier and so come first.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], "help      ");
    EXPECT_EQ(out[3], "adcr      ");
    out = run("list", &r);
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], "adcr      ");
    EXPECT_EQ(out[1], "case      ");
    EXPECT_EQ(out[2], "dup       ");
    EXPECT_EQ(out[3], "dup       ");

    // For list the space after the comma matters: with it the 2 is read and filters the rows,
    // without it the line is a syntax error. The help command below takes its mask without a
    // space.
    EXPECT_EQ(run("list=\"a\", 2", &r), lines{});
    EXPECT_EQ(r, DCP_NOT_FOUND);  // adcr is production only
    run("list=\"a\",2", &r);
    EXPECT_EQ(r, DCP_SYNTAX);
    EXPECT_EQ(run("help=\"a\",4", &r).size(), 1u);

    out = run("help=?", &r);
    // Six lines for the group bits, 0x01 to 0x20, and then the command's own row line.
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(out[0], "HELP:invisible   0x01");
    EXPECT_EQ(out[5], "HELP:deprecated  0x20");
    EXPECT_EQ(out[6].substr(0, 14), "help      [\"a.");

    EXPECT_EQ(run("CASE?"), lines{"CASE:false"});
    // The mode changes before the answer is printed, so the reply already has the lower-case name.
    // The same "CASE?" that worked above is then unknown until "case=5" turns the mode off again.
    EXPECT_EQ(run("CASE=1"), lines{"case:true"});
    EXPECT_EQ(run("CASE?", &r), lines{"CASE?:"});
    EXPECT_EQ(r, DCP_NOT_FOUND);
    EXPECT_EQ(run("case?1"), lines{"case:true"});
    EXPECT_EQ(run("case=5"), lines{"CASE:false"});
    EXPECT_EQ(run("case=?"), lines{"case      [(0,1)]" + std::string(43, ' ') + "case(en)"});
}

// EXPECT_EXIT runs its statement in a child process, so a call that ends the process does not stop
// the test program, and the next check starts from the parent's state.
TEST(DcpContract, BrokenCallsEndTheProcess)
{
    dcp_init();
    dcp_clnt_rec bad = {0, nullptr, cap_rx, cap_tx, "bad"};
    EXPECT_EXIT(dcp_cmd_add(nullptr, nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dcp_clnt_add(&bad), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dcp_resp_dspl(11, DCP_DSPL_LINE, 0, "x"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dcp_printf(-1, "x", "y"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(dcp_parse(0, nullptr), ::testing::ExitedWithCode(1), "");
    // Slots that can be removed run from 0 to 9, so 10 is refused.
    EXPECT_EXIT(dcp_clnt_rem(10), ::testing::ExitedWithCode(1), "");
}

}  // namespace
