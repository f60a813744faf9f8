// Versions, SoC identity, production parameters, the modem's fixed answers
// and the SIM test as a station sees them, on one phone.
#include <thread>

#include "ident.h"

namespace {

// All tests here share one phone and its trim units, so a test that sets modem answers, faults,
// node values or the time scale puts them back before it ends. Only IdentNoModem starts a phone of
// its own.
class Ident : public station::fixture {
protected:
    // A revision text as rev shows it.
    std::string rev(const std::string& id)
    {
        std::string a = tcp->cmd("rev=\"" + id + "\"");
        // The check is EXPECT and not ASSERT because ASSERT can't be used in a function that
        // returns a value.
        std::string head = "REV:" + id + ": ";
        EXPECT_EQ(a.rfind(head, 0), 0u) << a;
        // Cuts the head in front and five characters behind. For bld_date the head is 14
        // characters, so the text starts at index 14.
        return a.substr(head.size(), a.size() - head.size() - 5);  // ",OK\r\n"
    }
};

// Must equal the text the phone starts with: the tests compare against it, and
// LongKernelTextIsCutToFitOneLine writes it back as the default.
const std::string k_kernel =
    "Linux version 3.4.0-perf-g5d1e7a2 (builder@olvane) (gcc version 4.7 (GCC) ) #1 SMP PREEMPT Wed Oct 1 19:41:07 2014";
// Two modem texts joined by a comma, each from its own request: 7c brings the part before the
// comma, 00 the part after it.
const std::string k_modem = "M8974A-2.0.50117-00017,AAAAANAZQ";

TEST_F(Ident, VersionsOfServiceKernelAndModem)
{
    // Build date and time are asked from the running service through rev, so the expected line
    // holds for whatever build is under test.
    std::string app = "@(#) s_jur_olvane_brantle_0_35_6, " + rev("bld_date") + ", " + rev("bld_time");
    // Each of the three parts has its own VERS: head, but one OK closes them all. The answers
    // given to expect leave out the \r\n that tcp->cmd returns.
    std::string all = "VERS:" + app + ",VERS:" + k_kernel + ",VERS:" + k_modem + ",OK";
    expect({
        {"vers", all},
        {"vers?", all},
        {"vers=0", all},
        {"vers=1", "VERS:" + app + ",OK"},
        {"vers=2", "VERS:" + k_kernel + ",OK"},
        {"vers=3", "VERS:" + k_modem + ",OK"},
        {"vers=4", "ERROR"},
        {"vers=-1", "ERROR"},
        {"vers=?", "VERS:Parameters: 0=All, 1=JUR, 2=App OS 3=Modem,"
                   "vers      [(0-3)]                                           vers(val),OK"},
    });
}

// A reply that is too short gives an empty text and still OK, and the comma between the two texts
// stays. No reply at all is different: SilentModemOrLongTextAnswerAsTheyShould gets ERROR.
TEST_F(Ident, ModemRepliesShortOrFailing)
{
    con("modem answer 7c len 1 7c01");      // ends before byte 12: no first text
    expect({{"vers=3", "VERS:,AAAAANAZQ,OK"}});
    // The answer set for 7c above is still in force, so both texts are empty now. After the clear
    // below only 00 is replaced, and the first text comes back.
    con("modem answer 00 len 1 raw 000000");  // only a trailer: the second request fails
    expect({{"vers=3", "VERS:,,OK"}});
    con("modem answer clear");
    con("modem answer 00 len 1 raw 000000");
    expect({{"vers=3", "VERS:M8974A-2.0.50117-00017,,OK"}});
    con("modem answer clear");
    expect({{"vers=3", "VERS:" + k_modem + ",OK"}});
}

// Needs its own phone because the diag node has to be missing before the service starts.
TEST(IdentNoModem, VersionsAndSimTestWithoutTheRequestChannel)
{
    auto svc = ident::start({"fault /dev/diag absent"});
    ASSERT_TRUE(svc && svc->running());
    auto tcp = svc->tcp();
    // No modem text is no version: the other two still show, the answer is
    // ERROR.
    std::string all = tcp->cmd("vers");
    // Only the end can be compared in full, since the first part carries the build date and time.
    // It shows the kernel part complete and ERROR where the modem part would be.
    const std::string tail = ",VERS:" + k_kernel + ",ERROR\r\n";
    // Has to stop the test when it fails: the sizes are unsigned, and the subtraction below would
    // wrap on a shorter answer.
    ASSERT_GT(all.size(), tail.size()) << all;
    EXPECT_EQ(all.rfind("VERS:@(#) ", 0), 0u) << all;
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail) << all;
    EXPECT_EQ(tcp->cmd("vers=3"), "ERROR\r\n");
    EXPECT_EQ(tcp->cmd("vers=2"), "VERS:" + k_kernel + ",OK\r\n");
    // The SIM test goes over the same request channel, so it fails too, but with its own SICT:
    // head.
    EXPECT_EQ(tcp->cmd("sict=1"), "SICT:,ERROR\r\n");
    EXPECT_EQ(svc->stop(), 0);
}

TEST_F(Ident, SilentModemOrLongTextAnswerAsTheyShould)
{
    // A silent modem gives no text: ERROR, not an empty version.
    con("fault modem silent");
    // At scale 100 a second of the service's waiting passes in 10 ms. The 20000 ms below is the
    // limit of the station's read.
    con("time scale 100");
    EXPECT_EQ(tcp->cmd("vers=3", station::milliseconds(20000)), "ERROR\r\n");
    con("time scale 1");
    con("fault modem none");
    // A first text of 99 characters or more is cut; the comma stays.
    std::string ls;
    // 4c is the letter L, so this makes a text of 120 characters.
    for (int i = 0; i < 120; ++i) ls += "4c";
    // 7c and 22 zero digits are 12 bytes, which puts the first L at byte 12, where the text
    // begins. Of the 120 characters 98 are shown, followed by the comma and the second text.
    con("modem answer 7c len 1 7c" + std::string(22, '0') + ls + "00");
    expect({{"vers=3", "VERS:" + std::string(98, 'L') + ",AAAAANAZQ,OK"}});
    con("modem answer clear");
    expect({{"vers=3", "VERS:" + k_modem + ",OK"}});
}

// The fill makes a kernel text far longer than the 250 characters that vers shows of it.
TEST_F(Ident, LongKernelTextIsCutToFitOneLine)
{
    con("ident version fill 400");
    std::string a = tcp->cmd("vers=2");
    // The old text goes back before the ASSERT, which would leave the test at once and hand the
    // long text to the tests after it.
    con("ident version " + k_kernel);
    // 5 for "VERS:", 250 of text and 5 for ",OK\r\n" make 260, so the ending is not lost to the
    // cut and starts at index 255.
    ASSERT_EQ(a.size(), 5 + 250 + 5u) << a;
    EXPECT_EQ(a.substr(0, 19), "VERS:Linux version ");
    EXPECT_EQ(a.substr(255), ",OK\r\n");
}

// The nodes hold decimal numbers and the answers show them in hex: 2029 is 0x7ed and 65537 is
// 0x10001. pvsr demands the argument 1, while msmv takes none and answers one with its help row.
TEST_F(Ident, SocVoltageSettingAndIdentification)
{
    std::string pvsr_row = "pvsr      1                                                 PVSR";
    std::string msmv_row = "msmv                                                        MSMV";
    expect({
        {"pvsr=1", "PVSR:0x2,OK"},
        {"pvsr?1", "PVSR:0x2,OK"},
        {"pvsr", "PVSR: ,SYNTAX"},
        {"pvsr=0", "PVSR: ,SYNTAX"},
        {"pvsr?", "PVSR: ,SYNTAX"},
        {"pvsr=?", "PVSR:Read processor voltage setting," + pvsr_row + ",OK"},
        {"msmv", "MSMV:0x7ed,0x1,0x10001,OK"},
        {"msmv?", "MSMV:0x7ed,0x1,0x10001,OK"},
        {"msmv=1", msmv_row + ",SYNTAX"},
        {"msmv=?", "MSMV:Product device ID, Feature ID, Version ID," + msmv_row + ",OK"},
    });
    // -1 and 4294967295 both come out as 0xffffffff, so the full 32 bits are shown and without a
    // sign.
    con("ident pvsr -1");
    con("ident msmv 4294967295 0 7");
    expect({{"pvsr=1", "PVSR:0xffffffff,OK"}, {"msmv", "MSMV:0xffffffff,0x0,0x7,OK"}});
    // A word in place of the number, and two values where msmv needs three, give the same ERROR as
    // a missing node.
    con("ident pvsr high");
    con("ident msmv 1 2");
    expect({{"pvsr=1", "PVSR: ,ERROR"}, {"msmv", "MSMV: ,ERROR"}});
    con("fault /sys/kernel/debug/msm/pvsr absent");
    con("fault /sys/kernel/debug/msm/msmv absent");
    expect({{"pvsr=1", "PVSR: ,ERROR"}, {"msmv", "MSMV: ,ERROR"}});
    // Lifting the faults is not enough: the values were changed as well and must be those the
    // first checks expect.
    con("fault /sys/kernel/debug/msm/pvsr none");
    con("fault /sys/kernel/debug/msm/msmv none");
    con("ident pvsr 2");
    con("ident msmv 2029 1 65537");
}

TEST_F(Ident, ProductionParametersRead)
{
    // Some texts end in a NUL and some don't, since ppre has to read both. 4905 and 4917 are left
    // out at first to show a pair with one half missing and a number without a unit.
    struct {
        const char* unit;
        const char* hex;
    } units[] = {
        {"4900", "534e3132333435363738"},  // SN12345678, no NUL
        {"4901", "414200"}, {"4902", "434400"}, {"4904", "4546"},
        {"4915", "7035"}, {"4916", "7037"}, {"4910", "7038"},
        {"4911", "70382c31"}, {"4912", "7039"}, {"4913", "70392c31"}, {"4914", "703130"},
    };
    for (const auto& u : units) con(std::string("trim put 2 ") + u.unit + " " + u.hex);
    expect({
        {"ppre=1,1", "PPRE:,ERROR"},  // the second of the pair has no unit
        {"ppre=6", "PPRE:0,OK"},      // a number without a unit reads 0
    });
    // 4905 completes the pair that ppre=1,1 reads together with 4904.
    con("trim put 2 4905 474800");
    // Stored low byte first: fe ff ff ff is 0xfffffffe, which reads as -2 because the number is
    // signed.
    con("trim put 2 4917 feffffff");
    // ppre=11 shows a text this test never writes: it is the band variant that the start-up
    // detection stored in unit 2551.
    expect({
        {"ppre", "PPRE:SN12345678,OK"},
        {"ppre=0", "PPRE:SN12345678,OK"},
        {"ppre=1,2,3", "PPRE:SN12345678,OK"},  // more than two values: parameter 0
        {"ppre=1", "PPRE:AB,CD,OK"},
        {"ppre=1,0", "PPRE:AB,CD,OK"},
        {"ppre=1,1", "PPRE:EF,GH,OK"},
        {"ppre=3", "PPRE:0,OK"},  // unmapped: a number reads 0
        {"ppre=5", "PPRE:p5,OK"},
        {"ppre=6", "PPRE:-2,OK"},
        {"ppre=6,7", "PPRE:-2,OK"},
        {"ppre=7", "PPRE:p7,OK"},
        {"ppre=8", "PPRE:p8,OK"},
        {"ppre=8,1", "PPRE:p8,1,OK"},
        {"ppre=9", "PPRE:p9,OK"},
        {"ppre=9,1", "PPRE:p9,1,OK"},
        {"ppre=10", "PPRE:p10,OK"},
        {"ppre=11", "PPRE:C01L2347_13LCA4_13W1258,OK"},
        {"ppre=0,1", "PPRE:,SYNTAX"},
        {"ppre=2", "PPRE:,SYNTAX"},
        {"ppre=4", "PPRE:,SYNTAX"},
        {"ppre=12", "PPRE:,SYNTAX"},
        {"ppre=8,2", "PPRE:,SYNTAX"},
        {"ppre=1,-1", "PPRE:,SYNTAX"},
        {"ppre=?", "PPRE:Production Parameter Read,"
                   "ppre      (0,1,3,5-10)[,(0,1)]                              ppre(),OK"},
    });
    // The digits 44 are the letter D. These three writes go around the limit of 32 bytes: 31
    // characters with a NUL, 32 without one, and 33.
    con("trim put 2 4915 " + std::string(62, '4') + "00");  // 31 characters and NUL: the whole area
    con("trim put 2 4916 " + std::string(64, '4'));          // 32 characters, no NUL
    con("trim put 2 4914 " + std::string(66, '4'));          // 33 bytes
    expect({
        {"ppre=5", "PPRE:" + std::string(31, 'D') + ",OK"},
        {"ppre=7", "PPRE:" + std::string(31, 'D') + ",OK"},  // at most 31 characters
        {"ppre=10", "PPRE:,ERROR"},                           // does not fit the area
    });
    // Both texts of a pair and their comma share one area: 3 + 30 is 33 bytes against 32.
    con("trim put 2 4902 " + std::string(60, '4'));  // "AB," and 30 bytes: one too many
    expect({{"ppre=1", "PPRE:,ERROR"}});
}

// Everything after the first comma is the value, further commas included, and its first 10
// characters are kept: "with, commas" becomes "with, comm".
TEST_F(Ident, ProductionParametersWrite)
{
    std::string ppwr_row = "ppwr      (0,3),S                                           ppwr()";
    expect({
        {"ppwr=0,ABCDEFGHIJKL", "PPWR:,OK"},
        {"ppre=0", "PPRE:ABCDEFGHIJ,OK"},
        {"ppwr=0,with, commas", "PPWR:,OK"},
        {"ppre=0", "PPRE:with, comm,OK"},
        {"ppwr=0,XY", "PPWR:,OK"},
        {"ppre=0", "PPRE:XY,OK"},
        {"ppwr=3,12", "PPWR:,ERROR"},  // id 3 has no unit on this product
        {"ppwr=0", "PPWR:,SYNTAX"},
        {"ppwr", "PPWR:,SYNTAX"},
        {"ppwr=5,1", "PPWR:,SYNTAX"},
        {"ppwr=?", "PPWR:Production Parameter Write," + ppwr_row + ",OK"},
    });
    // 5859 is XY: the unit shrinks to the new text, with no NUL and nothing left of the longer
    // ones before it.
    EXPECT_EQ(svc->console("trim get 2 4900"), std::vector<std::string>{"5859"});
}

// Arguments are checked before the refusal, so a well-formed call gets ERROR and a malformed one
// SYNTAX. mdsw=1 lacks its second value, for example, while mdsw=1,1 is complete. mdmb is only
// asked for its help here, because its runs need a phone of their own.
TEST_F(Ident, ModemOperationsThisProductDoesNotDo)
{
    std::string mdml_row = "mdml      0x0-0x03[,(...)}                                  MDML(option)";
    expect({
        {"mdsw", "MDSW: ,ERROR"},
        {"mdsw=0", "MDSW: ,ERROR"},
        {"mdsw=1,1", "MDSW: ,ERROR"},
        {"mdsw=1", "MDSW: ,SYNTAX"},
        {"mdsw=2", "MDSW: ,SYNTAX"},
        {"mdsw=0,1", "MDSW: ,SYNTAX"},
        {"mdsw=?", "MDSW:Modem switch,"
                   "mdsw      (0,1),(0-2)                                       modem_switch(val),OK"},
        {"mdmr", "MDMR:,ERROR"},
        {"mdmr=1", "MDMR:,ERROR"},
        {"mdmr=?", "MDMR:Reset modem,"
                   "mdmr      W                                                 modem_reset(val),OK"},
        {"mdmf=1,2,3", "MDMF:,ERROR"},
        {"mdmf", "MDMF:,ERROR"},
        {"mdmf=?", "MDMF:Fuse modem,"
                   "mdmf      ...                                               modem_fuse(data),OK"},
        {"mdmid", "MDMID:,ERROR"},
        {"mdmid=?", "MDMID:Read modem id," "mdmid                                                       modem_id,OK"},
        {"mdml=0", "MDML: ,ERROR"},
        {"mdml=1,20141001", "MDML: ,ERROR"},
        {"mdml=2,/data/mask.cfg", "MDML: ,ERROR"},
        {"mdml=3", "MDML: ,ERROR"},
        {"mdml=1", "SYNTAX"},
        {"mdml=2", "SYNTAX"},
        {"mdml=4", "SYNTAX"},
        {"mdml", "ERROR"},
        {"mdml?", "ERROR"},
        {"mdml=?", mdml_row + ",ERROR"},
        {"mdml=?0", "MDML:Control modem logs,MDML:0              = Turn modem logs off,"
                    "MDML:1,<timestamp>  = Turn modem logs on,MDML:2,<path>       = Set log mask,"
                    "MDML:3,<timestamph> = Remove log," + mdml_row + ",OK"},
        {"mdmb=?", "MDMB:Boots modem,MDMB:0: Waits for modem up,MDMB:1: Kickstarts MDM,"
                   "MDMB:2: Brings GSS out of reset,"
                   "mdmb      (0-2)                                             modem_boot(val),OK"},
    });
}

// Input 9 is the card detection of slot 1, which is also the slot taken when none is given. Slot 2
// reads 0x00 even while the input is high. 260 is 0x104, whose low byte is 4.
TEST_F(Ident, SimCardDetectionInEverySlotForm)
{
    con("gpio 9 in 1");
    expect({
        {"sict=4", "SICT:0x01,OK"},
        {"sict=4,1", "SICT:0x01,OK"},
        {"sict=4,2", "SICT:0x00,OK"},
        {"sict=260", "SICT:0x01,OK"},  // only the low byte counts
    });
    con("gpio 9 in 0");
    expect({
        {"sict=4", "SICT:0x00,OK"},
        {"sict=4,1", "SICT:0x00,OK"},
        {"sict=0", "SICT:,SYNTAX"},
        {"sict=2", "SICT:,SYNTAX"},
        {"sict=3", "SICT:,SYNTAX"},
        {"sict=5", "SICT:,SYNTAX"},
        {"sict=1,1", "SICT:,SYNTAX"},
        {"sict=4,3", "SICT:,SYNTAX"},
        {"sict=4,0", "SICT:,SYNTAX"},
        {"sict", "SICT:,SYNTAX"},
        {"sict?", "SICT:SIM card detection and connection,OK"},
        {"sict=?", "SICT:SIM card detection and connection,"
                   "sict      [(0-6),(1-2)]                                     sict(),OK"},
    });
}

// A 16-byte reply of the SIM test with its status word.
std::string sim_reply(int op, int status)
{
    char b[40];
    // The status goes into bytes 10 and 11, low byte first: sim_reply(3, 0x104) has 04 01 there.
    // The text is 32 digits and a NUL, which fits b.
    std::snprintf(b, sizeof b, "4b0b0080%02x0000000000%02x%02x00000000", op, status & 0xff, status >> 8);
    return b;
}

TEST_F(Ident, SimConnectionTestOutcomes)
{
    // start replaces the reply to operation 2, which begins the test, and status the reply to
    // operation 3, which polls it. The short reply has 11 bytes and ends inside the status word.
    // The last one says 4, passed, but is 17 bytes long and is refused.
    struct {
        std::string start, status;  // "" : the modem's own
        const char* answer;
    } cases[] = {
        {"", "", "SICT:0x00,OK"},
        {sim_reply(2, 4), "", "SICT:0x00,OK"},            // passed at once, no poll
        {"", sim_reply(3, 3), "SICT:0x01,OK"},
        {"", sim_reply(3, 0x104), "SICT:0x01,OK"},        // 260: finished, not passed
        {sim_reply(2, 5), "", "SICT:,ERROR"},             // cannot run
        {"4b0b008002000000000000", "", "SICT:,ERROR"},    // short reply
        {"", "4b0b0080030000000000040000000000ff", "SICT:,ERROR"},
    };
    for (const auto& c : cases) {
        // Without this an answer from the case before would still be in force.
        con("modem answer clear");
        if (!c.start.empty()) con("modem answer 4b0b008002 len 8 " + c.start);
        if (!c.status.empty()) con("modem answer 4b0b008003 len 8 " + c.status);
        EXPECT_EQ(tcp->cmd("sict=1"), std::string(c.answer) + "\r\n") << c.start << " " << c.status;
    }
    con("modem answer clear");
}

TEST_F(Ident, SimTestStillRunningAfterTheLastPoll)
{
    // Status 1 means still running, and each poll gets it, so only the limit on polls ends the
    // command. The result is then 0x01, not ERROR.
    con("modem answer 4b0b008003 len 8 " + sim_reply(3, 1));
    // The count at the end takes in everything the modem received since this line.
    con("modem rx clear");
    con("time scale 50");
    std::string a = tcp->cmd("sict=1");
    con("time scale 1");
    con("modem answer clear");
    EXPECT_EQ(a, "SICT:0x01,OK\r\n");
    EXPECT_EQ(svc->console("modem rx").size(), 41u);  // the start and 40 polls
}

} // namespace
