// Mounts: the file systems models registered, for the seam's mount,
// umount and statfs. The models keep what is mounted where; the core only
// asks them.
#include "emu/core/emu_int.h"

#include <cerrno>
#include <memory>

namespace {

// Chooses which registered file system answers a mount, umount or statfs call: by device for
// mounting, by mount point for the other two. Each call works on a copy of the table, so handlers
// run with mu free and the shared pointers keep the entries alive if the table is cleared
// meanwhile.
std::mutex mu;
std::vector<std::shared_ptr<const emu_fs>> table;

std::vector<std::shared_ptr<const emu_fs>> all()
{
    std::lock_guard<std::mutex> l(mu);
    return table;
}

std::string resolved(const char* p)
{
    emu_path ep;
    // A null or unresolvable path becomes an empty string, which the callers treat as no match.
    return p && emu_resolve(p, true, &ep) == 0 ? ep.phone : std::string();
}

bool under(const std::string& path, const std::string& dir)
{
    // "/data" covers "/data/x" but not "/database"; "/" needs its own case because it already ends
    // in the slash.
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

bool has(const std::vector<std::string>& v, const std::string& s)
{
    for (const auto& x : v)
        if (x == s)
            return true;
    return false;
}

} // namespace

void emu_mount_add(emu_fs fs)
{
    std::lock_guard<std::mutex> l(mu);
    table.push_back(std::make_shared<const emu_fs>(std::move(fs)));
}

void emu_mount_clear()
{
    std::lock_guard<std::mutex> l(mu);
    table.clear();
}

int emu_mount_call(const char* src, const char* target, const char* fstype, unsigned long flags, const void* data)
{
    std::string dev = resolved(src);
    for (const auto& fs : all())
        if (!dev.empty() && has(fs->devices, dev))
            return fs->mount(dev, target, fstype, flags, data);
    emu_no_model(std::string("mount ") + (src ? src : "") + " on " + (target ? target : ""));
    errno = ENOENT;
    return -1;
}

int emu_umount_call(const char* target)
{
    std::string t = resolved(target);
    auto fss = all();
    if (!t.empty()) {
        for (const auto& fs : fss)
            if (has(fs->mounted(), t))
                return fs->umount(t);
        // Reached when nothing is mounted at t. A known mount point of a file system with no
        // mounts gets EINVAL, without the missing-model message.
        for (const auto& fs : fss)
            if (fs->mounted().empty() && has(fs->points, t)) {
                errno = EINVAL; // not a mount point now
                return -1;
            }
    }
    emu_no_model(std::string("umount ") + (target ? target : ""));
    errno = ENOENT;
    return -1;
}

bool emu_mount_statfs(const char* path, struct statfs* st, int* result)
{
    std::string p = resolved(path);
    if (p.empty())
        return false;
    for (const auto& fs : all())
        for (const auto& m : fs->mounted())
            if (under(p, m)) {
                *result = fs->statfs(p, st);
                return true;
            }
    return false;
}
