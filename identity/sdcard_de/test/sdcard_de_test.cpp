// The card driver against the emulated card: detection, the mount around
// each operation, confinement to the card, and the tools' argv and results.
#include "sdcard_de/sdcard_de.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"
#include "pin/pin.h"

namespace {

// The expected tool command lines further down spell this path out, so a change here has to be
// made there too.
const char* const PART = "/dev/block/mmcblk1p1";

// The driver reads its settings from the process-wide configuration, so every test starts from
// defaults plus two values: the card's partition as device, and 1 for detection through the
// debugfs file.
class SdcardDe : public ::testing::Test {
protected:
    // Receives file texts and listings. The calls get its full size, and the terminator counts in
    // it, so at most 1023 characters arrive.
    char area[1024];

    // A failed assertion or a skip leaves here early. The test body is then not run, but TearDown
    // still is.
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        struct stat st;
        if (os_stat(PART, &st) != 0 || !S_ISBLK(st.st_mode))
            GTEST_SKIP() << "the emulated phone does not mount the card yet (emu hook patch)";
        cfg_init();
        set_dev(PART);
        cfg_set("sdcard_de", "mmc_detcard_sysfs", CFG_TYPE_INT, 1);
        std::memset(area, 0, sizeof area);
    }
    void TearDown() override
    {
        cfg_init();
        emu_detach();
    }

    // The configuration takes strings and numbers through the same integer argument, hence the
    // cast of the pointer. The callers pass literals, which live as long as the program.
    static void set_dev(const char* dev) { cfg_set("sdcard_de", "mmc_dev", CFG_TYPE_STR, reinterpret_cast<uintptr_t>(dev)); }
    // Runs one emulator console command and returns its answer lines. A refused command marks the
    // test as failed but does not stop it.
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
    // The card's files while it is not mounted: phone and host path.
    static std::string at(const std::string& name) { return "/.emu/sdcard/card/" + name; }
    static std::string card(const std::string& name) { return emu_root() + at(name); }
    // Reads the state from the console's "mounted " line, where "-" stands for no mount. Without
    // such a line the answer is false.
    static bool mounted()
    {
        for (const auto& l : con("sdcard"))
            if (l.rfind("mounted ", 0) == 0) return l != "mounted -";
        return false;
    }
    // Writes past the driver, straight to the host file. The temporary stream closes at the end of
    // the statement, so the bytes are there before the next driver call.
    static void put(const std::string& host, const std::string& bytes) { std::ofstream(host, std::ios::binary) << bytes; }
    static std::string get(const std::string& host)
    {
        std::ifstream f(host, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return f ? s.str() : "<none>";
    }
    // Shell lines run from here on.
    size_t mark = emu_shell_lines().size();
    std::vector<std::string> runs()
    {
        // One copy serves both iterators; two calls could return two different vectors.
        auto all = emu_shell_lines();
        return std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end());
    }
};

TEST_F(SdcardDe, DetectsThroughTheDebugfsFile)
{
    EXPECT_EQ(sdcard_de_detect_card(), 1);
    con("sdcard remove");
    EXPECT_EQ(sdcard_de_detect_card(), 0);
    con("fault /sys/kernel/debug/mmc2/sd_det_fyx absent");
    EXPECT_EQ(sdcard_de_detect_card(), -1);
    // Only 0 and 1 count as an answer; a different number, a word or an empty file gives -1, the
    // same as a missing file.
    for (const char* text : {"2\n", "-1\n", "yes\n", ""}) {
        emu_node_text("/sys/kernel/debug/mmc2/sd_det_fyx", text);
        EXPECT_EQ(sdcard_de_detect_card(), -1) << text;
    }
}

// Names work with and without a leading slash: the write uses "/notes.txt", the read "notes.txt",
// and both reach the same file.
TEST_F(SdcardDe, FileOperationsMountTheCardForTheirOwnDuration)
{
    EXPECT_EQ(sdcard_de_write_file("/notes.txt", "hello", 5), 1);
    EXPECT_FALSE(mounted());
    EXPECT_EQ(get(card("notes.txt")), "hello");
    EXPECT_EQ(get(emu_root() + "/sdcard/notes.txt"), "<none>");  // not mounted: the bare mount point
    EXPECT_EQ(sdcard_de_read_file("notes.txt", area, sizeof area), 1);
    EXPECT_STREQ(area, "hello");
    ASSERT_EQ(sdcard_de_list_dir_info("/", area, sizeof area), 1);
    // Commas at both ends let a search for ",notes.txt," match a whole name, also when it is first
    // or last in the list.
    std::string names = std::string(",") + area + ",";
    for (const char* n : {",.,", ",..,", ",notes.txt,"}) EXPECT_NE(names.find(n), std::string::npos) << area;
    EXPECT_EQ(sdcard_de_delete_file("notes.txt"), 1);
    EXPECT_EQ(get(card("notes.txt")), "<none>");
    EXPECT_EQ(sdcard_de_delete_file("notes.txt"), 1);  // nothing left to remove
    EXPECT_EQ(sdcard_de_delete_file("/"), 0);          // the card's root is no file
    EXPECT_EQ(sdcard_de_read_file("notes.txt", area, sizeof area), 0);
    EXPECT_EQ(sdcard_de_list_dir_info("nodir", area, sizeof area), 0);
    EXPECT_FALSE(mounted());

    // 5000 bytes do not fit into 1024: the read still succeeds, with the first 1023 and a
    // terminator.
    put(card("big.bin"), std::string(5000, 'b'));
    EXPECT_EQ(sdcard_de_read_file("big.bin", area, sizeof area), 1);
    EXPECT_EQ(std::strlen(area), 1023u);
    // The explicit length 7 keeps the zero byte and what follows it in the file; as a plain
    // literal the text would end after "abc".
    put(card("zero.bin"), std::string("abc\0def", 7));
    EXPECT_EQ(sdcard_de_read_file("zero.bin", area, sizeof area), 1);
    EXPECT_STREQ(area, "abc");

    con("sdcard remove");
    EXPECT_EQ(sdcard_de_write_file("x", "1", 1), 0);
    // Deleting a missing file gave 1 above, so this 0 comes from the missing card and not from the
    // missing file.
    EXPECT_EQ(sdcard_de_delete_file("x"), 0);
}

// Each link is made in the card's backing directory while the card is not mounted. Targets under
// /sdcard therefore lead to the card's files only once the driver has mounted it.
TEST_F(SdcardDe, LinksThatLeaveTheCardAreRefused)
{
    put(emu_root() + "/data/secret.txt", "root only");
    // The directory exists so that "out/dir/new.txt" would be a possible file; the write below
    // must fail because of the link, not for want of a parent.
    ASSERT_EQ(os_mkdir("/data/dir", 0755), 0);
    ASSERT_EQ(os_mkdir(at("sub").c_str(), 0755), 0);
    ASSERT_EQ(os_symlink("/data", at("out").c_str()), 0);
    ASSERT_EQ(os_symlink("/data/secret.txt", at("abs.txt").c_str()), 0);
    // Relative to the mount point: from /sdcard, one step up and into /data.
    ASSERT_EQ(os_symlink("../data/secret.txt", at("rel.txt").c_str()), 0);
    // The target does not exist. A write that followed the link would create it, which the check
    // on /data/new.txt would show.
    ASSERT_EQ(os_symlink("/data/new.txt", at("dangling.txt").c_str()), 0);
    // Two steps lead out: sub/chain goes to /sdcard/out, and that goes to /data. Looking at the
    // first target alone would find it on the card.
    ASSERT_EQ(os_symlink("/sdcard/out", at("sub/chain").c_str()), 0);
    ASSERT_EQ(os_symlink("/sdcard/sub", at("in").c_str()), 0);
    for (const char* name : {"out/secret.txt", "abs.txt", "rel.txt", "sub/chain/secret.txt"}) {
        EXPECT_EQ(sdcard_de_read_file(name, area, sizeof area), 0) << name;
        EXPECT_EQ(sdcard_de_write_file(name, "x", 1), 0) << name;
        EXPECT_EQ(sdcard_de_delete_file(name), 0) << name;
    }
    EXPECT_EQ(sdcard_de_write_file("dangling.txt", "x", 1), 0);
    EXPECT_EQ(sdcard_de_write_file("out/dir/new.txt", "x", 1), 0);
    EXPECT_EQ(sdcard_de_list_dir_info("out", area, sizeof area), 0);
    EXPECT_EQ(sdcard_de_list_dir_info("sub/chain", area, sizeof area), 0);
    // The same file again, this time reached by dots in the name and without a link.
    EXPECT_EQ(sdcard_de_read_file("../data/secret.txt", area, sizeof area), 0);
    EXPECT_EQ(get(emu_root() + "/data/secret.txt"), "root only");
    EXPECT_EQ(get(emu_root() + "/data/new.txt"), "<none>");
    EXPECT_EQ(get(emu_root() + "/data/dir/new.txt"), "<none>");
    EXPECT_FALSE(mounted());
    // Links that stay on the card work.
    EXPECT_EQ(sdcard_de_write_file("in/f.txt", "inside", 6), 1);
    EXPECT_EQ(get(card("sub/f.txt")), "inside");
}

// Real paths on the card begin with /storage here. A confinement check against the literal text
// "/sdcard" would refuse the card's own files, so the first write has to succeed and the one
// through "out" has to fail.
TEST_F(SdcardDe, TheMountPointMayBeALink)
{
    ASSERT_EQ(os_rmdir("/sdcard"), 0);
    ASSERT_EQ(os_mkdir("/storage", 0755), 0);
    ASSERT_EQ(os_symlink("/storage", "/sdcard"), 0);
    EXPECT_EQ(sdcard_de_write_file("f.txt", "via link", 8), 1);
    EXPECT_EQ(get(card("f.txt")), "via link");
    ASSERT_EQ(os_symlink("/data", at("out").c_str()), 0);
    EXPECT_EQ(sdcard_de_write_file("out/f.txt", "x", 1), 0);
    EXPECT_EQ(get(emu_root() + "/data/f.txt"), "<none>");
}

TEST_F(SdcardDe, SizeOfTheMountedFileSystem)
{
    // Sizes round down to whole megabytes of 1048576 bytes: one byte less gives 0.
    struct {
        const char* set;
        uint32_t mb;
    } cases[] = {{"sdcard size 1999", 1999}, {"sdcard bytes 1048575", 0}, {"sdcard bytes 1048576", 1},
                 {"sdcard size 32000", 32000}};
    for (auto& c : cases) {
        con(c.set);
        EXPECT_EQ(sdcard_de_get_dev_size(), c.mb) << c.set;
    }
    EXPECT_FALSE(mounted());
    // Kept mounted, every operation's own mount fails on the busy card.
    EXPECT_EQ(sdcard_co_functions.mount(), 1);
    EXPECT_EQ(sdcard_co_functions.mount(), 0);
    EXPECT_EQ(sdcard_de_get_dev_size(), 0u);
    EXPECT_EQ(sdcard_de_write_file("a", "b", 1), 0);
    // Unmount counts differently from mount: 0 is success and -1 means nothing was mounted, while
    // mount gives 1 for success and 0 for failure.
    EXPECT_EQ(sdcard_co_functions.unmount(), 0);
    EXPECT_EQ(sdcard_co_functions.unmount(), -1);
    EXPECT_EQ(sdcard_de_write_file("a", "b", 1), 1);
}

// Pure arithmetic on the capacity, so it needs neither the fixture nor the emulated phone.
TEST(SdcardDeFat, TypeByCapacity)
{
    // The rows sit on both sides of each limit: 2000 is the last FAT16 size, 2001 the first FAT32
    // one, 31999 the last. 0 and everything tried from 32000 up give 0, no type.
    struct {
        uint32_t mb;
        int fat;
    } cases[] = {{0, 0}, {1, 16}, {1999, 16}, {2000, 16}, {2001, 32}, {31999, 32}, {32000, 0}, {40000, 0}};
    for (auto& c : cases) EXPECT_EQ(sdcard_de_fat_type(c.mb), c.fat) << c.mb;
}

TEST_F(SdcardDe, EraseAndFormatRunTheToolsOnTheConfiguredDevice)
{
    put(card("old.txt"), "x");
    EXPECT_EQ(sdcard_de_erase(), 1);
    // The third line of the console's answer names the file system.
    EXPECT_EQ(con("sdcard").at(2), "fs blank");
    EXPECT_EQ(sdcard_co_functions.mount(), 0);  // nothing to mount on a blank card
    con("sdcard size 1999");
    EXPECT_EQ(sdcard_de_format(), 1);
    EXPECT_EQ(con("sdcard").at(2), "fs fat16");
    con("sdcard size 2001");
    con("fault /sys/kernel/debug/mmc2/sd_det_fyx absent");  // cannot tell: the format goes on
    EXPECT_EQ(sdcard_de_format(), 1);
    // The order matters as well as the arguments: erase runs dd alone, and each format runs
    // newfs_msdos before fsck_msdos. The capacities 1999 and 2001 account for the -F 16 and the -F
    // 32.
    EXPECT_EQ(runs(), (std::vector<std::string>{
                          "/system/bin/dd if=/dev/zero of=/dev/block/mmcblk1p1",
                          "newfs_msdos -F 16 -O android /dev/block/mmcblk1p1",
                          "fsck_msdos -p -f /dev/block/mmcblk1p1",
                          "newfs_msdos -F 32 -O android /dev/block/mmcblk1p1",
                          "fsck_msdos -p -f /dev/block/mmcblk1p1",
                      }));
    EXPECT_EQ(get(card("old.txt")), "<none>");
    con("fault /sys/kernel/debug/mmc2/sd_det_fyx none");
    EXPECT_EQ(sdcard_de_write_file("new.txt", "y", 1), 1);
}

// A failing tool ends the operation: when newfs_msdos fails, fsck_msdos is not run, so one run is
// counted, and a failing fsck_msdos makes two. A refused card gives 0 runs, so nothing was written
// by a tool.
TEST_F(SdcardDe, ToolFailuresAndRefusedCardsFail)
{
    struct {
        std::vector<const char*> setup;
        int (*op)();
        size_t tools;  // tool runs expected
    } cases[] = {
        {{"fault sdcard dd 1"}, sdcard_de_erase, 1},
        {{"fault sdcard newfs_msdos 1"}, sdcard_de_format, 1},
        {{"fault sdcard fsck_msdos 4"}, sdcard_de_format, 2},
        {{"sdcard size 32000"}, sdcard_de_format, 0},
        {{"sdcard bytes 1048575"}, sdcard_de_format, 0},
        {{"sdcard remove"}, sdcard_de_format, 0},
        {{"sdcard remove"}, sdcard_de_erase, 0},
        {{"sdcard remove", "fault /sys/kernel/debug/mmc2/sd_det_fyx absent"}, sdcard_de_format, 0},
    };
    for (auto& c : cases) {
        // Undoes what the row before left behind. The size 7580 lies in the FAT32 range, so a row
        // fails only through its own setup.
        for (const char* s : {"sdcard insert", "fault /sys/kernel/debug/mmc2/sd_det_fyx none", "sdcard size 7580",
                              "fault sdcard none"})
            con(s);
        for (const char* s : c.setup) con(s);
        // Moves the start of the count, so that runs() sees this row's tools only.
        mark = emu_shell_lines().size();
        EXPECT_EQ(c.op(), 0) << c.setup.back();
        EXPECT_EQ(runs().size(), c.tools) << c.setup.back();
    }
}

// The search may find the internal storage: file access may use it, erase
// and format never do; a configured device must be a block device.
TEST_F(SdcardDe, DeviceSearchAndRefusedDevices)
{
    set_dev("");
    EXPECT_EQ(sdcard_de_write_file("f", "z", 1), 1);
    EXPECT_EQ(sdcard_de_erase(), 0);
    EXPECT_EQ(sdcard_de_format(), 0);
    EXPECT_TRUE(runs().empty());
    // "/dev/block/./mmcblk1p1" leads to the same node as PART and is refused all the same, so the
    // spelling of the path counts and not just what it reaches.
    for (const char* dev : {"/dev/kmsg", "/dev/block/../kmsg", "/dev/block/./mmcblk1p1", "/dev/block/",
                            "/dev/block/mmcblk9p1", "/data/card.img"}) {
        set_dev(dev);
        EXPECT_EQ(sdcard_co_functions.mount(), 0) << dev;
        EXPECT_EQ(sdcard_de_erase(), 0) << dev;
        EXPECT_EQ(sdcard_de_format(), 0) << dev;
    }
    EXPECT_TRUE(runs().empty());
    EXPECT_EQ(get(card("f")), "z");
}

// Without the debugfs setting, logical input 13 tells: inactive is a card.
uint32_t det_level;
// Gives the level the test has set, whatever pin is asked for; PIN_LEV_FAIL plays a failed read.
uint32_t det_read(pin_hnd*, uint16_t, uint32_t, uint16_t) { return det_level; }
const pin_fn det_fn = {det_read, nullptr, nullptr};
pin_hnd det_hnd;
const pin_in_row det_in[] = {{SDCARD_DE_DET_PIN, 0, 7, 1, 0}, {PIN_IN_LAST, 0, 0, 0, 0}};
const pin_out_row det_out[] = {{PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr}};
const pin_plat_tab det_plat = {"sdcard test", det_in, det_out};
const pin_co det_co = {[] { return &det_plat; }};

TEST(SdcardDeInput, DetectsThroughLogicalInput13)
{
    cfg_init();
    pin_grp_init();
    pin_map_set([](uint8_t) { return &det_co; }, 0);
    EXPECT_EQ(sdcard_de_detect_card(), -1);  // no group handler
    pin_install(&det_hnd, 0, &det_fn, 8);
    struct {
        uint32_t level;
        int det;
    } cases[] = {{0, 1}, {1, 0}, {PIN_LEV_FAIL, -1}};
    // The first round leaves the setting as cfg_init made it, the second sets it to 0. Both have
    // to take the logical input.
    for (int sysfs : {-1, 0}) {
        if (sysfs == 0) cfg_set("sdcard_de", "mmc_detcard_sysfs", CFG_TYPE_INT, 0);
        for (auto& c : cases) {
            det_level = c.level;
            EXPECT_EQ(sdcard_de_detect_card(), c.det) << c.level;
        }
    }
    // Groups and settings are process-wide; clearing them keeps this handler out of later tests.
    pin_grp_init();
    cfg_init();
}

}  // namespace

namespace {

TEST(SdcardDePath, MountPointWhenTheAreaHoldsIt)
{
    // "/sdcard" is 7 characters, 8 with the terminator. A size of 7 is refused and must leave the
    // text as it was; 8 is just enough.
    char txt[8] = "x";
    EXPECT_EQ(sdcard_de_get_path(txt, 7), 0);
    EXPECT_STREQ(txt, "x");
    EXPECT_EQ(sdcard_de_get_path(txt, 8), 1);
    EXPECT_STREQ(txt, "/sdcard");
}

}  // namespace
