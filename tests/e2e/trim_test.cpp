// The trim area from a station: tact over TCP and the serial line, the data
// kept across restarts, library faults at start-up, kill and the dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "station/fixture.h"

using station::conn;
using station::milliseconds;
using station::service;
using station::skip_startup_output;

namespace {

// A phone root that outlives one service, for restarts.
struct kept_root {
    // Stays empty when no directory could be made; the destructor then has nothing to remove.
    std::string path;
    kept_root()
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/fyx-e2e-trim-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~kept_root()
    {
        // The error_code overload keeps remove_all from throwing out of a destructor.
        // FYX_KEEP_ROOT only has to exist, even empty, for the directory to be left for
        // inspection.
        std::error_code ec;
        if (!path.empty() && getenv("FYX_KEEP_ROOT") == nullptr) std::filesystem::remove_all(path, ec);
    }
};

// Starts a service on a root the caller owns and waits for its TCP port. The EXPECT only records a
// failure, so the result may still be null or already stopped: callers have to assert on it before
// using it.
std::unique_ptr<service> start(const std::string& root, std::vector<std::string> scenario = {})
{
    auto s = service::start({.scenario = std::move(scenario), .wait_tcp = true, .root = root});
    EXPECT_TRUE(s && s->running()) << (s ? s->stderr_text() : "");
    return s;
}

// Returns the lines the emulator logged for shell commands under this root. A missing log gives an
// empty list, since the first getline fails.
std::vector<std::string> shell_lines(const std::string& root)
{
    std::vector<std::string> out;
    std::ifstream f(root + "/.emu/shell");
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

// One exchange: the command without its line end, and the complete answer including the closing CR
// LF.
struct step {
    const char* line;
    const char* answer;
};

// Sends the steps one after another on one connection, each waiting for the answer to the one
// before. A wrong answer does not stop the run, so when steps build on each other the first
// mismatch reported is the one to look at. The timeout applies to each command, not to the whole
// list.
void run(conn& c, std::initializer_list<step> steps, milliseconds timeout = milliseconds(5000))
{
    for (const step& s : steps) EXPECT_EQ(c.cmd(s.line, timeout), s.answer) << s.line;
}

TEST(Trim, UnitsSurviveARestart)
{
    // Declared before the services, so it is destroyed after them and the directory is not removed
    // under a running one.
    kept_root root;
    {
        auto svc = start(root.path);
        ASSERT_TRUE(svc && svc->running());
        auto tcp = svc->tcp();
        ASSERT_TRUE(tcp);
        // Unit 9 is written and then deleted, so that the second run can show that a deletion is
        // kept as well as a write.
        run(*tcp, {
                      {"tact", "TACT:0x0,OK\r\n"},
                      {"tact=1", "TACT:,OK\r\n"},
                      {"tact=11,5,1,2,0xff", "TACT:,OK\r\n"},
                      {"tact=11,0x80000100,0x42", "TACT:,OK\r\n"},
                      {"tact=11,0x80010000,1", "TACT:,ERROR\r\n"},  // misc 65536: out of reach
                      {"tact=11,9,9", "TACT:,OK\r\n"},
                      {"tact=8,9", "TACT:,OK\r\n"},
                  });
        EXPECT_EQ(svc->stop(), 0);
    }
    auto svc = start(root.path);
    ASSERT_TRUE(svc && svc->running());
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    // The list works on a closed area but does not leave it open: the read of unit 5 right after
    // it is refused until tact=1. Unit 9 is gone from the list, and tact=7,1 answers 3, the number
    // of entries listed.
    run(*tcp, {
                  {"tact", "TACT:0x0,OK\r\n"},  // nothing opens the area at start-up
                  // 0x800009f7: the band variant the start-up stored
                  {"tact=7", "TACT:0x5,0x80000100,0x800009f7,OK\r\n"},
                  {"tact=7,1", "TACT:3,OK\r\n"},
                  {"tact=11,5", "TACT:,ERROR\r\n"},
                  {"tact=1", "TACT:,OK\r\n"},
                  {"tact=11,5", "TACT:0x01,0x02,0xff,OK\r\n"},
                  {"tact=11,0x80000100", "TACT:0x42,OK\r\n"},
                  {"tact=11,9", "ERROR\r\n"},
              });
    // The open state is one for every station.
    auto other = svc->tcp();
    ASSERT_TRUE(other);
    run(*other, {{"tact", "TACT:0x1,OK\r\n"}, {"tact=0", "TACT:,OK\r\n"}});
    // This station opened the area and did not close it; its read is refused because the other one
    // did.
    run(*tcp, {{"tact=11,5", "TACT:,ERROR\r\n"}});
    EXPECT_EQ(svc->stop(), 0);
}

TEST(Trim, MissingLibraryOrSymbolEndsTheStartUp)
{
    // Each fault needs a service of its own, as each is expected to end the process. There is no
    // wait for TCP here, and only the pointer is asserted, because a service that has already
    // exited is the good case.
    for (const char* fault : {"trim lib nembra missing", "trim lib trobix missing", "trim lib nembra nosym ta_getmode",
                              "trim lib trobix nosym trobix_write_unit_critical"}) {
        SCOPED_TRACE(fault);
        auto svc = service::start({.scenario = {fault}});
        ASSERT_TRUE(svc);
        EXPECT_EQ(svc->wait_exit(milliseconds(10000)), 1) << svc->stderr_text();
        // The fault was set and the start-up began: not a scenario error.
        EXPECT_NE(svc->stderr_text().find("console: "), std::string::npos) << svc->stderr_text();
    }
}

TEST(Trim, StoreFaultsAnswerError)
{
    auto svc = service::start({.scenario = {"fault trim open"}, .wait_tcp = true});
    ASSERT_TRUE(svc && svc->running()) << svc->stderr_text();
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    // tact=7 fails along with tact=1, since listing a closed area has to open it too.
    run(*tcp, {{"tact=1", "TACT:,ERROR\r\n"}, {"tact=7", "TACT:,ERROR\r\n"}});
    svc->console("fault trim none");
    // The unit is put in place before the read fault is set, so the "not registerd" answer below
    // comes from the failed read and not from a missing unit. The spelling is part of the expected
    // answer.
    svc->console("trim put 1 5 0a");
    run(*tcp, {{"tact=1", "TACT:,OK\r\n"}, {"tact=11,5", "TACT:0x0a,OK\r\n"}});
    svc->console("fault trim read");
    run(*tcp, {{"tact=11,5", "TACT:5 is not registerd,ERROR\r\n"}});
    // A deletion counts as a write to the store, so this one fault refuses both commands.
    svc->console("fault trim write");
    run(*tcp, {{"tact=11,5,1", "TACT:,ERROR\r\n"}, {"tact=8,5", "TACT:,ERROR\r\n"}});
    EXPECT_EQ(svc->stop(), 0);
}

TEST(Trim, KillStoresTheBootFlagAndRestarts)
{
    kept_root root;
    {
        auto svc = start(root.path, {"fault reboot fail"});
        ASSERT_TRUE(svc && svc->running());
        auto tcp = svc->tcp();
        ASSERT_TRUE(tcp);
        run(*tcp, {
                      {"kill=3", "KILL: ,SYNTAX\r\n"},
                      {"kill", "KILL: ,ERROR\r\n"},  // the shell could not reboot
                  });
        svc->console("fault trim write");
        run(*tcp, {{"kill=2", "KILL: ,ERROR\r\n"}});  // no flag, no restart
        svc->console("fault trim none");
        svc->console("fault reboot none");
        EXPECT_TRUE(svc->running());
        // Sent without reading an answer: success shows as the connection closing and the process
        // ending with status 0.
        ASSERT_TRUE(tcp->send("kill=1\r"));
        EXPECT_TRUE(tcp->closed_within(milliseconds(5000)));
        EXPECT_EQ(svc->wait_exit(milliseconds(5000)), 0);
    }
    // The log is read after the process has ended. A count of 2 also proves that kill=3 and the
    // kill=2 with the failed write never reached the shell.
    auto sh = shell_lines(root.path);
    EXPECT_EQ(std::count(sh.begin(), sh.end(), "reboot"), 2);  // the failed one and kill=1

    auto svc = start(root.path);
    ASSERT_TRUE(svc && svc->running());
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    // The unit is read by a new service on the same root, so its 0x00 must have come through the
    // restart in the store. The area has to be opened for the read first.
    run(*tcp, {{"tact=1", "TACT:,OK\r\n"}, {"tact=11,0x800008FD", "TACT:0x00,OK\r\n"}, {"tact=0", "TACT:,OK\r\n"}});
    ASSERT_TRUE(tcp->send("KILL?\r"));
    EXPECT_TRUE(tcp->closed_within(milliseconds(5000)));
    EXPECT_EQ(svc->wait_exit(milliseconds(5000)), 0);
}

TEST(Trim, DumpsCompareThePartition)
{
    auto svc = service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    svc->console("trim put 1 1 010203");
    svc->console("trim put 1 40000 fill 9000");
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    // Dumps get two minutes per command instead of the five seconds run allows by default.
    const milliseconds dump(120000);
    run(*tcp, {{"tact=12,1", "TACT:,ERROR\r\n"}, {"tact=1", "TACT:,OK\r\n"}, {"tact=12,1", "TACT:,OK\r\n"}}, dump);
    std::string path = svc->root() + "/data/ram_dump1.txt";
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    // The mask drops the file type bits; what is left must be read and write for the owner alone.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    std::ifstream f(path);
    std::string first;
    std::getline(f, first);
    // A dump line is the unit number in eight hex digits, then its bytes, each followed by a
    // space, the last one too.
    EXPECT_EQ(first, "00000001 : 01 02 03 ");
    // Unit 1 changes from 01 02 03 to 09 between the two dumps, so the second one no longer finds
    // what the first recorded and answers ERROR.
    run(*tcp, {{"tact=11,1,9", "TACT:,OK\r\n"}, {"tact=12,2", "TACT:,ERROR\r\n"}}, dump);
    EXPECT_EQ(svc->stop(), 0);
}

// A dump of which no unit could be read is no dump: ERROR, and no file.
TEST(Trim, DumpWithEveryReadFailingIsAnError)
{
    auto svc = service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    svc->console("trim put 1 1 010203");
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    const milliseconds dump(120000);
    // The area is opened before the fault is set, so the ERROR below can only come from the dump
    // itself.
    run(*tcp, {{"tact=1", "TACT:,OK\r\n"}});
    svc->console("fault trim read");
    run(*tcp, {{"tact=12,1", "TACT:,ERROR\r\n"}}, dump);
    struct stat sb {};
    EXPECT_NE(stat((svc->root() + "/data/ram_dump1.txt").c_str(), &sb), 0);
    svc->console("fault trim none");
    // The same command succeeds once the fault is lifted, which shows that the missing file above
    // was due to the failed reads and not to a wrong path.
    run(*tcp, {{"tact=12,1", "TACT:,OK\r\n"}}, dump);
    EXPECT_EQ(stat((svc->root() + "/data/ram_dump1.txt").c_str(), &sb), 0);
    EXPECT_EQ(svc->stop(), 0);
}

TEST(Trim, ListPiecesReachOnlyTheListingStation)
{
    auto svc = service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    const int n = 20000;
    svc->console("trim fill 1 1 " + std::to_string(n));
    std::string want = "TACT:";
    // Units are listed in hex without leading zeros: 10 becomes "0xa," and 16 becomes "0x10,".
    for (int i = 1; i <= n; ++i) want += "0x" + (std::stringstream() << std::hex << i).str() + ",";
    want += "0x800009f7,OK\r\n";  // the band variant the start-up stored
    auto lister = svc->tcp();
    auto other = svc->tcp();
    ASSERT_TRUE(lister && other);
    // Only sent, not waited for, so that the other station can ask its questions while the list is
    // being produced.
    ASSERT_TRUE(lister->send("tact=7\r"));
    // Meanwhile another station's answers keep their own form.
    for (int i = 0; i < 50; ++i) {
        std::string a = other->cmd("tact");
        // Both states are right: the list holds the shared area open while it runs, and the other
        // station may ask before, during or after that.
        EXPECT_TRUE(a == "TACT:0x0,OK\r\n" || a == "TACT:0x1,OK\r\n") << a;
    }
    // Compared as a whole, so a lost, doubled or foreign piece anywhere among the 20000 entries
    // fails the test.
    EXPECT_EQ(lister->read_answer(milliseconds(30000)), want);
    EXPECT_EQ(svc->stop(), 0);
}

// The remaining actions, answer by answer, and what they leave in the store.
TEST(Trim, EveryOtherActionAnswersAsGiven)
{
    auto svc = service::start({.scenario = {"trim put 1 5 05", "trim put 1 6 06", "trim put 2 7 07"},
                               .wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    auto tcp = svc->tcp();
    ASSERT_TRUE(tcp);
    std::string help = tcp->cmd("tact=?");
    // rfind with position 0 matches only at the start, so this checks the prefix of the help.
    EXPECT_EQ(help.rfind("TACT:TA control,TACT:TACT                - Get TA status,TACT:TACT=0 ", 0), 0u) << help;
    EXPECT_NE(help.find(",TACT:TACT=11,<unit>[,<data...>] - Read/Write data from/to TA,tact      "
                        "[(0-10)[,<unit nr>][,<unit nr>][,...]]            ctrl(act,unit,unit),OK\r\n"),
              std::string::npos)
        << help;
    // The order matters: tact=5, tact=9 and tact=10,1,2 are refused while the area is closed and
    // accepted after tact=1.
    run(*tcp, {
                  {"tact=2", "TACT:,ERROR\r\n"},  // no TA-to-NV copy on this back end
                  {"tact=2,5", "TACT:,ERROR\r\n"},
                  {"tact=4,0", "TACT:0,ERROR\r\n"},
                  {"tact=5", "TACT:,ERROR\r\n"},
                  {"tact=9", "TACT:,ERROR\r\n"},
                  {"tact=8", "TACT:,SYNTAX\r\n"},
                  {"tact=10", "TACT:,SYNTAX\r\n"},
                  {"tact=10,1,2", "TACT:,ERROR\r\n"},
                  {"tact=1", "TACT:,OK\r\n"},
                  {"tact=5", "TACT:,OK\r\n"},
                  {"tact=6", "TACT:,OK\r\n"},
                  {"tact=9", "TACT:0x2,OK\r\n"},
                  {"tact=10,1,2", "TACT:,OK\r\n"},
                  {"tact=6,1", "SYNTAX\r\n"},
                  {"tact=13,1,2", "TACT:,SYNTAX\r\n"},
                  {"tact=12,1,2,3", "TACT:,SYNTAX\r\n"},
                  {"tact=12,3", "TACT:,SYNTAX\r\n"},
                  {"tact=8,6", "TACT:,OK\r\n"},
                  {"tact=3", "TACT:,ERROR\r\n"},  // not while open
              });
    // The console prints unit number and size: after tact=8,6 only unit 5 with its one byte is
    // left in partition 1.
    EXPECT_EQ(svc->console("trim units 1"), (std::vector<std::string>{"5 1"}));
    EXPECT_EQ(svc->console("modem rx"), (std::vector<std::string>{"4b0b0080070000000000000000000000"}));
    // tact=3 needs the area closed, hence tact=0 first. It empties partition 1 and leaves
    // partition 2, whose units carry the top bit in the list: unit 7 shows as 0x80000007.
    run(*tcp, {{"tact=0", "TACT:,OK\r\n"}, {"tact=3,9", "TACT:,OK\r\n"}, {"tact=7", "TACT:0x80000007,0x800009f7,OK\r\n"}});
    EXPECT_TRUE(svc->console("trim units 1").empty());
    // The console counts in decimal: 2551 is 0x9f7, the 0x800009f7 of the list.
    EXPECT_EQ(svc->console("trim units 2"), (std::vector<std::string>{"7 1", "2551 24"}));
    EXPECT_EQ(svc->stop(), 0);
}

// The open state is shared: a station that closes the area while another
// lists it ends that list (a closed area's walk would yield 0 for ever),
// and one that closes it under a dump fails the dump.
TEST(Trim, CloseUnderAListOrADumpEndsIt)
{
    auto svc = service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    svc->console("trim fill 1 1 20000");
    auto lister = svc->tcp();
    auto other = svc->tcp();
    ASSERT_TRUE(lister && other);
    ASSERT_TRUE(lister->send("tact=7\r"));
    // Reading up to the sixteenth entry makes sure that the list is under way before the other
    // station closes the area.
    std::string head = lister->read_until("0x10,");
    ASSERT_EQ(head.rfind("TACT:0x1,0x2,", 0), 0u) << head;
    EXPECT_EQ(other->cmd("tact=0"), "TACT:,OK\r\n");
    // Cut short; ERROR, unless the two closes overlap (the area has no lock).
    std::string rest = lister->read_answer(milliseconds(10000));
    // An empty answer means that the read timed out.
    ASSERT_FALSE(rest.empty()) << "the list did not end";
    EXPECT_LT(rest.size(), 20000u * 7);
    EXPECT_EQ(rest.find("0x0,"), std::string::npos);
    // The list that was cut off must not leave the area open behind it.
    EXPECT_EQ(other->cmd("tact"), "TACT:0x0,OK\r\n");

    // A dump that lost the area part-way is no dump.
    EXPECT_EQ(other->cmd("tact=1"), "TACT:,OK\r\n");
    ASSERT_TRUE(lister->send("tact=12,1\r"));
    // Gives the dump time to start; the close has to fall while it is still running.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(other->cmd("tact=0"), "TACT:,OK\r\n");
    EXPECT_EQ(lister->read_answer(milliseconds(120000)), "TACT:,ERROR\r\n");
    EXPECT_EQ(svc->stop(), 0);
}

TEST(Trim, StuckNvCopyEndsAtItsDeadlineOnTheSerialLine)
{
    auto svc = service::start({.scenario = {"modem nv2ta 1", "time scale 100"}, .wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    auto serial = svc->serial();
    ASSERT_TRUE(serial);
    // The start-up output comes over the same line and would otherwise be taken for the first
    // answer.
    skip_startup_output(*serial);
    EXPECT_EQ(serial->cmd("tact=4", milliseconds(30000)), "TACT:,ERROR\r\n");
    EXPECT_EQ(serial->cmd("tact=4,1"), "TACT:1,OK\r\n");
    svc->console("modem nv2ta 1 1 0");
    // The same command succeeds once the modem setting is changed, so a copy that timed out does
    // not block the next one.
    EXPECT_EQ(serial->cmd("tact=4"), "TACT:,OK\r\n");
    EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
