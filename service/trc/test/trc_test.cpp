/*
 * Exercises the trace service on the emulated phone: mode changes, prefixes, masks, hex dumps,
 * rotation and the gzip helpers. The fixture attaches the emulator once for the suite and starts
 * the time base there, then gives each test deleted trace files, a reset trace state and one
 * registered client. Tests pick an output mode, trace through that client or call trc_out, and
 * read the result back from the memory buffer, the print hook, the kernel log or the phone's
 * files. Hooks attached with trc_usermode_if_attach outlive trc_init, so a test that sets them has
 * to remove them.
 */
#include "trc/trc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

std::string g_printed;
void capture(const char* text, size_t len)
{
    g_printed.append(text, len);
}

// A missing file reads as an empty string; use phone_size where the two must be told apart.
std::string read_phone_file(const char* path)
{
    std::string s;
    FILE* f = os_fopen(path, "rb");
    if (f == nullptr) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

// Gives -1 for a missing file, so that 0 can stand for one that exists and is empty.
long phone_size(const char* path)
{
    struct stat st;
    return os_stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// On the emulated phone: the trace file, the archive and /dev/kmsg are its.
struct Trc : ::testing::Test {
    char buf[256] = {};
    trc_client core{"core", 0xff};
    // googletest builds a new fixture object for each test, so p_client is null again and trc_reg
    // accepts the node.
    trc_node core_node{};

    static void SetUpTestSuite()
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
    }
    static void TearDownTestSuite()
    {
        // Closes the trace file while the emulator is still attached.
        trc_mode_set(TRC_MODE_BUF);
        emu_detach();
    }
    void SetUp() override
    {
        // Deleted before trc_init, which opens the trace file and reads the sizes that rotation
        // goes by.
        os_unlink("/system/trclog.txt");
        os_unlink("/system/trclog.gz");
        // Set again because the global mask survives from test to test, and trc_reg applies it to
        // the client.
        trc_mask_filter(0xb);
        trc_init(buf, sizeof buf);
        trc_reg(&core, &core_node);
        g_printed.clear();
    }
    std::string buffered() const
    {
        size_t used = 0, left = 0;
        trc_get_buf_sz(&used, &left);
        return std::string(trc_get_buf_start(), used);
    }
};

TEST_F(Trc, InitSelectsTheTraceFile)
{
    EXPECT_EQ(trc_mode_get(), TRC_MODE_FILE);
    EXPECT_EQ(core.mask, 0xbu);  // limited to the global mask
    trc_trace(&core_node, 2, "f.c", 1, "to the file %d", 7);
    trc_mode_set(TRC_MODE_BUF);  // closes it
    EXPECT_TRUE(std::regex_match(read_phone_file("/system/trclog.txt"),
                                 std::regex(R"(\[ *\d+\.\d{6}\] core: to the file 7\n)")));
}

TEST_F(Trc, LinesPrefixesAndMask)
{
    trc_mode_set(TRC_MODE_BUF);
    // Level 4 shares no bit with the mask 0xb, so nothing is formatted and the length is 0.
    EXPECT_EQ(trc_trace(&core_node, 4, "f.c", 1, "masked"), 0);
    int n = trc_trace(&core_node, 2, "f.c", 1, "plain %s", "x");
    std::string line = buffered();
    EXPECT_EQ(n, static_cast<int>(line.size()));
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[ *\d+\.\d{6}\] core: plain x\n)"))) << line;

    trc_clear_buf();
    // Level 3 is the error bit plus a plain level.
    trc_trace(&core_node, 3, "src/a.c", 42, "bad\n");  // error wins; no second line feed
    EXPECT_EQ(buffered(), "src/a.c:42: error bad\n");

    // The line is capped at 1022 characters plus the line feed.
    trc_mode_set(TRC_MODE_PRINT);
    trc_print_co_attach(capture);
    std::string msg(1500, 'm');
    // The prefix has 11 characters, so 1511 are wanted; 1022 are kept and the line feed makes
    // 1023.
    EXPECT_EQ(trc_trace(&core_node, 1, "f", 1, "%s", msg.c_str()), 1023);
    ASSERT_EQ(g_printed.size(), 1023u);
    EXPECT_EQ(g_printed.back(), '\n');
    EXPECT_EQ(g_printed.substr(0, 11), "f:1: error ");
}

TEST_F(Trc, MemoryBufferDropsWhatDoesNotFit)
{
    trc_mode_set(TRC_MODE_BUF);
    trc_out("0123456789", 10);
    // 10 + 246 fills the 256-byte buffer to the last byte, which must still be accepted.
    std::string fill(246, 'f');
    trc_out(fill.c_str(), fill.size());
    size_t used = 0, left = 0;
    trc_get_buf_sz(&used, &left);
    EXPECT_EQ(used, 256u);
    EXPECT_EQ(left, 0u);
    trc_out("z", 1);  // no room: dropped whole
    trc_get_buf_sz(&used, &left);
    EXPECT_EQ(used, 256u);
    trc_clear_buf();
    trc_out("ab", 2);
    EXPECT_EQ(buffered(), "ab");
    EXPECT_EQ(trc_get_buf_start(), buf);
}

TEST_F(Trc, KernelLogLevelAndMode)
{
    trc_mode_set(TRC_MODE_BUF);
    size_t before = emu_kmsg_lines().size();
    // Level 8 goes to the kernel log although the memory buffer is selected, so the buffer has to
    // stay empty.
    trc_trace(&core_node, 8, "f.c", 1, "to kmsg");
    std::vector<std::string> k = emu_kmsg_lines();
    ASSERT_EQ(k.size(), before + 1);
    EXPECT_EQ(k.back(), "JUR: core: to kmsg");
    EXPECT_EQ(buffered(), "");

    trc_mode_set(TRC_MODE_KMSG);
    EXPECT_EQ(trc_mode_get(), TRC_MODE_KMSG);
    // A plain level gets the kernel-log prefix too, because here the mode decides and not the
    // level.
    trc_trace(&core_node, 2, "f.c", 1, "plain in kmsg mode");
    k = emu_kmsg_lines();
    EXPECT_EQ(k.back(), "JUR: core: plain in kmsg mode");
}

TEST_F(Trc, PrintAndUserHooks)
{
    // trc_init has put the default hook back, so that is what the first attach returns.
    EXPECT_EQ(trc_print_co_attach(capture), trc_print_def);
    trc_mode_set(TRC_MODE_PRINT2);
    trc_out("hi", 2);
    EXPECT_EQ(g_printed, "hi");
    EXPECT_EQ(trc_print_co_attach(trc_print_def), capture);

    // Static, because a lambda that converts to a plain function pointer cannot capture locals.
    static std::string log;
    static int open_rc;
    open_rc = 0;
    log.clear();
    static const trc_usermode_if hooks = {
        [] {
            log += "open,";
            return open_rc;
        },
        [] { log += "close,"; },
        [](const char* t, size_t n) { log += "write:" + std::string(t, n) + ","; },
    };
    trc_usermode_if_attach(&hooks);
    trc_mode_set(TRC_MODE_USER);  // open refuses: stays in print mode 5
    EXPECT_EQ(trc_mode_get(), TRC_MODE_PRINT2);
    open_rc = 1;
    trc_mode_set(TRC_MODE_USER);
    EXPECT_EQ(trc_mode_get(), TRC_MODE_USER);
    trc_out("u", 1);
    trc_mode_set(TRC_MODE_LAST);  // closes, selects nothing: back to 0
    EXPECT_EQ(trc_mode_get(), TRC_MODE_BUF);
    EXPECT_EQ(log, "open,open,write:u,close,");
    // Without this the next test, which expects user mode to be refused for want of hooks, would
    // find these.
    trc_usermode_if_attach(nullptr);
}

TEST_F(Trc, ModeChangesThatFail)
{
    // The trace file was closed before the socket was tried, hence the memory buffer and not file
    // mode.
    trc_mode_set(TRC_MODE_SOCK);  // the phone has no trace socket device
    EXPECT_EQ(trc_mode_get(), TRC_MODE_BUF);
    trc_mode_set(TRC_MODE_PRINT);
    trc_mode_set(TRC_MODE_LAST);
    EXPECT_EQ(trc_mode_get(), TRC_MODE_PRINT);  // nothing to close, so it stays
    trc_mode_set(TRC_MODE_USER);                // no hooks attached
    EXPECT_EQ(trc_mode_get(), TRC_MODE_PRINT);
    // The first value past TRC_MODE_LAST. The assertion ends a child process, so this process
    // keeps its mode.
    EXPECT_EXIT(trc_mode_set(8), ::testing::ExitedWithCode(1), "");
}

TEST_F(Trc, MasksByPrefix)
{
    trc_client upper{"Xdrv", 0};
    trc_client charge{"charge", 0};
    trc_node n1{}, n2{};
    trc_reg(&upper, &n1);
    trc_reg(&charge, &n2);
    // New nodes go to the tail, so the fixture's client stays first.
    EXPECT_EQ(trc_client_list()->p_next, &core_node.lnk);

    // Matches "charge" but not "core". The value 0x30 lies outside the global mask 0xb and is
    // stored as given: only registration applies that mask.
    trc_do_set(0, trc_client_list(), "ch", 0x30);
    EXPECT_EQ(charge.mask, 0x30u);
    EXPECT_EQ(core.mask, 0xbu);

    // Returns the previous global mask, while the clients receive the new value itself.
    EXPECT_EQ(trc_mask_filter_all(0x7), 0xbu);
    EXPECT_EQ(core.mask, 0x7u);
    EXPECT_EQ(charge.mask, 0x7u);
    EXPECT_EQ(upper.mask, 0u);  // not a lower-case letter
    EXPECT_EQ(trc_mask_filter(0xb), 0x7u);

    trc_dereg(&n2);
    // With the last node gone, its predecessor links back to the list head.
    EXPECT_EQ(n1.lnk.p_next, trc_client_list());
    EXPECT_EXIT(trc_reg(&core, &core_node), ::testing::ExitedWithCode(1), "");
    trc_node unreg{};
    // The node's client is checked before the mask, so an unregistered node fails at any level.
    EXPECT_EXIT(trc_trace(&unreg, 2, "f", 1, "x"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(trc_trace_binary(&unreg, 2, "x", 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(Trc, HexDump)
{
    trc_mode_set(TRC_MODE_BUF);
    trc_clear_buf();
    const char bytes[] = "ABCDEFGHIJKLMNO\x01 z";  // 18 bytes and the zero
    EXPECT_EQ(trc_trace_binary(&core_node, 4, bytes, 19), 0);
    // 19 bytes make a full line of 77 characters and one of 64 with three bytes, 141 in all. The
    // space in the second line prints as a dot, since isgraph rejects it.
    int n = trc_trace_binary(&core_node, 2, bytes, 19);
    const std::string want =
        "0x00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 01 ABCDEFGHIJKLMNO.\n"
        "0x00000010: 20 7a 00                                        .z.\n";
    EXPECT_EQ(buffered(), want);
    EXPECT_EQ(n, static_cast<int>(want.size()));
}

TEST_F(Trc, FileRotatesIntoArchive)
{
    // An archive above 768 KiB is dropped before the next member goes in.
    {
        // 0xC0001 bytes is one more than the archive may have when a rotation starts.
        FILE* f = os_fopen("/system/trclog.gz", "wb");
        ASSERT_NE(f, nullptr);
        std::string junk(0xC0001, 'j');
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    // Selecting the mode again makes it read the archive's size, as the file did not exist yet
    // during SetUp.
    trc_mode_set(TRC_MODE_FILE);
    std::string chunk(100000, 'a');
    std::string all;
    for (char c = 'a'; c < 'c'; ++c) {
        std::fill(chunk.begin(), chunk.end(), c);
        trc_out(chunk.data(), chunk.size());
        all += chunk;
    }
    EXPECT_EQ(phone_size("/system/trclog.txt"), 200000);
    chunk.assign(62145, 'c');  // 262145 = one byte past 256 KiB
    trc_out(chunk.data(), chunk.size());
    all += chunk;
    EXPECT_EQ(phone_size("/system/trclog.txt"), 0);
    trc_out("after", 5);
    EXPECT_EQ(read_phone_file("/system/trclog.txt"), "after");
    long gz = phone_size("/system/trclog.gz");
    EXPECT_GT(gz, 0);
    // Below the limit only if the filler was deleted; the unpacked length further down confirms
    // that a single member remains.
    EXPECT_LT(gz, 0xC0000);

    EXPECT_EQ(file_uncompress("/system/trclog.gz", "/data/unpacked"), 262145);
    EXPECT_EQ(read_phone_file("/data/unpacked"), all);
}

TEST_F(Trc, CompressAppendsMembers)
{
    trc_mode_set(TRC_MODE_BUF);
    ASSERT_EQ(os_mkdir("/data/gz", 0777), 0);
    FILE* f = os_fopen("/data/gz/one", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("first\n", f);
    std::fclose(f);
    long s1 = file_compress("/data/gz/one", "/data/gz/a.gz");
    EXPECT_GT(s1, 0);
    f = os_fopen("/data/gz/two", "wb");
    std::fclose(f);  // an empty source still makes a member
    long s2 = file_compress("/data/gz/two", "/data/gz/a.gz");
    // The archive grows even for no data, because a gzip member has a header and a trailer.
    EXPECT_GT(s2, s1);
    f = os_fopen("/data/gz/one", "wb");
    std::fputs("third", f);
    std::fclose(f);
    EXPECT_GT(file_compress("/data/gz/one", "/data/gz/a.gz"), s2);
    // 6 bytes, none and 5 bytes, unpacked from three members into one file.
    EXPECT_EQ(file_uncompress("/data/gz/a.gz", "/data/gz/out"), 11);
    EXPECT_EQ(read_phone_file("/data/gz/out"), "first\nthird");

    // A stream without a descriptor cannot be mapped: copied in blocks.
    std::string mem(40000, 'q');
    mem[123] = 'r';
    FILE* in = fmemopen(mem.data(), mem.size(), "rb");
    ASSERT_NE(in, nullptr);
    int fd = os_open("/data/gz/m.gz", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_NE(fd, -1);
    // Closes both the stream and the archive, so the test must not close them again.
    EXPECT_EQ(gz_compress(in, gzdopen(fd, "wb9")), 1);
    EXPECT_EQ(file_uncompress("/data/gz/m.gz", "/data/gz/m"), 40000);
    EXPECT_EQ(read_phone_file("/data/gz/m"), mem);

    EXPECT_EQ(file_compress("/data/gz/missing", "/data/gz/b.gz"), 0);
    EXPECT_EQ(file_uncompress("/data/gz/none.gz", "/data/gz/out2"), 0);
}

}  // namespace
