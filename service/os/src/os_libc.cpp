// The phone's back end: plain libc.
#include "os/os.h"

#ifndef OS_LIBC_NO_DL
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The process environment, declared here for l_spawn, which hands it to the child unchanged.
extern char** environ;

namespace {

// The mode is passed on each call, but libc looks at it just when the flags can create a file, so
// the default 0 of os_open does no harm for plain opens.
int l_open(const char* p, int f, mode_t m) { return ::open(p, f, m); }
int l_close(int fd) { return ::close(fd); }
// Short counts, -1 and errno reach the caller untouched, EINTR included; looping until all bytes
// are moved is the caller's job, here and in l_write.
ssize_t l_read(int fd, void* b, size_t n) { return ::read(fd, b, n); }
ssize_t l_write(int fd, const void* b, size_t n) { return ::write(fd, b, n); }
off_t l_lseek(int fd, off_t o, int w) { return ::lseek(fd, o, w); }
int l_ioctl(int fd, unsigned long r, void* a) { return ::ioctl(fd, r, a); }
int l_fcntl(int fd, int c, long a) { return ::fcntl(fd, c, a); }
// Failure is MAP_FAILED, not a null pointer.
void* l_mmap(void* a, size_t n, int p, int f, int fd, off_t o) { return ::mmap(a, n, p, f, fd, o); }
int l_munmap(void* a, size_t n) { return ::munmap(a, n); }
// The wait hook has already run in os_poll; calling this slot directly through the table would
// skip it. The same goes for the sleeping and process slots.
int l_poll(struct pollfd* f, nfds_t n, int t) { return ::poll(f, n, t); }
int l_pipe(int fds[2]) { return ::pipe(fds); }
int l_tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int l_tcsetattr(int fd, int w, const struct termios* t) { return ::tcsetattr(fd, w, t); }
int l_tcflush(int fd, int q) { return ::tcflush(fd, q); }
FILE* l_fopen(const char* p, const char* m) { return ::fopen(p, m); }
int l_stat(const char* p, struct stat* s) { return ::stat(p, s); }
int l_lstat(const char* p, struct stat* s) { return ::lstat(p, s); }
int l_access(const char* p, int m) { return ::access(p, m); }
DIR* l_opendir(const char* p) { return ::opendir(p); }
int l_mkdir(const char* p, mode_t m) { return ::mkdir(p, m); }
int l_rmdir(const char* p) { return ::rmdir(p); }
int l_unlink(const char* p) { return ::unlink(p); }
int l_rename(const char* a, const char* b) { return ::rename(a, b); }
int l_symlink(const char* t, const char* p) { return ::symlink(t, p); }
// readlink adds no terminator: the caller must use the returned length and leave room for a 0 if
// it wants a string.
ssize_t l_readlink(const char* p, char* b, size_t n) { return ::readlink(p, b, n); }
int l_truncate(const char* p, off_t n) { return ::truncate(p, n); }
int l_chmod(const char* p, mode_t m) { return ::chmod(p, m); }
int l_chdir(const char* p) { return ::chdir(p); }
char* l_getcwd(char* b, size_t n) { return ::getcwd(b, n); }
int l_mount(const char* s, const char* t, const char* fs, unsigned long f, const void* d) { return ::mount(s, t, fs, f, d); }
int l_umount(const char* t) { return ::umount(t); }
int l_statfs(const char* p, struct statfs* s) { return ::statfs(p, s); }
int l_system(const char* c) { return ::system(c); }
FILE* l_popen(const char* c, const char* m) { return ::popen(c, m); }
int l_pclose(FILE* f) { return ::pclose(f); }

// Starts the program and blocks until it ends, so the child never outlives a successful call as a
// zombie.
int l_spawn(const char* const argv[])
{
    if (!argv || !argv[0]) {
        errno = EINVAL;
        return -1;
    }
    pid_t pid;
    // posix_spawn takes argv[0] as a path and does not search PATH. It reports failure by a
    // nonzero return, hence the test against 0 and not against -1. The cast merely fits the C
    // prototype, which lacks the const.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    int st = 0;
    // A signal handler can interrupt the wait while the child still runs, so EINTR means wait
    // again; giving up there would leave the child unreaped. Any other error ends the call with
    // -1.
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    // This is the raw wait status, not the exit code: on Linux a child that exits with 3 gives
    // 0x300, to be taken apart with WIFEXITED and WEXITSTATUS.
    return st;
}

int l_execv(const char* p, char* const argv[]) { return ::execv(p, argv); }
int l_socket(int d, int t, int p) { return ::socket(d, t, p); }
int l_bind(int fd, const struct sockaddr* a, socklen_t l) { return ::bind(fd, a, l); }
int l_listen(int fd, int b) { return ::listen(fd, b); }
int l_accept(int fd, struct sockaddr* a, socklen_t* l) { return ::accept(fd, a, l); }
int l_connect(int fd, const struct sockaddr* a, socklen_t l) { return ::connect(fd, a, l); }
int l_setsockopt(int fd, int lv, int o, const void* v, socklen_t l) { return ::setsockopt(fd, lv, o, v, l); }
int l_getsockname(int fd, struct sockaddr* a, socklen_t* l) { return ::getsockname(fd, a, l); }
int l_getsockopt(int fd, int lv, int o, void* v, socklen_t* l) { return ::getsockopt(fd, lv, o, v, l); }
int l_shutdown(int fd, int h) { return ::shutdown(fd, h); }
ssize_t l_send(int fd, const void* b, size_t n, int f) { return ::send(fd, b, n, f); }
ssize_t l_recv(int fd, void* b, size_t n, int f) { return ::recv(fd, b, n, f); }
ssize_t l_sendmsg(int fd, const struct msghdr* m, int f) { return ::sendmsg(fd, m, f); }
ssize_t l_recvmsg(int fd, struct msghdr* m, int f) { return ::recvmsg(fd, m, f); }
#ifndef OS_LIBC_NO_DL
void* l_dlopen(const char* p, int f) { return ::dlopen(p, f); }
void* l_dlsym(void* h, const char* s) { return ::dlsym(h, s); }
int l_dlclose(void* h) { return ::dlclose(h); }
#endif

// The phone's property service is not reachable from a plain libc build.
int l_property_get(const char*, char* v, const char* d)
{
    size_t n = 0;
    if (d) {
        // Leaves one byte for the terminator: a default of 100 characters is cut to 91, and the 0
        // goes to v[91]. The caller's buffer must therefore hold OS_PROP_VALUE_MAX bytes.
        n = strnlen(d, OS_PROP_VALUE_MAX - 1);
        memcpy(v, d, n);
    }
    // Also reached with a null default, where n is still 0, so v always ends up a terminated
    // string.
    v[n] = 0;
    return static_cast<int>(n);
}
int l_property_set(const char*, const char*) { return -1; }

int l_clock_gettime(clockid_t c, struct timespec* t) { return ::clock_gettime(c, t); }
int l_nanosleep(const struct timespec* r, struct timespec* m) { return ::nanosleep(r, m); }
// Returns an error number such as ETIMEDOUT directly, not -1 with errno. The deadline is measured
// on the clock the condition was made with, which is why os_cond_init must have made it.
int l_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* a) { return pthread_cond_timedwait(c, m, a); }
// Does nothing, but the slot must be filled because os_stub calls it without a null check.
void l_stub(const char*) {}
void l_sync() { ::sync(); }

// Static programs (su) have no loader: linking dlopen there only brings
// warnings and a call that cannot work, so their table refuses.
#ifdef OS_LIBC_NO_DL
void* l_dlopen(const char*, int)
{
    // Sets errno as a failing system call would, since dlerror is not available to explain the
    // null result.
    errno = ENOSYS;
    return nullptr;
}
void* l_dlsym(void*, const char*)
{
    errno = ENOSYS;
    return nullptr;
}
int l_dlclose(void*)
{
    errno = ENOSYS;
    return -1;
}
#endif

// By slot name, so that two slots of one type cannot trade places.
const os_co libc_co = {
    .name = "libc",
    .open = l_open,
    .close = l_close,
    .read = l_read,
    .write = l_write,
    .lseek = l_lseek,
    .ioctl = l_ioctl,
    .fcntl = l_fcntl,
    .mmap = l_mmap,
    .munmap = l_munmap,
    .poll = l_poll,
    .pipe = l_pipe,
    .tcgetattr = l_tcgetattr,
    .tcsetattr = l_tcsetattr,
    .tcflush = l_tcflush,
    .fopen = l_fopen,
    .stat = l_stat,
    .lstat = l_lstat,
    .access = l_access,
    .opendir = l_opendir,
    .mkdir = l_mkdir,
    .rmdir = l_rmdir,
    .unlink = l_unlink,
    .rename = l_rename,
    .symlink = l_symlink,
    .readlink = l_readlink,
    .truncate = l_truncate,
    .chmod = l_chmod,
    .chdir = l_chdir,
    .getcwd = l_getcwd,
    .mount = l_mount,
    .umount = l_umount,
    .statfs = l_statfs,
    .system = l_system,
    .popen = l_popen,
    .pclose = l_pclose,
    .spawn = l_spawn,
    .execv = l_execv,
    .socket = l_socket,
    .bind = l_bind,
    .listen = l_listen,
    .accept = l_accept,
    .connect = l_connect,
    .setsockopt = l_setsockopt,
    .getsockname = l_getsockname,
    .getsockopt = l_getsockopt,
    .shutdown = l_shutdown,
    .send = l_send,
    .recv = l_recv,
    .sendmsg = l_sendmsg,
    .recvmsg = l_recvmsg,
    .dlopen = l_dlopen,
    .dlsym = l_dlsym,
    .dlclose = l_dlclose,
    .property_get = l_property_get,
    .property_set = l_property_set,
    .clock_gettime = l_clock_gettime,
    .nanosleep = l_nanosleep,
    .cond_timedwait = l_cond_timedwait,
    .stub = l_stub,
    .sync = l_sync,
};

// Starts at the libc table, so os_ calls work before anything is attached. Just the pointer is
// kept: an attached table must stay alive as long as it can be called.
std::atomic<const os_co*> active{&libc_co};
std::atomic<os_hook_fn> wait_fn{nullptr};
std::atomic<os_hook_fn> end_fn{nullptr};

} // namespace

const os_co* os_libc_co() { return &libc_co; }
const os_co* os_get_co() { return active.load(std::memory_order_acquire); }
// Null goes back to the libc table, so os_get_co never returns null. The release store pairs with
// the acquire load above: a thread that sees the new pointer also sees the slots filled in before
// it was attached.
void os_co_attach(const os_co* co) { active.store(co ? co : &libc_co, std::memory_order_release); }

int os_cond_init(pthread_cond_t* c)
{
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // Without this the condition would wait on CLOCK_REALTIME, and monotonic deadlines, usually
    // far smaller numbers, would count as long past and time out at once.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    // The attributes are used just during this call, so they can be destroyed right after. The
    // result is 0 or an error number.
    int r = pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
    return r;
}

void os_hooks_set(os_hook_fn wait, os_hook_fn end)
{
    // Each call replaces both hooks, so passing nullptr for one clears it. The two stores are
    // separate: another thread may briefly see the new wait hook beside the old end hook.
    wait_fn.store(wait, std::memory_order_release);
    end_fn.store(end, std::memory_order_release);
}

void os_wait_hook()
{
    // Loaded once into a local, so the pointer tested is the pointer called even if os_hooks_set
    // clears it in between. A hook may thus still run just after it was replaced.
    if (os_hook_fn fn = wait_fn.load(std::memory_order_acquire)) fn();
}

void os_end_hook()
{
    if (os_hook_fn fn = end_fn.load(std::memory_order_acquire)) fn();
}
