// The regulator commands as a station sees them, over the emulated
// regulator set; names that are not the board's never reach a path.
#include <unistd.h>

#include "station/fixture.h"

namespace {

using Vreg = station::fixture;

// Builds the numbered list that opens the help of all three commands. Numbering starts at 0 and
// runs on across the groups: 8841_s1 is 0, 8941_s1 is 8, 8941_l1 is 11 and 8941_boost is 40. The
// order of the loops therefore decides every number. Each entry ends with a comma, so the caller
// appends its own text directly.
std::string listing(const char* prefix)
{
    std::string s;
    std::vector<std::string> names;
    for (int n = 1; n <= 8; n++) names.push_back("8841_s" + std::to_string(n));
    for (int n = 1; n <= 3; n++) names.push_back("8941_s" + std::to_string(n));
    for (int n = 1; n <= 24; n++) names.push_back("8941_l" + std::to_string(n));
    for (int n = 1; n <= 3; n++) names.push_back("8941_lvs" + std::to_string(n));
    for (int n = 1; n <= 2; n++) names.push_back("8941_mvs" + std::to_string(n));
    names.push_back("8941_boost");
    for (size_t i = 0; i < names.size(); i++)
        s += std::string(prefix) + ":" + std::to_string(i) + " - " + names[i] + ",";
    return s;
}

TEST_F(Vreg, SwitchSetAndRead)
{
    // The log is compared as a whole below, so writes from earlier tests must be gone first.
    con("vreg writes clear");
    // With a value, the "?" form of vregctl and vregmode acts just like "=". Only vreglvl reads
    // with "?", and it takes the name alone.
    expect({
        {"vregctl=\"8941_l10\",1", "VREGCTL:,OK"},
        {"vreglvl=\"8941_l10\",2950", "VREGLVL:,OK"},
        {"vreglvl?\"8941_l10\"", "VREGLVL:2950,2950,2950,OK"},
        {"vregmode=\"8941_l10\",8", "VREGMODE:,OK"},
        {"vregmode?\"8941_l10\",1", "VREGMODE:,OK"},
        {"vregctl?\"8941_l10\",0", "VREGCTL:,OK"},
    });
    // Switching on writes a voltage before enable=1, while switching off writes only enable=0.
    // Levels go out in microvolts as a minimum and maximum pair, so 2950 becomes "2950000
    // 2950000". The vreglvl read leaves no entry.
    EXPECT_EQ(con("vreg writes"),
              (std::vector<std::string>{"8941_l10/voltage=1800000 1800000", "8941_l10/enable=1",
                                        "8941_l10/voltage=2950000 2950000", "8941_l10/mode=8",
                                        "8941_l10/mode=1", "8941_l10/enable=0"}));
    // The level is cut to whole millivolts: 2950999 reads as 2950, not 2951. The answer's order is
    // level, minimum, maximum.
    con("vreg voltage 8941_l3 2950999");
    expect({{"vreglvl?\"8941_l3\"", "VREGLVL:2950,1200,2950,OK"}});
}

TEST_F(Vreg, RefusalsAndFailures)
{
    con("vreg writes clear");
    // A missing value is an ERROR for vregctl but a SYNTAX for the other two. Level 5000 and mode
    // 3 get past the argument checks and fail only when written.
    expect({
        {"vregctl=\"8941_l10\"", "VREGCTL:,ERROR"},  // the name only
        {"vregctl", "VREGCTL:,ERROR"},
        {"vreglvl?\"8941_l10\",5", "VREGLVL:,SYNTAX"},
        {"vreglvl=\"8941_l10\"", "VREGLVL:,SYNTAX"},
        {"vregmode=\"8941_l10\"", "VREGMODE:,SYNTAX"},
        {"vreglvl=\"8941_l10\",5000", "VREGLVL:,ERROR"},  // outside the regulator's range
        {"vregmode=\"8941_l10\",3", "VREGMODE:,ERROR"},
    });
    con("fault vreg fail 8941_l11");
    expect({{"vregctl=\"8941_l11\",1", "VREGCTL:,ERROR"}});
    con("fault vreg none");
    // The log also keeps writes that were refused, such as 5000000 and mode 3. For 8941_l11 it
    // ends at the voltage: once that write fails, enable=1 is not attempted.
    EXPECT_EQ(con("vreg writes"),
              (std::vector<std::string>{"8941_l10/voltage=5000000 5000000", "8941_l10/mode=3",
                                        "8941_l11/voltage=1800000 1800000"}));
}

TEST_F(Vreg, OnlyTheBoardsNamesReachAPath)
{
    con("vreg writes clear");
    // A name must match a board name as a whole. The second line is built from two valid names and
    // is still refused, as are an empty and a null name.
    const char* lines[] = {
        "vregctl=\"../../../../data/x\",1",
        "vregctl=\"8941_l10/../8941_l11\",1",
        "vreglvl=\"../../../../data/x\",1800",
        "vreglvl?\"../../../../proc/self\"",
        "vregmode=\"../../../../data/x\",1",
        "vregctl=\"nosuch\",1",
        "vregctl=\"\",1",
        "vregctl=,1",  // no quoted text: a null name
        "vreglvl=,1800",
        "vregmode=,2",
    };
    for (const char* l : lines) {
        // The expected answer is derived from the command itself: everything before the first "="
        // or "?", in capitals, so a vreglvl line expects "VREGLVL:,SYNTAX".
        std::string name = std::string(l).substr(0, std::string(l).find_first_of("=?"));
        for (char& c : name) c = static_cast<char>(toupper(c));
        EXPECT_EQ(tcp->cmd(l), name + ":,SYNTAX\r\n") << l;
    }
    // An unquoted word is the tokenizer's syntax error: the row line.
    EXPECT_EQ(tcp->cmd("vregctl=8941_l10,1"),
              "vregctl   \"regulator\",(0-1)                                 vregctl(regulator,on/off),SYNTAX\r\n");
    // Since failed writes are logged too, an empty log shows that no write was even attempted.
    EXPECT_TRUE(con("vreg writes").empty());
    // Also checks the file system, because the answers alone would not reveal a file created
    // through the "../" names.
    EXPECT_NE(access((svc->root() + "/data/x").c_str(), F_OK), 0);
}

TEST_F(Vreg, HelpListsTheRegulators)
{
    // The last part of each answer is the parser's row line, with the name padded to 10 columns
    // and the range to 50, so the spaces inside these strings count.
    expect({
        {"vregctl=?", listing("VREGCTL") + "VREGCTL:Enable/disable voltage regulator,"
                          "vregctl   \"regulator\",(0-1)                                 vregctl(regulator,on/off),OK"},
        {"vreglvl=?", listing("VREGLVL") + "VREGLVL:Set/get voltage regulator voltage," +
                          "VREGLVL:Read response: <lvl>, <min>, <max>,"
                          "vreglvl   \"regulator\",W                                     vreglvl(regulator,level),OK"},
        {"vregmode=?", listing("VREGMODE") +
                           "VREGMODE:Set voltage regulator mode (1=fast, 2=normal, 4=idle, 8=standby),"
                           "vregmode  \"regulator\",W                                     vregmode(regulator,mode),OK"},
    });
}

}  // namespace
