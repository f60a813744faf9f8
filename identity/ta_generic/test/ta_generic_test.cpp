// The back end against the emulated phone's libnembra.so and libtrobix.so.
#include "ta_generic/ta_generic.h"

#include <cstring>
#include <filesystem>

#include "ftm_linux/ftm_linux.h"
#include "ta_generic/test/ta_phone.h"
#include "tmr/tmr.h"

namespace {

// The bit keeps the two number spaces apart: 5 is a unit of partition 1, misc(5) one of partition
// 2.
constexpr uint32_t misc(uint32_t n) { return n | TA_MISC_BIT; }

struct TaGeneric : TaPhone {
    void init(int option = TA_OPT_LOW) { ta_generic_init(option); }

    // The end id is part of the result, so an expected list finishes with it. The limit of 100
    // steps keeps a walk that never reaches the end from hanging the test.
    static std::vector<uint32_t> walk()
    {
        std::vector<uint32_t> ids;
        for (int i = 0; i < 100; ++i) {
            uint32_t u = ta_if_get_next_id();
            ids.push_back(u);
            if (u == TA_END_ID) break;
        }
        return ids;
    }
    // 0x100 is no byte value, so a failed read cannot pass for stored data. A read that gives more
    // or less than one byte counts as failed too.
    static uint32_t read_byte(uint32_t unit)
    {
        uint8_t b[4] = {};
        return ta_if_read(unit, b) == 1 ? b[0] : 0x100;
    }
};

TEST_F(TaGeneric, ClosedAreaReachesOnlyMiscUnitsUpTo65535)
{
    init();
    // Unit 5 is put into the store directly, so its refusal below comes from the closed area and
    // not from a missing unit.
    con("trim put 1 5 aa");
    const uint8_t v = 0x5c;
    struct {
        uint32_t unit;
        bool reachable;
    } cases[] = {
        {5, false}, {0, false}, {misc(0), true}, {misc(2301), true}, {misc(65535), true}, {misc(65536), false},
    };
    // The write comes first, so size and read see its result: a reachable unit gives 1, 1 and
    // 0x5c, any other 0, 0 and 0x100.
    for (auto& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(ta_if_write(c.unit, 1, &v), c.reachable ? 1 : 0);
        EXPECT_EQ(ta_if_get_size(c.unit), c.reachable ? 1u : 0u);
        EXPECT_EQ(read_byte(c.unit), c.reachable ? 0x5cu : 0x100u);
    }
    EXPECT_EQ(stored(1, 5), "aa");  // the closed area left it alone
    // Asks the store itself, as a size of 0 from the interface would not show whether the refused
    // write had created the unit.
    EXPECT_EQ(stored(2, 65536), "none");
}

TEST_F(TaGeneric, OptionDecidesWhichMiscUnitsAreReachable)
{
    // One unit on each side of the limit 65535, present beforehand so that the read-only option
    // has something to read.
    con("trim put 2 70000 11");
    con("trim put 2 7 22");
    const uint8_t v = 0x33;
    struct {
        int option;
        bool read_low, write_low, read_high, write_high;
    } cases[] = {
        {TA_OPT_ALL, true, true, true, true},
        {TA_OPT_READ_ONLY, true, false, true, false},
        {TA_OPT_NONE, false, false, false, false},
        {TA_OPT_LOW, true, true, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.option);
        init(c.option);
        EXPECT_EQ(ta_if_get_size(misc(7)) == 1, c.read_low);
        EXPECT_EQ(read_byte(misc(70000)) != 0x100, c.read_high);
        // Writes go to units 8 and 70001, so one that succeeds leaves the units of the read checks
        // alone.
        EXPECT_EQ(ta_if_write(misc(8), 1, &v), c.write_low ? 1 : 0);
        EXPECT_EQ(ta_if_write(misc(70001), 1, &v), c.write_high ? 1 : 0);
    }
}

TEST_F(TaGeneric, OpenCloseFormatAndDelete)
{
    init(TA_OPT_LOW);
    EXPECT_EQ(ta_if_close(), 0);
    EXPECT_EQ(ta_if_get_status(), 0);
    const uint8_t d[3] = {1, 2, 3};

    ASSERT_EQ(ta_if_open(0), 1);
    EXPECT_EQ(ta_if_write(9, 3, d), 0);  // read-only
    ASSERT_EQ(ta_if_open(1), 1);         // again, now for writing
    EXPECT_EQ(ta_if_get_status(), 1);
    EXPECT_EQ(ta_if_write(9, 3, d), 1);
    uint8_t back[3] = {};
    EXPECT_EQ(ta_if_read(9, back), 3u);
    EXPECT_EQ(std::memcmp(back, d, 3), 0);
    EXPECT_EQ(ta_if_format(), 0);  // refused while open
    EXPECT_EQ(stored(1, 9), "010203");
    // With the misc bit this is another unit than the 9 just stored, which must still be there for
    // the checks after the close.
    EXPECT_EQ(ta_if_del(misc(9)), 0);
    EXPECT_EQ(ta_if_write(10, 3, d), 1);
    EXPECT_EQ(ta_if_del(10), 1);
    EXPECT_EQ(ta_if_get_size(10), 0u);
    EXPECT_EQ(ta_if_close(), 1);
    // Unit 9 is still stored, but the area is closed, so the delete gives 0 and leaves the unit
    // for the format to remove.
    EXPECT_EQ(ta_if_del(9), 0);

    // Option 3 formats partition 1 only; the misc units stay.
    ASSERT_EQ(ta_if_write(misc(4), 3, d), 1);
    EXPECT_EQ(ta_if_format(), 1);
    EXPECT_EQ(stored(1, 9), "none");
    EXPECT_EQ(stored(2, 4), "010203");
    init(TA_OPT_ALL);
    EXPECT_EQ(ta_if_format(), 1);
    EXPECT_EQ(stored(2, 4), "none");
}

TEST_F(TaGeneric, WalkGoesThroughPartitionOneThenLowMiscUnits)
{
    // Unit 2 is stored before unit 1, so the walks below also show that ids come in ascending
    // order and not in the order of storing.
    for (const char* l : {"trim put 1 2 02", "trim put 1 1 01", "trim put 2 5 05", "trim put 2 70000 07"}) con(l);
    init(TA_OPT_LOW);
    EXPECT_EQ(ta_if_get_next_id(), 0u);  // closed
    ASSERT_EQ(ta_if_open(0), 1);
    // misc(70000) is stored but left out, as 70000 lies above 65535; the walk with TA_OPT_ALL
    // below includes it.
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, misc(5), TA_END_ID}));
    // The library stays on partition 2 until the close.
    EXPECT_EQ(ta_if_get_status(), 1);
    EXPECT_EQ(ta_if_close(), 1);

    init(TA_OPT_ALL);
    ASSERT_EQ(ta_if_open(0), 1);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, misc(5), misc(70000), TA_END_ID}));
    ta_if_close();
    init(TA_OPT_NONE);
    ASSERT_EQ(ta_if_open(0), 1);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 2, TA_END_ID}));
    ta_if_close();
}

TEST_F(TaGeneric, StoreFaultsFailTheOperations)
{
    init();
    const uint8_t v = 7;
    // Stored before any fault is set, so the failures below cannot come from a missing unit.
    ASSERT_EQ(ta_if_write(misc(3), 1, &v), 1);

    con("fault trim read");
    EXPECT_EQ(ta_if_get_size(misc(3)), 1u);  // a size, but nothing reads
    EXPECT_EQ(read_byte(misc(3)), 0x100u);
    con("fault trim none");
    con("fault trim write");
    EXPECT_EQ(ta_if_write(misc(3), 1, &v), 0);
    con("fault trim none");
    con("fault trim open");
    EXPECT_EQ(ta_if_open(1), 0);
    // Misc units need no ta_if_open, yet the open fault reaches them too: the size drops from 1 to
    // 0.
    EXPECT_EQ(ta_if_get_size(misc(3)), 0u);
    con("fault trim none");
    EXPECT_EQ(read_byte(misc(3)), 7u);
    EXPECT_EQ(ta_if_open(1), 1);
}

TEST_F(TaGeneric, UnitsSurviveAReloadOnTheSameRoot)
{
    std::string root = emu_root();
    init();
    const uint8_t d[2] = {0xde, 0xad};
    ASSERT_EQ(ta_if_open(1), 1);
    ASSERT_EQ(ta_if_write(77, 2, d), 1);
    ASSERT_EQ(ta_if_write(misc(2301), 1, d), 1);
    // Unit 77 is written, deleted and written again with the second byte only. After the reload it
    // must read 0xad, neither the older 0xde nor nothing.
    ASSERT_EQ(ta_if_del(77), 1);
    ASSERT_EQ(ta_if_write(77, 1, d + 1), 1);
    // The libraries go before the phone they were loaded from, in the same order as in
    // TaPhone::TearDown.
    ta_generic_test_reset();
    emu_detach();

    opt.root = root;
    ASSERT_EQ(emu_test_attach(opt), 0);
    ta_if_init();
    init();
    EXPECT_EQ(ta_if_get_status(), 0);
    EXPECT_EQ(read_byte(misc(2301)), 0xdeu);
    ASSERT_EQ(ta_if_open(0), 1);
    EXPECT_EQ(read_byte(77), 0xadu);
    ta_if_close();
    ta_generic_test_reset();
    emu_detach();
    // The test removes the reused root itself, after the detach. The last attach, with the root
    // cleared, gives TearDown a phone to detach.
    opt.root.clear();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    ASSERT_EQ(emu_test_attach(opt), 0);
}

TEST_F(TaGeneric, MissingLibraryOrSymbolEndsTheService)
{
    for (const char* fault : {"trim lib nembra missing", "trim lib trobix missing", "trim lib nembra nosym ta_getnextid",
                              "trim lib nembra nosym ta_getversion", "trim lib trobix nosym trobix_write_flush"}) {
        SCOPED_TRACE(fault);
        // Both libraries are made whole again first, as the fault of the round before would
        // otherwise still hold.
        con("trim lib nembra present");
        con("trim lib trobix present");
        con(fault);
        // The exit check runs init in a child process, so this process never loads the libraries
        // and each round starts unloaded.
        EXPECT_EXIT(init(), ::testing::ExitedWithCode(1), "");
    }
}

struct TaXfer : TaGeneric {
    void SetUp() override
    {
        TaGeneric::SetUp();
        init();
        ftm_set_timeout(200);
        ASSERT_GE(ftm_start(), 0);
    }
    void TearDown() override
    {
        // The channel stops while the phone is still attached; the base class detaches it last.
        // The time scale goes back to 1 for the tests that follow.
        ftm_stop();
        ftm_set_timeout(0);
        emu_time_scale_set(1);
        TaGeneric::TearDown();
    }
    static size_t requests() { return con("modem rx").size(); }
};

TEST_F(TaXfer, ReplyCheckAndStatus)
{
    // Direction 0 here and poll value 2 below are refused before anything is sent, hence no
    // requests at the modem.
    EXPECT_EQ(ta_if_xfer(0, 0, 0, 0, 1), TA_XFER_ERROR);
    EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 2), TA_XFER_ERROR);
    EXPECT_EQ(requests(), 0u);

    const std::string head = "4b0b0080070000000000";  // reply bytes 0 to 9; byte 10 is the status
    struct {
        std::string reply;  // as the channel hands it back
        int status;
    } cases[] = {
        {head + "000000000000", TA_XFER_DONE},
        {head + "010000000000", TA_XFER_BUSY},
        {head + "020000000000", TA_XFER_FAILED},
        {head + "090000000000", TA_XFER_ERROR},               // capped
        {head + "0000000000", TA_XFER_ERROR},                 // 15 bytes
        {head + "00000000000000", TA_XFER_ERROR},             // 17 bytes
        {"4b0b0081070000000000000000000000", TA_XFER_ERROR},  // fourth byte differs
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Poll 0 asks once, so "in progress" comes back as it is. A good reply has exactly 16
        // bytes, 10 of head and 6 more; with 15 or 17 even status 0 gives an error.
        con("modem answer 4b0b0080 len 16 " + c.reply);
        EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 0), c.status);
    }
    EXPECT_EQ(con("modem rx").back(), "4b0b0080070000000000000000000000");  // the request
}

TEST_F(TaXfer, PolledCopyWaitsWhileInProgressUpToADeadline)
{
    // The modem answers these statuses in turn: two times "in progress", then done, which makes
    // three requests.
    con("modem nv2ta 1 1 0");
    EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 1), TA_XFER_DONE);
    EXPECT_EQ(requests(), 3u);
    con("modem nv2ta 1 2");
    EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 1), TA_XFER_FAILED);

    // Stuck at "in progress": the deadline ends it.
    emu_time_scale_set(1000);
    con("modem nv2ta 1");
    con("modem rx clear");
    uint64_t t0 = tmr_get64();
    EXPECT_EQ(ta_if_xfer(0, 0, 1, 0, 1), TA_XFER_ERROR);
    // The timer counts microseconds, the deadline milliseconds.
    EXPECT_GE(tmr_get64() - t0, uint64_t{TA_XFER_DEADLINE_MS} * 1000);
    size_t rounds = requests();
    EXPECT_GT(rounds, 10u);
    // At 50 ms a round, 60000 ms hold 1200 waits; with the first request that makes at most 1201.
    EXPECT_LE(rounds, TA_XFER_DEADLINE_MS / TA_XFER_POLL_MS + 1);
}

}  // namespace
