// The NFC commands as a station runs them over TCP, against the stand-in
// NFC stack and the emulated PN547 module: answers byte for byte, the stack
// and device state, the configuration links, the trim units and the MPP 2
// registers behind the chip select.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

// The start of the console's "nfc" line that begins with word.
std::string nfc_line(const std::vector<std::string>& status, const std::string& word)
{
    // The blank added to word makes this match a whole first word, not just a prefix of a longer
    // one. The complete line is returned, or an empty string if none matches, so callers cut it to
    // the part they compare.
    for (const auto& l : status)
        if (l.rfind(word + " ", 0) == 0) return l;
    return "";
}

// The line must contain "swp ". The number starts four characters after that match, and stoi stops
// at the first character that is not a digit, so whatever follows the count does no harm.
int swp_runs(const std::string& tests_line) { return std::stoi(tests_line.substr(tests_line.find("swp ") + 4)); }

std::string link_of(const std::string& root, const std::string& path)
{
    // readlink gives the link's own target without following it and adds no terminating zero, so
    // the string is built from the returned length. A missing path or one that is not a link gives
    // an empty string.
    char buf[256];
    ssize_t n = ::readlink((root + path).c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

// The tests change the emulated module, its faults and the clock, so the teardown puts these back
// for the next test. The id restored here is the one that other tests expect in their nfid
// answers.
class Nfc : public station::fixture {
protected:
    void TearDown() override
    {
        // Faults, clock and delays are reset before the power down below, which could otherwise
        // fail or wait on a disable event that never comes.
        con("fault nfc none");
        con("time scale 1");
        con("nfc enable delay 0");
        con("nfc id 54700102");
        con("nfc antenna 1 100 0 16 17 18 19 20 21 22 0x20 0x03 0x08 0x02 0 0");
        // The answer is not checked: a test that ended powered down gets the "not yet powered up"
        // error here, which is just as good.
        tcp->cmd("nfpd", std::chrono::milliseconds(8000));
        station::fixture::TearDown();
    }
    static std::string status(const std::string& word) { return nfc_line(con("nfc"), word); }
};

TEST_F(Nfc, PowerUpAndDownWithTheLinksInSystemEtc)
{
    expect({
        {"nfpd", "NFPD:NFC is not yet powered up,ERROR"},
        {"nfpu", "NFPU: ,OK"},
        {"nfpu", "NFPU:NFC is alreadey powered up,ERROR"},
    });
    // Only the start is compared, because the enable and disable counts follow on the same line.
    EXPECT_EQ(status("stack").substr(0, 13), "stack enabled");
    EXPECT_EQ(status("device"), "device open hal open module present");
    EXPECT_EQ(link_of(svc->root(), "/system/etc/libnfc-nxp.conf"), "libnfc-nxp_olvane_brantle.conf");
    EXPECT_EQ(link_of(svc->root(), "/system/etc/libnfc-brcm.conf"), "libnfc-brcm_fessik_wump_brantle.conf");
    expect({
        {"nfpd", "NFPD: ,OK"},
        {"nfpd", "NFPD:NFC is not yet powered up,ERROR"},
        {"nfpu=?", "NFPU:NFC Power Up,nfpu      (0-1)                                             nfpu(),OK"},
    });
    EXPECT_EQ(status("stack").substr(0, 14), "stack disabled");
    // Powering down closes the HAL but leaves the device open. Failures to open it therefore need
    // a fresh phone, as in NfcFresh.
    EXPECT_EQ(status("device"), "device open hal closed module present");
}

TEST_F(Nfc, IdFromTheControllerAndFromTrimId46)
{
    // The four id bytes are answered behind two zero bytes. nfid=7,2 also stores all six in the
    // trim unit, which is read back below.
    con("nfc id 0a0b0c0d");
    expect({
        {"nfid=1", "NFID:NFC is not yet powered up,ERROR"},
        {"nfpu", "NFPU: ,OK"},
        {"nfid=1", "NFID:0x00,0x00,0x0a,0x0b,0x0c,0x0d,OK"},
        {"nfid=7,2", "NFID:0x00,0x00,0x0a,0x0b,0x0c,0x0d,OK"},
    });
    EXPECT_EQ(con1("trim get 2 2322"), "00000a0b0c0d");
    // The controller's id now differs from the stored one, so nfid=7,3 shows that it answers from
    // the trim unit, and that nfid=8 did not overwrite it.
    con("nfc id 00000000");
    expect({
        {"nfid=8", "NFID:0x00,0x00,0xff,0xff,0xff,0xff,OK"},
        {"nfid=7,3", "NFID:0x00,0x00,0x0a,0x0b,0x0c,0x0d,OK"},  // the stored id
        {"nfid", "SYNTAX"},
        {"nfid=1,2,3", "SYNTAX"},
    });
    // A unit larger than the reply buffer is refused, not read past it.
    con("trim put 2 2322 fill 65");
    // The limit is 64 bytes: 65 are refused here, and the 64 below are answered in full. The fill
    // counts up from 0, so any lost or swapped byte shows. The first answer line holds 50 values
    // (0x00 to 0x31), the second the other 14.
    expect({{"nfid=7,3", "NFID: ,ERROR"}});
    con("trim put 2 2322 fill 64");
    expect({{"nfid=7,3", "NFID:0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0a,0x0b,0x0c,0x0d,0x0e,0x0f,"
                         "0x10,0x11,0x12,0x13,0x14,0x15,0x16,0x17,0x18,0x19,0x1a,0x1b,0x1c,0x1d,0x1e,0x1f,0x20,"
                         "0x21,0x22,0x23,0x24,0x25,0x26,0x27,0x28,0x29,0x2a,0x2b,0x2c,0x2d,0x2e,0x2f,0x30,0x31,"
                         // a text past one answer line goes on in the next
                         ",NFID:0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x3a,0x3b,0x3c,0x3d,0x3e,0x3f,OK"}});
    // The stored id is only read while powered.
    expect({{"nfpd", "NFPD: ,OK"}, {"nfid=7,3", "NFID:NFC is not yet powered up,ERROR"}});
}

TEST_F(Nfc, SelfTestStopsAndRestartsAStartedStack)
{
    con("nfc antenna 1 100 0 16 17 18 19 20 21 22 0x20 0x03 0x08 0x02 0 0");
    expect({{"nfpu", "NFPU: ,OK"}});
    std::string before = status("stack");
    // The antenna values are traced like this: 1 is the first byte; 16 is 0x10; 17 and 18 form
    // 0x1211, low byte first; 19 is 0x13; 20 and 21 form 0x1514; 22 is 0x16. The last field is the
    // distance between two more low-byte-first words: 0x0320 - 0x0208 = 0x0118.
    expect({{"nfst", "NFST:0x01,0x5a,0x10,0x1211,0x13,0x1514,0x16,0x0118,OK"}});
    // One disable and one enable around the test; the stack runs again.
    std::string after = status("stack");
    // The stack line carries the enable and disable counts, so a changed line that still begins
    // with "stack enabled" shows that the stack was stopped and started again during the test.
    EXPECT_NE(before, after);
    EXPECT_EQ(after.substr(0, 13), "stack enabled");
    expect({{"nfid=1", "NFID:0x00,0x00,0x54,0x70,0x01,0x02,OK"}});

    // In the first row 2 * 100 / 5 + 20 is 60, or 0x3c. Its last two words are swapped against the
    // run above and still give 0x0118, so the difference has no sign.
    struct {
        const char* antenna;
        const char* fault;
        const char* answer;
    } cases[] = {
        // r[2] set: byte 1 is 2 * r[1] / 5 + 20; a second value above the first.
        {"7 100 1 1 2 3 4 5 6 7 0x08 0x02 0x20 0x03 0 0", "", "NFST:0x07,0x3c,0x01,0x0302,0x04,0x0605,0x07,0x0118,OK"},
        {"1 100 0 1 2 3 4 5 6 7 0 0 0 0 0 0", "fault nfc antenna 2", "NFST:0x01,0x5a,0x01,0x0302,0x04,0x0605,0x07,0x0000,OK"},
        {"1 100 0 1 2 3 4 5 6 7 0 0 0 0 0 0", "fault nfc prep 3", "NFST: ,ERROR"},
        {"1 100 0 1 2 3 4 5 6 7 0 0 0 0 0 0", "fault nfc done 3", "NFST: ,ERROR"},
    };
    for (const auto& c : cases) {
        con(std::string("nfc antenna ") + c.antenna);
        if (*c.fault) con(c.fault);
        expect({{"nfst", c.answer}});
        // A failed test must bring the stack back up too, not only a good one.
        EXPECT_EQ(status("stack").substr(0, 13), "stack enabled") << c.fault;
        con("fault nfc none");
    }
    // Powered down, the test leaves the stack down.
    expect({{"nfpd", "NFPD: ,OK"}, {"nfst", "NFST:0x01,0x5a,0x01,0x0302,0x04,0x0605,0x07,0x0000,OK"}});
    EXPECT_EQ(status("stack").substr(0, 14), "stack disabled");
}

TEST_F(Nfc, ATestWhoseRestartFailsLeavesTheStackDown)
{
    // The phone's time runs faster, so its time-outs pass sooner.
    con("time scale 20");
    struct {
        const char* line;
        const char* answer;
    } cases[] = {{"nfst", "NFST: ,ERROR"}, {"nfcst", "NFCST: ,ERROR"}};
    for (const auto& c : cases) {
        expect({{"nfpu", "NFPU: ,OK"}});
        // The fault is set only after the power up: the first enable must work, and the one inside
        // the test must fail.
        con("fault nfc enable 5");
        expect({{c.line, c.answer}});
        EXPECT_EQ(status("stack").substr(0, 14), "stack disabled") << c.line;
        // The command still counts the controller as up; the driver does not.
        expect({{"nfid=1", "NFID: ,ERROR"}, {"nfpd", "NFPD: ,OK"}});
        con("fault nfc none");
    }
}

TEST_F(Nfc, SwpTestAndItsFailingTries)
{
    // The count runs on across tests, so only its growth is compared.
    std::string runs0 = status("tests");
    expect({
        {"nfcst", "NFCST:1,OK"},
        {"nfcst=?", "NFCST:NFC SE Connection test,nfcst                                                       nfcst(),OK"},
    });
    con("fault nfc swp 2");
    expect({{"nfcst", "NFCST:1,OK"}});  // the third try passes
    // Three failures use up all the tries of one command, where two still left a good one.
    con("fault nfc swp 3");
    expect({{"nfcst", "NFCST: ,ERROR"}});
    // One try, then three and three.
    EXPECT_EQ(swp_runs(status("tests")), swp_runs(runs0) + 7);
}

TEST_F(Nfc, ChipSelectRoutesMpp2AndKeepsTheDriver)
{
    // The order matters: the rows for chip 0 and for no value follow nfsl=1, so that an unchanged
    // "10 02" can be told from chip 2's "00 00".
    struct {
        const char* line;
        const char* regs;  // MPP 2 mode control and supply
    } cases[] = {
        {"nfsl=1", "10 02"},
        {"nfsl=2", "00 00"},
        {"nfsl=1", "10 02"},
        {"nfsl=0", "10 02"},  // no route for chip 0
        {"nfsl", "10 02"},
    };
    for (const auto& c : cases) {
        expect({{c.line, "NFSL: ,OK"}});
        EXPECT_EQ(con1("chip pm8941 get 0xa140 2"), c.regs) << c.line;
    }
    // With chip 2 selected the driver still reaches the same controller and reads its usual id.
    expect({{"nfsl=2", "NFSL: ,OK"}, {"nfpu", "NFPU: ,OK"}, {"nfid=1", "NFID:0x00,0x00,0x54,0x70,0x01,0x02,OK"}});
}

TEST_F(Nfc, LockRecordOnTrimId47)
{
    // Two bytes that are not zero go in first, so that nflk=0 has to replace both the content and
    // the size of the unit.
    con("trim put 2 2321 0102");
    expect({
        {"nflk=0", "NFLK: ,OK"},
        {"nflk=2", "NFLK:0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,OK"},
        {"nflk=1", "NFLK: ,SYNTAX"},
        {"nflk", "NFLK: ,SYNTAX"},
        {"nflk=2,2", "nflk      (0,2)                                             nflk(),SYNTAX"},
        {"nflk=?", "NFLK:NFC LOCK data read/write,NFLK:0: Writes 13 bytes of 0 to the Trobix unit,"
                   "NFLK:2: Reads data from the Trobix unit,"
                   "nflk      (0,2)                                             nflk(),OK"},
    });
    EXPECT_EQ(con1("trim get 2 2321"), "00000000000000000000000000");
    // The record is read with the same 64-byte limit as the stored id: one byte more is an error,
    // not a cut answer.
    con("trim put 2 2321 fill 65");
    expect({{"nflk=2", "NFLK:,ERROR"}});
    con("fault trim write");
    expect({{"nflk=0", "NFLK: ,ERROR"}});
    con("fault trim none");
}

TEST_F(Nfc, OperationsTheDriverLeavesEmpty)
{
    expect({{"nfpu", "NFPU: ,OK"}});
    // NOT FOUND is the answer once the values have passed the command's checks; SYNTAX and "Too
    // few parameters" come from those checks. For nfpl, 4294967 * 1000 is 4294967000 and fits 32
    // bits (at most 4294967295), while 4294968 * 1000 does not.
    struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"nfcc=0a, 0b", "NFCC: ,NOT FOUND"},
        {"nfcc", "NFCC: ,NOT FOUND"},
        {"nfpc=1,1", "NFPC: ,NOT FOUND"},
        {"nfpc=4,1", "NFPC: ,ERROR"},
        {"nfpc=1", "NFPC:Too few parameters,ERROR"},
        {"nfrf=1,2", "NFRF: ,NOT FOUND"},
        {"nfrf=5,100", "NFRF: ,NOT FOUND"},
        {"nfrf=5,0", "NFRF: ,SYNTAX"},   // no division by 0
        {"nfrf=7,0,1", "NFRF: ,SYNTAX"}, // no division by 0 either
        {"nfrf=7,1,0", "NFRF: ,NOT FOUND"},
        {"nfrf=7,1", "NFRF: ,SYNTAX"},   // a count mode 7 does not take
        {"nfrf=9,1", "NFRF: ,SYNTAX"},
        {"nfrr=1", "NFRR: ,NOT FOUND"},
        {"nfrr=?", "NFRR:Too few parameters,nfrr      (0-0xFFFF)                                        nfrr(),ERROR"},
        {"nfrw=1,2", "NFRW: ,NOT FOUND"},
        {"nfrw=1", "NFRW:Too few parameters,ERROR"},
        {"nfpr=1", "NFPR: ,NOT FOUND"},
        {"nfpw=1,2", "NFPW: ,NOT FOUND"},
        {"nfcb=1", "NFCB: ,NOT FOUND"},
        {"nfdt", "NFDT: ,NOT FOUND"},
        {"nfms=1", "NFMS: ,NOT FOUND"},
        {"nfpl", "NFPL: ,NOT FOUND"},
        {"nfpl=1,4294967", "NFPL: ,NOT FOUND"},
        {"nfpl=1,4294968", "SYNTAX"},  // past what 32-bit microseconds hold
        {"nflt", "NFLT: ,NOT FOUND"},
        {"nfgr=1", "NFGR:0,NOT FOUND"},
        {"nfvc=1", "NFVC: ,NOT FOUND"},
        {"nfct=0", "NFCT: ,NOT FOUND"},
        {"nfct=1", "SYNTAX"},
        {"nfct?", "NFCT:NFC SIMVDD Check,OK"},
        {"nfit", "NFIT:0,NOT FOUND"},
        {"nfit=1", "NFIT: ,NOT FOUND"},
        {"nfit=2", "SYNTAX"},
        {"nffd", "NFFD:7, 7,OK"},
        {"nffd=0", "NFFD:7, 7,OK"},
        {"nffd=?", "NFC_FW_DNLD:nffd = [write frame time gap](defauld 500us)\n ,"
                   "nffd      (0-0xFFFF)                                        nffd(),OK"},
        {"nfrst=1", "NFRST: ,ERROR"},
        {"nfrst=2", "NFRST: ,SYNTAX"},
        {"nfrst", "NFRST: ,SYNTAX"},
    };
    for (const auto& c : cases) expect({{c.line, c.answer}});
}

TEST_F(Nfc, EnableThatTimesOutOrBringsABadStatus)
{
    con("time scale 20");
    // The enable event never arrives, so the start can only end by its time-out.
    con("fault nfc enable never");
    expect({{"nfpu", "NFPU: ,ERROR"}});
    EXPECT_EQ(status("stack").substr(0, 14), "stack disabled");
    con("fault nfc none");
    con("fault nfc enable 5");
    // A failed nfpu leaves the command's flag down, so nfid is refused before it reaches the
    // driver. This differs from a failed restart inside a test, where the flag stays up.
    expect({{"nfpu", "NFPU: ,ERROR"}, {"nfid=1", "NFID:NFC is not yet powered up,ERROR"}});
    con("fault nfc none");
    expect({{"nfpu", "NFPU: ,OK"}, {"nfpd", "NFPD: ,OK"}});

    // An event later than the wait: the start fails and asks for a
    // disable. The next start waits for that first, so the late event
    // neither counts for it nor makes the stack refuse it.
    con("nfc enable delay 6000");
    expect({{"nfpu", "NFPU: ,ERROR"}, {"nfid=1", "NFID:NFC is not yet powered up,ERROR"}});
    con("nfc enable delay 0");
    expect({{"nfpu", "NFPU: ,OK"}});
    EXPECT_EQ(status("stack").substr(0, 13), "stack enabled");
}

TEST_F(Nfc, DisableThatNeverComes)
{
    con("time scale 20");
    expect({{"nfpu", "NFPU: ,OK"}});
    con("fault nfc disable never");
    expect({{"nfpd", "NFPD: ,ERROR"}});
    // The driver counts the stack as down; the command's flag still says up.
    expect({{"nfpu", "NFPU:NFC is alreadey powered up,ERROR"}, {"nfpd", "NFPD: ,OK"}});
    con("fault nfc none");
    expect({{"nfpu", "NFPU: ,OK"}, {"nfpd", "NFPD: ,OK"}});
}

TEST_F(Nfc, TwoStationsAtOnceGetWholeAnswers)
{
    // Both commands need a known state before the threads start: the id is read only while
    // powered, and the record must hold 13 zero bytes.
    expect({{"nfpu", "NFPU: ,OK"}, {"nflk=0", "NFLK: ,OK"}});
    auto other = svc->tcp();
    // This check stands before the thread is created, since leaving the test with a thread not yet
    // joined would end the whole program.
    ASSERT_TRUE(other);
    // Only the second thread writes this list, and it is read after the join, so it needs no lock.
    // Each thread also keeps to its own connection.
    std::vector<std::string> bad;
    std::thread t([&] {
        for (int i = 0; i < 20; ++i) {
            std::string a = other->cmd("nfid=1");
            if (a != "NFID:0x00,0x00,0x54,0x70,0x01,0x02,OK\r\n") bad.push_back(a);
        }
    });
    for (int i = 0; i < 20; ++i) expect({{"nflk=2", "NFLK:0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,OK"}});
    t.join();
    EXPECT_EQ(bad, std::vector<std::string>{});
}

// Preparation failures on a phone whose driver has not prepared yet.
class NfcFresh : public station::fresh_fixture {};

TEST_F(NfcFresh, MissingModuleAndDeviceThatDoesNotOpenAreTriedAgain)
{
    boot();
    connect();
    con("fault nfc module");
    expect({{"nfpu", "NFPU: ,ERROR"}, {"nfst", "NFST: ,ERROR"}, {"nfcst", "NFCST: ,ERROR"}});
    // No enable was counted, so all three commands failed in the preparation, before the stack was
    // asked to start.
    EXPECT_EQ(con1("nfc"), "stack disabled enables 0 disables 0");
    con("fault nfc none");
    con("fault nfc open");
    expect({{"nfpu", "NFPU: ,ERROR"}});
    EXPECT_EQ(nfc_line(con("nfc"), "device"), "device closed hal closed module present");
    con("fault nfc none");
    // The same phone now powers up without a new boot: a failed preparation is not remembered, and
    // the next command tries it again.
    expect({{"nfpu", "NFPU: ,OK"}, {"nfid=1", "NFID:0x00,0x00,0x54,0x70,0x01,0x02,OK"}});
}

}  // namespace
