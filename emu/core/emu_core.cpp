// The emulated phone's back end of the OS seam: paths, descriptors and the
// attach of one phone.
#include "emu/core/emu_int.h"
#include "os/os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// Set for builds with the address sanitizer, by GCC's macro here or Clang's feature test below.
// emu_exit then asks for the leak check itself.
#define EMU_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EMU_LEAK_CHECK 1
#endif
#endif
#ifdef EMU_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

// One phone per process. cwd is shared between threads and has its own lock, cwd_mu; an empty root
// means that no phone is attached.
emu_state state;
bool attached = false;
std::vector<std::function<void()>> detach_fns;  // the models' thread stops
pid_t root_owner = -1;  // the process that made a fresh root

// Paths the phone has no model for: loud, and ENOENT to the caller.
int deny(const std::string& what)
{
    emu_no_model(what);
    errno = ENOENT;
    return -1;
}

// With O_NOFOLLOW the last link is left unresolved, so the host's open meets the link itself and
// refuses it. Nodes are opened by phone path, plain files by host path.
int e_open(const char* p, int f, mode_t m)
{
    emu_path ep;
    if (emu_resolve(p, !(f & O_NOFOLLOW), &ep) != 0)
        return -1;
    if (ep.node)
        return emu_node_open(ep.phone, f);
    return ::open(ep.host.c_str(), f, m);
}

// ---- descriptors ----------------------------------------------------------
//
// The kinds of descriptor the seam tells apart, tried in order: each says
// which descriptors are its own and serves the calls it changes. A call a
// kind leaves null, and every descriptor of no kind before "plain" (files,
// pipes, ordinary sockets), goes to the host.

ssize_t uevent_read(int fd, void* b, size_t n)
{
    // A read is a recvmsg with one buffer and no flags. The zeroed header asks for neither the
    // sender's address nor control data.
    struct iovec iov = {b, n};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    return emu_uevent_recvmsg(fd, &msg, 0);
}
ssize_t uevent_recv(int fd, void* b, size_t n, int f)
{
    struct iovec iov = {b, n};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    return emu_uevent_recvmsg(fd, &msg, f);
}
// Reports success without touching the host; the address given is not used.
int uevent_bind(int, const struct sockaddr*, socklen_t) { return 0; }
int uevent_close(int fd)
{
    // Must come before the host's close: from then on the number may be handed to another thread's
    // new descriptor, which should not be taken for a uevent socket.
    emu_uevent_close(fd);
    return ::close(fd);
}

// Socket requests configure interfaces and drivers: models only.
int plain_ioctl(int fd, unsigned long r, void* a)
{
    struct stat st;
    // Linux socket requests carry 0x89 in their second byte, so 0x8913 >> 8 gives 0x89. The fstat
    // check sends the same number on a non-socket descriptor to the host.
    if ((r >> 8) == 0x89 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
        return emu_sock_ioctl(fd, r, a);
    return ::ioctl(fd, r, a);
}
bool any_fd(int) { return true; }

// One row of the dispatch table. A null slot means the host's call of the same name, but owns must
// be set, since kind_of calls it without a check.
struct fd_kind {
    const char* name;
    bool (*owns)(int fd);
    ssize_t (*read)(int fd, void* b, size_t n);
    ssize_t (*write)(int fd, const void* b, size_t n);
    int (*ioctl)(int fd, unsigned long req, void* arg);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*tcflush)(int fd, int queue);
    ssize_t (*recv)(int fd, void* b, size_t n, int flags);
    ssize_t (*recvmsg)(int fd, struct msghdr* msg, int flags);
    int (*bind)(int fd, const struct sockaddr* a, socklen_t l);
    int (*setsockopt)(int fd, int level, int opt, const void* v, socklen_t l);
    int (*getsockname)(int fd, struct sockaddr* a, socklen_t* l);
    int (*close)(int fd);
};

// Slots not named here are null. "plain" claims whatever it is asked about, so a new kind has to
// go before it.
const fd_kind fd_kinds[] = {
    {.name = "node", .owns = emu_fd_is_node, .read = emu_fd_read, .write = emu_fd_write, .ioctl = emu_fd_ioctl,
     .tcgetattr = emu_fd_tcgetattr, .tcsetattr = emu_fd_tcsetattr, .tcflush = emu_fd_tcflush,
     .close = emu_fd_close},
    {.name = "uevent", .owns = emu_uevent_fd, .read = uevent_read, .recv = uevent_recv,
     .recvmsg = emu_uevent_recvmsg, .bind = uevent_bind, .setsockopt = emu_uevent_setsockopt,
     .getsockname = emu_uevent_getsockname, .close = uevent_close},
    {.name = "plain", .owns = any_fd, .ioctl = plain_ioctl},
};

// "plain" accepts every descriptor, so the loop finds a row; the last return is there to give the
// function a value on all paths.
const fd_kind& kind_of(int fd)
{
    for (const fd_kind& k : fd_kinds)
        if (k.owns(fd))
            return k;
    return fd_kinds[std::size(fd_kinds) - 1];
}

// The kind's own call, or the host's.
#define FD_CALL(fd, call, ...)                                                                   \
    [&] {                                                                                        \
        const fd_kind& k_ = kind_of(fd);                                                         \
        return k_.call ? k_.call(fd, __VA_ARGS__) : ::call(fd, __VA_ARGS__);                     \
    }()

// Written out because FD_CALL puts a comma after fd and so needs at least one further argument.
int e_close(int fd)
{
    const fd_kind& k = kind_of(fd);
    return k.close ? k.close(fd) : ::close(fd);
}
// A recvmsg on a uevent socket goes to emu_uevent_recvmsg; on a node or a plain descriptor the
// slot is null and the host's call runs.
ssize_t e_recvmsg(int fd, struct msghdr* msg, int flags) { return FD_CALL(fd, recvmsg, msg, flags); }
ssize_t e_recv(int fd, void* b, size_t n, int f) { return FD_CALL(fd, recv, b, n, f); }
ssize_t e_read(int fd, void* b, size_t n) { return FD_CALL(fd, read, b, n); }
ssize_t e_write(int fd, const void* b, size_t n) { return FD_CALL(fd, write, b, n); }
// Passed to the host for all kinds, like fcntl, mmap and poll below. An emulated descriptor must
// therefore be a real host descriptor, or these calls would fail on it.
off_t e_lseek(int fd, off_t o, int w) { return ::lseek(fd, o, w); }
int e_ioctl(int fd, unsigned long r, void* a) { return FD_CALL(fd, ioctl, r, a); }
int e_fcntl(int fd, int c, long a) { return ::fcntl(fd, c, a); }
void* e_mmap(void* a, size_t n, int p, int f, int fd, off_t o) { return ::mmap(a, n, p, f, fd, o); }
int e_munmap(void* a, size_t n) { return ::munmap(a, n); }
int e_poll(struct pollfd* f, nfds_t n, int t) { return ::poll(f, n, t); }
int e_pipe(int fds[2]) { return ::pipe(fds); }
int e_tcgetattr(int fd, struct termios* t) { return FD_CALL(fd, tcgetattr, t); }
int e_tcsetattr(int fd, int w, const struct termios* t) { return FD_CALL(fd, tcsetattr, w, t); }
int e_tcflush(int fd, int q) { return FD_CALL(fd, tcflush, q); }

FILE* e_fopen(const char* p, const char* m)
{
    emu_path ep;
    if (emu_resolve(p, true, &ep) != 0)
        return nullptr;
    if (ep.node)
        return emu_node_fopen(ep.phone, m);
    return ::fopen(ep.host.c_str(), m);
}

// follow is used twice: to resolve the path, and to choose the host call. For lstat the last link
// stays in the host path and ::lstat describes the link.
int e_stat_any(const char* p, struct stat* s, bool follow)
{
    emu_path ep;
    if (emu_resolve(p, follow, &ep) != 0)
        return -1;
    if (ep.node)
        return emu_node_stat(ep.phone, s);
    return follow ? ::stat(ep.host.c_str(), s) : ::lstat(ep.host.c_str(), s);
}
int e_stat(const char* p, struct stat* s) { return e_stat_any(p, s, true); }
int e_lstat(const char* p, struct stat* s) { return e_stat_any(p, s, false); }

// For a node the answer comes from its mode bits, whoever the caller is. F_OK sets no bit in m, so
// it asks just whether the node exists.
int e_access(const char* p, int m)
{
    emu_path ep;
    if (emu_resolve(p, true, &ep) != 0)
        return -1;
    if (!ep.node)
        return ::access(ep.host.c_str(), m);
    struct stat st;
    if (emu_node_stat(ep.phone, &st) != 0)
        return -1;
    // A node of mode 0200 refuses R_OK but allows W_OK. X_OK is granted for directories alone,
    // whatever the execute bits say.
    if (((m & R_OK) && !(st.st_mode & 0444)) || ((m & W_OK) && !(st.st_mode & 0222)) ||
        ((m & X_OK) && !S_ISDIR(st.st_mode))) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

DIR* e_opendir(const char* p)
{
    emu_path ep;
    if (emu_resolve(p, true, &ep) != 0)
        return nullptr;
    if (ep.node)
        return emu_node_opendir(ep.phone);
    return ::opendir(ep.host.c_str());
}

// One path, a plain file operation; nodes cannot be made or removed.
template <typename F>
int plain(const char* p, bool follow, F op)
{
    // A failed resolve returns with errno as emu_resolve left it; a node gets ENOENT and a message
    // from deny.
    emu_path ep;
    if (emu_resolve(p, follow, &ep) != 0)
        return -1;
    if (ep.node)
        return deny(ep.phone);
    return op(ep.host.c_str());
}

// follow is false for calls that act on the name itself, as here, and true for truncate and chmod,
// which act on what a link points to.
int e_mkdir(const char* p, mode_t m) { return plain(p, false, [m](const char* h) { return ::mkdir(h, m); }); }
int e_rmdir(const char* p) { return plain(p, false, [](const char* h) { return ::rmdir(h); }); }
int e_unlink(const char* p) { return plain(p, false, [](const char* h) { return ::unlink(h); }); }
int e_truncate(const char* p, off_t n) { return plain(p, true, [n](const char* h) { return ::truncate(h, n); }); }
int e_chmod(const char* p, mode_t m) { return plain(p, true, [m](const char* h) { return ::chmod(h, m); }); }
int e_statfs(const char* p, struct statfs* s)
{
    // The emulated mounts are asked first; r holds the result when they take the path. Otherwise
    // the host answers for the file behind it.
    int r;
    if (emu_mount_statfs(p, s, &r))
        return r;
    return plain(p, true, [s](const char* h) { return ::statfs(h, s); });
}
// The target is stored as given: it names a phone path.
int e_symlink(const char* t, const char* p) { return plain(p, false, [t](const char* h) { return ::symlink(t, h); }); }

int e_rename(const char* a, const char* b)
{
    // Neither last link is followed, as rename moves the link and not its target. If both names
    // are nodes, the message names the source.
    emu_path from, to;
    if (emu_resolve(a, false, &from) != 0 || emu_resolve(b, false, &to) != 0)
        return -1;
    if (from.node || to.node)
        return deny(from.node ? from.phone : to.phone);
    return ::rename(from.host.c_str(), to.host.c_str());
}

ssize_t e_readlink(const char* p, char* b, size_t n)
{
    emu_path ep;
    if (emu_resolve(p, false, &ep) != 0)
        return -1;
    if (ep.node) {
        // A node that exists is not a link, and readlink reports that as EINVAL. For a missing one
        // the errno from emu_node_stat stands.
        struct stat st;
        if (emu_node_stat(ep.phone, &st) == 0)
            errno = EINVAL;
        return -1;
    }
    return ::readlink(ep.host.c_str(), b, n);
}

// Changes the phone's directory alone; the host process stays where it is. Relative phone paths
// are resolved against state.cwd, so the resolved phone path is stored, and only after it proves
// to be a directory.
int e_chdir(const char* p)
{
    emu_path ep;
    if (emu_resolve(p, true, &ep) != 0)
        return -1;
    struct stat st;
    int r = ep.node ? emu_node_stat(ep.phone, &st) : ::stat(ep.host.c_str(), &st);
    if (r != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    std::lock_guard<std::mutex> l(state.cwd_mu);
    state.cwd = ep.phone;
    return 0;
}

// Without a buffer the caller gets an allocated copy to free, and n is ignored. Otherwise n must
// cover the null too: "/data" needs 6, and 5 gives ERANGE.
char* e_getcwd(char* b, size_t n)
{
    std::lock_guard<std::mutex> l(state.cwd_mu);
    if (!b)
        return strdup(state.cwd.c_str());
    if (n < state.cwd.size() + 1) {
        errno = ERANGE;
        return nullptr;
    }
    memcpy(b, state.cwd.c_str(), state.cwd.size() + 1);
    return b;
}

int e_mount(const char* s, const char* t, const char* fs, unsigned long f, const void* d)
{
    return emu_mount_call(s, t, fs, f, d);
}
int e_umount(const char* t) { return emu_umount_call(t); }

int e_socket(int d, int t, int p)
{
    // The flag bits are taken off for the comparison only; the socket is made with t as given,
    // flags included.
    int base = t & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Comes before the domain check, which would refuse netlink. Other netlink protocols do end
    // there, with EAFNOSUPPORT.
    if (d == AF_NETLINK && p == NETLINK_KOBJECT_UEVENT)
        return emu_uevent_socket(t);
    bool ok = (d == AF_UNIX && (base == SOCK_STREAM || base == SOCK_DGRAM || base == SOCK_SEQPACKET)) ||
              ((d == AF_INET || d == AF_INET6) && (base == SOCK_STREAM || base == SOCK_DGRAM));
    if (!ok) {
        emu_no_model("socket domain " + std::to_string(d) + " type " + std::to_string(base) +
                     " protocol " + std::to_string(p));
        errno = EAFNOSUPPORT;
        return -1;
    }
    return ::socket(d, t, p);
}

// Local socket names are phone paths; the service's TCP port maps to the
// host's. The console bound to every interface of the phone is bound to the
// host's loopback only: the phone's USB network does not exist here.
int map_addr(const struct sockaddr* a, socklen_t l, bool binding, sockaddr_storage* out, socklen_t* ol)
{
    // The length check protects the copy into out that follows.
    if (!a || l > sizeof *out) {
        errno = EINVAL;
        return -1;
    }
    // The caller's address is left as it was. What matches no case below, such as another family
    // or a length too short for its struct, goes on unchanged.
    memcpy(out, a, l);
    *ol = l;
    if (a->sa_family == AF_INET && l >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<sockaddr_in*>(out);
        if (ntohs(in->sin_port) == state.phone_port) {
            in->sin_port = htons(static_cast<uint16_t>(state.port));
            if (binding && in->sin_addr.s_addr == htonl(INADDR_ANY))
                in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        }
    } else if (a->sa_family == AF_INET6 && l >= sizeof(sockaddr_in6)) {
        auto* in = reinterpret_cast<sockaddr_in6*>(out);
        if (ntohs(in->sin6_port) == state.phone_port) {
            in->sin6_port = htons(static_cast<uint16_t>(state.port));
            if (binding && IN6_IS_ADDR_UNSPECIFIED(&in->sin6_addr))
                in->sin6_addr = in6addr_loopback;
        }
    } else if (a->sa_family == AF_UNIX && l > offsetof(sockaddr_un, sun_path)) {
        auto* un = reinterpret_cast<sockaddr_un*>(out);
        if (un->sun_path[0] == 0)
            return 0; // abstract names touch no file
        // The name need not end in a null within l, so the search is bounded by the bytes the
        // caller gave.
        std::string name(un->sun_path, strnlen(un->sun_path, l - offsetof(sockaddr_un, sun_path)));
        emu_path ep;
        // A connect follows a link to the socket behind it. A bind makes the last name itself, so
        // that name is not followed.
        if (emu_resolve(name.c_str(), !binding, &ep) != 0)
            return -1;
        if (ep.node)
            return deny(ep.phone);
        // The root makes the name longer: on Linux sun_path has 108 bytes, so a root of 40 and a
        // phone path of 70 come to 110 and are refused. An equal length fails too, for want of
        // room for the null.
        if (ep.host.size() >= sizeof un->sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memset(un->sun_path, 0, sizeof un->sun_path);
        memcpy(un->sun_path, ep.host.c_str(), ep.host.size());
        *ol = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + ep.host.size() + 1);
    }
    return 0;
}

int e_bind(int fd, const struct sockaddr* a, socklen_t l)
{
    // Asked before map_addr, so a kind with its own bind sees the caller's address untouched.
    if (const fd_kind& k = kind_of(fd); k.bind)
        return k.bind(fd, a, l);
    sockaddr_storage s;
    socklen_t sl;
    if (map_addr(a, l, true, &s, &sl) != 0)
        return -1;
    return ::bind(fd, reinterpret_cast<sockaddr*>(&s), sl);
}

// Passes binding as false: an unspecified address is kept and a link to a socket is followed.
int e_connect(int fd, const struct sockaddr* a, socklen_t l)
{
    sockaddr_storage s;
    socklen_t sl;
    if (map_addr(a, l, false, &s, &sl) != 0)
        return -1;
    return ::connect(fd, reinterpret_cast<sockaddr*>(&s), sl);
}

int e_listen(int fd, int b) { return ::listen(fd, b); }
// A peer bound under the root is named by its phone path, as the phone
// would name it; any other name is left as the host gave it.
int e_accept(int fd, struct sockaddr* a, socklen_t* l)
{
    // The peer's name is taken in full here, so it can be rewritten before being cut to the size
    // of the caller's buffer.
    sockaddr_storage s;
    socklen_t sl = sizeof s;
    int c = ::accept(fd, reinterpret_cast<sockaddr*>(&s), &sl);
    if (c < 0 || !a || !l)
        return c;
    if (s.ss_family == AF_UNIX && sl > offsetof(sockaddr_un, sun_path)) {
        auto* un = reinterpret_cast<sockaddr_un*>(&s);
        std::string name(un->sun_path, strnlen(un->sun_path, sl - offsetof(sockaddr_un, sun_path)));
        // The slash keeps a root /tmp/a from matching /tmp/ab/x. Cutting just the root's length
        // leaves the leading slash: /tmp/a/dev/socket/x becomes /dev/socket/x.
        const std::string prefix = state.root + "/";
        if (!name.empty() && name.compare(0, prefix.size(), prefix) == 0) {
            std::string phone = name.substr(state.root.size());
            memset(un->sun_path, 0, sizeof un->sun_path);
            // The phone path is shorter than the name it came from, so it fits with its null.
            memcpy(un->sun_path, phone.c_str(), phone.size());
            sl = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + phone.size() + 1);
        }
    }
    // Copies no more than the caller has room for, while *l gets the full length, so a larger
    // value there tells of a cut address, as with the host's accept.
    memcpy(a, &s, std::min<socklen_t>(*l, sl));
    *l = sl;
    return c;
}
int e_setsockopt(int fd, int lv, int o, const void* v, socklen_t l) { return FD_CALL(fd, setsockopt, lv, o, v, l); }
int e_getsockname(int fd, struct sockaddr* a, socklen_t* l) { return FD_CALL(fd, getsockname, a, l); }
int e_getsockopt(int fd, int lv, int o, void* v, socklen_t* l) { return ::getsockopt(fd, lv, o, v, l); }
int e_shutdown(int fd, int h) { return ::shutdown(fd, h); }
ssize_t e_send(int fd, const void* b, size_t n, int f) { return ::send(fd, b, n, f); }
ssize_t e_sendmsg(int fd, const struct msghdr* m, int f) { return ::sendmsg(fd, m, f); }

// Libraries are phone files too: a bare name is looked up in the phone's
// library directories, never the host's.
void* e_dlopen(const char* p, int f)
{
    // The null path asks for the running program itself, which has no file to look up.
    if (!p)
        return ::dlopen(nullptr, f);
    if (!strchr(p, '/')) {
        // The first directory that has the file wins, the system's before the vendor's and lib64
        // before lib.
        static const char* const dirs[] = {"/system/lib64/", "/system/lib/", "/vendor/lib64/", "/vendor/lib/"};
        for (const char* d : dirs) {
            std::string h = state.root + d + p;
            if (::access(h.c_str(), F_OK) == 0)
                return ::dlopen(h.c_str(), f);
        }
        emu_no_model(std::string("library ") + p);
        return ::dlopen((state.root + "/system/lib/" + p).c_str(), f); // fails, sets dlerror
    }
    emu_path ep;
    if (emu_resolve(p, true, &ep) != 0)
        return nullptr;
    if (ep.node) {
        emu_no_model(ep.phone);
        // A node cannot be loaded. Going through dlopen, and not just returning null, gives the
        // caller a dlerror message to read.
        return ::dlopen((state.root + "/.emu/none").c_str(), f);
    }
    return ::dlopen(ep.host.c_str(), f);
}
void* e_dlsym(void* h, const char* s) { return ::dlsym(h, s); }
int e_dlclose(void* h) { return ::dlclose(h); }

// Null text is recorded as an empty line.
void e_stub(const char* text) { emu_journal_add("stubs", text ? text : ""); }
// The phone's files are plain host files under the root: nothing to flush.
void e_sync() {}

// By slot name, so that two slots of one type cannot trade places.
const os_co emu_co = {
    .name = "emu",
    .open = e_open,
    .close = e_close,
    .read = e_read,
    .write = e_write,
    .lseek = e_lseek,
    .ioctl = e_ioctl,
    .fcntl = e_fcntl,
    .mmap = e_mmap,
    .munmap = e_munmap,
    .poll = e_poll,
    .pipe = e_pipe,
    .tcgetattr = e_tcgetattr,
    .tcsetattr = e_tcsetattr,
    .tcflush = e_tcflush,
    .fopen = e_fopen,
    .stat = e_stat,
    .lstat = e_lstat,
    .access = e_access,
    .opendir = e_opendir,
    .mkdir = e_mkdir,
    .rmdir = e_rmdir,
    .unlink = e_unlink,
    .rename = e_rename,
    .symlink = e_symlink,
    .readlink = e_readlink,
    .truncate = e_truncate,
    .chmod = e_chmod,
    .chdir = e_chdir,
    .getcwd = e_getcwd,
    .mount = e_mount,
    .umount = e_umount,
    .statfs = e_statfs,
    .system = emu_shell_system,
    .popen = emu_shell_popen,
    .pclose = emu_shell_pclose,
    .spawn = emu_spawn,
    .execv = emu_execv,
    .socket = e_socket,
    .bind = e_bind,
    .listen = e_listen,
    .accept = e_accept,
    .connect = e_connect,
    .setsockopt = e_setsockopt,
    .getsockname = e_getsockname,
    .getsockopt = e_getsockopt,
    .shutdown = e_shutdown,
    .send = e_send,
    .recv = e_recv,
    .sendmsg = e_sendmsg,
    .recvmsg = e_recvmsg,
    .dlopen = e_dlopen,
    .dlsym = e_dlsym,
    .dlclose = e_dlclose,
    .property_get = emu_prop_get,
    .property_set = emu_prop_set,
    .clock_gettime = emu_clock_gettime,
    .nanosleep = emu_nanosleep,
    .cond_timedwait = emu_cond_timedwait,
    .stub = e_stub,
    .sync = e_sync,
};

// remove takes both files and empty directories. A failure returns nonzero, which makes nftw stop
// the walk there.
int rm_entry(const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }

// The directories every phone has.
void make_layout(const std::string& root)
{
    // mkdir makes one level at a time, so a parent must stand before its children: "/dev" before
    // "/dev/socket".
    static const char* const dirs[] = {
        "/.emu", "/data", "/system", "/system/bin", "/system/etc", "/system/lib", "/system/fyxdebug", "/sdcard",
        "/cache", "/mnt", "/etc", "/tmp", "/vendor", "/dev", "/dev/socket",
    };
    // Results are ignored, as a root used before already has these directories.
    for (const char* d : dirs)
        ::mkdir((root + d).c_str(), 0755);
}

// Shared by emu_attach and emu_attach_from_env. joining is true when the process enters a root
// that another one set up, and is handed on to emu_time_reset.
int attach_root(const std::string& root, bool fresh, bool joining)
{
    char real[PATH_MAX];
    // Links in the root's own path are resolved once here, and the result is the prefix that host
    // paths are built from and that e_accept compares peer names with.
    if (!::realpath(root.c_str(), real)) {
        std::cerr << "emu: root " << root << ": " << strerror(errno) << "\n";
        return -1;
    }
    state.root = real;
    state.fresh = fresh;
    state.cwd = "/";
    // Comes before the board is set up, so that /.emu, where the journals are written, and the
    // other directories are there by then.
    make_layout(state.root);
    emu_time_reset(joining);
    emu_board_init();
    return 0;
}

} // namespace

emu_state& emu_st() { return state; }
const std::string& emu_root() { return state.root; }
int emu_tcp_port() { return state.port; }
std::string emu_console_path() { return state.root + "/emu.sock"; }

// cwd is copied so that the lock is not held while the path is resolved. A chdir in another thread
// then affects later lookups, not this one.
int emu_resolve(const char* path, bool follow_last, emu_path* out)
{
    std::string cwd;
    {
        std::lock_guard<std::mutex> l(state.cwd_mu);
        cwd = state.cwd;
    }
    return emu_path_resolve(state.root, cwd, path, follow_last, out);
}

// False for a node too, as it has no host file to name; *host is then left alone.
bool emu_host_path(const char* phone_path, std::string* host)
{
    emu_path ep;
    if (emu_resolve(phone_path, true, &ep) != 0 || ep.node)
        return false;
    *host = ep.host;
    return true;
}

// Leaves errno alone; callers that fail set it themselves, as deny does.
void emu_no_model(const std::string& what) { std::cerr << "emu: no model for " << what << "\n"; }

// The backslash is doubled so that a written backslash followed by n and a real line end stay
// different when emu_journal_lines reads them back.
std::string emu_escape(const std::string& s)
{
    std::string r;
    for (char c : s) {
        if (c == '\\')
            r += "\\\\";
        else if (c == '\n')
            r += "\\n";
        else
            r += c;
    }
    return r;
}

// If the journal cannot be opened the record is dropped without an error. O_APPEND puts each
// record at the end even with several writers.
void emu_journal_add(const char* name, const std::string& rec)
{
    std::string line = emu_escape(rec) + "\n";
    int fd = ::open((state.root + "/.emu/" + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per record keeps records of several processes whole.
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Undoes emu_escape. A missing journal gives an empty list, and a last record without its line end
// is left out.
std::vector<std::string> emu_journal_lines(const char* name)
{
    std::vector<std::string> out;
    FILE* f = ::fopen((state.root + "/.emu/" + name).c_str(), "re");
    if (!f)
        return out;
    std::string cur;
    bool esc = false;
    for (int c; (c = fgetc(f)) != EOF;) {
        if (esc) {
            // After a backslash an n means a line end and other characters stand for themselves,
            // which turns a doubled backslash back into one.
            cur += c == 'n' ? '\n' : static_cast<char>(c);
            esc = false;
        } else if (c == '\\')
            esc = true;
        else if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else
            cur += static_cast<char>(c);
    }
    fclose(f);
    return out;
}

std::vector<std::string> emu_kmsg_lines() { return emu_journal_lines("kmsg"); }
std::vector<std::string> emu_shell_lines() { return emu_journal_lines("shell"); }
std::vector<std::string> emu_stub_lines() { return emu_journal_lines("stubs"); }

// Attaches one phone, first detaching an earlier one. An empty opt.root means a temporary
// directory that is removed again at the end; a named root is made if missing and kept.
int emu_attach(const emu_options& opt)
{
    if (attached)
        emu_detach();
    std::string root = opt.root;
    bool fresh = root.empty();
    if (fresh) {
        const char* tmp = getenv("TMPDIR");
        std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fyx-emu-XXXXXX";
        // mkdtemp writes the chosen name over the X's in tpl itself, so tpl is the root
        // afterwards.
        if (!mkdtemp(tpl.data())) {
            std::cerr << "emu: cannot make a root in " << tpl << ": " << strerror(errno) << "\n";
            return -1;
        }
        root = tpl;
    } else if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) {
        std::cerr << "emu: root " << root << ": " << strerror(errno) << "\n";
        return -1;
    }
    // The options are stored before attach_root, so that they are in place when emu_board_init
    // runs.
    state.phone_port = opt.phone_port;
    state.port = opt.port;
    state.end_on_restart = opt.end_on_restart;
    state.on_restart = opt.on_restart;
    state.console = opt.console;
    if (attach_root(root, fresh, false) != 0)
        return -1;
    root_owner = getpid();
    // Set before the serial line and the console start, because emu_detach returns at once while
    // it is false and a failed start would not be undone.
    attached = true;
    if ((opt.serial && emu_serial_start() != 0) || (opt.console && emu_console_start() != 0)) {
        emu_detach();
        return -1;
    }
    // Last, so that calls reach the emulator through the seam only once the phone is complete.
    os_co_attach(&emu_co);
    return 0;
}

// The callback comes first and its result is returned. With neither a callback nor end_on_restart
// the call returns 0 and the phone runs on.
int emu_phone_restart()
{
    if (state.on_restart)
        return state.on_restart();
    if (state.end_on_restart)
        emu_exit(0);
    return 0;
}

// Ends with _exit, which runs no exit handlers or static destructors while other threads may still
// be at work. What a normal exit would do and is still wanted is therefore done by hand.
void emu_exit(int rc)
{
    os_end_hook();
    // After the hook, so that buffered output it leaves is written as well.
    fflush(nullptr);
    emu_remove_fresh_root();
#ifdef EMU_LEAK_CHECK
    // After the root is removed, since the sanitizer ends the process here when it finds a leak.
    __lsan_do_leak_check();
#endif
    _exit(rc);
}

// Call before other threads start: they inherit the blocked mask. A thread with the signals
// unblocked could receive one and end the process before sigwait sees it.
void emu_exit_on_signal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // set is captured by value, as this function returns while the thread is still waiting.
    std::thread([set] {
        int sig;
        sigwait(&set, &sig);
        emu_exit(0);
    }).detach();
}

void emu_remove_fresh_root()
{
    // A forked child (a death test) ends without taking its parent's phone.
    if (!state.fresh || state.root.empty() || getpid() != root_owner)
        return;
    // A thread still writing (a signal during start-up) may add an entry
    // between two passes; it stops once its directory is gone.
    for (int i = 0; i < 200 && ::access(state.root.c_str(), F_OK) == 0; ++i) {
        // A pause of 1 ms before each further pass, so at most 199 ms of waiting over the 200
        // passes.
        if (i > 0) {
            struct timespec ts = {0, 1000000};
            ::nanosleep(&ts, nullptr);
        }
        // FTW_DEPTH gives a directory's entries before the directory, which must be empty to be
        // removed. FTW_PHYS does not follow links, so a link out of the root is removed and its
        // target is kept.
        nftw(state.root.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// For a program started inside a phone that exists already. The root is not marked fresh, so this
// process does not delete it, and it starts neither a console nor a serial line.
int emu_attach_from_env()
{
    const char* root = getenv("FYX_EMU_ROOT");
    if (!root || !*root) {
        std::cerr << "emu: FYX_EMU_ROOT is not set\n";
        return -1;
    }
    if (attached)
        emu_detach();
    // The phone's other programs use its ports as they are.
    state.phone_port = state.port = emu_options().phone_port;
    state.console = false;
    if (attach_root(root, false, true) != 0)
        return -1;
    // The parent's working directory, when it names a directory here.
    const char* cwd = getenv("FYX_EMU_CWD");
    emu_path ep;
    struct stat st;
    // The value must be an absolute phone path that leads to a real directory; otherwise the "/"
    // set by attach_root stays.
    if (cwd && *cwd == '/' && emu_resolve(cwd, true, &ep) == 0 && !ep.node && ::stat(ep.host.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
        state.cwd = ep.phone;
    attached = true;
    os_co_attach(&emu_co);
    return 0;
}

// The functions run once, in the order they were added, at the next emu_detach.
void emu_detach_add(std::function<void()> fn)
{
    detach_fns.push_back(std::move(fn));
}

// The order matters: first the seam is taken off, then the console, the serial line and the
// models' threads are stopped, and only then are the tables they use cleared. A second call does
// nothing.
void emu_detach()
{
    if (!attached)
        return;
    os_co_attach(nullptr);
    emu_console_stop();
    emu_serial_stop();
    // Needs the nodes and the uevent state still in place, as a model's thread may use them until
    // its stop function returns.
    for (auto& fn : detach_fns)
        fn();
    detach_fns.clear();
    emu_uevent_clear();
    emu_nodes_clear();
    emu_shell_clear();
    emu_console_clear();
    emu_sock_ioctl_clear();
    emu_mount_clear();
    if (state.fresh && !state.root.empty())
        nftw(state.root.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
    // Cleared after the steps above, since the console's path and the journals' paths are built
    // from it.
    state.root.clear();
    state.fresh = false;
    state.on_restart = nullptr;
    attached = false;
}
