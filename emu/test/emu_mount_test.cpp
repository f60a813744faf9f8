// The mount registry: mount, umount and statfs reach the file system a
// model registered, and fail loudly elsewhere.
#include "emu_fixture.h"

#include <linux/magic.h>
#include <sys/statfs.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>

using EmuMount = EmuPhone;

// Checks that mounts go to the file system registered for the device, first with the phone's own
// card and then with one made up in the test. Calls that no registered file system answers must
// fail with ENOENT and name themselves on stderr. While a mount stands, statfs on paths below it
// is answered by its file system; after umount the root's answers again.
TEST_F(EmuMount, TheCardMountsThroughItsFileSystem)
{
    // Written on the host side, in the directory that backs the card, so reading it through
    // /sdcard proves the mount.
    std::ofstream(host("/.emu/sdcard/card/note.txt")) << "hi";
    ASSERT_EQ(os_mount("/dev/block/mmcblk1p1", "/sdcard", "vfat", 0, nullptr), 0);
    EXPECT_EQ(slurp("/sdcard/note.txt"), "hi");
    struct statfs st;
    ASSERT_EQ(os_statfs("/sdcard/note.txt", &st), 0);
    EXPECT_EQ(st.f_type, MSDOS_SUPER_MAGIC);
    errno = 0;
    // One device cannot be mounted twice at the same time.
    EXPECT_EQ(os_mount("/dev/block/mmcblk1p1", "/mnt", "vfat", 0, nullptr), -1);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(os_umount("/sdcard"), 0);
    errno = 0;
    EXPECT_EQ(os_umount("/sdcard"), -1) << "the card's mount point, not mounted now";
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(os_statfs("/sdcard", &st), 0);
    EXPECT_NE(st.f_type, MSDOS_SUPER_MAGIC) << "the root's own file system again";
}

TEST_F(EmuMount, UnknownMountsFailLoudly)
{
    struct {
        const char* what;
        std::function<int()> call;
    } calls[] = {
        {"mount", [] { return os_mount("/dev/block/mmcblk0p25", "/data", "ext4", 0, nullptr); }},
        {"mount", [] { return os_mount(nullptr, "/mnt", "tmpfs", 0, nullptr); }},
        {"umount", [] { return os_umount("/system"); }},
    };
    for (const auto& c : calls) {
        ::testing::internal::CaptureStderr();
        errno = 0;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, ENOENT);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind(std::string("emu: no model for ") + c.what + " ", 0), 0u) << err;
    }
}

TEST_F(EmuMount, AModelsFileSystemGetsResolvedPaths)
{
    // The mount point, shared by the handlers and the test; empty means not mounted.
    auto at = std::make_shared<std::string>();
    emu_fs fs;
    fs.devices = {"/dev/block/zram0"};
    fs.mounted = [at] { return at->empty() ? std::vector<std::string>{} : std::vector<std::string>{*at}; };
    fs.mount = [at](const std::string& dev, const char* target, const char*, unsigned long, const void*) {
        *at = dev == "/dev/block/zram0" ? target : "?";
        return 0;
    };
    fs.umount = [at](const std::string&) {
        at->clear();
        return 0;
    };
    // An arbitrary type that shows the answer came from this handler.
    fs.statfs = [](const std::string&, struct statfs* st) {
        *st = {};
        st->f_type = 0x1234;
        return 0;
    };
    emu_mount_add(std::move(fs));
    ASSERT_EQ(os_mkdir("/mnt/z", 0755), 0);
    // From here "zram0" means /dev/block/zram0. A name passed on unresolved would make the mount
    // handler store "?".
    ASSERT_EQ(os_chdir("/dev/block"), 0);
    ASSERT_EQ(os_mount("zram0", "/mnt/z", "ext4", 0, nullptr), 0) << "the source resolves as the phone would";
    EXPECT_EQ(*at, "/mnt/z");
    struct statfs st;
    // /mnt/z/a/b was never created: the path alone decides which file system is asked.
    ASSERT_EQ(os_statfs("/mnt/z/a/b", &st), 0);
    EXPECT_EQ(st.f_type, 0x1234);
    ASSERT_EQ(os_statfs("/mnt/zz", &st), -1) << "a sibling is not below the mount";
    EXPECT_EQ(os_umount("/mnt/z"), 0);
    EXPECT_TRUE(at->empty());
}
