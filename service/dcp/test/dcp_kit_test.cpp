// The command-module kit: value accessors, answers and help lines, as a
// handler uses them through the parser.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "dcp/dcp.h"

namespace {

// The parser hands its callbacks just the client record; cap_dspl gets from rec back to the
// capture around it, so rec must be a member here and not a pointer.
struct capture {
    dcp_clnt_rec rec;
    std::vector<std::string> out;
};

int cap_dspl(dcp_clnt_rec* p, unsigned, unsigned, const char* t)
{
    // A null text is stored as "(null)", since building a std::string from a null pointer is
    // undefined.
    dcp_owner_of<&capture::rec>(p)->out.push_back(t != nullptr ? t : "(null)");
    return 0;
}
int cap_rx(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
int cap_tx(dcp_clnt_rec*, const uint8_t*, uint32_t len, dcp_done_fn, uintptr_t) { return static_cast<int>(len); }

// A handler written on the kit: chan (0-3), an optional level defaulting to
// -1, an optional quoted label.
int do_kit(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, "kitc", {"Kit control", "KITC=<chan>[,<level>[,\"label\"]]"});
    if (count < 1) return dcp_answer(id, "kitc", DCP_SYNTAX, DCP_BLANK);
    // Read as unsigned, so "KITC=-1" gives 0xFFFFFFFF and the 0 to 3 check refuses it without a
    // separate test for negatives.
    uint32_t chan = dcp_uint(count, p_val, 0);
    if (!dcp_in(chan, 0, 3)) return dcp_answer(id, "kitc", DCP_SYNTAX);
    int32_t level = dcp_int(count, p_val, 1, -1);
    const char* label = dcp_text(count, p_val, 2);
    // A null label has two causes, told apart by the count: with two values it was left out and
    // prints as "-", while "KITC=1,2," counts three values without a quoted text and ends here.
    if (label == nullptr && count > 2) return dcp_answer(id, "kitc", DCP_ERROR);
    dcp_printf(id, "kitc", "%u,%d,%s", chan, level, label != nullptr ? label : "-");
    return DCP_OK;
}
const char* const raw_lines[] = {"KITR:first", "second"};
int do_kit_raw(int id, unsigned action, int, dcp_val*)
{
    // With a null name dcp_help shows the lines as they stand, which is why the first of raw_lines
    // carries its own "KITR:" and the second has no prefix.
    if (action == DCP_HELP) return dcp_help(id, nullptr, raw_lines);
    return dcp_answer(id, "kitr", DCP_OK);
}
const dcp_cmd_row kit_tab[] = {
    {"kitc", "(0-3)[,W[,\"label\"]]", "%v,%v,%s", "kitc(chan,level,label)", do_kit, DCP_GRP_STANDARD},
    {"kitr", "", "", "kitr()", do_kit_raw, DCP_GRP_STANDARD},
    DCP_CMD_END,
};

class DcpKit : public ::testing::Test {
protected:
    capture cap{{0, cap_dspl, cap_rx, cap_tx, "cap"}, {}};
    dcp_cmd_lnk node{};
    int id = -1;

    void SetUp() override
    {
        // The reset comes first, because the table and the client are registered on top of it. The
        // id is known once dcp_clnt_add returns, so it is written into the record afterwards.
        dcp_init();
        dcp_cmd_add(kit_tab, &node);
        id = dcp_clnt_add(&cap.rec);
        cap.rec.id = id;
        dcp_case_set(0);
    }
    void TearDown() override { dcp_init(); }

    std::vector<std::string> run(const char* line, int* p_r)
    {
        cap.out.clear();
        // dcp_parse takes a writable buffer, so the literal is copied before the call.
        std::string buf = line;
        *p_r = dcp_parse(id, buf.data());
        return cap.out;
    }
};

using lines = std::vector<std::string>;

TEST(DcpKitValues, NumbersKeepTheir32BitMeaningAndDefaults)
{
    // A "%d" of -5 is stored zero-extended from 32 bits.
    dcp_val v[4] = {0xFFFFFFFBu, 7, 0x80000000u, 0};
    // The fields are count, index, default, then the expected signed and unsigned readings of the
    // same word.
    struct {
        int count;
        int i;
        int32_t def;
        int32_t s;
        uint32_t u;
    } cases[] = {
        {4, 0, 9, -5, 0xFFFFFFFBu},
        {4, 1, 9, 7, 7},
        {4, 2, 9, INT32_MIN, 0x80000000u},
        {2, 2, 9, 9, 9},          // beyond the count: the default, not the stale word
        {0, 0, -1, -1, 0xFFFFFFFFu},
        {4, 3, 9, 0, 0},          // given as 0: not the default
        {4, -1, 9, 9, 9},         // no such value
    };
    // The default is cast for the unsigned call, so -1 in the fifth case comes back as 0xFFFFFFFF.
    for (auto& c : cases) {
        EXPECT_EQ(dcp_int(c.count, v, c.i, c.def), c.s) << c.count << "," << c.i;
        EXPECT_EQ(dcp_uint(c.count, v, c.i, static_cast<uint32_t>(c.def)), c.u) << c.count << "," << c.i;
    }
    // Without a default argument an absent value reads as 0, although v[1] holds 7.
    EXPECT_EQ(dcp_int(1, v, 1), 0);
    EXPECT_EQ(dcp_uint(1, v, 1), 0u);
}

TEST(DcpKitValues, TextIsAbsentUnlessGivenQuoted)
{
    char txt[] = "label";
    dcp_val v[3] = {reinterpret_cast<dcp_val>(txt), 0, reinterpret_cast<dcp_val>(txt)};
    // Compares addresses: the accessor gives back the pointer held in the value, not a copy of the
    // text.
    EXPECT_EQ(dcp_text(3, v, 0), txt);
    EXPECT_EQ(dcp_text(3, v, 1), nullptr);  // a value given without quotes
    EXPECT_EQ(dcp_text(2, v, 2), nullptr);  // beyond the count
}

TEST(DcpKitValues, RangeIncludesBothEnds)
{
    EXPECT_TRUE(dcp_in(0u, 0, 3));
    EXPECT_TRUE(dcp_in(3u, 0, 3));
    EXPECT_FALSE(dcp_in(4u, 0, 3));
    EXPECT_FALSE(dcp_in(0xFFFFFFFFu, 0, 3));  // -1 read unsigned is far out
    EXPECT_TRUE(dcp_in(-1, -1, 1));
    EXPECT_FALSE(dcp_in(-2, -1, 1));
    EXPECT_FALSE(dcp_in(0, 1, 256));
    EXPECT_EQ(dcp_ok_if(true), DCP_OK);
    EXPECT_EQ(dcp_ok_if(false), DCP_ERROR);
}

TEST_F(DcpKit, HandlerAnswersThroughTheParser)
{
    // "KITC" alone answers with a blank after the colon because the handler passes DCP_BLANK
    // there; the range failures leave it out. In the help row the name fills 10 columns and the
    // range 50, so the 19 characters of the kitc range are followed by 31 spaces.
    struct {
        const char* line;
        int result;
        lines out;
    } cases[] = {
        {"KITC=2", DCP_OK, {"KITC:2,-1,-"}},
        {"KITC=3,-7", DCP_OK, {"KITC:3,-7,-"}},
        {"KITC=0,5,\"ab c\"", DCP_OK, {"KITC:0,5,ab c"}},
        {"KITC=4", DCP_SYNTAX, {"KITC:"}},
        {"KITC=-1", DCP_SYNTAX, {"KITC:"}},
        {"KITC", DCP_SYNTAX, {"KITC: "}},
        {"KITC=1,2,", DCP_ERROR, {"KITC:"}},
        {"KITR", DCP_OK, {"KITR:"}},
        {"KITC=?", DCP_OK,
         {"KITC:Kit control", "KITC:KITC=<chan>[,<level>[,\"label\"]]",
          "kitc      (0-3)[,W[,\"label\"]]" + std::string(50 - 19, ' ') + "kitc(chan,level,label)"}},
        {"KITR=?", DCP_OK, {"KITR:first", "second", "kitr" + std::string(6 + 50, ' ') + "kitr()"}},
    };
    for (auto& c : cases) {
        int r = -1;
        EXPECT_EQ(run(c.line, &r), c.out) << c.line;
        EXPECT_EQ(r, c.result) << c.line;
    }
    // With case mode 1 the name is printed as the table spells it, so the same refusal now starts
    // with "kitc:".
    dcp_case_set(1);
    int r = -1;
    EXPECT_EQ(run("kitc=9", &r), lines{"kitc:"});
}

// A command that installs its own print function gets the kit's answers too.
int tagged(int id, const char* name, const char* fmt, va_list ap)
{
    // vsnprintf cuts at 63 characters plus the terminator, which is ample for the short texts used
    // here.
    char txt[64];
    std::vsnprintf(txt, sizeof txt, fmt, ap);
    return dcp_resp_dspl(id, DCP_DSPL_RAW, 0, (std::string("<") + name + ">" + txt + "|").c_str());
}

TEST_F(DcpKit, AnswersGoThroughTheInstalledPrinter)
{
    cap.out.clear();
    // From here to the call with nullptr, answers on this thread go through tagged. It gets the
    // name as the caller wrote it, hence "kitc" in lower case although case mode is 0.
    dcp_printf_add(tagged);
    EXPECT_EQ(dcp_answer(id, "kitc", DCP_ERROR, DCP_BLANK), DCP_ERROR);
    dcp_empty(id, "kitc");
    EXPECT_EQ(dcp_help(id, "kitc", {"a", "b"}), DCP_OK);
    dcp_printf_add(nullptr);
    // The blank answer, the empty answer and the two help lines make one printer call apiece, in
    // call order.
    EXPECT_EQ(cap.out, (lines{"<kitc> |", "<kitc>|", "<kitc>a|", "<kitc>b|"}));
}

struct owner {
    dcp_clnt_rec rec;
    int tag;
};

// The tag is read through the recovered pointer as well, so the result is shown to be usable as an
// owner and not just equal in address.
TEST(DcpKitOwner, FirstMemberGivesItsOwner)
{
    owner o{{}, 42};
    EXPECT_EQ(dcp_owner_of<&owner::rec>(&o.rec), &o);
    EXPECT_EQ(dcp_owner_of<&owner::rec>(&o.rec)->tag, 42);
}

}  // namespace
