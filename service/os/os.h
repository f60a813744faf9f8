// The OS seam: every call that reaches the kernel, a file, a device, another
// process, a platform library or the clock goes through here. Nothing outside
// service/os, platform/cutils and emu/ makes such a call directly:
// tools/check-seam reads the calls of every compiled object of the service
// and the phone's other programs and fails the build on one.
//
// Outside on purpose: su's caller check and identity change (getuid, setuid,
// setgid, setgroups), which are that program's own job; and work on what the
// seam handed out (stdio on its FILE*, readdir on its DIR*), memory, strings
// and threads. A call into a module that is not built yet goes to `stub`,
// which records it.
//
// One operations table is active at a time. The libc back end is what the
// phone runs; the emulated phone (emu/) attaches its own table on the host.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

struct os_co {
    const char* name;

    // files and descriptors
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t len);
    ssize_t (*write)(int fd, const void* buf, size_t len);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*ioctl)(int fd, unsigned long req, void* arg);
    int (*fcntl)(int fd, int cmd, long arg);
    void* (*mmap)(void* addr, size_t len, int prot, int flags, int fd, off_t off);
    int (*munmap)(void* addr, size_t len);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    int (*pipe)(int fds[2]);
    int (*tcgetattr)(int fd, struct termios* t);
    int (*tcsetattr)(int fd, int when, const struct termios* t);
    int (*tcflush)(int fd, int queue);

    // stdio streams: a real FILE*
    FILE* (*fopen)(const char* path, const char* mode);

    // file system
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    DIR* (*opendir)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*unlink)(const char* path);
    int (*rename)(const char* from, const char* to);
    int (*symlink)(const char* target, const char* path);
    ssize_t (*readlink)(const char* path, char* buf, size_t len);
    int (*truncate)(const char* path, off_t len);
    int (*chmod)(const char* path, mode_t mode);
    int (*chdir)(const char* path);
    char* (*getcwd)(char* buf, size_t len);
    int (*mount)(const char* src, const char* target, const char* fstype, unsigned long flags,
                 const void* data);
    int (*umount)(const char* target);
    int (*statfs)(const char* path, struct statfs* st);

    // processes
    int (*system)(const char* cmd);
    FILE* (*popen)(const char* cmd, const char* mode);
    int (*pclose)(FILE* f);
    // Runs argv[0] (a phone path) with argv, no shell; returns the wait status or -1.
    int (*spawn)(const char* const argv[]);
    // Replaces the process image; returns only on failure.
    int (*execv)(const char* path, char* const argv[]);

    // sockets
    int (*socket)(int domain, int type, int proto);
    int (*bind)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*listen)(int fd, int backlog);
    int (*accept)(int fd, struct sockaddr* addr, socklen_t* len);
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    int (*setsockopt)(int fd, int level, int opt, const void* val, socklen_t len);
    int (*getsockname)(int fd, struct sockaddr* addr, socklen_t* len);
    int (*getsockopt)(int fd, int level, int opt, void* val, socklen_t* len);
    int (*shutdown)(int fd, int how);
    ssize_t (*send)(int fd, const void* buf, size_t len, int flags);
    ssize_t (*recv)(int fd, void* buf, size_t len, int flags);
    ssize_t (*sendmsg)(int fd, const struct msghdr* msg, int flags);
    ssize_t (*recvmsg)(int fd, struct msghdr* msg, int flags);

    // shared libraries
    void* (*dlopen)(const char* path, int flags);
    void* (*dlsym)(void* handle, const char* sym);
    int (*dlclose)(void* handle);

    // system properties: get returns the value's length (default copied when absent)
    int (*property_get)(const char* key, char* value, const char* def);
    int (*property_set)(const char* key, const char* value);

    // clock, sleeps, timed waits
    int (*clock_gettime)(clockid_t clk, struct timespec* ts);
    int (*nanosleep)(const struct timespec* req, struct timespec* rem);
    // abs is a CLOCK_MONOTONIC deadline as os_clock_gettime reports it; the
    // condition must have been made with os_cond_init.
    int (*cond_timedwait)(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs);

    // A call into a module that is not built yet (start-up records them).
    void (*stub)(const char* text);

    // Flushes the file systems (before a power-off).
    void (*sync)();
};

// The active table; the libc one until another is attached.
const os_co* os_get_co();
void os_co_attach(const os_co* co);
const os_co* os_libc_co();

// Makes a condition variable that waits on CLOCK_MONOTONIC.
int os_cond_init(pthread_cond_t* c);

// Hooks run on the calling thread. The wait hook runs before a call that may
// block for a while (sleeps, timed waits, poll with a time-out, other
// processes, the file-system flush); the end hook before the process powers
// off (os_sync), restarts or is replaced (os_execv). The command channels send
// what they have gathered there. Either may be nullptr.
using os_hook_fn = void (*)();
void os_hooks_set(os_hook_fn wait, os_hook_fn end);
void os_wait_hook();
void os_end_hook();

inline int os_open(const char* p, int f, mode_t m = 0) { return os_get_co()->open(p, f, m); }
inline int os_close(int fd) { return os_get_co()->close(fd); }
inline ssize_t os_read(int fd, void* b, size_t n) { return os_get_co()->read(fd, b, n); }
inline ssize_t os_write(int fd, const void* b, size_t n) { return os_get_co()->write(fd, b, n); }
inline off_t os_lseek(int fd, off_t o, int w) { return os_get_co()->lseek(fd, o, w); }
inline int os_ioctl(int fd, unsigned long r, void* a = nullptr) { return os_get_co()->ioctl(fd, r, a); }
inline int os_fcntl(int fd, int c, long a = 0) { return os_get_co()->fcntl(fd, c, a); }
inline void* os_mmap(void* a, size_t n, int p, int f, int fd, off_t o) { return os_get_co()->mmap(a, n, p, f, fd, o); }
inline int os_munmap(void* a, size_t n) { return os_get_co()->munmap(a, n); }
inline int os_poll(struct pollfd* f, nfds_t n, int t)
{
    if (t != 0) os_wait_hook();
    return os_get_co()->poll(f, n, t);
}
inline int os_pipe(int fds[2]) { return os_get_co()->pipe(fds); }
inline int os_tcgetattr(int fd, struct termios* t) { return os_get_co()->tcgetattr(fd, t); }
inline int os_tcsetattr(int fd, int w, const struct termios* t) { return os_get_co()->tcsetattr(fd, w, t); }
inline int os_tcflush(int fd, int q) { return os_get_co()->tcflush(fd, q); }
inline FILE* os_fopen(const char* p, const char* m) { return os_get_co()->fopen(p, m); }
inline int os_stat(const char* p, struct stat* s) { return os_get_co()->stat(p, s); }
inline int os_lstat(const char* p, struct stat* s) { return os_get_co()->lstat(p, s); }
inline int os_access(const char* p, int m) { return os_get_co()->access(p, m); }
inline DIR* os_opendir(const char* p) { return os_get_co()->opendir(p); }
inline int os_mkdir(const char* p, mode_t m) { return os_get_co()->mkdir(p, m); }
inline int os_rmdir(const char* p) { return os_get_co()->rmdir(p); }
inline int os_unlink(const char* p) { return os_get_co()->unlink(p); }
inline int os_rename(const char* a, const char* b) { return os_get_co()->rename(a, b); }
inline int os_symlink(const char* t, const char* p) { return os_get_co()->symlink(t, p); }
inline ssize_t os_readlink(const char* p, char* b, size_t n) { return os_get_co()->readlink(p, b, n); }
inline int os_truncate(const char* p, off_t n) { return os_get_co()->truncate(p, n); }
inline int os_chmod(const char* p, mode_t m) { return os_get_co()->chmod(p, m); }
inline int os_chdir(const char* p) { return os_get_co()->chdir(p); }
inline char* os_getcwd(char* b, size_t n) { return os_get_co()->getcwd(b, n); }
inline int os_mount(const char* s, const char* t, const char* fs, unsigned long f, const void* d) { return os_get_co()->mount(s, t, fs, f, d); }
inline int os_umount(const char* t) { return os_get_co()->umount(t); }
inline int os_statfs(const char* p, struct statfs* s) { return os_get_co()->statfs(p, s); }
inline int os_system(const char* c) { return os_wait_hook(), os_get_co()->system(c); }
inline FILE* os_popen(const char* c, const char* m) { return os_wait_hook(), os_get_co()->popen(c, m); }
inline int os_pclose(FILE* f) { return os_wait_hook(), os_get_co()->pclose(f); }
inline int os_spawn(const char* const argv[]) { return os_wait_hook(), os_get_co()->spawn(argv); }
inline int os_execv(const char* p, char* const argv[]) { return os_end_hook(), os_get_co()->execv(p, argv); }
inline int os_socket(int d, int t, int p) { return os_get_co()->socket(d, t, p); }
inline int os_bind(int fd, const struct sockaddr* a, socklen_t l) { return os_get_co()->bind(fd, a, l); }
inline int os_listen(int fd, int b) { return os_get_co()->listen(fd, b); }
inline int os_accept(int fd, struct sockaddr* a, socklen_t* l) { return os_get_co()->accept(fd, a, l); }
inline int os_connect(int fd, const struct sockaddr* a, socklen_t l) { return os_get_co()->connect(fd, a, l); }
inline int os_setsockopt(int fd, int lv, int o, const void* v, socklen_t l) { return os_get_co()->setsockopt(fd, lv, o, v, l); }
inline int os_getsockname(int fd, struct sockaddr* a, socklen_t* l) { return os_get_co()->getsockname(fd, a, l); }
inline int os_getsockopt(int fd, int lv, int o, void* v, socklen_t* l) { return os_get_co()->getsockopt(fd, lv, o, v, l); }
inline int os_shutdown(int fd, int h) { return os_get_co()->shutdown(fd, h); }
inline ssize_t os_send(int fd, const void* b, size_t n, int f) { return os_get_co()->send(fd, b, n, f); }
inline ssize_t os_recv(int fd, void* b, size_t n, int f) { return os_get_co()->recv(fd, b, n, f); }
inline ssize_t os_sendmsg(int fd, const struct msghdr* m, int f) { return os_get_co()->sendmsg(fd, m, f); }
inline ssize_t os_recvmsg(int fd, struct msghdr* m, int f) { return os_get_co()->recvmsg(fd, m, f); }
inline void* os_dlopen(const char* p, int f) { return os_get_co()->dlopen(p, f); }
inline void* os_dlsym(void* h, const char* s) { return os_get_co()->dlsym(h, s); }
inline int os_dlclose(void* h) { return os_get_co()->dlclose(h); }
inline int os_property_get(const char* k, char* v, const char* d) { return os_get_co()->property_get(k, v, d); }
inline int os_property_set(const char* k, const char* v) { return os_get_co()->property_set(k, v); }
inline int os_clock_gettime(clockid_t c, struct timespec* t) { return os_get_co()->clock_gettime(c, t); }
inline int os_nanosleep(const struct timespec* r, struct timespec* m) { return os_wait_hook(), os_get_co()->nanosleep(r, m); }
inline int os_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* a) { return os_wait_hook(), os_get_co()->cond_timedwait(c, m, a); }
inline void os_stub(const char* text) { os_get_co()->stub(text); }
inline void os_sync()
{
    os_end_hook();
    os_get_co()->sync();
}

// Property value buffers are this long, as on the phone.
constexpr int OS_PROP_VALUE_MAX = 92;
