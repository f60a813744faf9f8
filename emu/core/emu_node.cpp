// Nodes: the registry of behaviour files and of their open descriptors,
// and the faults any node path can be given from the console.
#include "emu/core/emu_int.h"
#include "emu/emu_fault.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace {

// Serves emulated device and system files from a registry that maps phone paths to sets of
// handlers. Opening a node yields a real descriptor, either from the node's own open handler or a
// memory file filled by its read handler, and fds remembers which node stands behind it. Later
// calls look the descriptor up, apply the faults set on its path, and go to a handler or to the
// real system call. One mutex guards the three maps; handlers run outside it, except the present
// check made while a directory is scanned.
struct open_fd {
    std::shared_ptr<emu_node> node;
    bool custom = false;
    std::string path;
};

// Faults of one path; they hold for every node below it too.
struct node_fault {
    bool absent = false; // ENOENT, as if no model had it
    bool rfail = false;  // read() fails with EIO
    bool wfail = false;  // write() fails with EIO
    long slow_ms = 0;    // open and each read() wait this long (emulated)
};

std::mutex mu;
// The sorted order matters: is_dir finds the nodes below a path as one run of neighbouring keys.
std::map<std::string, std::shared_ptr<emu_node>> nodes;
std::unordered_map<int, open_fd> fds;
// Keyed by resolved phone path and independent of nodes, so a fault outlives the removal or
// replacement of the node it names.
std::map<std::string, node_fault> faults;

bool under(const std::string& path, const std::string& dir)
{
    // "/sys/a" covers "/sys/a/b" but not "/sys/ab".
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir == "/" || path[dir.size()] == '/'));
}

node_fault fault_at_locked(const std::string& phone)
{
    node_fault f;
    // Faults on the path and on its parents add up, except that the longest delay counts, not the
    // sum: 100 ms on "/sys" and 500 ms on "/sys/a" give 500 ms for "/sys/a/b".
    for (const auto& [path, g] : faults)
        if (under(phone, path)) {
            f.absent |= g.absent;
            f.rfail |= g.rfail;
            f.wfail |= g.wfail;
            f.slow_ms = std::max(f.slow_ms, g.slow_ms);
        }
    return f;
}

node_fault fault_at(const std::string& phone)
{
    std::lock_guard<std::mutex> l(mu);
    return fault_at_locked(phone);
}

// Waits on the phone's clock, so the time scale shortens it.
void wait_ms(long ms)
{
    if (ms <= 0)
        return;
    // 1500 ms becomes 1 s and 500000000 ns. Passing t as both request and remainder makes a retry
    // after EINTR wait only for the time left.
    struct timespec t = {static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000};
    while (emu_nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

std::shared_ptr<emu_node> find(const std::string& phone)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = nodes.find(phone);
    // The shared pointer keeps the node usable after the lock is gone, even if it is removed or
    // replaced meanwhile.
    return it == nodes.end() ? nullptr : it->second;
}

// A node without a present handler counts as present.
bool present(const emu_node& n) { return !n.present || n.present(); }

// A directory of nodes exists when some registered node lies below it.
bool is_dir(const std::string& phone, std::vector<std::string>* names)
{
    // The closing slash keeps "/sys/ab" out of the listing of "/sys/a"; the root has it already.
    std::string pre = phone == "/" ? "/" : phone + "/";
    std::lock_guard<std::mutex> l(mu);
    if (fault_at_locked(phone).absent)
        return false;
    bool any = false;
    // lower_bound jumps to the first key not before pre. Keys that start with pre follow each
    // other, so the first mismatch ends the scan.
    for (auto it = nodes.lower_bound(pre); it != nodes.end(); ++it) {
        if (it->first.compare(0, pre.size(), pre) != 0)
            break;
        // This handler runs with mu held, so it must not call anything here that locks mu.
        if (it->second->present && !it->second->present())
            continue;
        if (!faults.empty() && fault_at_locked(it->first).absent)
            continue;
        any = true;
        // Without a list to fill, one visible node is enough to prove the directory exists.
        if (!names)
            break;
        std::string rest = it->first.substr(pre.size());
        // Only the first part below the directory is kept: for "/sys", the node "/sys/a/b" gives
        // "a". Nodes below the same child sort together, so a look at the last name drops the
        // repeats.
        std::string name = rest.substr(0, rest.find('/'));
        if (names->empty() || names->back() != name)
            names->push_back(name);
    }
    return any;
}

int rm_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// Hands out a copy, so callers can use the entry and its node without the lock. The result is
// either copy or null.
open_fd* lookup(int fd, open_fd* copy)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = fds.find(fd);
    if (it == fds.end())
        return nullptr;
    *copy = it->second;
    return copy;
}

// fopen on a node: a real FILE* whose writes reach the model.
ssize_t ck_read(void* c, char* buf, size_t n) { return emu_fd_read(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n); }
ssize_t ck_write(void* c, const char* buf, size_t n)
{
    ssize_t r = emu_fd_write(static_cast<int>(reinterpret_cast<intptr_t>(c)), buf, n);
    return r < 0 ? 0 : r; // fopencookie reads 0 as a write error
}
int ck_seek(void* c, off64_t* off, int whence)
{
    // The stream library expects the new position back in *off.
    off_t r = ::lseek(static_cast<int>(reinterpret_cast<intptr_t>(c)), *off, whence);
    if (r < 0)
        return -1;
    *off = r;
    return 0;
}
// Closing through emu_fd_close also drops the entry in fds and runs the node's close handler.
int ck_close(void* c) { return emu_fd_close(static_cast<int>(reinterpret_cast<intptr_t>(c))); }

// Turns an fopen mode into open flags, or -1 if the first letter is not r, w or a. Other unknown
// letters, such as b, are ignored.
int mode_flags(const char* mode)
{
    int f = 0;
    switch (mode[0]) {
    case 'r': f = O_RDONLY; break;
    case 'w': f = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': f = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return -1;
    }
    for (const char* p = mode + 1; *p; ++p) {
        // Only the access mode changes: "w+" becomes O_RDWR and keeps O_CREAT and O_TRUNC.
        if (*p == '+')
            f = (f & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        else if (*p == 'e')
            f |= O_CLOEXEC;
        else if (*p == 'x')
            f |= O_EXCL;
    }
    return f;
}

// The path a fault names: a node path, as the seam resolves it.
std::string fault_path(const std::string& target)
{
    emu_path ep;
    // A link in the last place is not followed. The clear handler below resolves in the same way,
    // so it erases the key that was set here.
    if (emu_resolve(target.c_str(), false, &ep) != 0 || !ep.node)
        emu_args::fail(target + " is not a node path (/sys, /proc, /dev)");
    return ep.phone;
}

// The member pointer lets one handler serve every on/off fault; a new one needs a field in
// node_fault, a row in the table and a check where it applies.
struct flag_kind {
    const char* name;
    const char* help;
    bool node_fault::*flag;
};
const flag_kind flag_kinds[] = {
    {"absent", "the node (and all below it) is gone: ENOENT", &node_fault::absent},
    {"rfail", "read() fails with EIO (open still works)", &node_fault::rfail},
    {"wfail", "write() fails with EIO", &node_fault::wfail},
};

} // namespace

void emu_node_builtin_init()
{
    emu_fault_target t;
    t.name = "/";
    // As a prefix, "/" matches any absolute path. Being the shortest, it comes after the models'
    // own targets when a kind is looked up.
    t.prefix = true;
    for (const flag_kind& k : flag_kinds) {
        bool node_fault::*flag = k.flag;
        t.kinds.push_back({k.name, "", k.help, [flag](const std::string& target, emu_args& a) {
                               std::string p = fault_path(target);
                               a.end();
                               std::lock_guard<std::mutex> l(mu);
                               // Indexing creates the entry if needed, so several faults on one
                               // path gather in the same record.
                               faults[p].*flag = true;
                           }});
    }
    t.kinds.push_back({"slow", "MS", "open and each read() take MS ms of the phone's time",
                       [](const std::string& target, emu_args& a) {
                           std::string p = fault_path(target);
                           // The range is 1 ms to one hour. Arguments are read before the lock is
                           // taken and the record touched.
                           long ms = a.num(1, 3600000, "MS");
                           a.end();
                           std::lock_guard<std::mutex> l(mu);
                           faults[p].slow_ms = ms;
                       }});
    t.clear = [](const std::string& target) {
        emu_path ep;
        // If the path does not resolve, the text itself serves as the key. Only the faults of
        // exactly this path go; those set on a parent stay in force.
        std::string p = emu_resolve(target.c_str(), false, &ep) == 0 ? ep.phone : target;
        std::lock_guard<std::mutex> l(mu);
        faults.erase(p);
    };
    emu_fault_add(std::move(t));
}

void emu_node_add(const std::string& path, emu_node node)
{
    std::lock_guard<std::mutex> l(mu);
    // Replaces any node at the path. Descriptors opened earlier hold their own pointer and stay
    // with the old node.
    nodes[path] = std::make_shared<emu_node>(std::move(node));
}

void emu_node_remove(const std::string& path)
{
    std::lock_guard<std::mutex> l(mu);
    nodes.erase(path);
}

void emu_node_text(const std::string& path, std::string text)
{
    emu_node n;
    // There is no write handler, so opening the node for writing fails with EACCES.
    n.read = [text] { return text; };
    emu_node_add(path, std::move(n));
}

void emu_node_value(const std::string& path, std::shared_ptr<std::string> value)
{
    // Writers outside the node may change the value at any time.
    auto lock = std::make_shared<std::mutex>();
    emu_node n;
    n.read = [value, lock] {
        std::lock_guard<std::mutex> l(*lock);
        return *value;
    };
    // Each write replaces the whole value: "12" followed by "3" leaves "3".
    n.write = [value, lock](int, std::string_view b) {
        std::lock_guard<std::mutex> l(*lock);
        value->assign(b);
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add(path, std::move(n));
}

void emu_nodes_clear()
{
    std::lock_guard<std::mutex> l(mu);
    nodes.clear();
    // Forgets the descriptors without closing them; any still open are handled as ordinary ones
    // from then on.
    fds.clear();
    faults.clear();
}

int emu_node_open(const std::string& phone, int flags)
{
    // An absent path fails at once; the delay applies only to paths that pass this check.
    node_fault f = fault_at(phone);
    if (f.absent) {
        errno = ENOENT;
        return -1;
    }
    wait_ms(f.slow_ms);
    auto n = find(phone);
    if (!n) {
        if (is_dir(phone, nullptr)) {
            errno = EISDIR;
            return -1;
        }
        // The message is for paths nobody registered. A registered node that is not present fails
        // quietly below.
        emu_no_model(phone);
        errno = ENOENT;
        return -1;
    }
    if (!present(*n)) {
        errno = ENOENT;
        return -1;
    }
    int acc = flags & O_ACCMODE;
    int fd;
    bool custom = static_cast<bool>(n->open);
    if (custom) {
        fd = n->open(flags);
        if (fd < 0)
            return -1;
    } else {
        // Reading needs a read handler, writing a write handler, and O_RDWR needs both.
        if ((acc != O_WRONLY && !n->read) || (acc != O_RDONLY && !n->write)) {
            errno = EACCES;
            return -1;
        }
        // The memory file is a snapshot taken at open: a reader sees later changes only after
        // opening the node again.
        fd = ::memfd_create("emu-node", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
        if (fd < 0)
            return -1;
        if (n->read) {
            std::string v = n->read();
            size_t off = 0;
            // write may take only part of the data, so the loop goes on from off until all of it
            // is stored.
            while (off < v.size()) {
                ssize_t w = ::write(fd, v.data() + off, v.size() - off);
                if (w <= 0) {
                    ::close(fd);
                    errno = EIO;
                    return -1;
                }
                off += static_cast<size_t>(w);
            }
            ::lseek(fd, 0, SEEK_SET);
        }
        // A custom open received the flags itself; the memory file needs O_NONBLOCK set
        // afterwards.
        if (flags & O_NONBLOCK)
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    std::lock_guard<std::mutex> l(mu);
    // Assignment replaces a stale entry if the kernel has given out the same number again.
    fds[fd] = open_fd{n, custom, phone};
    return fd;
}

int emu_node_stat(const std::string& phone, struct stat* st)
{
    memset(st, 0, sizeof *st);
    if (fault_at(phone).absent) {
        errno = ENOENT;
        return -1;
    }
    auto n = find(phone);
    if (n && present(*n)) {
        mode_t perm = (n->read ? 0444 : 0) | (n->write ? 0200 : 0);
        // Both handlers give 0644, read alone 0444, write alone 0200, and neither falls back to
        // 0644. Devices get 0660 whatever their handlers.
        st->st_mode = n->device ? ((n->block ? S_IFBLK : S_IFCHR) | 0660) : (S_IFREG | (perm ? perm : 0644));
        // A fixed size avoids running the read handler just for a stat.
        st->st_size = n->device ? 0 : 4096;
        st->st_nlink = 1;
        st->st_blksize = 4096;
        return 0;
    }
    if (is_dir(phone, nullptr)) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (!n)
        emu_no_model(phone);
    errno = ENOENT;
    return -1;
}

// Lists a directory of nodes through a real directory of empty entries, so
// the caller gets a real DIR*.
DIR* emu_node_opendir(const std::string& phone)
{
    std::vector<std::string> names;
    if (!is_dir(phone, &names)) {
        struct stat st;
        // The path exists but is no directory. If stat failed too, its ENOENT stands.
        if (emu_node_stat(phone, &st) == 0)
            errno = ENOTDIR;
        return nullptr;
    }
    std::string dir = emu_root() + "/.emu/ls" + phone;
    std::string p = emu_root() + "/.emu/ls";
    ::mkdir(p.c_str(), 0755);
    // Creates each level in turn: "/sys/class" makes "/sys" at i = 4, then "/sys/class" at i = 10.
    // A level that exists already just makes mkdir fail, which is ignored.
    for (size_t i = 1; i <= phone.size(); ++i)
        if (i == phone.size() || phone[i] == '/')
            ::mkdir((p + phone.substr(0, i)).c_str(), 0755);
    // Bring the listing up to date: entries of nodes that went are removed.
    std::set<std::string> want(names.begin(), names.end());
    if (DIR* old = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(old)) {
            std::string name = e->d_name;
            // The removal covers whole subtrees, since an entry may have been listed as a
            // directory itself. FTW_DEPTH visits the contents first, so each directory is empty
            // when removed.
            if (name != "." && name != ".." && !want.count(name))
                nftw((dir + "/" + name).c_str(), rm_entry, 8, FTW_DEPTH | FTW_PHYS);
        }
        ::closedir(old);
    }
    for (const auto& name : names) {
        std::string entry = dir + "/" + name;
        bool sub = is_dir(phone + "/" + name, nullptr);
        struct stat st;
        // An entry of the right type is kept. One that changed between file and directory is
        // removed and made anew.
        if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode) == sub)
            continue;
        nftw(entry.c_str(), rm_entry, 8, FTW_DEPTH | FTW_PHYS);
        if (sub)
            ::mkdir(entry.c_str(), 0755);
        else if (int fd = ::open(entry.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0)
            ::close(fd);
    }
    return ::opendir(dir.c_str());
}

FILE* emu_node_fopen(const std::string& phone, const char* mode)
{
    int flags = mode_flags(mode);
    if (flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = emu_node_open(phone, flags);
    if (fd < 0)
        return nullptr;
    // The descriptor itself is packed into the cookie pointer, so there is nothing to free. Going
    // through the emu_fd calls makes faults and write handlers apply to streams as well.
    cookie_io_functions_t io = {ck_read, ck_write, ck_seek, ck_close};
    FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, io);
    if (!f)
        emu_fd_close(fd);
    return f;
}

bool emu_fd_is_node(int fd)
{
    open_fd o;
    return lookup(fd, &o) != nullptr;
}

ssize_t emu_fd_read(int fd, void* buf, size_t len)
{
    open_fd o;
    if (lookup(fd, &o)) {
        node_fault f = fault_at(o.path);
        wait_ms(f.slow_ms);
        if (f.rfail) {
            errno = EIO;
            return -1;
        }
    }
    // Nodes are read from the real descriptor too; the read handler ran at open and is not called
    // again.
    return ::read(fd, buf, len);
}

ssize_t emu_fd_write(int fd, const void* buf, size_t len)
{
    open_fd o;
    if (!lookup(fd, &o))
        return ::write(fd, buf, len);
    // Checked before the handler is chosen, so the fault also hits nodes whose writes go to the
    // real descriptor.
    if (fault_at(o.path).wfail) {
        errno = EIO;
        return -1;
    }
    if (o.custom && !o.node->write)
        return ::write(fd, buf, len);
    if (!o.node->write) {
        errno = EBADF; // opened for reading: the memory file must not change
        return -1;
    }
    // The handler gets the bytes directly and the memory file stays unchanged; its return value
    // becomes the caller's.
    return o.node->write(fd, std::string_view(static_cast<const char*>(buf), len));
}

int emu_fd_ioctl(int fd, unsigned long req, void* arg)
{
    open_fd o;
    if (!lookup(fd, &o))
        return ::ioctl(fd, req, arg);
    if (o.node->ioctl)
        return o.node->ioctl(fd, req, arg);
    // Without a handler, a descriptor from the node's own open may still understand the request,
    // while a memory file answers ENOTTY.
    if (o.custom)
        return ::ioctl(fd, req, arg);
    errno = ENOTTY;
    return -1;
}

int emu_fd_close(int fd)
{
    open_fd o;
    if (lookup(fd, &o)) {
        {
            std::lock_guard<std::mutex> l(mu);
            // The entry must go before the real close. Once the number is free, another thread may
            // open a node under it, and a late erase would remove the new entry.
            fds.erase(fd);
        }
        // The handler runs while the descriptor is still open, so it can still use fd.
        if (o.node->close)
            o.node->close(fd);
    }
    return ::close(fd);
}

// Terminal calls on a node go to its ioctl handler in the kernel's terms.
int emu_fd_tcgetattr(int fd, struct termios* t)
{
    open_fd o;
    if (!lookup(fd, &o) || !o.node->ioctl)
        return ::tcgetattr(fd, t);
    emu_ktermios k;
    if (o.node->ioctl(fd, TCGETS, &k) != 0)
        return -1;
    // The C library's c_cc is longer than the kernel's 19 entries, so the rest must be zeroed
    // first.
    memset(t, 0, sizeof *t);
    t->c_iflag = k.c_iflag;
    t->c_oflag = k.c_oflag;
    t->c_cflag = k.c_cflag;
    t->c_lflag = k.c_lflag;
    t->c_line = k.c_line;
    memcpy(t->c_cc, k.c_cc, sizeof k.c_cc);
    // The kernel form has no speed fields; the speed is taken from the baud bits of c_cflag.
    t->c_ispeed = t->c_ospeed = k.c_cflag & (CBAUD | CBAUDEX);
    return 0;
}

int emu_fd_tcsetattr(int fd, int when, const struct termios* t)
{
    open_fd o;
    if (!lookup(fd, &o) || !o.node->ioctl)
        return ::tcsetattr(fd, when, t);
    // TCSADRAIN waits for pending output and TCSAFLUSH also drops unread input, each with its own
    // request. Any other value leaves 0 and ends in EINVAL.
    unsigned long req = when == TCSANOW ? TCSETS : when == TCSADRAIN ? TCSETSW : when == TCSAFLUSH ? TCSETSF : 0;
    if (!req) {
        errno = EINVAL;
        return -1;
    }
    emu_ktermios k;
    k.c_iflag = t->c_iflag;
    k.c_oflag = t->c_oflag;
    k.c_cflag = t->c_cflag;
    k.c_lflag = t->c_lflag;
    k.c_line = t->c_line;
    memcpy(k.c_cc, t->c_cc, sizeof k.c_cc);
    return o.node->ioctl(fd, req, &k);
}

int emu_fd_tcflush(int fd, int queue)
{
    open_fd o;
    if (!lookup(fd, &o) || !o.node->ioctl)
        return ::tcflush(fd, queue);
    // TCFLSH carries the queue number in the argument itself, so the handler must not treat arg as
    // an address.
    return o.node->ioctl(fd, TCFLSH, reinterpret_cast<void*>(static_cast<intptr_t>(queue)));
}
