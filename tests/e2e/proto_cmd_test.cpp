// The built-in commands as a station sees them, byte for byte, with the
// product separators: "NAME:value" lines joined by ",", the result word, CR LF.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "station/fixture.h"

using station::service;

namespace {

// Sends command lines to the phone's TCP console and compares the answers as whole strings. The
// suite boots one phone, so what a test sets with CASE, S3 or S4 stays in force for the next one;
// the tests that change them set them back before they end, and the expected strings elsewhere
// rely on that. Fixed answers sit in a table, while rev, list and help are checked by shape and
// order.
const std::string help_row =
    "help      [\"a..z\"[,(1-15)]]" + std::string(33, ' ') + "help(string,group)";
// A row is 10 columns of name and 50 of arguments, then the description: here 17 characters and 33
// spaces make the 50.
const std::string list_row =
    "list      [\"a..z\"[,(1-15)]]" + std::string(33, ' ') + "list(string,group)";

// One phone for the suite: the built-in commands need no settled start-up.
class ProtoCmd : public station::fixture {
public:
    static void SetUpTestSuite() { boot_suite({.wait_tcp = true}, false); }
};

TEST_F(ProtoCmd, AnswersOfTheBuiltinCommands)
{
    // answer is a std::string because some rows are joined from help_row or padding at run time; a
    // plain pointer into those temporaries would dangle.
    struct {
        const char* line;
        std::string answer;
    } cases[] = {
        {"CASE?", "CASE:false,OK\r\n"},
        {"case", "CASE:false,OK\r\n"},
        {"S3?", "S3:0x2c, 0x0d,OK\r\n"},
        {"S4?", "S4:0x00, 0x0a,OK\r\n"},
        {"jurv", "JURV:3904-7162, s_jur_olvane_brantle_0_35_6,OK\r\n"},
        {"JURV?", "JURV:3904-7162, s_jur_olvane_brantle_0_35_6,OK\r\n"},
        {"jurv=?", "JURV:JUR version,jurv                                                        version(),OK\r\n"},
        {"jurv=1", "jurv                                                        version(),SYNTAX\r\n"},
        {"stmp=abc", "STMP: ,OK\r\n"},
        {"stmp=abc,12", "STMP: ,OK\r\n"},
        {"stmp", "STMP: ,ERROR\r\n"},
        {"stmp=,", "STMP: ,ERROR\r\n"},
        {"rev=\"space_num\"", "REV:space_num: 3904-7162,OK\r\n"},
        {"rev=\"qarn_rev\"", "REV:qarn_rev: @(#) s_jur_olvane_brantle_0_35_6,OK\r\n"},
        {"rev=\"nope\"", "ERROR\r\n"},
        {"help=\"zz\"", "NOT FOUND\r\n"},
        {"help=?", "HELP:invisible   0x01,HELP:standard    0x02,HELP:production  0x04,HELP:software    0x08,"
                   "HELP:precond     0x10,HELP:deprecated  0x20," + help_row + ",OK\r\n"},
        {"list=\"a\",2", list_row + ",SYNTAX\r\n"},
        {"list=\"case\", 1", "case      ,OK\r\n"},
        {"help=\"case\"", "case      [(0,1)]" + std::string(43, ' ') + "case(en),OK\r\n"},
        {"XYZ=1", "XYZ=1:,NOT FOUND\r\n"},
        {"xyz=abc", "XYZ=abc:,NOT FOUND\r\n"},
        {"=5", "=5:,NOT FOUND\r\n"},
        {"", "\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(tcp->cmd(c.line), c.answer) << c.line;
}

TEST_F(ProtoCmd, RevListsTheFourEntriesNewestFirst)
{
    std::string a = tcp->cmd("rev");
    // Build time and date change, so only their form is matched; the class [ 1-3] lets a one-digit
    // day be padded with a space.
    std::regex want(
        "REV:space_num: 3904-7162,REV:bld_time: \\d\\d:\\d\\d:\\d\\d,"
        "REV:bld_date: [A-Z][a-z][a-z] [ 1-3]\\d \\d{4},REV:qarn_rev: @\\(#\\) s_jur_olvane_brantle_0_35_6,OK\r\n");
    EXPECT_TRUE(std::regex_match(a, want)) << a;
    std::string date = tcp->cmd("rev=\"bld_date\"");
    // Cutting the 5 characters of ",OK" CR LF leaves the bare date row, which has to appear in the
    // full listing too.
    EXPECT_NE(a.find(date.substr(0, date.size() - 5)), std::string::npos) << date;
    EXPECT_EQ(tcp->cmd("rev=?"), "REV:space_num,REV:bld_time,REV:bld_date,REV:qarn_rev,rev       (name)" +
                                     std::string(44, ' ') + "revision(object),OK\r\n");
}

TEST_F(ProtoCmd, HelpListsEveryRowGroupedByFirstLetter)
{
    // list shows the name fields alone: ten characters each, then ",".
    std::string l = tcp->cmd("list");
    ASSERT_GE(l.size(), 5u);
    ASSERT_EQ(l.substr(l.size() - 5), ",OK\r\n");
    // Each row takes 11 characters and "OK" CR LF 4, so eight rows give 8 * 11 + 4 = 92; the comma
    // before OK belongs to the last row.
    ASSERT_EQ((l.size() - 4) % 11, 0u) << l;
    std::string names;
    char last = 'a';
    for (size_t p = 0; p + 11 <= l.size() - 4; p += 11) {
        EXPECT_EQ(l[p + 10], ',') << l;
        // Compares first letters only, so the order within one letter is left open.
        EXPECT_GE(l[p], last) << l.substr(p, 10);
        last = l[p];
        names += l.substr(p, 11);
    }
    // The padding and comma are part of the pattern, so a longer name that starts the same cannot
    // match.
    for (const char* name : {"case      ,", "help      ,", "jurv      ,", "list      ,", "rev       ,",
                             "s3        ,", "s4        ,", "stmp      ,"})
        EXPECT_NE(names.find(name), std::string::npos) << name;

    std::string h = tcp->cmd("help");
    EXPECT_EQ(h.substr(h.size() - 5), ",OK\r\n");
    EXPECT_NE(h.find("," + help_row + ","), std::string::npos) << h;
    // Rows come sorted by name, whatever tables other modules add.
    const size_t at_case = h.find("case      [(0,1)]");
    EXPECT_NE(at_case, std::string::npos) << h;
    EXPECT_LT(at_case, h.find("help      ")) << h;
    EXPECT_LT(h.find("help      "), h.find("jurv      ")) << h;

    std::string s = tcp->cmd("help=\"s\"");
    EXPECT_NE(s.find("s3        0xB[,0xB]"), std::string::npos) << s;
    EXPECT_NE(s.find("s4        0xB[,0xB[,0xB]]"), std::string::npos) << s;
    EXPECT_NE(s.find("stmp      "), std::string::npos) << s;
    EXPECT_EQ(s.find("help      "), std::string::npos) << s;

    // A group mask alone: the production rows, none of the standard or
    // invisible ones.
    std::string p = tcp->cmd("help=,4");
    EXPECT_EQ(p.substr(p.size() - 5), ",OK\r\n");
    EXPECT_NE(p.find(",jurv                                                        version(),"), std::string::npos) << p;
    for (const char* row : {",stmp      ", ",kill      (0-2)"}) EXPECT_NE(p.find(row), std::string::npos) << row;
    for (const char* row : {"help      ", "case      ", "s3        ", "rev       "})
        EXPECT_EQ(p.find(row), std::string::npos) << row;
    // Mask 1 is the invisible group, which holds s3 and s4 but not stmp.
    EXPECT_EQ(tcp->cmd("list=\"s\", 1"), "s3        ,s4        ,OK\r\n");
}

// Case mode and separators are process-wide: what one console sets, the
// others answer with. Each test below puts the product setting back.
TEST_F(ProtoCmd, CaseModeSwitchesMatching)
{
    EXPECT_EQ(tcp->cmd("CASE=1"), "case:true,OK\r\n");
    EXPECT_EQ(tcp->cmd("CASE?"), "CASE?:,NOT FOUND\r\n");
    auto other = svc->tcp();
    EXPECT_EQ(other->cmd("case?"), "case:true,OK\r\n");
    // 5 counts as off. The name must be lower case here, since matching is still exact when the
    // line is read.
    EXPECT_EQ(other->cmd("case=5"), "CASE:false,OK\r\n");
    EXPECT_EQ(tcp->cmd("Help=\"case\""), "case      [(0,1)]" + std::string(43, ' ') + "case(en),OK\r\n");
}

TEST_F(ProtoCmd, SeparatorsAreSharedByAllConsoles)
{
    auto other = svc->tcp();
    // The text between a row and OK is S3's first byte followed by S4's first, a zero adding
    // nothing: 0d with 00 gives CR, 0d with 0a gives CR LF, 2c with 0a a comma and LF.
    EXPECT_EQ(tcp->cmd("S3=0d"), "S3:0x0d, 0x0d\rOK\r\n");
    EXPECT_EQ(tcp->cmd("S4=0a,0a,3e"), "S4:0x0a, 0x0a\r\nOK\r\n");
    EXPECT_EQ(tcp->read_until(">"), ">");  // the prompt is back
    EXPECT_EQ(other->send("CASE?\r"), true);
    EXPECT_EQ(other->read_until(">"), "CASE:false\r\nOK\r\n>");
    EXPECT_EQ(other->cmd("S3=2c,0d"), "S3:0x2c, 0x0d,\nOK\r\n");
    // The prompt 0x3e set through S4 follows this answer too and must be read off, or it would
    // lead the next one.
    EXPECT_EQ(other->read_until(">"), ">");
    // Zeroing the third byte ends the prompts, so no ">" is left unread.
    EXPECT_EQ(other->cmd("S4=0,0a,0"), "S4:0x00, 0x0a,OK\r\n");
    EXPECT_EQ(tcp->cmd("S3?"), "S3:0x2c, 0x0d,OK\r\n");
}

}  // namespace
