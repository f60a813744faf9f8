// mstt as a station sees it, on the emulated card: every row of the command,
// the card's states (absent, blank, mounted, missing debugfs file), the
// tools' results and names that try to leave the card.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "station/fixture.h"

using station::service;

namespace {

// The suite shares one booted service, so what a test does to the card would carry over to the
// next. `SetUp` therefore brings the card back to a known state before each test, and
// `SetUpTestSuite` finds out once whether the tests can run at all.
class SdcardE2e : public station::fixture {
public:
    static void SetUpTestSuite()
    {
        boot_suite({.wait_tcp = true}, false);
        // Returning quietly is enough, because the assertion at the top of `SetUp` then fails each
        // test.
        if (!svc || !svc->running()) return;
        auto c = svc->tcp();
        ASSERT_TRUE(c);
        // Until the product registers mstt and the emulated phone mounts the
        // card, these tests cannot run.
        std::string a = c->cmd("mstt=5,1");
        // The trial mount separates a set-up that cannot work from a real failure. Only an unknown
        // command, or an emulator that reports having no model for mount, sets `unwired`; any
        // other bad answer leaves it null, so the tests run and show the fault.
        if (a.find("NOT FOUND") != std::string::npos)
            unwired = "mstt is not registered in the product's phase tables yet";
        else if (a != "MSTT:,OK\r\n" && svc->stderr_text().find("no model for mount") != std::string::npos)
            unwired = "the emulated phone does not mount the card yet (emu hook patch)";
        // Takes back the trial mount; a card left mounted would answer ERROR to most commands.
        c->cmd("mstt=5,0");
    }

protected:
    void SetUp() override
    {
        ASSERT_TRUE(svc && svc->running());
        // A skip raised in `SetUp` also keeps the test body from running, so the tests need no
        // check of their own.
        if (unwired) GTEST_SKIP() << unwired;
        connect();
        // A healthy, freshly formatted 7580 MB card, not mounted.
        for (const char* l : {"sdcard insert", "fault /sys/kernel/debug/mmc2/sd_det_fyx none", "sdcard size 7580",
                              "fault sdcard none"})
            con(l);
        // Order matters here: the card must be in, its size valid and the tool faults cleared
        // before the format below can succeed. Formatting also repairs a card that an earlier test
        // left blank.
        ASSERT_EQ(tcp->cmd("mstt=5,0"), "MSTT:,OK\r\n");
        ASSERT_EQ(tcp->cmd("mstt=4,3"), "MSTT: ,OK\r\n");
        // Asked for last, with the card unmounted, since the directory holds the card's files only
        // in that state.
        dir = con("sdcard dir").at(0);
    }

    // Picks one value out of the console's "key value" lines: "mounted /sdcard" gives "/sdcard"
    // for the key "mounted". The space in the prefix keeps a key from matching a longer one that
    // starts alike, and "?" for an unknown key equals no value the tests expect.
    static std::string state(const std::string& key)
    {
        for (auto& l : con("sdcard"))
            if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
        return "?";
    }
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the next command is sent. An existing file is replaced.
    static void put(const std::string& host, const std::string& bytes) { std::ofstream(host, std::ios::binary) << bytes; }
    static std::string get(const std::string& host)
    {
        std::ifstream f(host, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return f ? s.str() : "<none>";
    }
    // The names of a list answer "MSTT:a,b,...,OK".
    static std::set<std::string> names(const std::string& answer)
    {
        // A set, because the order of a directory listing is not fixed.
        std::set<std::string> out;
        const std::string head = "MSTT:", tail = ",OK\r\n";
        // The length is tested before the tail is compared, so the subtraction cannot wrap around
        // on a short answer. An answer of another form comes back as one odd name, which puts its
        // full text in the failure message.
        if (answer.rfind(head, 0) != 0 || answer.size() < head.size() + tail.size() ||
            answer.compare(answer.size() - tail.size(), tail.size(), tail) != 0)
            return {"<not a list answer: " + answer + ">"};
        // For "MSTT:.,..,a.jpg,OK" with its CR LF, 20 characters in all, this takes the 10 after
        // the head, and the split gives ".", ".." and "a.jpg".
        std::stringstream s(answer.substr(head.size(), answer.size() - head.size() - tail.size()));
        for (std::string n; std::getline(s, n, ',');) out.insert(n);
        return out;
    }
    // Gives the shell lines added after `mark`, which is the number of lines there were earlier.
    // The clamp turns a log that has become shorter into an empty result instead of an iterator
    // past the end.
    std::vector<std::string> shell_since(size_t mark)
    {
        auto all = con("shell");
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(mark, all.size())), all.end());
    }

    // Null means the tests can run; otherwise it holds the reason for skipping. It is static
    // because it is set once for the suite, while each test has a fixture object of its own.
    inline static const char* unwired = nullptr;
    std::string dir;  // the card's files on the host while not mounted
};

// The card's steps are written with their CR LF.
void run_steps(service* svc, station::conn* tcp, const std::vector<station::step>& steps)
{
    station::run_steps(*svc, *tcp, steps, "");
}

TEST_F(SdcardE2e, HelpDetectAndSize)
{
    // The first field is a console line played before the command, or null for none, and each step
    // starts from what the earlier ones left. Sizes are rounded down to whole megabytes, so
    // 1048575 bytes, one short of 1048576, give 0. Without the debugfs file the card counts as
    // absent although it is still inserted. The SYNTAX rows have a parameter too few, one too many
    // or an unknown number.
    run_steps(svc, tcp.get(), {
        {nullptr, "mstt", "MSTT:MSTT - uSD test command,OK\r\n"},
        {nullptr, "mstt=?", "MSTT:uSD test,mstt      (0-0xFF)[,(0-0xFF)[,(...)]]                       "
                            "mstt(act,sub_act,path,txt),OK\r\n"},
        {nullptr, "mstt=0", "MSTT:0x1,OK\r\n"},
        {nullptr, "mstt=1,0", "MSTT:0x1,OK\r\n"},
        {nullptr, "mstt=1", "MSTT:7580,OK\r\n"},
        {nullptr, "mstt?1", "MSTT:7580,OK\r\n"},
        {"sdcard size 1999", "mstt=1,1", "MSTT:1999,OK\r\n"},
        {"sdcard bytes 1048575", "mstt=1", "MSTT:0,OK\r\n"},
        {"fault /sys/kernel/debug/mmc2/sd_det_fyx absent", "mstt=0", "MSTT:0x0,OK\r\n"},
        {nullptr, "mstt=1", "MSTT:0,OK\r\n"},
        {"fault /sys/kernel/debug/mmc2/sd_det_fyx none", "mstt=0", "MSTT:0x1,OK\r\n"},
        {"sdcard remove", "mstt=0", "MSTT:0x0,OK\r\n"},
        {nullptr, "mstt=1,0", "MSTT:0x0,OK\r\n"},
        {nullptr, "mstt=1", "MSTT:0,OK\r\n"},
        {nullptr, "mstt=5,1", "ERROR\r\n"},
        {"sdcard insert", "mstt=0", "MSTT:0x1,OK\r\n"},
        {nullptr, "mstt=2", "SYNTAX\r\n"},
        {nullptr, "mstt=1,2", "SYNTAX\r\n"},
        {nullptr, "mstt=6,0", "SYNTAX\r\n"},
        {nullptr, "mstt=2,2", "SYNTAX\r\n"},
        {nullptr, "mstt=2,9,\"a\"", "SYNTAX\r\n"},
        {nullptr, "mstt=3,1,\"a\"", "SYNTAX\r\n"},
        {nullptr, "mstt=4,1,\"a\",\"b\"", "SYNTAX\r\n"},
    });
}

TEST_F(SdcardE2e, KeptMountedTheCardIsBusyForEveryOtherOperation)
{
    // Written before the mount, while `dir` still shows the card's files.
    put(dir + "/kept.txt", "kept");
    // A mount made with 5,1 stays until 5,0, and meanwhile even a second mount is refused. The
    // size query is the exception: it answers 0, not ERROR.
    run_steps(svc, tcp.get(), {
        {nullptr, "mstt=5,1", "MSTT:,OK\r\n"},
        {nullptr, "mstt=5,1", "ERROR\r\n"},
        {nullptr, "mstt=1", "MSTT:0,OK\r\n"},
        {nullptr, "mstt=2,2,\"/\"", "ERROR\r\n"},
        {nullptr, "mstt=2,3,\"kept.txt\"", "ERROR\r\n"},
        {nullptr, "mstt=3,1,\"new.txt\",\"x\"", "ERROR\r\n"},
        {nullptr, "mstt=4,1,\"kept.txt\"", "ERROR\r\n"},
    });
    EXPECT_EQ(state("mounted"), "/sdcard");
    EXPECT_EQ(get(svc->root() + "/sdcard/kept.txt"), "kept");  // the card's files at the mount point
    // Unmounting a card that is not mounted succeeds as well, which `SetUp` relies on. The read
    // then works without a mount of its own being asked for, and the state check below shows that
    // none is left behind.
    run_steps(svc, tcp.get(), {
        {nullptr, "mstt=5,0", "MSTT:,OK\r\n"},
        {nullptr, "mstt=5,0", "MSTT:,OK\r\n"},
        {nullptr, "mstt=2,3,\"kept.txt\"", "MSTT:kept,OK\r\n"},
    });
    EXPECT_EQ(state("mounted"), "-");
}

TEST_F(SdcardE2e, WriteListReadDelete)
{
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"hello.txt\",\"Hello, card\""), "MSTT: ,OK\r\n");
    // Looks at the file on the host, so the write is proved without relying on the read command.
    EXPECT_EQ(get(dir + "/hello.txt"), "Hello, card");
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"/empty.txt\","), "MSTT: ,OK\r\n");
    EXPECT_EQ(get(dir + "/empty.txt"), "");
    ASSERT_EQ(::mkdir((dir + "/DCIM").c_str(), 0755), 0);
    put(dir + "/DCIM/a.jpg", "jpeg");
    EXPECT_EQ(names(tcp->cmd("mstt=2,2,\"/\"")), (std::set<std::string>{".", "..", "DCIM", "empty.txt", "hello.txt"}));
    EXPECT_EQ(names(tcp->cmd("mstt=2,2,\"DCIM\"")), (std::set<std::string>{".", "..", "a.jpg"}));
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"/hello.txt\""), "MSTT:Hello, card,OK\r\n");
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"DCIM/a.jpg\""), "MSTT:jpeg,OK\r\n");
    // The new text is shorter on purpose: without truncation the old tail would stay and the next
    // read would give "short, card".
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"hello.txt\",\"short\""), "MSTT: ,OK\r\n");
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"hello.txt\""), "MSTT:short,OK\r\n");
    put(dir + "/big.bin", std::string(5000, 'b'));
    // A read returns at most 1023 bytes; the rest of the 5000 is dropped without an error.
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"big.bin\""), "MSTT:" + std::string(1023, 'b') + ",OK\r\n");
    // The explicit length of 5 keeps the zero byte in the string, which would otherwise end at
    // "ab". The answer does stop there, because the content is sent as text.
    put(dir + "/zero.bin", std::string("ab\0cd", 5));
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"zero.bin\""), "MSTT:ab,OK\r\n");
    EXPECT_EQ(tcp->cmd("mstt=4,1,\"hello.txt\""), "MSTT: ,OK\r\n");
    EXPECT_EQ(get(dir + "/hello.txt"), "<none>");
    EXPECT_EQ(tcp->cmd("mstt=4,1,\"hello.txt\""), "MSTT: ,OK\r\n");  // nothing left to remove
    EXPECT_EQ(tcp->cmd("mstt=4,1,\"DCIM\""), "ERROR\r\n");           // a folder is no file
    EXPECT_EQ(tcp->cmd("mstt=2,3,\"hello.txt\""), "ERROR\r\n");
    EXPECT_EQ(tcp->cmd("mstt=2,2,\"nodir\""), "ERROR\r\n");
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"nodir/f.txt\",\"x\""), "ERROR\r\n");
    EXPECT_EQ(state("mounted"), "-");
    con("sdcard remove");
    for (const char* l : {"mstt=2,2,\"/\"", "mstt=2,3,\"empty.txt\"", "mstt=3,1,\"x\",\"y\"", "mstt=4,1,\"empty.txt\""})
        EXPECT_EQ(tcp->cmd(l), "ERROR\r\n") << l;
    // Pulling the card does not erase it: the file must be there again after the insert.
    con("sdcard insert");
    EXPECT_EQ(get(dir + "/empty.txt"), "");
}

TEST_F(SdcardE2e, EraseAndFormat)
{
    put(dir + "/old.txt", "old");
    // Remembers the length of the shell log, so that the comparison below sees only this test's
    // commands and not the format done in `SetUp`.
    size_t mark = con("shell").size();
    EXPECT_EQ(tcp->cmd("mstt=4,2"), "MSTT: ,OK\r\n");
    EXPECT_EQ(state("fs"), "blank");
    EXPECT_EQ(get(dir + "/old.txt"), "<none>");
    // A blank card mounts no more, but it can be formatted.
    EXPECT_EQ(tcp->cmd("mstt=2,2,\"/\""), "ERROR\r\n");
    EXPECT_EQ(tcp->cmd("mstt=1"), "MSTT:0,OK\r\n");
    EXPECT_EQ(tcp->cmd("mstt=4,3"), "MSTT: ,OK\r\n");
    EXPECT_EQ(state("fs"), "fat32");
    // The exact list fixes the order of the tools, with the check after the format, and also shows
    // that the refused listing and the size query in between ran no tool. At 7580 MB the type is
    // FAT32, hence "-F 32".
    EXPECT_EQ(shell_since(mark), (std::vector<std::string>{
                                     "/system/bin/dd if=/dev/zero of=/dev/block/mmcblk1p1",
                                     "newfs_msdos -F 32 -O android /dev/block/mmcblk1p1",
                                     "fsck_msdos -p -f /dev/block/mmcblk1p1",
                                 }));
    // Formatting a mounted card unmounts it first.
    EXPECT_EQ(tcp->cmd("mstt=5,1"), "MSTT:,OK\r\n");
    EXPECT_EQ(tcp->cmd("mstt=4,3"), "MSTT: ,OK\r\n");
    EXPECT_EQ(state("mounted"), "-");
}

TEST_F(SdcardE2e, FormatPicksTheFatTypeByTheDeviceSize)
{
    // The edges on both sides: up to 2000 MB gives FAT16, 2001 to 31999 gives FAT32, and from
    // 32000 on the format is refused. So is a device below one megabyte, whose size rounds down to
    // 0.
    struct {
        const char* size;
        const char* answer;
        const char* fs;
    } cases[] = {
        {"sdcard size 1", "MSTT: ,OK\r\n", "fat16"},     {"sdcard size 1999", "MSTT: ,OK\r\n", "fat16"},
        {"sdcard size 2000", "MSTT: ,OK\r\n", "fat16"},  {"sdcard size 2001", "MSTT: ,OK\r\n", "fat32"},
        {"sdcard size 31999", "MSTT: ,OK\r\n", "fat32"}, {"sdcard size 32000", "ERROR\r\n", "fat32"},
        {"sdcard size 64000", "ERROR\r\n", "fat32"},     {"sdcard bytes 1048575", "ERROR\r\n", "fat32"},
    };
    for (auto& c : cases) {
        // Each row starts from FAT32, so a FAT16 result must come from the format itself, and a
        // refused format must leave the type as it was.
        con("sdcard fs fat32");
        con(c.size);
        EXPECT_EQ(tcp->cmd("mstt=4,3"), c.answer) << c.size;
        EXPECT_EQ(state("fs"), c.fs) << c.size;
    }
}

TEST_F(SdcardE2e, ToolFailuresAbsentCardAndMissingDebugfs)
{
    // A tool's result stays in force until another line changes it, so each is set back to 0
    // before the next tool is tried. The `dd` fault is still on while a format succeeds, which
    // shows that formatting does not use `dd`. A failed check makes the whole format fail, even
    // after `newfs_msdos` went through.
    run_steps(svc, tcp.get(), {
        {"fault sdcard dd 1", "mstt=4,2", "ERROR\r\n"},
        {"fault sdcard newfs_msdos 1", "mstt=4,3", "ERROR\r\n"},
        {"fault sdcard newfs_msdos 0", "mstt=4,3", "MSTT: ,OK\r\n"},
        {"fault sdcard fsck_msdos 4", "mstt=4,3", "ERROR\r\n"},
        {"fault sdcard fsck_msdos 0", "mstt=4,3", "MSTT: ,OK\r\n"},
        {"fault sdcard dd 0", "mstt=4,2", "MSTT: ,OK\r\n"},
        // Cannot tell whether a card is there: the format goes on.
        {"fault /sys/kernel/debug/mmc2/sd_det_fyx absent", "mstt=4,3", "MSTT: ,OK\r\n"},
        {"sdcard remove", "mstt=4,3", "ERROR\r\n"},
        {nullptr, "mstt=4,2", "ERROR\r\n"},
        {"fault /sys/kernel/debug/mmc2/sd_det_fyx none", "mstt=4,3", "ERROR\r\n"},
        {nullptr, "mstt=4,2", "ERROR\r\n"},
    });
}

// Nothing outside the card is listed, read, written or deleted, whatever
// the name or the links on the card.
TEST_F(SdcardE2e, NamesStayOnTheCard)
{
    std::string secret = svc->root() + "/data/secret.txt";
    put(secret, "root only");
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    // Link targets are written as the phone sees them, with the card at /sdcard: "../data" from
    // the top of the card is /data. The links cover absolute, relative and chained targets, a
    // target that does not exist yet, and the root itself.
    ASSERT_EQ(::symlink("/data", (dir + "/out").c_str()), 0);
    ASSERT_EQ(::symlink("/data/secret.txt", (dir + "/abs.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../data/secret.txt", (dir + "/rel.txt").c_str()), 0);
    ASSERT_EQ(::symlink("/data/pwn.txt", (dir + "/dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink("../out", (dir + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("/", (dir + "/top").c_str()), 0);
    std::string long_name(248, 'n');  // "/sdcard/" and 248: one too many
    // SYNTAX is for names refused by their text alone: a ".." part, a control character, an empty
    // name or one too long. ERROR is for names that look fine but lead off the card through a
    // link, which shows only when the path is followed. "/sdcard/" and 248 characters make 256, so
    // 255 is the limit.
    struct {
        std::string line;
        const char* answer;
    } cases[] = {
        {"mstt=2,3,\"../data/secret.txt\"", "SYNTAX\r\n"},
        {"mstt=2,3,\"/../data/secret.txt\"", "SYNTAX\r\n"},
        {"mstt=2,3,\"sub/../../data/secret.txt\"", "SYNTAX\r\n"},
        {"mstt=2,2,\"..\"", "SYNTAX\r\n"},
        {"mstt=2,2,\"/..\"", "SYNTAX\r\n"},
        {"mstt=3,1,\"../data/pwn.txt\",\"x\"", "SYNTAX\r\n"},
        {"mstt=3,1,\"/../../data/pwn.txt\",\"x\"", "SYNTAX\r\n"},
        {"mstt=4,1,\"../data/secret.txt\"", "SYNTAX\r\n"},
        {"mstt=4,1,\"..\"", "SYNTAX\r\n"},
        {"mstt=3,1,\"a\tb\",\"x\"", "SYNTAX\r\n"},
        {"mstt=3,1,\"" + long_name + "\",\"x\"", "SYNTAX\r\n"},
        {"mstt=2,2,\"\"", "SYNTAX\r\n"},
        {"mstt=3,1,,\"x\"", "SYNTAX\r\n"},
        {"mstt=2,3,\"out/secret.txt\"", "ERROR\r\n"},
        {"mstt=2,3,\"abs.txt\"", "ERROR\r\n"},
        {"mstt=2,3,\"rel.txt\"", "ERROR\r\n"},
        {"mstt=2,3,\"sub/up/secret.txt\"", "ERROR\r\n"},
        {"mstt=2,3,\"top/data/secret.txt\"", "ERROR\r\n"},
        {"mstt=2,2,\"out\"", "ERROR\r\n"},
        {"mstt=2,2,\"top\"", "ERROR\r\n"},
        {"mstt=3,1,\"out/pwn.txt\",\"x\"", "ERROR\r\n"},
        {"mstt=3,1,\"dangling.txt\",\"x\"", "ERROR\r\n"},
        {"mstt=3,1,\"abs.txt\",\"x\"", "ERROR\r\n"},
        {"mstt=4,1,\"out/secret.txt\"", "ERROR\r\n"},
        {"mstt=4,1,\"rel.txt/\"", "ERROR\r\n"},
    };
    for (auto& c : cases) EXPECT_EQ(tcp->cmd(c.line), c.answer) << c.line;
    // The answers alone prove little, since a command could do its damage and still report an
    // error; the files outside the card are therefore checked too.
    EXPECT_EQ(get(secret), "root only");
    EXPECT_EQ(get(svc->root() + "/data/pwn.txt"), "<none>");
    EXPECT_EQ(get(svc->root() + "/" + long_name), "<none>");
    // The longest name that fits, and links that stay on the card.
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"" + long_name.substr(1) + "\",\"fits\""), "MSTT: ,OK\r\n");
    EXPECT_EQ(get(dir + "/" + long_name.substr(1)), "fits");
    // A link is not refused for being a link: this one stays on the card, so the write goes
    // through it into "sub".
    ASSERT_EQ(::symlink("sub", (dir + "/in").c_str()), 0);
    EXPECT_EQ(tcp->cmd("mstt=3,1,\"in/f.txt\",\"inside\""), "MSTT: ,OK\r\n");
    EXPECT_EQ(get(dir + "/sub/f.txt"), "inside");
    // Deleting a link that leads off the card is refused as well, and the target must keep its
    // content.
    EXPECT_EQ(tcp->cmd("mstt=4,1,\"abs.txt\""), "ERROR\r\n");
    EXPECT_EQ(get(secret), "root only");
}

}  // namespace
