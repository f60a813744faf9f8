// The tool's pure logic: value conversion, dispatch, the settings tables,
// the error rate and the scan walk.
#include "bcm4339/bcm4339.h"
#include "wltstif/wltstif.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(WlantoolValue, ReadsAsThePhonesStrtol)
{
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {
        {"12", 12},          {"-5", -5},           {"0x1F", 31},   {"010", 8},       {"", 0},
        {"abc", 0},          {"7z", 7},            {" 3", 3},      {"+4", 4},        {"0x", 0},
        {"4294967295", INT32_MAX}, {"-9999999999", INT32_MIN}, {"0xFFFFFFFF", INT32_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WLTstIF_value(c.text), c.want) << c.text;
}

// Walks the dispatcher through its outcomes: no table, no command word, a match, an entry without
// a handler, and a word the table lacks. The last two differ: a listed name with a null handler is
// unsupported, an unlisted one is unknown.
TEST(WlantoolDispatch, TableResults)
{
    // The handler records into statics because a lambda with no captures converts to the plain
    // function pointer the table holds. Statics outlive one run of the test, so the call count is
    // set back to zero first.
    static int calls;
    static int pairs_seen;
    static const char* option_seen;
    calls = 0;
    auto h = [](const char* o, const WLTstPair*, int n) {
        ++calls;
        pairs_seen = n;
        option_seen = o;
        return 0;
    };
    // The entry with a null name ends the table. The one before it has a name but no handler, so
    // it must not be taken for the end.
    const WLTstCmdEntry tab[] = {{"-one", h}, {"-none", nullptr}, {nullptr, nullptr}};
    std::vector<std::string> words = {"dravo_wlan", "-ONE", "-a", "1", "-b"};
    std::vector<char*> argv;
    // The pointers refer to storage inside the strings, so they are taken only once the vector is
    // complete; a later push_back could move the strings and leave them dangling.
    for (auto& w : words)
        argv.push_back(w.data());
    EXPECT_EQ(WLTstIF_dispatch(5, argv.data(), nullptr), WLTST_SYSERR);
    EXPECT_EQ(WLTstIF_dispatch(1, argv.data(), tab), WLTST_SYNTAXERR);
    EXPECT_EQ(WLTstIF_dispatch(5, argv.data(), tab), 0);
    // The two refused calls above must not have reached the handler, so only the matching call
    // counts.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pairs_seen, 1); // the odd last option is dropped
    EXPECT_STREQ(option_seen, "-one");
    std::string none = "-None", foo = "-foo";
    argv[1] = none.data();
    EXPECT_EQ(WLTstIF_dispatch(2, argv.data(), tab), WLTST_UNSUPPORTED);
    argv[1] = foo.data();
    EXPECT_EQ(WLTstIF_dispatch(2, argv.data(), tab), WLTST_UNKNOWNCMD);

    // At most 25 pairs are taken.
    std::vector<std::string> many = {"dravo_wlan", "-one"};
    // Thirty pairs are five more than the handler may be given. The surplus is dropped and the
    // call still succeeds.
    for (int i = 0; i < 30; ++i) {
        many.push_back("-x");
        many.push_back("1");
    }
    std::vector<char*> mv;
    for (auto& w : many)
        mv.push_back(w.data());
    EXPECT_EQ(WLTstIF_dispatch(static_cast<int>(mv.size()), mv.data(), tab), 0);
    EXPECT_EQ(pairs_seen, WLTST_MAX_PAIRS);
}

TEST(WlantoolResults, NamesByCode)
{
    const struct {
        int code;
        const char* name;
    } cases[] = {{-100, "eDRTEST_ERROR"},    {-99, "eDRTEST_SYSERR"},    {-98, "eDRTEST_UNKNOWNCMD"},
                 {-97, "eDRTEST_SYNTAXERR"}, {-96, "eDRTEST_STATEERR"},  {-95, "eDRTEST_UNSUPPORTED"},
                 {0, "OK"},                  {1, "eDRTEST_DONOTHING"},   {2, "eDRTEST_HELP"}};
    for (const auto& c : cases)
        EXPECT_STREQ(WLTstIF_result_name(c.code), c.name);
    // One above the highest failure code there is no name, and the answer is a null pointer
    // instead of an empty string.
    EXPECT_EQ(WLTstIF_result_name(-94), nullptr);
}

TEST(WlantoolOps, CallThroughsWithoutTableOrSlot)
{
    // The attached table is a process global, so the test detaches first and does not depend on
    // what ran before it.
    WLTst_attach_ops(nullptr);
    EXPECT_EQ(WLTst_pwroff(), WLTST_SYSERR);
    // Value initialisation makes every slot null, which gives a table that is present but can do
    // nothing.
    WLTstOps empty{};
    WLTst_attach_ops(&empty);
    WLTstScanPar s{};
    EXPECT_EQ(WLTst_scan(&s), WLTST_UNSUPPORTED);
    EXPECT_EQ(WLTst_fwdload(), WLTST_UNSUPPORTED);
    WLTst_attach_ops(bcm4339_WLTst_ops());
    EXPECT_EQ(WLTst_fwdload(), 0);
    WLTstTxBurstPar d{};
    EXPECT_EQ(WLTst_gettxdef(&d), 0);
    EXPECT_EQ(d.power, 255000);
    EXPECT_EQ(d.interval, 200);
    // Detaches again so that later tests do not inherit the chip's table.
    WLTst_attach_ops(nullptr);
}

TEST(WlantoolChanspec, ByChannelAndCode)
{
    // In the accepted rows the low byte is the channel itself: 36 is 0x24 in 0xD024 and 42 is 0x2A
    // in 0xE02A. For channel 42 the bandwidth codes 7, 4, 6 and 10 change only the byte above it,
    // from 0xE0 to 0xE3.
    const struct {
        int32_t ch, bw;
        bool ok;
        uint32_t cs;
        bool mimo;
    } cases[] = {
        {6, 0, true, 0x1006, false},   {14, 0, true, 0x100E, false},  {36, 0, true, 0xD024, false},
        {38, 3, true, 0xD926, true},   {38, 1, true, 0xD826, true},   {3, 2, true, 0x1803, true},
        {42, 7, true, 0xE02A, false},  {42, 4, true, 0xE12A, false},  {42, 6, true, 0xE22A, false},
        {42, 10, true, 0xE32A, false}, {42, 11, false, 0, false},     {42, -1, false, 0, false},
    };
    for (const auto& c : cases) {
        uint32_t cs = 0;
        bool mimo = false;
        EXPECT_EQ(bcm4339_chanspec(c.ch, c.bw, &cs, &mimo), c.ok) << c.ch << "/" << c.bw;
        // The outputs are compared only on success; for a refused bandwidth the test makes no
        // demand on them.
        if (c.ok) {
            EXPECT_EQ(cs, c.cs) << c.ch << "/" << c.bw;
            EXPECT_EQ(mimo, c.mimo);
        }
    }
}

TEST(WlantoolRates, TableFollowsItsGroups)
{
    const WLTstRateEntry* t = bcm4339_rate_tab();
    // Each row must carry its own position as index. The single rows checked afterwards include
    // neighbours such as 12 and 13 or 53 and 54, so a group with one row too many or too few shows
    // up as a shift.
    for (int i = 0; i < BCM4339_RATES; ++i)
        EXPECT_EQ(t[i].index, i);
    EXPECT_EQ(t[2].rate, 5);
    EXPECT_EQ(t[12].rate, 54);
    EXPECT_EQ(t[13].encoding, 0x01000000u);
    EXPECT_EQ(t[21].sgi, 1);
    EXPECT_EQ(t[53].rate, 8);
    EXPECT_EQ(t[54].sgi, 1);
    EXPECT_EQ(t[82].rate, 9);
    EXPECT_EQ(t[93].encoding, 0x02000000u);
}

TEST(WlantoolAutoBw, ChannelTable)
{
    const struct {
        int32_t ch;
        int ok;
        int32_t bw;
    } cases[] = {{1, 1, 0},   {16, 1, 0},  {36, 1, 0},  {38, 1, 1},  {42, 1, 4},  {155, 1, 4}, {165, 1, 0},
                 {17, 0, 99}, {151, 1, 1}, {219, 1, 4}, {223, 1, 1}, {0, 0, 99},  {225, 0, 99}};
    for (const auto& c : cases) {
        // 99 is not a result any row expects from an accepted channel. It shows that a refused
        // channel leaves the output alone, and that an accepted one really writes it, even when
        // the value is 0.
        int32_t bw = 99;
        EXPECT_EQ(bcm4339_WLTstCore_AutoBWSelect(c.ch, &bw), c.ok) << c.ch;
        EXPECT_EQ(bw, c.bw) << c.ch;
    }
}

TEST(WlantoolPer, StaysWithinZeroToHundred)
{
    // With an expected count the result is the share that is missing: 950 of 1000 gives 5. With
    // expected at 0 it comes from the errors instead: 25 against 500 frames gives 5, and 50
    // against 10 is held at 100. The fraction is cut, not rounded, so 10 of 4000000000 gives 99.
    const struct {
        uint32_t expected, packets, plcp, received, want;
    } cases[] = {
        {1000, 950, 0, 950, 5},
        {1000, 1200, 0, 1200, 100},
        {0, 500, 25, 500, 5},
        {0, 0, 0, 0, 0},
        {1000, 1000, 0, 1000, 0},
        {0, 10, 50, 10, 100},                 // more errors than frames
        {1000, 900, 0, 0xFFFFFF00u, 0},       // received wrapped past expected
        {4000000000u, 10, 0, 10, 99},         // no 32-bit overflow in the product
    };
    for (const auto& c : cases)
        EXPECT_EQ(bcm4339_per(c.expected, c.packets, c.plcp, c.received), c.want)
            << c.expected << " " << c.packets << " " << c.plcp << " " << c.received;
}

// A result buffer with `n` entries of `len` bytes each.
std::vector<uint8_t> results(uint32_t n, uint32_t len, uint32_t count, uint32_t buflen = 0)
{
    std::vector<uint8_t> b(WL_SCAN_RESULTS_LEN, 0);
    // Copies bytewise because an entry length such as 13 puts later fields at unaligned offsets.
    auto put = [&](size_t off, uint32_t v) { memcpy(&b[off], &v, 4); };
    size_t off = WL_SCAN_RESULTS_HEAD;
    for (uint32_t i = 0; i < n && off + WL_BSS_MIN <= b.size(); ++i, off += len ? len : 1) {
        put(off + WL_BSS_LENGTH, len);
        // Entry 0 gets 10:11:12:13:14:15, entry 1 starts at 20, so each address tells which entry
        // it came from.
        for (int k = 0; k < 6; ++k)
            b[off + WL_BSS_BSSID + k] = static_cast<uint8_t>(0x10 * (i + 1) + k);
    }
    // A zero buflen means the true end of the entries, for example 12 + 128 = 140 for one. Other
    // values let a case report a length that disagrees with the contents, as does the separate
    // count.
    put(0, buflen ? buflen : static_cast<uint32_t>(off));
    put(8, count);
    return b;
}

TEST(WlantoolScanWalk, StaysInsideTheBuffer)
{
    const struct {
        const char* what;
        std::vector<uint8_t> buf;
        int32_t want;
    } cases[] = {
        {"none", results(0, 128, 0), 0},
        {"one", results(1, 128, 1), 1},
        {"seven of eight fit the list", results(8, 128, 8), 7},
        {"count beyond the entries", results(2, 128, 1000000), 2},
        {"zero length", results(3, 0, 3), 0},
        {"too short for the BSSID", results(3, 13, 3), 0},
        {"length past the end", results(2, 0xFFFFFFF0u, 2), 1},
        {"reported length cuts the walk", results(4, 128, 4, 12 + 2 * 128), 2},
        {"reported length past the buffer", results(3, 128, 3, 0xFFFFFFFFu), 3},
        {"reported length below the header", results(3, 128, 3, 4), 0},
    };
    for (const auto& c : cases) {
        char list[128];
        memset(list, 'x', sizeof list);
        EXPECT_EQ(bcm4339_scan_walk(c.buf.data(), c.buf.size(), list, sizeof list), c.want) << c.what;
        EXPECT_LT(strlen(list), sizeof list) << c.what;
    }
    auto b = results(8, 128, 8);
    char list[128];
    bcm4339_scan_walk(b.data(), b.size(), list, sizeof list);
    // Seven addresses of 17 characters and six blanks make 125, or 126 with the terminator. An
    // eighth would need 144, more than the 128 bytes of the list.
    EXPECT_EQ(strlen(list), 7u * 17 + 6);
    EXPECT_EQ(std::string(list, 17), "10:11:12:13:14:15");
    EXPECT_EQ(bcm4339_scan_walk(b.data(), 11, list, sizeof list), 0); // shorter than the header
    // A list one byte short of two BSSIDs and their blank holds the first
    // whole, never a cut second one.
    EXPECT_EQ(bcm4339_scan_walk(b.data(), b.size(), list, 35), 1);
    EXPECT_EQ(strlen(list), 17u);
    // Two addresses and a blank are 35 characters, so 36 bytes is the smallest list that holds
    // both and the terminator.
    EXPECT_EQ(bcm4339_scan_walk(b.data(), b.size(), list, 36), 2);
    EXPECT_EQ(strlen(list), 35u);
}

} // namespace
