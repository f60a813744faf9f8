/*
 * Finds the card's block device, mounts it as vfat, runs one file operation and unmounts it again.
 * Operations that take a card name go through lcl_on_card, which holds the lock for the whole
 * sequence and looks for links leading out of the mount point once the card is mounted. Erase and
 * format work on the device itself instead of on a mounted file system. The lock is recursive
 * because these operations hold it while they call the mount and unmount helpers, which take it
 * themselves as they are also table slots.
 */
#include "sdcard_de/sdcard_de.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "os/os.h"
#include "pin/pin.h"

namespace {

constexpr const char* MODULE = "sdcard_de";
// Counts the NUL, so a device path has at most 255 characters.
constexpr size_t DEV_LEN = 256;
// Bounds the links followed for one path, so links that form a loop end in a refusal.
constexpr int MAX_LINKS = 16;

// One card, one mount point: two stations must not mount and unmount it
// under each other.
std::recursive_mutex sd_mu;
using lock = std::lock_guard<std::recursive_mutex>;

// Compares whole components: ".." is found in "/dev/block/../x" but not in "/dev/block/a..b".
bool has_component(const char* path, const char* comp)
{
    size_t cl = std::strlen(comp);
    for (const char* p = path; *p != 0;) {
        while (*p == '/') ++p;
        const char* e = std::strchr(p, '/');
        size_t n = e ? static_cast<size_t>(e - p) : std::strlen(p);
        if (n == cl && std::strncmp(p, comp, n) == 0) return true;
        p += n;
    }
    return false;
}

// A device for the mount call and the tools: a block device beneath
// /dev/block/, named without "." or ".." components.
bool lcl_dev_ok(const char* dev)
{
    size_t pl = std::strlen(SDCARD_DE_DEV_DIR);
    size_t l = std::strlen(dev);
    // The bare directory prefix is refused too, as it names no device.
    if (l <= pl || l >= DEV_LEN || std::strncmp(dev, SDCARD_DE_DEV_DIR, pl) != 0) return false;
    if (has_component(dev, "..") || has_component(dev, ".")) return false;
    // Unlike sdcard_name_ok, this also refuses the space, 0x20.
    for (size_t i = 0; i < l; ++i)
        if (static_cast<unsigned char>(dev[i]) <= 0x20 || dev[i] == 0x7f) return false;
    struct stat st;
    return os_stat(dev, &st) == 0 && S_ISBLK(st.st_mode);
}

int lcl_find_mmc_prefix(const char* name) { return std::strlen(name) >= 6 && std::strncmp(name, "mmcblk", 6) == 0; }

// Takes the first match in the order readdir gives, which is not sorted.
bool lcl_srch_mmc_dev_fallback(char* dev)
{
    DIR* d = os_opendir(SDCARD_DE_DEV_DIR);
    if (d == nullptr) return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // The length passes over a whole disk such as mmcblk0, seven characters, and accepts a
        // partition such as mmcblk0p1, nine.
        if (lcl_find_mmc_prefix(e->d_name) && std::strlen(e->d_name) >= 9) {
            std::string p = std::string(SDCARD_DE_DEV_DIR) + e->d_name;
            found = p.size() < DEV_LEN;
            if (found) std::memcpy(dev, p.c_str(), p.size() + 1);
            break;
        }
    }
    closedir(d);
    return found;
}

// For a string item, data holds the text's address. An item that is missing, empty or of another
// type counts as not configured.
const char* lcl_cfg_dev()
{
    cfg_item* it = cfg_find(MODULE, "mmc_dev");
    if (it == nullptr || it->type != CFG_TYPE_STR || it->data == 0) return nullptr;
    const char* s = reinterpret_cast<const char*>(it->data);
    return *s != 0 ? s : nullptr;
}

// The card's device into dev (DEV_LEN bytes). Erase and format pass
// configured_only: the search could find the internal storage.
bool lcl_srch_mmc_dev(char* dev, bool configured_only)
{
    // A configured name that is too long or fails lcl_dev_ok ends in false; the search is not
    // tried in its place.
    if (const char* s = lcl_cfg_dev()) {
        if (std::strlen(s) >= DEV_LEN) return false;
        std::snprintf(dev, DEV_LEN, "%s", s);
    } else if (configured_only || !lcl_srch_mmc_dev_fallback(dev)) {
        return false;
    }
    return lcl_dev_ok(dev);
}

int lcl_mount_mmc_dev()
{
    lock l(sd_mu);
    char dev[DEV_LEN];
    if (!lcl_srch_mmc_dev(dev, false)) return 0;
    return os_mount(dev, SDCARD_MOUNT_POINT, "vfat", SDCARD_DE_MS_SYNCHRONOUS, "") == 0 ? 1 : 0;
}

int lcl_unmount_mmc_dev()
{
    lock l(sd_mu);
    return os_umount(SDCARD_MOUNT_POINT) == 0 ? 0 : -1;
}

// Whole units of 2^20 bytes, rounded down: 1572864 bytes give 1, and anything below 1048576 gives
// 0, the same as unmeasured.
uint32_t lcl_mb(uint64_t bytes) { return bytes > 0xFFFFF ? static_cast<uint32_t>(bytes >> 20) : 0; }

// Needs the card mounted; otherwise statfs would answer for the file system that holds the mount
// point directory.
uint32_t lcl_get_mmc_capacity()
{
    struct statfs st;
    if (os_statfs(SDCARD_MOUNT_POINT, &st) != 0) return 0;
    // Both factors are widened first, so the product of a card above 4 GB does not wrap in 32
    // bits.
    return lcl_mb(static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize));
}

// The size of the device itself, so a blank card can be measured.
uint32_t lcl_get_dev_capacity(const char* dev)
{
    int fd = os_open(dev, O_RDONLY);
    if (fd < 0) return 0;
    uint64_t bytes = 0;
    int r = os_ioctl(fd, BLKGETSIZE64, &bytes);
    os_close(fd);
    return r == 0 ? lcl_mb(bytes) : 0;
}

// Resolves an absolute path as the kernel would, links included.
bool lcl_resolve(const char* path, std::string* out)
{
    // The components still to walk; the next one is at the back.
    std::vector<std::string> todo;
    // Adds the parts in reverse, so that the first one is at the back and a link's target is
    // walked before the rest of the path. Pushing "/a/b" leaves b, then a on top; empty parts from
    // double slashes are dropped.
    auto push = [&todo](const std::string& p) {
        std::vector<std::string> parts;
        for (size_t i = 0; i < p.size();) {
            size_t e = p.find('/', i);
            if (e == std::string::npos) e = p.size();
            if (e > i) parts.push_back(p.substr(i, e - i));
            i = e + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push(path);
    std::string cur;  // "" is the root
    int links = 0;
    bool exists = true;
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            if (!exists) return false;  // the kernel would not get here either
            // "/a/b" becomes "/a", "/a" becomes the root, and the root stays the root.
            size_t s = cur.rfind('/');
            cur = s == std::string::npos ? "" : cur.substr(0, s);
            continue;
        }
        std::string nxt = cur + "/" + c;
        struct stat st;
        // Once a component is missing, nothing beneath it can exist, so the rest is appended
        // without asking the file system. This lets the path of a file still to be created
        // resolve.
        if (exists && os_lstat(nxt.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (++links > MAX_LINKS) return false;
            char target[1024];
            // One byte is held back for the NUL set below.
            ssize_t n = os_readlink(nxt.c_str(), target, sizeof target - 1);
            if (n <= 0) return false;
            target[n] = 0;
            // An absolute target starts again at the root. A relative one goes on from cur, which
            // does not contain the link's own name yet.
            if (target[0] == '/') cur.clear();
            push(target);
            continue;
        }
        if (exists && os_lstat(nxt.c_str(), &st) != 0) exists = false;
        cur = nxt;
    }
    *out = cur.empty() ? "/" : cur;
    return true;
}

// True when a card path ends at or beneath the mount point, which may
// itself be a link.
bool lcl_confined(const char* path)
{
    std::string mp, p;
    if (!lcl_resolve(SDCARD_MOUNT_POINT, &mp) || !lcl_resolve(path, &p)) return false;
    if (mp == "/") return false;  // a mount point that names the root confines nothing
    // The added slash keeps siblings out: with mount point "/sdcard", "/sdcard2/x" does not match.
    return p == mp || p.compare(0, mp.size() + 1, mp + "/") == 0;
}

// Joins the entry names with commas, "." and ".." included, in readdir order.
int lcl_list_dir_info(const char* path, char* p_txt, uint32_t size)
{
    DIR* d = os_opendir(path);
    if (d == nullptr) return 0;
    std::string s;
    while (struct dirent* e = readdir(d)) {
        if (!s.empty()) s += ',';
        s += e->d_name;
    }
    closedir(d);
    // A list that does not fit is cut at size - 1 bytes, possibly within a name, and still counts
    // as listed.
    size_t n = s.size() < size ? s.size() : size - 1;
    std::memcpy(p_txt, s.data(), n);
    p_txt[n] = 0;
    return 1;
}

int lcl_read_file(const char* path, char* p_buf, uint32_t size)
{
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return 0;
    // Zeroing the whole area supplies the NUL after whatever is read.
    std::memset(p_buf, 0, size);
    uint32_t got = 0;
    // Keeps the last byte for the NUL: with size 10 at most 9 bytes are read, and a longer file is
    // cut there.
    while (got + 1 < size) {
        ssize_t n = os_read(fd, p_buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<uint32_t>(n);
    }
    os_close(fd);
    return 1;
}

int lcl_write_file(const char* path, const char* p_data, uint32_t len)
{
    // The file is created or emptied by the open itself, so len 0 succeeds and leaves an empty
    // file.
    int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 0;
    uint32_t put = 0;
    bool ok = true;
    while (put < len) {
        ssize_t n = os_write(fd, p_data + put, len - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A write may take only part of the data; the next turn goes on from put.
        put += static_cast<uint32_t>(n);
    }
    // A full card is a failed write, not a written file.
    if (os_close(fd) != 0) ok = false;
    return ok ? 1 : 0;
}

// Detects, mounts, runs op on the card path of name, unmounts.
template <typename F>
int lcl_on_card(const char* name, F op)
{
    lock l(sd_mu);
    char path[SDCARD_PATH_MAX + 1];
    // The name is judged before the card is touched, so a refused one causes no mount.
    if (sdcard_name_path(name, path, sizeof path) != 1) return 0;
    if (sdcard_de_detect_card() != 1 || lcl_mount_mmc_dev() != 1) return 0;
    // Links on the card can be looked up only while it is mounted, so this check sits between
    // mount and op. The result is kept in r so that the unmount follows on either outcome.
    int r = lcl_confined(path) ? op(path) : 0;
    lcl_unmount_mmc_dev();
    return r;
}

bool lcl_tool_ok(const char* const argv[])
{
    // A tool that could not be started, was ended by a signal or exited with a non-zero status
    // counts as failed.
    int st = os_spawn(argv);
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

const sdcard_co sdcard_co_functions = {
    .detect = sdcard_de_detect_card,
    .size = sdcard_de_get_dev_size,
    .path = sdcard_de_get_path,
    .list = sdcard_de_list_dir_info,
    .read = sdcard_de_read_file,
    .write = sdcard_de_write_file,
    .erase = sdcard_de_erase,
    .del = sdcard_de_delete_file,
    .mount = lcl_mount_mmc_dev,
    .unmount = lcl_unmount_mmc_dev,
    .format = sdcard_de_format,
};

void sdcard_de_init() { sdcard_cmd_co_attach(&sdcard_co_functions); }

int sdcard_de_detect_card()
{
    cfg_item* it = cfg_find(MODULE, "mmc_detcard_sysfs");
    if (it != nullptr && it->type == CFG_TYPE_INT && it->data != 0) {
        FILE* f = os_fopen(SDCARD_DE_DET_FILE, "r");
        if (f == nullptr) return -1;
        int v = -1;
        int n = std::fscanf(f, "%d", &v);
        std::fclose(f);
        // A number other than 0 or 1, or no number at all, means the driver cannot tell.
        return n == 1 && (v == 0 || v == 1) ? v : -1;
    }
    switch (pin_in_get(SDCARD_DE_DET_PIN)) {
        // The input is inverted: inactive means a card is in.
        case PIN_INACTIVE: return 1;
        case PIN_ACTIVE: return 0;
        default: return -1;
    }
}

uint32_t sdcard_de_get_dev_size()
{
    lock l(sd_mu);
    if (sdcard_de_detect_card() != 1 || lcl_mount_mmc_dev() != 1) return 0;
    // This is the size of the mounted file system, not of the device that format measures.
    uint32_t mb = lcl_get_mmc_capacity();
    lcl_unmount_mmc_dev();
    return mb;
}

int sdcard_de_get_path(char* p_txt, uint32_t size)
{
    if (p_txt == nullptr || size < std::strlen(SDCARD_MOUNT_POINT) + 1) return 0;
    std::snprintf(p_txt, size, "%s", SDCARD_MOUNT_POINT);
    return 1;
}

int sdcard_de_list_dir_info(const char* folder, char* p_txt, uint32_t size)
{
    // Size 0 has to be refused here, because lcl_list_dir_info subtracts 1 from it.
    if (p_txt == nullptr || size == 0) return 0;
    return lcl_on_card(folder, [&](const char* path) { return lcl_list_dir_info(path, p_txt, size); });
}

int sdcard_de_read_file(const char* name, char* p_buf, uint32_t size)
{
    if (p_buf == nullptr || size == 0) return 0;
    return lcl_on_card(name, [&](const char* path) { return lcl_read_file(path, p_buf, size); });
}

int sdcard_de_write_file(const char* name, const char* p_data, uint32_t len)
{
    if (p_data == nullptr && len != 0) return 0;
    return lcl_on_card(name, [&](const char* path) { return lcl_write_file(path, p_data ? p_data : "", len); });
}

int sdcard_de_delete_file(const char* name)
{
    return lcl_on_card(name, [](const char* path) {
        // Nothing to remove is what was asked for.
        return os_unlink(path) == 0 || errno == ENOENT ? 1 : 0;
    });
}

int sdcard_de_erase()
{
    lock l(sd_mu);
    char dev[DEV_LEN];
    if (!lcl_srch_mmc_dev(dev, true)) return 0;
    std::string of = std::string("of=") + dev;
    // argv points into the string of, which has to live until os_spawn returns.
    const char* const argv[] = {"/system/bin/dd", "if=/dev/zero", of.c_str(), nullptr};
    return lcl_tool_ok(argv) ? 1 : 0;
}

// 2000 MB still gets FAT16, 2001 to 31999 MB get FAT32, and 32000 MB or more is refused, as is an
// unmeasured size of 0.
int sdcard_de_fat_type(uint32_t mb)
{
    if (mb >= 1 && mb <= 2000) return 16;
    if (mb > 2000 && mb < 32000) return 32;
    return 0;
}

int sdcard_de_format()
{
    lock l(sd_mu);
    // Only a sure absence stops the format; -1 goes on, while the file operations insist on 1.
    if (sdcard_de_detect_card() == 0) return 0;
    // The tools write to the device directly, so a mount left in place has to go first. The result
    // is ignored because a card that is not mounted makes this call fail.
    lcl_unmount_mmc_dev();
    char dev[DEV_LEN];
    if (!lcl_srch_mmc_dev(dev, true)) return 0;
    // A device that cannot be opened or measured gives 0 MB and so ends at the check below, before
    // any tool runs.
    int fat = sdcard_de_fat_type(lcl_get_dev_capacity(dev));
    if (fat == 0) return 0;
    char fat_txt[4];
    std::snprintf(fat_txt, sizeof fat_txt, "%d", fat);
    const char* const newfs[] = {"newfs_msdos", "-F", fat_txt, "-O", "android", dev, nullptr};
    if (!lcl_tool_ok(newfs)) return 0;
    // The format counts as done only when the check of the new file system also exits with 0.
    const char* const fsck[] = {"fsck_msdos", "-p", "-f", dev, nullptr};
    return lcl_tool_ok(fsck) ? 1 : 0;
}
