// tact through the parser, on the emulated phone's trim area and modem.
#include "f_ta/f_ta.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "ftm_linux/ftm_linux.h"
#include "ta_generic/test/ta_phone.h"

namespace {

using lines = std::vector<std::string>;

// Runs tact against the emulated phone. Complete answer lines and raw pieces are captured apart,
// so a step can tell a list or a read from an ordinary answer.
struct FTa : TaPhone {
    dcp_capture cap;

    void SetUp() override
    {
        TaPhone::SetUp();
        // The parser is set up before f_ta_init adds its table to it.
        dcp_init();
        dcp_case_set(0);
        f_ta_init();
        ta_generic_init(TA_OPT_LOW);
        cap.add();
        ftm_set_timeout(200);
        ASSERT_GE(ftm_start(), 0);
    }
    void TearDown() override
    {
        // A test may leave the area open; the result is ignored because it may just as well be
        // closed.
        ta_if_close();
        ftm_stop();
        ftm_set_timeout(0);
        cap.rem();
        TaPhone::TearDown();
    }

    struct step {
        const char* line;
        int result;
        lines answer;
        // The raw pieces joined together; empty for actions that answer with lines.
        std::string raw = "";
    };
    void run(const std::vector<step>& steps)
    {
        for (const step& s : steps) {
            SCOPED_TRACE(s.line);
            EXPECT_EQ(cap.run(s.line), s.result);
            EXPECT_EQ(cap.lines, s.answer);
            EXPECT_EQ(cap.raw, s.raw);
        }
    }
    static std::string host_file(const char* phone)
    {
        std::ifstream f(emu_root() + phone, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

const lines empty = {"TACT:"};

TEST_F(FTa, StateActionsAndSyntax)
{
    // The steps share one area and depend on their order: closed at first, open from tact=1 on,
    // and closed again by the later tact=0, after which read, write and dump must fail.
    run({
        {"tact", DCP_OK, {"TACT:0x0"}},
        {"tact?", DCP_OK, {"TACT:0x0"}},
        {"tact=0", DCP_ERROR, empty},
        {"tact=9", DCP_ERROR, empty},
        {"tact=5", DCP_ERROR, empty},
        {"tact=8", DCP_SYNTAX, empty},
        {"tact=10", DCP_SYNTAX, empty},
        {"tact=8,5", DCP_ERROR, empty},
        {"tact=2", DCP_ERROR, empty},    // no TA-to-NV direction in this back end
        {"tact=2,5", DCP_ERROR, empty},
        {"tact=4,0", DCP_ERROR, {"TACT:0"}},
        {"tact=1", DCP_OK, empty},
        {"tact", DCP_OK, {"TACT:0x1"}},
        {"tact=9", DCP_OK, {"TACT:0x2"}},
        {"tact=6", DCP_OK, empty},
        {"tact=3", DCP_ERROR, empty},    // no format while open
        {"tact=7", DCP_ERROR, empty},    // no list while open ...
        {"tact=7,1", DCP_ERROR, empty},
        {"tact=2,5", DCP_ERROR, empty},
        {"tact", DCP_OK, {"TACT:0x1"}},  // ... and it stays open
        {"tact=5,1", DCP_SYNTAX, {}},
        {"tact=12,3", DCP_SYNTAX, empty},
        {"tact=13,1,2", DCP_SYNTAX, empty},
        {"tact=12,1,2,3", DCP_SYNTAX, empty},
        {"tact=0", DCP_OK, empty},
        {"tact=11,5", DCP_ERROR, empty},
        {"tact=11,5,1", DCP_ERROR, empty},
        {"tact=11,5,1,2", DCP_ERROR, empty},
        {"tact=12,1", DCP_ERROR, empty},
    });
    // None of the steps above, refused or not, may have sent the modem anything.
    EXPECT_TRUE(con("modem rx").empty());
}

TEST_F(FTa, ReadWriteDeleteUnits)
{
    // Unit 2151 is 0x867; put in partition 2, it is addressed through tact with the top bit set,
    // as 0x80000867.
    con("trim put 2 2151 0a0b");
    run({
        {"tact=11,0x80000867", DCP_ERROR, empty},  // reads need the area open, misc units too
        {"tact=1", DCP_OK, empty},
        {"tact=11,0x80000867", DCP_OK, {}, "TACT:0x0a,0x0b,"},
        {"tact=11,5,0x1234", DCP_OK, empty},
    });
    // The single value 0x1234 is stored as its low byte.
    EXPECT_EQ(stored(1, 5), "34");
    run({{"tact=11,5,1,2,0xff", DCP_OK, empty}});
    EXPECT_EQ(stored(1, 5), "0102ff");
    run({
        {"tact=11,5", DCP_OK, {}, "TACT:0x01,0x02,0xff,"},
        {"tact=11,6", DCP_ERROR, {}},  // no such unit: no answer line
        {"tact=11, 0x8000000 7,9", DCP_OK, empty},
        {"tact=8,5", DCP_OK, empty},
        {"tact=8,5", DCP_ERROR, empty},
        {"tact=8,0x80000007", DCP_ERROR, empty},
    });
    EXPECT_EQ(stored(1, 5), "none");
    // The space inside 0x8000000 7 was removed before the split, so the write went to unit 7 of
    // partition 2.
    EXPECT_EQ(stored(2, 7), "09");
    // With reads failing, the size is still found, so the command gets as far as the message with
    // the signed id.
    con("fault trim read");
    run({{"tact=11,0x80000867", DCP_ERROR, {"TACT:-2147481497 is not registerd"}}});
    con("fault trim none");
    con("fault trim write");
    // Both write paths are covered: two data tokens go through byte_tokens, one through
    // three_tokens.
    run({{"tact=11,5,1,2", DCP_ERROR, empty}, {"tact=11,5,1", DCP_ERROR, empty}});
}

TEST_F(FTa, ListCountAndFormat)
{
    run({{"tact=7", DCP_OK, {}, "TACT:"}, {"tact=7,1", DCP_OK, {"TACT:0"}}});
    // Stored out of order, to show that the list comes out sorted. Unit 70000 of partition 2
    // appears in neither the list nor the count of 3.
    for (const char* l : {"trim put 1 2 02", "trim put 1 1 01", "trim put 2 5 05", "trim put 2 70000 07"}) con(l);
    run({
        {"tact=7", DCP_OK, {}, "TACT:0x1,0x2,0x80000005,"},
        {"tact=7,1", DCP_OK, {"TACT:3"}},
        {"tact=7,2", DCP_ERROR, empty},
        {"tact", DCP_OK, {"TACT:0x0"}},  // the list closed the area again
        {"tact=3", DCP_OK, empty},
        {"tact=7", DCP_OK, {}, "TACT:0x80000005,"},  // misc units outlive a format
    });
}

// Another station's close lands between two steps of the walk; a closed
// area's walk yields 0 for ever, so the list has to notice the close.
TEST_F(FTa, ListEndsWhenTheAreaIsClosedUnderIt)
{
    // A second client that closes the area from inside its display callback, which puts the close
    // between two steps of the walk.
    struct closer : dcp_capture {
        int pieces = 0;
        static int dspl(dcp_clnt_rec* p, unsigned kind, unsigned flag, const char* t)
        {
            // The callback gets only the record, so the cast relies on rec lying at the very start
            // of the capture object.
            auto* c = reinterpret_cast<closer*>(p);
            dcp_capture::dspl(p, kind, flag, t);
            if (kind != DCP_DSPL_RAW) return 0;
            // The third piece is 0x2, after the TACT: head and 0x1; the walk then finds the area
            // closed and ends.
            if (++c->pieces == 3) ta_if_close();     // after "TACT:0x1,0x2,"
            if (c->pieces == 1000) ta_if_open(0);  // bounds the test should the walk not end
            return 0;
        }
    } other;
    other.rec.dspl_fn = closer::dspl;
    other.add();
    for (int u = 1; u <= 5; ++u) con("trim put 1 " + std::to_string(u) + " 01");
    // The error comes from the list's own close, which fails because the area is closed already.
    EXPECT_EQ(other.run("tact=7"), DCP_ERROR);
    EXPECT_EQ(other.raw, "TACT:0x1,0x2,");
    EXPECT_EQ(ta_if_get_status(), 0);
    other.rem();
}

TEST_F(FTa, NvToTrimCopies)
{
    con("modem nv2ta 1 1 0");
    run({{"tact=4", DCP_OK, empty}});
    con("modem nv2ta 3");
    run({{"tact=4", DCP_ERROR, empty}});
    con("modem nv2ta 1");
    run({{"tact=4,1", DCP_OK, {"TACT:1"}}});
    con("modem nv2ta 0");
    // The second step fails whatever the modem would say, because tact=10 needs the area open.
    run({{"tact=4,1", DCP_OK, {"TACT:0"}}, {"tact=10,1,2", DCP_ERROR, empty}});
    con("modem nv2ta 2");
    // Status 2 is neither 0 nor 1, so the non-blocking form answers 0 with DCP_ERROR; with the
    // area open, tact=10 now fails on the transfer itself.
    run({{"tact=4,1", DCP_ERROR, {"TACT:0"}}, {"tact=1", DCP_OK, empty}, {"tact=10,1,2", DCP_ERROR, empty}});
    con("modem nv2ta 1 0");
    run({{"tact=10,1,2", DCP_OK, empty}});
}

TEST_F(FTa, DumpsWriteEveryMainUnitAndCompare)
{
    con("trim put 1 1 010203");
    // 17 bytes, one more than a dump line holds, so the unit continues on a second line.
    con("trim put 1 20 fill 17");
    con("trim put 1 3 fill 9000");  // larger than the dump buffer
    // This is 0xfffffe, the last unit in range, since TA_DUMP_END itself is excluded.
    con("trim put 1 16777214 ff");
    con("trim put 1 16777215 ee");  // past the dump's range
    con("trim put 2 4 44");         // misc units are not dumped
    // The DCP_OK of the last step also means that the two files compared equal.
    run({{"tact=1", DCP_OK, empty}, {"tact=12,1", DCP_OK, empty}, {"tact=12,2", DCP_OK, empty}});

    std::string d = host_file("/data/ram_dump1.txt");
    EXPECT_EQ(d.rfind("00000001 : 01 02 03 \n00000003 : 00 01 02 ", 0), 0u) << d.substr(0, 80);
    EXPECT_NE(d.find("00000014 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n           10 \n"),
              std::string::npos);
    EXPECT_EQ(d.substr(d.size() - 15), "00FFFFFE : FF \n");
    // Unit 1 takes one line; 9000 bytes take 562 full lines and one of 8 bytes; unit 20 takes two
    // and the last unit one, 567 in all.
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 1 + 9000 / 16 + 1 + 2 + 1);
    for (const char* f : ta_dump_files) {
        struct stat sb {};
        ASSERT_EQ(::stat((emu_root() + f).c_str(), &sb), 0);  // FYX_SEAM_OK: the host file behind the phone's
        EXPECT_EQ(sb.st_mode & 0777, 0600u) << f;
    }

    EXPECT_EQ(f_ta_filecomp(), 1);
    // Same length, one byte changed; then a different length.
    std::string two = emu_root() + ta_dump_files[1];
    // The dump ends in FF, a space and a newline, so this is the second digit of the last byte,
    // and FF becomes FE.
    d[d.size() - 3] = 'E';
    std::ofstream(two, std::ios::binary | std::ios::trunc) << d;
    EXPECT_EQ(f_ta_filecomp(), 0);
    std::ofstream(two, std::ios::binary | std::ios::app) << "x";
    EXPECT_EQ(f_ta_filecomp(), 0);
    ASSERT_EQ(::unlink((emu_root() + ta_dump_files[0]).c_str()), 0);  // FYX_SEAM_OK: test set-up on the host
    // A missing file counts as length 0, which gives 0 and not an assertion.
    EXPECT_EQ(f_ta_filecomp(), 0);
}

TEST_F(FTa, HelpLines)
{
    EXPECT_EQ(cap.run("tact=?"), DCP_OK);
    // One more than the 12 entries of help_lines, whose last entry is at index 11.
    ASSERT_EQ(cap.lines.size(), 13u);
    EXPECT_EQ(cap.lines[0], "TACT:TA control");
    EXPECT_EQ(cap.lines[11], "TACT:TACT=11,<unit>[,<data...>] - Read/Write data from/to TA");
}

}  // namespace
