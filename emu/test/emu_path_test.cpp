/*
 * Checks how phone paths turn into host paths under the emulated root, first in the resolver alone
 * and then through the os_ file calls of an attached phone. The resolver test passes a made-up
 * root and working directory as arguments, so it needs no fixture. The other tests share the
 * fixture's root and, where it matters what really landed on the host, look with plain access on
 * host(path), which goes around the emulation.
 */
#include "emu_fixture.h"

#include "emu/emu_path.h"

#include <sys/stat.h>

#include <cerrno>

using EmuPath = EmuPhone;

TEST(EmuPathResolve, NamesStayUnderTheRoot)
{
    // path is resolved against cwd; phone is the cleaned phone path expected, and node tells
    // whether it counts as a device node and not a plain file.
    struct row {
        const char* cwd;
        const char* path;
        const char* phone;
        bool node;
    };
    const row rows[] = {
        {"/", "/data/x", "/data/x", false},
        {"/", "/../../../etc/passwd", "/etc/passwd", false},
        {"/data", "../../..//system/./bin/", "/system/bin", false},
        {"/data/a", "b/../c", "/data/a/c", false},
        {"/", "..", "/", false},
        {"/", "/sys/devices/system/cpu/cpu1/online", "/sys/devices/system/cpu/cpu1/online", true},
        {"/sys/class", "../../dev/kmsg", "/dev/kmsg", true},
        {"/", "/dev/socket/qmux", "/dev/socket/qmux", false},
        {"/", "/device", "/device", false},
        {"/", "/proc", "/proc", true},
    };
    // In the third row the first ".." leaves /data, the others stay at "/", and the doubled slash,
    // "." and last slash drop out, giving /system/bin. /device is no node, so /dev must match as a
    // whole component; /dev/socket is an exception below it.
    for (const row& r : rows) {
        emu_path p;
        ASSERT_EQ(emu_path_resolve("/R", r.cwd, r.path, true, &p), 0) << r.path;
        EXPECT_EQ(p.phone, r.phone) << r.cwd << " + " << r.path;
        // The phone's "/" maps to the root itself, "/R" and not "/R/".
        EXPECT_EQ(p.host, std::string("/R") + (p.phone == "/" ? "" : p.phone));
        EXPECT_EQ(p.node, r.node) << r.path;
    }
    emu_path p;
    errno = 0;
    EXPECT_EQ(emu_path_resolve("/R", "/", "", true, &p), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(EmuPath, SymlinkTargetsArePhonePaths)
{
    ASSERT_EQ(os_mkdir("/system/etc/d", 0755), 0);
    int fd = os_open("/system/etc/d/y", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(os_write(fd, "phone", 5), 5);
    os_close(fd);
    // Absolute, relative and chained links, and one that climbs above "/".
    ASSERT_EQ(os_symlink("/system/etc/d/y", "/system/bin/abs"), 0);
    // A relative target starts from the link's own directory: /system/bin plus ../etc/d/y is
    // /system/etc/d/y.
    ASSERT_EQ(os_symlink("../etc/d/y", "/system/bin/rel"), 0);
    ASSERT_EQ(os_symlink("abs", "/system/bin/chain"), 0);
    ASSERT_EQ(os_symlink("../../../../../system/etc/d", "/data/up"), 0);
    for (const char* p : {"/system/bin/abs", "/system/bin/rel", "/system/bin/chain", "/data/up/y"})
        EXPECT_EQ(slurp(p), "phone") << p;

    char buf[64] = {};
    // readlink returns the length and writes no terminator, so buf is zeroed first. The target
    // comes back as a phone path, without the host root.
    ASSERT_EQ(os_readlink("/system/bin/abs", buf, sizeof buf), 15);
    EXPECT_STREQ(buf, "/system/etc/d/y");
    struct stat st;
    ASSERT_EQ(os_lstat("/system/bin/abs", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    // The target need not resolve when the link is made; only opening it runs into the loop.
    ASSERT_EQ(os_symlink("/data/loop", "/data/loop"), 0);
    EXPECT_EQ(os_open("/data/loop", O_RDONLY), -1);
    EXPECT_EQ(errno, ELOOP);
}

TEST_F(EmuPath, WorkingDirectoryIsAPhonePath)
{
    char buf[64];
    ASSERT_STREQ(os_getcwd(buf, sizeof buf), "/");
    ASSERT_EQ(os_chdir("/data"), 0);
    ASSERT_STREQ(os_getcwd(buf, sizeof buf), "/data");
    int fd = os_open("f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    os_close(fd);
    EXPECT_EQ(access(host("/data/f").c_str(), F_OK), 0);
    EXPECT_EQ(os_chdir("f"), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // "/data" needs 6 bytes with its terminator. "/" would fit in 3, so this also shows that the
    // failed os_chdir left the directory alone.
    EXPECT_EQ(os_getcwd(buf, 3), nullptr);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(EmuPath, UnknownNodesFailLoudly)
{
    const char* cpu = "/sys/devices/system/cpu/cpu1/online";
    emu_node_remove(cpu); // the board may model it; here it has no model
    struct stat st;
    ::testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(os_open(cpu, O_WRONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(os_fopen(cpu, "w"), nullptr);
    EXPECT_EQ(os_stat("/dev/foo", &st), -1);
    EXPECT_EQ(os_access("/proc/cpuinfo", R_OK), -1);
    EXPECT_EQ(os_mkdir("/sys/fyx", 0755), -1);
    EXPECT_EQ(os_mount("/dev/block/sda1", "/mnt", "ext4", 0, nullptr), -1);
    // A redirect in a shell line meets the same missing node, and the command's status must report
    // it.
    EXPECT_NE(os_system("echo 0 > /sys/devices/system/cpu/cpu1/online"), 0);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("emu: no model for /sys/devices/system/cpu/cpu1/online\n"), std::string::npos) << err;
    EXPECT_NE(err.find("emu: no model for /dev/foo\n"), std::string::npos) << err;
    EXPECT_NE(err.find("emu: no model for /proc/cpuinfo\n"), std::string::npos) << err;
    EXPECT_NE(err.find("emu: no model for mount"), std::string::npos) << err;
    // Nothing was made for them under the root either.
    EXPECT_NE(access(host("/sys").c_str(), F_OK), 0);
}

TEST_F(EmuPath, PlainFilesAreRealFilesUnderTheRoot)
{
    // The leading ".." parts stay at "/", so this is /data/note.txt. The stream is an ordinary
    // FILE, which plain fputs and fclose can handle.
    FILE* f = os_fopen("/../../data/../data/note.txt", "w");
    ASSERT_NE(f, nullptr);
    fputs("hello", f);
    fclose(f);
    EXPECT_EQ(slurp("/data/note.txt"), "hello");
    EXPECT_EQ(access(host("/data/note.txt").c_str(), F_OK), 0);
    ASSERT_EQ(os_rename("/data/note.txt", "/sdcard/n"), 0);
    ASSERT_EQ(os_unlink("/sdcard/n"), 0);
    EXPECT_NE(access(host("/sdcard/n").c_str(), F_OK), 0);
}
