// The microSD card: its block devices, the debugfs detect file, a FAT file
// system whose files live in a directory under the root and appear at the
// mount point while mounted, and the platform's dd, newfs_msdos and
// fsck_msdos acted out on it.
//
// Console: "sdcard" (state), "sdcard insert|remove", "sdcard size MB",
// "sdcard bytes N", "sdcard fs blank|fat16|fat32", "sdcard dir". Faults:
// "fault sdcard dd|newfs_msdos|fsck_msdos STATUS" (the tool's exit status);
// the detect file vanishes with "fault /sys/kernel/debug/mmc2/sd_det_fyx absent".
#include "emu/core/emu_int.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"

#include <dirent.h>
#include <ftw.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

const char* const PART = "/dev/block/mmcblk1p1";
const char* const DISK = "/dev/block/mmcblk1";
const char* const DET = "/sys/kernel/debug/mmc2/sd_det_fyx";
constexpr uint64_t MB = 1ull << 20;
constexpr unsigned long FS_BLOCK = 4096;

enum class fs_kind { blank, fat16, fat32 };
const std::map<std::string, fs_kind> fs_names = {
    {"blank", fs_kind::blank}, {"fat16", fs_kind::fat16}, {"fat32", fs_kind::fat32}};

// The state that the tools, the console, the device nodes and the mount calls share. The files
// themselves are kept on the host, in card_dir() or at the mount point.
struct card {
    bool inserted = true;
    // 7580 * 1048576 = 7948206080 bytes.
    uint64_t bytes = 7580 * MB;
    fs_kind fs = fs_kind::fat32;
    std::string mounted_on;  // phone path, empty while not mounted
    std::map<std::string, int> exits = {{"dd", 0}, {"newfs_msdos", 0}, {"fsck_msdos", 0}};
};

// Guards st. It is not recursive: callbacks, tools and the console command lock it on entry, while
// files_dir, wipe and do_umount use st without locking and need the caller to hold it. Locking
// inside those helpers would hang the callers.
std::mutex mu;
card st;

std::string card_dir() { return emu_root() + "/.emu/sdcard/card"; }
// Holds the mount point's own directory while the card is mounted. Mounting and unmounting are
// renames, so this path, card_dir() and the mount point must lie on one host file system.
std::string under_dir() { return emu_root() + "/.emu/sdcard/under"; }

// Where the card's files are now.
std::string files_dir()
{
    return st.mounted_on.empty() ? card_dir() : emu_root() + st.mounted_on;
}

// remove() takes files and empty directories alike; a nonzero result ends the nftw walk.
int rm_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// A new, empty file system.
void wipe()
{
    std::string d = files_dir();
    if (DIR* dir = ::opendir(d.c_str())) {
        while (struct dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            // Skipping ".." keeps the walk from climbing into the parent. FTW_DEPTH visits a
            // directory's contents before the directory, so it is empty when removed, and FTW_PHYS
            // removes a symbolic link rather than what it points to. The top directory stays,
            // because mounting renames it.
            if (n != "." && n != "..")
                nftw((d + "/" + n).c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
        }
        ::closedir(dir);
    }
}

int fail(int e)
{
    errno = e;
    return -1;
}

// Moves the card's files to the mount point, and the mount point's own
// files aside, as a mount shows them.
int do_umount()
{
    std::string host = emu_root() + st.mounted_on;
    // The first rename frees the mount point's name for the second. If it fails, the || skips the
    // second and the card still counts as mounted.
    if (::rename(host.c_str(), card_dir().c_str()) != 0 || ::rename(under_dir().c_str(), host.c_str()) != 0)
        return fail(EIO);
    st.mounted_on.clear();
    return 0;
}

std::string resolved(const char* p)
{
    emu_path ep;
    // A null or unresolvable path gives an empty string, which equals neither PART nor DISK, so
    // the tools refuse it.
    return p && emu_resolve(p, true, &ep) == 0 ? ep.phone : std::string();
}

bool is_card_dev(const std::string& phone) { return phone == PART || phone == DISK; }

void block_node(const std::string& path)
{
    emu_node n;
    n.device = true;
    // Shown as a block device where the phone's node has that flag.
    [](auto& node) {
        // The generic lambda makes the node's type a template parameter. In ordinary code a
        // missing block member would be a compile error instead of a false condition.
        if constexpr (requires { node.block = true; })
            node.block = true;
    }(n);
    // Looks at st on each call, so inserting or removing the card needs no new registration of the
    // node.
    n.present = [] {
        std::lock_guard<std::mutex> l(mu);
        return st.inserted;
    };
    n.read = [] { return std::string(); };
    n.ioctl = [](int, unsigned long req, void* arg) {
        std::lock_guard<std::mutex> l(mu);
        if (req == BLKGETSIZE64) {
            *static_cast<uint64_t*>(arg) = st.bytes;
            return 0;
        }
        // This request counts 512-byte sectors where the one above counts bytes: 7948206080 / 512
        // = 15523840 for the default card.
        if (req == BLKGETSIZE) {
            *static_cast<unsigned long*>(arg) = static_cast<unsigned long>(st.bytes / 512);
            return 0;
        }
        return fail(ENOTTY);
    };
    emu_node_add(path, std::move(n));
}

// The tools: argv as the service gives it; the exit status chosen on the
// console, acted out only when it is 0.
std::string arg_of(const emu_shell_call& c, const char* key)
{
    for (const auto& a : c.argv)
        if (a.rfind(key, 0) == 0)
            return a.substr(strlen(key));
    return "";
}

int tool_dd(emu_shell_call& c)
{
    std::lock_guard<std::mutex> l(mu);
    std::string of = resolved(arg_of(c, "of=").c_str());
    if (arg_of(c, "if=") != "/dev/zero" || !is_card_dev(of) || !st.inserted)
        return 1;
    int ex = st.exits["dd"];
    // A nonzero status leaves files and file system as they were. After success the card is blank,
    // so mounting gives EINVAL and fsck_msdos gives 8 until a file system is made.
    if (ex == 0) {
        wipe();
        st.fs = fs_kind::blank;
    }
    return ex;
}

int tool_newfs(emu_shell_call& c)
{
    std::lock_guard<std::mutex> l(mu);
    const auto& a = c.argv;
    // The size test comes first so that the indexes after it are in range. Unlike dd, this takes
    // the partition but not the whole disk.
    if (a.size() != 6 || a[1] != "-F" || (a[2] != "16" && a[2] != "32") || a[3] != "-O" || a[4] != "android" ||
        resolved(a[5].c_str()) != PART || !st.inserted)
        return 1;
    if (!st.mounted_on.empty())
        return 1;  // the device is busy
    int ex = st.exits["newfs_msdos"];
    if (ex == 0) {
        wipe();
        st.fs = a[2] == "16" ? fs_kind::fat16 : fs_kind::fat32;
    }
    return ex;
}

int tool_fsck(emu_shell_call& c)
{
    std::lock_guard<std::mutex> l(mu);
    const auto& a = c.argv;
    if (a.size() != 4 || a[1] != "-p" || a[2] != "-f" || resolved(a[3].c_str()) != PART || !st.inserted)
        return 8;
    if (st.fs == fs_kind::blank)
        return 8;  // no file system to check
    return st.exits["fsck_msdos"];
}

std::string fs_name(fs_kind k)
{
    for (const auto& [n, v] : fs_names)
        if (v == k)
            return n;
    return "";
}

std::string con_sdcard(const std::vector<std::string>& w, std::vector<std::string>& out)
{
    std::lock_guard<std::mutex> l(mu);
    emu_args a(w);
    if (a.done()) {
        out.push_back(std::string("inserted ") + (st.inserted ? "1" : "0"));
        out.push_back("bytes " + std::to_string(st.bytes));
        out.push_back("fs " + fs_name(st.fs));
        out.push_back("mounted " + (st.mounted_on.empty() ? std::string("-") : st.mounted_on));
        for (const auto& [tool, ex] : st.exits)
            out.push_back("exit " + tool + " " + std::to_string(ex));
        return "";
    }
    // The case numbers are positions in this list, so reordering the words means renumbering the
    // cases; "fs" is 5 and lands in default.
    switch (a.one_of({"insert", "remove", "dir", "size", "bytes", "fs"})) {
    case 0:
    case 1:
        a.end();
        st.inserted = w[0] == "insert";
        // Pulling a mounted card moves its files back to card_dir(), where a later insert and
        // mount find them again.
        if (!st.inserted && !st.mounted_on.empty() && do_umount() != 0)
            return "cannot take the card's files off the mount point";
        return "";
    case 2:
        a.end();
        out.push_back(files_dir());
        return "";
    case 3:
    case 4: {
        bool mb = w[0] == "size";
        // The cap of 2^30 MB keeps the product at 2^50 bytes or less, well inside 64 bits.
        long v = a.num(0, mb ? 1L << 30 : LONG_MAX, mb ? "MB" : "N");
        a.end();
        st.bytes = mb ? static_cast<uint64_t>(v) * MB : static_cast<uint64_t>(v);
        return "";
    }
    default: {
        std::vector<std::string> names;
        for (const auto& [n, k] : fs_names)
            names.push_back(n);
        // Changes the kind alone; the card's files are not wiped.
        st.fs = fs_names.at(names[a.one_of(names, "file system")]);
        a.end();
        return "";
    }
    }
}

// The tools' exit statuses are the card's faults.
void faults_init()
{
    emu_fault_target t;
    t.name = "sdcard";
    // The lambda keeps the pointer after the loop ends, which works because it points to a string
    // literal. The names must match the keys of st.exits that the tools read.
    for (const char* tool : {"dd", "newfs_msdos", "fsck_msdos"})
        t.kinds.push_back({tool, "STATUS", std::string("the card's ") + tool + " ends with STATUS (0 to 255)",
                           [tool](const std::string&, emu_args& a) {
                               long v = a.num(0, 255, "STATUS");
                               a.end();
                               std::lock_guard<std::mutex> l(mu);
                               st.exits[tool] = static_cast<int>(v);
                           }});
    t.clear = [](const std::string&) {
        std::lock_guard<std::mutex> l(mu);
        for (auto& [tool, ex] : st.exits)
            ex = 0;
    };
    emu_fault_add(std::move(t));
}

int card_mount(const std::string& dev, const char* target, const char* fstype, unsigned long, const void*)
{
    std::lock_guard<std::mutex> l(mu);
    // The order of the checks picks the errno: no card is ENXIO, a wrong device, type or blank
    // card EINVAL, and a second mount EBUSY.
    if (!st.inserted)
        return fail(ENXIO);
    if (dev != PART || st.fs == fs_kind::blank || !fstype || strcmp(fstype, "vfat") != 0)
        return fail(EINVAL);
    if (!st.mounted_on.empty())
        return fail(EBUSY);
    emu_path t;
    if (!target || emu_resolve(target, true, &t) != 0)
        return -1;
    struct stat ts;
    if (t.node || ::stat(t.host.c_str(), &ts) != 0 || !S_ISDIR(ts.st_mode))
        return fail(t.node ? EINVAL : ENOENT);
    // For "/sdcard", the root's sdcard directory first becomes .emu/sdcard/under, then
    // .emu/sdcard/card takes its name. If the second step fails, the first is undone before EIO is
    // returned.
    if (::rename(t.host.c_str(), under_dir().c_str()) != 0)
        return fail(EIO);
    if (::rename(card_dir().c_str(), t.host.c_str()) != 0) {
        ::rename(under_dir().c_str(), t.host.c_str());
        return fail(EIO);
    }
    // Set after both renames, since files_dir and do_umount take it as proof of where the files
    // are.
    st.mounted_on = t.phone;
    return 0;
}

int card_umount(const std::string& target)
{
    std::lock_guard<std::mutex> l(mu);
    if (st.mounted_on != target)
        return fail(EINVAL);  // unmounted meanwhile
    return do_umount();
}

int card_statfs(const std::string&, struct statfs* out)
{
    std::lock_guard<std::mutex> l(mu);
    memset(out, 0, sizeof *out);
    out->f_type = MSDOS_SUPER_MAGIC;
    out->f_bsize = FS_BLOCK;
    out->f_frsize = FS_BLOCK;
    // The default card gives 7948206080 / 4096 = 1940480 blocks. All are reported free, whatever
    // files the card holds.
    out->f_blocks = st.bytes / FS_BLOCK;
    out->f_bfree = out->f_blocks;
    out->f_bavail = out->f_blocks;
    out->f_namelen = 255;
    return 0;
}

} // namespace

void emu_sdcard_init()
{
    {
        // The lock ends with this block, before the registrations below, whose callbacks take it
        // themselves.
        std::lock_guard<std::mutex> l(mu);
        st = card();
        ::mkdir((emu_root() + "/.emu/sdcard").c_str(), 0755);
        // A kept root whose last run ended with the card mounted.
        struct stat us;
        // A mount creates this directory and an unmount renames it away, so finding it means the
        // card was still mounted. mounted_on must be set first because do_umount builds the host
        // path from it.
        if (::stat(under_dir().c_str(), &us) == 0) {
            st.mounted_on = "/sdcard";
            do_umount();
        }
        ::mkdir(card_dir().c_str(), 0755);
    }
    block_node(PART);
    block_node(DISK);
    emu_node det;
    det.read = [] {
        std::lock_guard<std::mutex> l(mu);
        return std::string(st.inserted ? "1\n" : "0\n");
    };
    emu_node_add(DET, std::move(det));
    emu_shell_add("/system/bin/dd", tool_dd);
    emu_shell_add("dd", tool_dd);
    emu_shell_add("newfs_msdos", tool_newfs);
    emu_shell_add("fsck_msdos", tool_fsck);
    emu_fs fs;
    fs.devices = {PART, DISK};
    fs.points = {"/sdcard"};
    fs.mounted = [] {
        std::lock_guard<std::mutex> l(mu);
        // The list holds one entry at most, as card_mount refuses a second mount.
        return st.mounted_on.empty() ? std::vector<std::string>{} : std::vector<std::string>{st.mounted_on};
    };
    fs.mount = card_mount;
    fs.umount = card_umount;
    fs.statfs = card_statfs;
    emu_mount_add(std::move(fs));
    faults_init();
    emu_console_add("sdcard", "sdcard [insert|remove|size MB|bytes N|fs blank|fat16|fat32|dir]: the microSD card",
                    con_sdcard);
}
